#include "Orvane/Core/Export/KLPLockUtilities.h"

#include "Orvane/Core/Export/KLPKeyDerivation.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Hash.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <span>

namespace {

constexpr char kVersion = 3;
constexpr char kOldVersion = 2; // read only: derives from the password bytes cut short
constexpr char kOptionPassword = 0x01;

constexpr int kSaltSize = 8;
constexpr int kIVSize = 16;
constexpr int kKeySize = 32;
constexpr int kBlockSize = 16;
constexpr int kHMACSize = 32;
constexpr int kRounds = 10000;

constexpr int kEncryptionSaltOffset = 2;
constexpr int kHMACSaltOffset = kEncryptionSaltOffset + kSaltSize;
constexpr int kIVOffset = kHMACSaltOffset + kSaltSize;
constexpr int kHeaderSize = kIVOffset + kIVSize; // 34

// The defaults of the two password settings. Note files sealed by one build
// open in another only when both use the same values: never change them.
const QString kDefaultInfoPassword = QStringLiteral("L");
const QString kDefaultLockPassphrase = QStringLiteral("Larkspan-Lock");

enum class EnvelopeError {
    TooShort = 1,
    UnknownHeader,
    BadLength,
    HMACMismatch,
    DecryptionFailed,
    KeyDerivationFailed,
    HMACFailed,
    EncryptionFailed,
    NoRandomBytes,
    DataTooLarge,
    InvalidBase64,
    InvalidUTF8,
    InvalidText,
};

plat::Error envelope_error(EnvelopeError code) {
    QString text;
    switch (code) {
    case EnvelopeError::TooShort:
        text = QStringLiteral("Envelope too short");
        break;
    case EnvelopeError::UnknownHeader:
        text = QStringLiteral("Unknown header");
        break;
    case EnvelopeError::BadLength:
        text = QStringLiteral("Envelope length invalid");
        break;
    case EnvelopeError::HMACMismatch:
        text = QStringLiteral("HMAC Mismatch");
        break;
    case EnvelopeError::DecryptionFailed:
        text = QStringLiteral("Decryption failed");
        break;
    case EnvelopeError::KeyDerivationFailed:
        text = QStringLiteral("Key derivation failed");
        break;
    case EnvelopeError::HMACFailed:
        text = QStringLiteral("HMAC failed");
        break;
    case EnvelopeError::EncryptionFailed:
        text = QStringLiteral("Encryption failed");
        break;
    case EnvelopeError::NoRandomBytes:
        text = QStringLiteral("No random bytes");
        break;
    case EnvelopeError::DataTooLarge:
        text = QStringLiteral("Data too large");
        break;
    case EnvelopeError::InvalidBase64:
        text = QStringLiteral("Invalid Base64");
        break;
    case EnvelopeError::InvalidUTF8:
        text = QStringLiteral("Invalid UTF-8");
        break;
    case EnvelopeError::InvalidText:
        text = QStringLiteral("Invalid text");
        break;
    }
    return plat::Error(QStringLiteral("KLPLockUtilities"), int(code), text);
}

// The value of a password setting, its default registered on first use.
QString password_setting(const QString& key) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        plat::UserDefaults::standard().register_defaults({
            {KLPLockUtilities::InfoPasswordKey, kDefaultInfoPassword},
            {KLPLockUtilities::LockPassphraseKey, kDefaultLockPassphrase},
        });
    });
    return plat::UserDefaults::standard().string(key);
}

// Secret bytes, wiped when they go.
struct PasswordBytes {
    QByteArray bytes;
    ~PasswordBytes() { OPENSSL_cleanse(bytes.data(), size_t(bytes.size())); }
};

struct Keys {
    std::array<unsigned char, kKeySize> encryption{};
    std::array<unsigned char, kKeySize> hmac{};
    ~Keys() {
        OPENSSL_cleanse(encryption.data(), encryption.size());
        OPENSSL_cleanse(hmac.data(), hmac.size());
    }
};

