#include "Orvane/Core/Export/KLPKeyDerivation.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

// PBKDF2 runs thousands of HMACs over a 20-byte message with one key. Keyed
// once, each HMAC is then exactly two SHA-1 compressions: the inner hash of
// (key ^ ipad) || U, whose second block is U plus fixed padding, and the
// outer hash of (key ^ opad) || inner digest, laid out the same. The states
// after the two padded key blocks are computed once per derivation and each
// compression starts from their words, with no allocation; OpenSSL's generic
// road instead copies and frees digest contexts for every HMAC, several
// times the cost of the hashing itself.

namespace {

constexpr std::size_t kSha1BlockBytes = 64;
constexpr std::size_t kSha1DigestBytes = 20;

// OpenSSL 3.0 deprecates its low-level SHA-1 functions, but still ships them
// (with the CPU's SHA instructions), and SHA1_Transform is the only way to
// run one compression over a block we padded ourselves: the EVP interface
// has none. Only these wrappers see the deprecated declarations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void sha1_start(SHA_CTX& state, const unsigned char* data, std::size_t size) {
    SHA1_Init(&state);
    SHA1_Update(&state, data, size);
}
void sha1_update(SHA_CTX& state, const unsigned char* data, std::size_t size) {
    SHA1_Update(&state, data, size);
}
void sha1_finish(SHA_CTX& state, unsigned char* digest) {
    SHA1_Final(digest, &state);
}
void sha1_compress(SHA_CTX& state, const unsigned char* block) {
    SHA1_Transform(&state, block);
}
#pragma GCC diagnostic pop

using Sha1Words = std::array<SHA_LONG, 5>;

// The state words: the digest, once a whole padded message was hashed.
Sha1Words words_of(const SHA_CTX& state) {
    return {state.h0, state.h1, state.h2, state.h3, state.h4};
}

void set_words(SHA_CTX& state, const Sha1Words& words) {
    state.h0 = words[0];
    state.h1 = words[1];
    state.h2 = words[2];
    state.h3 = words[3];
    state.h4 = words[4];
}

// Digest bytes are the words in big-endian order.
SHA_LONG big_endian(SHA_LONG word) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(word);
    return word;
}

void store_words(const Sha1Words& words, unsigned char* digest) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const SHA_LONG word = big_endian(words[i]);
        std::memcpy(digest + 4 * i, &word, sizeof word);
    }
}

Sha1Words load_words(const unsigned char* digest) {
    Sha1Words words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        SHA_LONG word = 0;
        std::memcpy(&word, digest + 4 * i, sizeof word);
        words[i] = big_endian(word);
    }
    return words;
}

// HMAC-SHA1 under one key: the states after hashing the key's inner and
// outer padded blocks.
struct HmacSha1Key {
    SHA_CTX inner;
    SHA_CTX outer;

    explicit HmacSha1Key(std::span<const unsigned char> key) {
        std::array<unsigned char, kSha1BlockBytes> padded{};
        if (key.size() > kSha1BlockBytes) {
            // A key longer than a block is replaced by its digest.
            SHA_CTX hashed;
            sha1_start(hashed, key.data(), key.size());
            sha1_finish(hashed, padded.data());
            OPENSSL_cleanse(&hashed, sizeof hashed);
        } else {
            std::copy(key.begin(), key.end(), padded.begin());
        }
        for (unsigned char& byte : padded)
            byte ^= 0x36;
        sha1_start(inner, padded.data(), padded.size());
        for (unsigned char& byte : padded)
            byte ^= 0x36 ^ 0x5c;
        sha1_start(outer, padded.data(), padded.size());
        OPENSSL_cleanse(padded.data(), padded.size());
    }
    ~HmacSha1Key() {
        OPENSSL_cleanse(&inner, sizeof inner);
        OPENSSL_cleanse(&outer, sizeof outer);
    }
    HmacSha1Key(const HmacSha1Key&) = delete;
    HmacSha1Key& operator=(const HmacSha1Key&) = delete;
};

// Block `index` (from 1) of the derived key: U1 ^ U2 ^ ... ^ U(rounds), with
// U1 = HMAC(salt || index as 4 big-endian bytes) and U(n) = HMAC(U(n - 1)).
void derive_block(const HmacSha1Key& key, std::span<const unsigned char> salt, std::uint32_t index,
                  std::uint32_t rounds, unsigned char* out) {
    // Both hashes of an iteration read 64 + 20 bytes: the second block is
    // the 20 bytes, the 0x80 end mark, zeros and the length in bits (672).
    std::array<unsigned char, kSha1BlockBytes> block{};
    const unsigned char index_bytes[] = {
        static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
        static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    SHA_CTX state = key.inner;
    sha1_update(state, salt.data(), salt.size());
    sha1_update(state, index_bytes, sizeof index_bytes);
    sha1_finish(state, block.data());
    state = key.outer;
    sha1_update(state, block.data(), kSha1DigestBytes);
    sha1_finish(state, block.data());

    constexpr std::size_t kMessageBits = (kSha1BlockBytes + kSha1DigestBytes) * 8;
    block[kSha1DigestBytes] = 0x80;
    block[kSha1BlockBytes - 2] = static_cast<unsigned char>(kMessageBits >> 8);
    block[kSha1BlockBytes - 1] = static_cast<unsigned char>(kMessageBits & 0xff);

    // Compressions read and write the state words alone: each starts from
    // the keyed words rather than a copy of the whole context.
    Sha1Words inner = words_of(key.inner);
    Sha1Words outer = words_of(key.outer);
    Sha1Words sum = load_words(block.data());
    Sha1Words u{};
    for (std::uint32_t round = 1; round < rounds; ++round) {
        set_words(state, inner);
        sha1_compress(state, block.data());
        store_words(words_of(state), block.data());
        set_words(state, outer);
        sha1_compress(state, block.data());
        u = words_of(state);
        store_words(u, block.data());
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] ^= u[i];
    }
    store_words(sum, out);

    OPENSSL_cleanse(&state, sizeof state);
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(sum.data(), sizeof sum);
    OPENSSL_cleanse(u.data(), sizeof u);
    OPENSSL_cleanse(inner.data(), sizeof inner);
    OPENSSL_cleanse(outer.data(), sizeof outer);
}

} // namespace

namespace klp_crypto {

bool pbkdf2_hmac_sha1(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                      std::uint32_t rounds, std::span<unsigned char> key) {
    if (rounds == 0 || key.empty())
        return false;
    // The block index is 32 bits wide.
    if ((key.size() - 1) / kSha1DigestBytes >= std::numeric_limits<std::uint32_t>::max())
        return false;
    const HmacSha1Key hmac(password);
    std::array<unsigned char, kSha1DigestBytes> block{};
    for (std::size_t offset = 0; offset < key.size(); offset += kSha1DigestBytes) {
        const auto index = static_cast<std::uint32_t>(offset / kSha1DigestBytes + 1);
        derive_block(hmac, salt, index, rounds, block.data());
        const std::size_t size = std::min(kSha1DigestBytes, key.size() - offset);
        std::copy_n(block.begin(), size, key.begin() + std::ptrdiff_t(offset));
    }
    OPENSSL_cleanse(block.data(), block.size());
    return true;
}

} // namespace klp_crypto
