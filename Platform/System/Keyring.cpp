#include "Platform/System/Keyring.h"

#include <QCoreApplication>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <cassert>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace plat {

namespace {

// QtKeychain's jobs are objects that finish through their thread's event
// loop (GLib's for the Secret Service, Qt's for KWallet), and it queues them
// on one executor made by the first job. They all live on this one thread,
// so that a caller on any other thread can simply wait for the answer.
// Made on first use and never ended: it may be waiting for the keyring when
// the program exits.
class KeyringThread {
public:
    static KeyringThread& shared() {
        static KeyringThread* thread = new KeyringThread;
        return *thread;
    }

    void run(std::function<void()> work) {
        QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
    }
    bool is_current() const { return QThread::currentThread() == &m_thread; }

private:
    KeyringThread() {
        m_thread.setObjectName(QStringLiteral("keyring"));
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
    }

    QThread m_thread;
    QObject* m_context = nullptr;
};

struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString message;
    QString secret;
};

// How long a call waits: long enough for a person at an unlock prompt.
constexpr std::chrono::minutes kAnswerTime{5};

Outcome run_job(std::function<QKeychain::Job*()> make) {
    assert(QCoreApplication::instance() && "the keyring needs an application object");
    assert(!KeyringThread::shared().is_current() &&
           "a keyring call from the keyring's own thread never ends");
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> answer = promise->get_future();
    KeyringThread::shared().run([make = std::move(make), promise] {
        QKeychain::Job* job = make();
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
            Outcome outcome{done->error(), done->errorString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done);
                read && done->error() == QKeychain::NoError)
                outcome.secret = read->textData();
            promise->set_value(std::move(outcome));
        });
        job->start();
    });
    if (answer.wait_for(kAnswerTime) != std::future_status::ready)
        return {QKeychain::OtherError, QStringLiteral("it gave no answer within 5 minutes"), {}};
    return answer.get();
}

// The texts a keyring gives when there is none to talk to: no service on
// the bus, no bus at all.
bool means_no_keyring(const Outcome& outcome) {
    if (outcome.error == QKeychain::NoBackendAvailable || outcome.error == QKeychain::NotImplemented)
        return true;
    const QString& m = outcome.message;
    return m.contains(QLatin1String("org.freedesktop.secrets")) ||
           m.contains(QLatin1String("ServiceUnknown")) ||
           m.contains(QLatin1String("was not provided by any .service files")) ||
           m.contains(QLatin1String("D-Bus")) || m.contains(QLatin1String("DBus")) ||
           m.contains(QLatin1String("Could not connect")) || m.contains(QLatin1String("No keyring daemon"));
}

Error keyring_error(const Outcome& outcome) {
    Error error;
    error.domain = QString::fromLatin1(KeyringErrorDomain);
    if (means_no_keyring(outcome)) {
        error.code = int(KeyringError::Unavailable);
        error.description = QStringLiteral(
            "No keyring is available to keep secrets: start the desktop's keyring (GNOME Keyring, KWallet or "
            "another Secret Service) and try again.");
        error.recovery_suggestion =
            QStringLiteral("Larkspan keeps secrets only in the keyring, never in a file.");
    } else if (outcome.error == QKeychain::AccessDenied || outcome.error == QKeychain::AccessDeniedByUser) {
        error.code = int(KeyringError::Denied);
        error.description = QStringLiteral("The keyring refused access.");
    } else {
        error.code = int(KeyringError::Failed);
        error.description = QStringLiteral("The keyring failed.");
    }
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
    const QString service = m_service;
    const Outcome outcome = run_job([service, key]() -> QKeychain::Job* {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(key);
        return job;
    });
    if (outcome.error == QKeychain::NoError)
        return std::optional<QString>(outcome.secret);
    if (outcome.error == QKeychain::EntryNotFound)
        return std::optional<QString>();
    return keyring_error(outcome);
}

Result<void> Keyring::write(const QString& key, const QString& secret) const {
    const QString service = m_service;
    const Outcome outcome = run_job([service, key, secret]() -> QKeychain::Job* {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setTextData(secret);
        return job;
    });
    if (outcome.error == QKeychain::NoError)
        return {};
    return keyring_error(outcome);
}

Result<void> Keyring::remove(const QString& key) const {
    const QString service = m_service;
    const Outcome outcome = run_job([service, key]() -> QKeychain::Job* {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        return job;
    });
    if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)
        return {};
    return keyring_error(outcome);
}

} // namespace plat
