#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The password envelope of note files: seals data under a password and opens
// it again. Every operation may run on any thread.
//
// Envelope layout (n = ciphertext length, a multiple of 16; 66 + n bytes):
//   0       version (3 when written; 2 and 3 are read)
//   1       options (1: both keys come from a password, both salts follow)
//   2       encryption salt, 8 random bytes
//   10      HMAC salt, 8 random bytes
//   18      IV, 16 random bytes
//   34      ciphertext: AES-256-CBC with PKCS#7 padding
//   34 + n  HMAC-SHA256 over bytes 0 .. 33 + n
// Each 32-byte key is PBKDF2-HMAC-SHA1 (10000 rounds) over the password's
// UTF-8 bytes and its own salt. Version 2 derives from those bytes cut to as
// many bytes as the password has UTF-16 code units.
//
// Deriving is the slow part of both; derived keys are kept for the run, in
// memory only (forget_derived_keys).
//
// Opening checks lengths and the header, then the HMAC (in constant time),
// and decrypts only what passed. Every failure answers none and logs one error
// line (error text and call stack; never a password, key or plaintext).
//
// The two passwords are user defaults, read at each call. Their defaults are
// registered (never written); every build that shares note files must keep
// them, since an envelope opens only with the value that sealed it.
class KLPLockUtilities {
public:
    // The information password (one character by default): seals the
    // information record stored in each note package.
    static inline const QString InfoPasswordKey = QStringLiteral("envelope_info_password");
    // The lock passphrase (13 characters by default): seals a note's lock
    // password.
    static inline const QString LockPassphraseKey = QStringLiteral("envelope_lock_passphrase");

    // The envelope of `data` under the information password.
    static std::optional<QByteArray> util_info(const QByteArray& data);
    // The plaintext of an envelope sealed with the information password.
    static std::optional<QByteArray> util_uninfo(const QByteArray& data);
    // The envelope of `data` as util_info makes it, except that `kept` (an
    // envelope made before, or read) is answered itself when it opens with
    // the information password as it is now to exactly `data`: sealing
    // anew derives two keys from fresh salts, most of the cost of a save,
    // for a record that seldom changes.
    static std::optional<QByteArray> util_info_keeping(const QByteArray& data, const QByteArray& kept);

    // Base64 (standard alphabet, "=" padding, no line breaks) of the envelope
    // of `text`'s UTF-8 bytes under the lock passphrase. Text that is not
    // valid UTF-16 (a lone surrogate) is refused rather than altered.
    static std::optional<QString> util_pass(const QString& text);
    // The text sealed by util_pass; none when the Base64, the envelope or the
    // UTF-8 fails.
    static std::optional<QString> util_unpass(const QString& text);

    // Keys derived from a password are kept in memory for the run (never
    // written, never logged), by password, version and salts, so that an
    // envelope sealed or opened once opens again without the slow
    // derivation. This drops them all.
    static void forget_derived_keys();
    // How many times keys were derived in this run (benches and tests).
    static std::uint64_t key_derivations();
};
