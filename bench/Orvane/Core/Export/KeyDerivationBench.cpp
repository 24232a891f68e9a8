// Baseline (same password, salt, rounds and key size, same bytes out): OpenSSL's PKCS5_PBKDF2_HMAC with
// SHA-1.
//
// One key of the note envelope: PBKDF2-HMAC-SHA1, 10,000 rounds, a 32-byte
// key (two SHA-1 blocks, so 20,000 HMACs) from an 8-byte salt and the
// default one-character information password. Opening a note's sealed
// information record derives two such keys. Each run first checks that both
// give the same key.
#include "Orvane/Core/Export/KLPKeyDerivation.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <array>

namespace {

constexpr unsigned kRounds = 10000;
const std::array<unsigned char, 1> kPassword = {'L'};
const std::array<unsigned char, 8> kSalt = {0x3a, 0x91, 0x07, 0xc4, 0x5e, 0x22, 0xf0, 0x6b};
using Key = std::array<unsigned char, 32>;

Key openssl_key() {
    Key key{};
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kPassword.data()), int(kPassword.size()), kSalt.data(),
                      int(kSalt.size()), int(kRounds), EVP_sha1(), int(key.size()), key.data());
    return key;
}

Key our_key() {
    Key key{};
    if (!klp_crypto::pbkdf2_hmac_sha1(kPassword, kSalt, kRounds, key))
        key.fill(0);
    return key;
}

void BM_OpenSSLPbkdf2Sha1(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(openssl_key());
}
BENCHMARK(BM_OpenSSLPbkdf2Sha1)->Unit(benchmark::kMillisecond);

void BM_KeyDerivationPbkdf2Sha1(benchmark::State& state) {
    if (our_key() != openssl_key()) {
        state.SkipWithError("the derived key differs from OpenSSL's");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(our_key());
}
BENCHMARK(BM_KeyDerivationPbkdf2Sha1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
