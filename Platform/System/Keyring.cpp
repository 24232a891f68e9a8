/*
 * Reads, writes and removes secrets in the desktop keyring through a module loaded on the first
 * call. Each operation goes through run_job(), which finds the module's entry point, blocks until
 * there is an answer and returns it as a status with texts. The methods turn the statuses they
 * count as success into a result and leave the rest to keyring_error(), which sorts them into
 * unavailable, denied or failed.
 */
#include "Platform/System/Keyring.h"

#include "Platform/Foundation/PlatformModule.h"
#include "Platform/System/internal/KeyringJobs.h"

namespace plat {

namespace {

using keyring::Answer;
using keyring::Operation;

// The module's entry point, loaded with the first call; null when it can't
// be loaded (`failure` says why).
keyring::RunJob job_runner(QString& failure) {
    // A static local is initialised once even when several threads call, so the module is looked
    // up a single time and a failed load stays the answer for the rest of the run.
    static const ModuleSymbol found =
        resolve_module_symbol(keyring::kKeyringModuleName, keyring::kRunJobSymbol);
    failure = found.failure;
    // Nothing checks this cast: the exported function must keep the exact signature of RunJob.
    return reinterpret_cast<keyring::RunJob>(found.address);
}

Answer run_job(Operation operation, const QString& service, const QString& key, const QString& secret = {}) {
    QString failure;
    const keyring::RunJob run = job_runner(failure);
    if (!run)
        return {
            Answer::Status::failed, QStringLiteral("the keyring module could not be loaded: ") + failure, {}};
    return run(operation, service, key, secret);
}

// The texts a keyring gives when there is none to talk to: no service on
// the bus, no bus at all.
bool means_no_keyring(const Answer& outcome) {
    if (outcome.status == Answer::Status::no_backend)
        return true;
    // A missing service can also arrive as a general failure, so the text decides here. The match
    // is case-sensitive, hence both spellings of D-Bus.
    const QString& m = outcome.message;
    return m.contains(QLatin1String("org.freedesktop.secrets")) ||
           m.contains(QLatin1String("ServiceUnknown")) ||
           m.contains(QLatin1String("was not provided by any .service files")) ||
           m.contains(QLatin1String("D-Bus")) || m.contains(QLatin1String("DBus")) ||
           m.contains(QLatin1String("Could not connect")) || m.contains(QLatin1String("No keyring daemon"));
}

Error keyring_error(const Answer& outcome) {
    Error error;
    error.domain = QString::fromLatin1(KeyringErrorDomain);
    if (means_no_keyring(outcome)) {
        error.code = int(KeyringError::Unavailable);
        error.description = QStringLiteral(
            "No keyring is available to keep secrets: start the desktop's keyring (GNOME Keyring, KWallet or "
            "another Secret Service) and try again.");
        error.recovery_suggestion =
            QStringLiteral("Larkspan keeps secrets only in the keyring, never in a file.");
    } else if (outcome.status == Answer::Status::denied) {
        error.code = int(KeyringError::Denied);
        error.description = QStringLiteral("The keyring refused access.");
    } else {
        error.code = int(KeyringError::Failed);
        error.description = QStringLiteral("The keyring failed.");
    }
    // Only the message goes into the error; outcome.secret must stay out of it.
    add_cause(error, outcome.message);
    return error;
}

} // namespace

Keyring::Keyring(QString service) : m_service(std::move(service)) {}

Keyring& Keyring::shared() {
    static Keyring keyring(QStringLiteral("Larkspan"));
    return keyring;
}

Result<std::optional<QString>> Keyring::read(const QString& key) const {
    const Answer outcome = run_job(Operation::read, m_service, key);
    if (outcome.status == Answer::Status::ok)
        return std::optional<QString>(outcome.secret);
    // A missing key is a success holding an empty optional, which keeps it apart from a stored
    // secret that is an empty string.
    if (outcome.status == Answer::Status::not_found)
        return std::optional<QString>();
    return keyring_error(outcome);
}

Result<void> Keyring::write(const QString& key, const QString& secret) const {
    const Answer outcome = run_job(Operation::write, m_service, key, secret);
    if (outcome.status == Answer::Status::ok)
        return {};
    return keyring_error(outcome);
}

Result<void> Keyring::remove(const QString& key) const {
    const Answer outcome = run_job(Operation::remove, m_service, key);
    // A key already gone is the state asked for, so removing twice succeeds.
    if (outcome.status == Answer::Status::ok || outcome.status == Answer::Status::not_found)
        return {};
    return keyring_error(outcome);
}

} // namespace plat
