/*
 * Turns a lock password into the text a note stores, checks typed passwords against that text and
 * paces repeated wrong tries. stored_form hashes under a fresh salt, joins four parts with '$' and
 * seals them; from_stored opens the seal and takes the same parts apart, so the two must change
 * together. matches then repeats the hashing with the count and salt read from the note, not with
 * the current default. The attempt counter stands apart: matches neither reads nor updates it, so
 * callers have to ask for the wait and report each result themselves.
 */
#include "Vardelle/Editor/KLPLockPassword.h"

#include "Orvane/Core/Export/KLPLockUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Hash.h"

#include <QCryptographicHash>
#include <QStringEncoder>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

namespace {

// Both written and compared on reading. With a different value here, records already stored would
// miss the hashed branch of from_stored and be taken for plain passwords.
const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltSize = 16;
constexpr int kHashSize = 32;

std::atomic<int> g_test_iterations{0};

// The password's UTF-8 bytes; none for text without a UTF-8 form (a lone
// surrogate), which would otherwise hash like another password.
std::optional<QByteArray> utf8(const QString& text) {
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> derive(const QByteArray& password, const QByteArray& salt, int iterations) {
    // OpenSSL takes the length as an int, so a longer password would be cut by the cast below.
    if (password.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    QByteArray out(kHashSize, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), kHashSize,
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return std::nullopt;
    return out;
}

bool same_bytes(const QByteArray& a, const QByteArray& b) {
    // The sizes must agree first, because CRYPTO_memcmp reads a.size() bytes from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// OPENSSL_cleanse is not optimised away as a plain memset could be. The array must not be shared:
// data() would detach it and only the new copy would be cleared.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

} // namespace

// MARK: KLPLockPassword

int KLPLockPassword::iterations() {
    const int test = g_test_iterations.load();
    return test > 0 ? test : default_iterations;
}

void KLPLockPassword::set_iterations_for_testing(int iterations) {
    // Negative values become 0, which iterations() reads as no override.
    g_test_iterations = std::max(0, iterations);
}

std::optional<QString> KLPLockPassword::stored_form(const QString& password) {
    std::optional<QByteArray> bytes = utf8(password);
    if (!bytes) {
        KLPLogger::shared().WQMFullLogError(QStringLiteral("lock: the password is not valid text"));
        return std::nullopt;
    }
    // A new salt each call means the same password gives a different record every time, so two
    // stored texts can't be compared to see whether the passwords agree.
    QByteArray salt(kSaltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltSize) != 1) {
        wipe(*bytes);
        KLPLogger::shared().WQMFullLogError(QStringLiteral("lock: no random salt"));
        return std::nullopt;
    }
    // Read once, so that the count written into the record is the one the hash was made with.
    const int count = iterations();
    const std::optional<QByteArray> hash = derive(*bytes, salt, count);
    wipe(*bytes);
    if (!hash) {
        KLPLogger::shared().WQMFullLogError(QStringLiteral("lock: hashing the password failed"));
        return std::nullopt;
    }
    const QString record =
        QStringList{kScheme, QString::number(count), plat::base64_encoded(salt), plat::base64_encoded(*hash)}
            .join(u'$');
    return KLPLockUtilities::util_pass(record);
}

// MARK: KLPLockVerifier

KLPLockVerifier KLPLockVerifier::from_stored(const QString& lock_pass) {
    KLPLockVerifier verifier;
    if (lock_pass.isEmpty())
        return verifier;
    std::optional<QString> opened = KLPLockUtilities::util_unpass(lock_pass); // logs its own failure
    if (!opened)
        return verifier;
    const QStringList parts = opened->split(u'$');
    if (parts.size() == 4 && parts[0] == kScheme) {
        bool number = false;
        const int count = parts[1].toInt(&number);
        const QByteArray salt = plat::base64_decoded(parts[2]);
        const QByteArray hash = plat::base64_decoded(parts[3]);
        // These checks keep matches from running with an unusable count or a digest length it
        // could never equal. A record that fails them stays Form::None and does not fall through
        // to the legacy branch.
        if (!number || count < 1 || count > KLPLockPassword::max_iterations || salt.isEmpty() ||
            hash.size() != kHashSize) {
            KLPLogger::shared().WQMFullLogError(QStringLiteral("lock: the stored password hash is damaged"));
            return verifier;
        }
        verifier.m_form = Form::Hashed;
        verifier.m_iterations = count;
        verifier.m_salt = salt;
        verifier.m_digest = hash;
        return verifier;
    }
    // An older note: the envelope holds the password itself. Only its digest
    // is kept.
    std::optional<QByteArray> bytes = utf8(*opened);
    if (bytes) {
        verifier.m_form = Form::Legacy;
        verifier.m_digest = sha256(*bytes);
        wipe(*bytes);
    }
    return verifier;
}

bool KLPLockVerifier::matches(const QString& typed) const {
    if (m_form == Form::None)
        return false;
    std::optional<QByteArray> bytes = utf8(typed);
    if (!bytes)
        return false;
    std::optional<QByteArray> digest = m_form == Form::Hashed ? derive(*bytes, m_salt, m_iterations)
                                                              : std::optional<QByteArray>(sha256(*bytes));
    wipe(*bytes);
    // A failed derivation counts as a wrong password.
    return digest && same_bytes(*digest, m_digest);
}

// MARK: KLPLockAttempts

namespace {

double now_seconds() {
    return std::chrono::duration<double>(plat::Clock::current().monotonic()).count();
}

} // namespace

std::shared_ptr<KLPLockAttempts> KLPLockAttempts::for_note(const QString& doc_guid) {
    static std::map<QString, std::shared_ptr<KLPLockAttempts>> by_note;
    if (doc_guid.isEmpty())
        return std::make_shared<KLPLockAttempts>();
    // A reference into the map: operator[] inserts a null pointer for a new guid, and the
    // assignment below fills that same entry.
    std::shared_ptr<KLPLockAttempts>& attempts = by_note[doc_guid];
    if (!attempts)
        attempts = std::make_shared<KLPLockAttempts>();
    return attempts;
}

double KLPLockAttempts::wait_seconds() const {
    return std::max(0.0, m_not_before - now_seconds());
}

void KLPLockAttempts::failed() {
    ++m_failures;
    if (m_failures <= free_attempts)
        return;
    // The 4th failure gives 0 doublings and 1 second, the 5th 2 seconds, the 9th 32; the 10th
    // would give 64 and is held at 60. The limit of 16 keeps the exponent small however many
    // failures follow.
    const int doublings = std::min(m_failures - free_attempts - 1, 16);
    const double delay = std::min(max_delay_seconds, std::ldexp(1.0, doublings));
    m_not_before = now_seconds() + delay;
}

void KLPLockAttempts::succeeded() {
    m_failures = 0;
    m_not_before = 0;
}
