#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The stored form of a note's lock password and the check of a typed one.
//
// The record's `lock_pass` holds the password envelope (Base64, sealed with
// the lock passphrase) of a salted slow hash, never of the password itself:
//   "pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>"
// 16 random salt bytes, a 32-byte PBKDF2-HMAC-SHA256 of the password's UTF-8
// bytes. Notes locked by older builds carry the password itself in the
// envelope; they still open with it, and are re-stored in the hashed form
// once the right password was typed.
class KLPLockPassword {
public:
    // The work factor of new hashes. Each hash records its own count, so a
    // later change leaves existing notes readable.
    static constexpr int default_iterations = 600000;
    // Counts read from a note file above this are refused: a note that
    // arrived by sync or share must not stall the editor.
    static constexpr int max_iterations = 10000000;

    static int iterations();
    // Tests only: a low count keeps them fast. 0 restores the default.
    static void set_iterations_for_testing(int iterations);

    // The `lock_pass` text for `password`; none when hashing or sealing
    // failed (the envelope logs why).
    static std::optional<QString> stored_form(const QString& password);
};

// What a typed password is compared with: made from a record's `lock_pass`
// once per screen, so the envelope is opened once. A verifier of a missing,
// damaged or unreadable `lock_pass` matches nothing. Copyable value.
class KLPLockVerifier {
public:
    enum class Form { None, Hashed, Legacy };

    KLPLockVerifier() = default;
    static KLPLockVerifier from_stored(const QString& lock_pass);

    Form form() const { return m_form; }
    bool is_legacy() const { return m_form == Form::Legacy; }
    // In constant time over the derived bytes.
    bool matches(const QString& typed) const;

private:
    Form m_form = Form::None;
    int m_iterations = 0;
    QByteArray m_salt;
    // The PBKDF2 hash, or for the legacy form the SHA-256 of the password.
    QByteArray m_digest;
};

// The growing wait after wrong passwords, on the injectable clock. The
// first free_attempts failures cost nothing; each further failure doubles
// the wait, from one second up to max_delay_seconds. A right password
// starts over. One per note for the program's run (for_note), shared by its
// cover and change sheet, so that closing and reopening the note does not
// start the count over.
class KLPLockAttempts {
public:
    static constexpr int free_attempts = 3;
    static constexpr double max_delay_seconds = 60;

    // The record of the note with this doc_guid (main thread only); a new
    // one for an empty guid.
    static std::shared_ptr<KLPLockAttempts> for_note(const QString& doc_guid);

    // Seconds before the next attempt is heard; 0 when it is now.
    double wait_seconds() const;
    void failed();
    void succeeded();
    int failures() const { return m_failures; }

private:
    int m_failures = 0;
    double m_not_before = 0; // monotonic seconds
};
