#pragma once

// The desktop keyring's jobs, run through QtKeychain in a module of its own
// (libPlatformKeyring.so, beside libPlatform). Linked into libPlatform,
// QtKeychain was loaded and relocated at every start, though most starts
// touch no secret; the module loads with the first keyring call.

#include <QString>

namespace plat::keyring {

enum class Operation { read, write, remove };

// What the keyring answered, in the keyring's terms.
struct Answer {
    enum class Status {
        ok,
        not_found,  // no secret under that key
        no_backend, // no keyring service to talk to
        denied,     // the keyring, or the user at its prompt, refused
        failed,     // anything else; `message` says what
    };
    Status status = Status::failed;
    QString message; // the keyring's own text when it failed
    QString secret;  // a read's secret
};

// The module's one entry point: runs one job on the keyring's own thread and
// waits for its answer (long enough for a person at an unlock prompt). Any
// thread but that one; needs an application object.
using RunJob = Answer (*)(Operation operation, const QString& service, const QString& key,
                          const QString& secret);
constexpr const char* kRunJobSymbol = "larkspan_run_keyring_job";
constexpr const char* kKeyringModuleName = "libPlatformKeyring.so";

} // namespace plat::keyring