const unsigned char* bytes_at(const QByteArray& data, qsizetype offset) {
    return reinterpret_cast<const unsigned char*>(data.constData()) + offset;
}

// Both keys derived from the header's salts. Version 2 envelopes were keyed
// with the UTF-8 bytes cut to the password's UTF-16 length, and are read
// that way.
plat::Result<void> derive_new_keys(const QString& password, char version, const QByteArray& header,
                                   Keys& keys) {
    PasswordBytes pass{password.toUtf8()};
    if (version == kOldVersion) {
        const qsizetype kept = std::min(pass.bytes.size(), password.size());
        OPENSSL_cleanse(pass.bytes.data() + kept, size_t(pass.bytes.size() - kept));
        pass.bytes.truncate(kept);
    }
    const std::span<const unsigned char> password_bytes(bytes_at(pass.bytes, 0), size_t(pass.bytes.size()));
    const auto derive = [&](qsizetype salt_offset, std::array<unsigned char, kKeySize>& out) {
        return klp_crypto::pbkdf2_hmac_sha1(password_bytes, {bytes_at(header, salt_offset), kSaltSize},
                                            kRounds, out);
    };
    if (!derive(kEncryptionSaltOffset, keys.encryption) || !derive(kHMACSaltOffset, keys.hmac))
        return envelope_error(EnvelopeError::KeyDerivationFailed);
    return {};
}

using Digest = std::array<unsigned char, 32>;

// Keys derived in this run, by password, version and salts: each envelope
// costs two key derivations of 10000 rounds, and a note's information record
// is sealed in one whatever its lock state, so every open of a package
// derives. A note opened again, or opened after this run sealed it, finds its
// keys here. Held in memory only and wiped when dropped; a password is kept
// only as its SHA-256, to tell a changed setting from the one that derived.
class DerivedKeys {
public:
    static DerivedKeys& shared() {
        static DerivedKeys keys;
        return keys;
    }

    bool find(const Digest& password, char version, const QByteArray& header, Keys& keys) {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->matches(password, version, header)) {
                keys.encryption = it->keys.encryption;
                keys.hmac = it->keys.hmac;
                m_entries.splice(m_entries.begin(), m_entries, it); // most recent first
                return true;
            }
        return false;
    }

    void add(const Digest& password, char version, const QByteArray& header, const Keys& keys) {
        std::lock_guard lock(m_mutex);
        ++m_derivations;
        Entry& entry = m_entries.emplace_front();
        entry.password = password;
        entry.version = version;
        std::copy_n(bytes_at(header, kEncryptionSaltOffset), entry.salts.size(), entry.salts.begin());
        entry.keys.encryption = keys.encryption;
        entry.keys.hmac = keys.hmac;
        if (m_entries.size() > kCapacity)
            m_entries.pop_back();
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

    std::uint64_t derivations() const {
        std::lock_guard lock(m_mutex);
        return m_derivations;
    }

private:
    // About 150 bytes each: the notes of a long session.
    static constexpr std::size_t kCapacity = 1024;

    struct Entry {
        Digest password{};
        char version = 0;
        std::array<unsigned char, 2 * kSaltSize> salts{}; // encryption then HMAC salt
        Keys keys;
        ~Entry() { OPENSSL_cleanse(password.data(), password.size()); }
        bool matches(const Digest& other, char v, const QByteArray& header) const {
            return version == v &&
                   std::memcmp(salts.data(), bytes_at(header, kEncryptionSaltOffset), salts.size()) == 0 &&
                   CRYPTO_memcmp(password.data(), other.data(), password.size()) == 0;
        }
    };

    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;
    std::uint64_t m_derivations = 0;
};

