#include "Orvane/Core/Export/KLPKeyDerivation.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <span>

namespace {

std::span<const unsigned char> bytes(const QByteArray& data) {
    return {reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())};
}

// The derived key, or a null array when the derivation refused.
QByteArray derive(const QByteArray& password, const QByteArray& salt, std::uint32_t rounds, qsizetype size) {
    QByteArray key(size, '\0');
    if (!klp_crypto::pbkdf2_hmac_sha1(bytes(password), bytes(salt), rounds,
                                      {reinterpret_cast<unsigned char*>(key.data()), size_t(key.size())}))
        return {};
    return key;
}

QByteArray openssl_derive(const QByteArray& password, const QByteArray& salt, int rounds, qsizetype size) {
    QByteArray key(size, '\0');
    // A non-null salt pointer even for no salt.
    static const unsigned char no_salt = 0;
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                salt.isEmpty() ? &no_salt : bytes(salt).data(), int(salt.size()), rounds,
                                EVP_sha1(), int(size), reinterpret_cast<unsigned char*>(key.data())),
              1);
    return key;
}

// Bytes 0, 1, 2, ... with a step that makes neighbours differ.
QByteArray pattern(qsizetype size, int step) {
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * step + 1) & 0xff);
    return data;
}

} // namespace

// The published test vectors of PBKDF2-HMAC-SHA1 (RFC 6070), all but the
// one of 16,777,216 rounds.
TEST(KLPKeyDerivationTest, MatchesThePublishedVectors) {
    const struct {
        const char* name;
        QByteArray password;
        QByteArray salt;
        std::uint32_t rounds;
        const char* key;
    } rows[] = {
        {"one round", "password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"two rounds", "password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"4096 rounds", "password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        {"25-byte key, two blocks", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"zero bytes inside password and salt", QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& row : rows) {
        const QByteArray expected = QByteArray::fromHex(row.key);
        EXPECT_EQ(derive(row.password, row.salt, row.rounds, expected.size()).toHex(), expected.toHex())
            << row.name;
    }
}

// Every length around the SHA-1 block (a password longer than 64 bytes is
// hashed first), no salt to one longer than a block, and keys that end
// inside, at and past a 20-byte digest block.
TEST(KLPKeyDerivationTest, AgreesWithOpenSSLAcrossLengthsAndRounds) {
    for (const qsizetype password_size : {0, 1, 63, 64, 65, 200})
        for (const qsizetype salt_size : {0, 8, 100})
            for (const int rounds : {1, 2, 1000})
                for (const qsizetype key_size : {1, 20, 21, 32, 64}) {
                    const QByteArray password = pattern(password_size, 7);
                    const QByteArray salt = pattern(salt_size, 13);
                    EXPECT_EQ(derive(password, salt, std::uint32_t(rounds), key_size).toHex(),
                              openssl_derive(password, salt, rounds, key_size).toHex())
                        << "password " << password_size << ", salt " << salt_size << ", rounds " << rounds
                        << ", key " << key_size;
                }
}

TEST(KLPKeyDerivationTest, RefusesNoRoundsAndAnEmptyKey) {
    EXPECT_TRUE(derive("password", "salt", 0, 20).isNull());
    EXPECT_TRUE(derive("password", "salt", 1, 0).isNull());
}
