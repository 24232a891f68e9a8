#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

#include <optional>

namespace plat {

inline constexpr const char* KeyringErrorDomain = "plat.Keyring";

enum class KeyringError {
    Unavailable = 1, // no keyring service answers on the session bus
    Denied = 2,      // the keyring (or the user at its prompt) refused
    Failed = 3,      // any other failure of the keyring
};

// Secrets (tokens, passwords, keys) in the user's desktop keyring: a Secret
// Service (GNOME Keyring, KeePassXC, …) or KWallet, through QtKeychain. A
// secret is kept nowhere else: without a keyring every call fails with
// Unavailable, whose text says what to start. Secrets are never part of an
// error text.
//
// Each call waits until the keyring has answered, which can take as long as
// the user takes at an unlock prompt: call from background queues. The work
// itself runs on a thread of its own. Needs an application object (the
// session bus does). Thread-safe.
class Keyring {
public:
    // The secrets of `service`, each under its key.
    explicit Keyring(QString service);
    // The program's keyring entries, under the service "Larkspan".
    static Keyring& shared();

    // The secret under `key`; none when there is none.
    Result<std::optional<QString>> read(const QString& key) const;
    // Stores (or replaces) the secret under `key`.
    Result<void> write(const QString& key, const QString& secret) const;
    // Forgets the secret under `key`; none there is no error.
    Result<void> remove(const QString& key) const;

private:
    QString m_service;
};

} // namespace plat