// Both keys for the header's salts: from DerivedKeys when this run has
// derived them already.
plat::Result<void> derive_keys(const QString& password, char version, const QByteArray& header, Keys& keys) {
    PasswordBytes bytes{password.toUtf8()};
    Digest digest{};
    unsigned int digest_size = 0;
    const bool hashed = EVP_Digest(bytes.bytes.constData(), size_t(bytes.bytes.size()), digest.data(),
                                   &digest_size, EVP_sha256(), nullptr) == 1 &&
                        digest_size == digest.size();
    const plat::ScopeEnd wipe([&] { OPENSSL_cleanse(digest.data(), digest.size()); });
    if (!hashed)
        return envelope_error(EnvelopeError::KeyDerivationFailed);
    if (DerivedKeys::shared().find(digest, version, header, keys))
        return {};
    if (plat::Result<void> derived = derive_new_keys(password, version, header, keys); !derived)
        return derived;
    DerivedKeys::shared().add(digest, version, header, keys);
    return {};
}

bool compute_hmac(const Keys& keys, const QByteArray& data, qsizetype length,
                  std::array<unsigned char, kHMACSize>& out) {
    unsigned int out_length = 0;
    return HMAC(EVP_sha256(), keys.hmac.data(), kKeySize, bytes_at(data, 0), size_t(length), out.data(),
                &out_length) != nullptr &&
           out_length == kHMACSize;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

plat::Result<QByteArray> seal(const QByteArray& plaintext, const QString& password) {
    // The cipher counts in int; leave room for the padding block.
    if (plaintext.size() > std::numeric_limits<int>::max() - 2 * kBlockSize - kHeaderSize - kHMACSize)
        return envelope_error(EnvelopeError::DataTooLarge);

    const qsizetype ciphertext_size = kBlockSize * (plaintext.size() / kBlockSize + 1);
    QByteArray envelope(kHeaderSize + ciphertext_size + kHMACSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(envelope.data());
    out[0] = kVersion;
    out[1] = kOptionPassword;
    if (RAND_bytes(out + kEncryptionSaltOffset, kHeaderSize - kEncryptionSaltOffset) != 1)
        return envelope_error(EnvelopeError::NoRandomBytes);

    Keys keys;
    if (plat::Result<void> derived = derive_keys(password, kVersion, envelope, keys); !derived)
        return derived.error();

    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int written = 0;
    int final_written = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keys.encryption.data(),
                           out + kIVOffset) != 1 ||
        EVP_EncryptUpdate(context.get(), out + kHeaderSize, &written, bytes_at(plaintext, 0),
                          int(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + kHeaderSize + written, &final_written) != 1 ||
        written + final_written != ciphertext_size)
        return envelope_error(EnvelopeError::EncryptionFailed);

    std::array<unsigned char, kHMACSize> mac{};
    if (!compute_hmac(keys, envelope, kHeaderSize + ciphertext_size, mac))
        return envelope_error(EnvelopeError::HMACFailed);
    std::copy(mac.begin(), mac.end(), out + kHeaderSize + ciphertext_size);
    return envelope;
}

plat::Result<QByteArray> open(const QByteArray& envelope, const QString& password) {
    if (envelope.size() < kHeaderSize)
        return envelope_error(EnvelopeError::TooShort);
    const char version = envelope[0];
    if (version != kVersion && version != kOldVersion)
        return envelope_error(EnvelopeError::UnknownHeader);
    // Without the password option there would be no salts, and no key to
    // open with.
    if ((envelope[1] & kOptionPassword) == 0)
        return envelope_error(EnvelopeError::UnknownHeader);
    // At least one cipher block, and whole blocks only.
    const qsizetype ciphertext_size = envelope.size() - kHeaderSize - kHMACSize;
    if (ciphertext_size < kBlockSize || ciphertext_size % kBlockSize != 0 ||
        ciphertext_size > std::numeric_limits<int>::max())
        return envelope_error(EnvelopeError::BadLength);

    Keys keys;
    if (plat::Result<void> derived = derive_keys(password, version, envelope, keys); !derived)
        return derived.error();

    // Authenticate before decrypting, so that nothing about the padding of a
    // forged message is ever revealed.
    std::array<unsigned char, kHMACSize> mac{};
    if (!compute_hmac(keys, envelope, kHeaderSize + ciphertext_size, mac))
        return envelope_error(EnvelopeError::HMACFailed);
    if (CRYPTO_memcmp(mac.data(), bytes_at(envelope, kHeaderSize + ciphertext_size), kHMACSize) != 0)
        return envelope_error(EnvelopeError::HMACMismatch);

    QByteArray plaintext(ciphertext_size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int written = 0;
    int final_written = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keys.encryption.data(),
                           bytes_at(envelope, kIVOffset)) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &written, bytes_at(envelope, kHeaderSize),
                          int(ciphertext_size)) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &final_written) != 1)
        return envelope_error(EnvelopeError::DecryptionFailed);
    plaintext.truncate(written + final_written);
    return plaintext;
}

// The Base64 of the envelope of `text`'s UTF-8 bytes. Text without a UTF-8
// form (a lone surrogate) is refused: another password would be stored than
// the one given.
plat::Result<QString> seal_text(const QString& text, const QString& password) {
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    PasswordBytes bytes{encoder.encode(text)};
    if (encoder.hasError())
        return envelope_error(EnvelopeError::InvalidText);
    plat::Result<QByteArray> sealed = seal(bytes.bytes, password);
    if (!sealed)
        return sealed.error();
    return plat::base64_encoded(sealed.value());
}

plat::Result<QString> open_text(const QString& base64, const QString& password) {
    const QByteArray envelope = plat::base64_decoded(base64);
    if (envelope.isNull())
        return envelope_error(EnvelopeError::InvalidBase64);
    plat::Result<QByteArray> plaintext = open(envelope, password);
    if (!plaintext)
        return plaintext.error();
    // Strict: a malformed or cut sequence fails, and a leading U+FEFF is part
    // of the text rather than a byte-order mark.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(plaintext.value());
    if (decoder.hasError())
        return envelope_error(EnvelopeError::InvalidUTF8);
    return text;
}

// The value, or none after logging the error with `format` and the caller's
// name and line.
template <class T>
std::optional<T> value_or_log(plat::Result<T> result, const char* format, const char* function, int line) {
    if (result)
        return std::move(result).value();
    KLPLogger::shared().WQMLogError(
        format, {function, line, result.error().description, KLPLogger::call_stack_symbols()});
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> KLPLockUtilities::util_info(const QByteArray& data) {
    return value_or_log(seal(data, password_setting(InfoPasswordKey)), "%s [Line %d] %@ util_info %@",
                        __func__, __LINE__);
}

std::optional<QByteArray> KLPLockUtilities::util_info_keeping(const QByteArray& data,
                                                              const QByteArray& kept) {
    const QString password = password_setting(InfoPasswordKey);
    if (!kept.isEmpty()) {
        // A kept envelope that no longer opens (the password changed) is
        // simply sealed anew.
        const plat::Result<QByteArray> opened = open(kept, password);
        if (opened && opened.value() == data)
            return kept;
    }
    return value_or_log(seal(data, password), "%s [Line %d] %@ util_info %@", __func__, __LINE__);
}

std::optional<QByteArray> KLPLockUtilities::util_uninfo(const QByteArray& data) {
    return value_or_log(open(data, password_setting(InfoPasswordKey)), "%s [Line %d] %@ util_uninfo %@",
                        __func__, __LINE__);
}

std::optional<QString> KLPLockUtilities::util_pass(const QString& text) {
    return value_or_log(seal_text(text, password_setting(LockPassphraseKey)), "%s [Line %d] %@ pass %@",
                        __func__, __LINE__);
}

std::optional<QString> KLPLockUtilities::util_unpass(const QString& text) {
    return value_or_log(open_text(text, password_setting(LockPassphraseKey)), "%s [Line %d] %@ unpass %@",
                        __func__, __LINE__);
}

void KLPLockUtilities::forget_derived_keys() {
    DerivedKeys::shared().clear();
}

std::uint64_t KLPLockUtilities::key_derivations() {
    return DerivedKeys::shared().derivations();
}
