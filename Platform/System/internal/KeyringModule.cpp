// libPlatformKeyring.so: QtKeychain's jobs behind the entry point declared
// in KeyringJobs.h.

#include "Platform/Foundation/SignalStack.h"
#include "Platform/System/internal/KeyringJobs.h"

#include <QCoreApplication>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <cassert>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace plat::keyring {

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
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QObject::connect(
            &m_thread, &QThread::started, m_context, [] { ensure_signal_stack(); }, Qt::DirectConnection);
        m_thread.start();
    }

    QThread m_thread;
    QObject* m_context = nullptr;
};

// How long a call waits: long enough for a person at an unlock prompt.
constexpr std::chrono::minutes kAnswerTime{5};

Answer::Status status_of(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return Answer::Status::ok;
    case QKeychain::EntryNotFound:
        return Answer::Status::not_found;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Answer::Status::no_backend;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Answer::Status::denied;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        return Answer::Status::failed;
    }
    return Answer::Status::failed;
}

QKeychain::Job* make_job(Operation operation, const QString& service, const QString& key,
                         const QString& secret) {
    switch (operation) {
    case Operation::read: {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(key);
        return job;
    }
    case Operation::write: {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setTextData(secret);
        return job;
    }
    case Operation::remove: {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        return job;
    }
    }
    return nullptr;
}

} // namespace

} // namespace plat::keyring

extern "C" Q_DECL_EXPORT plat::keyring::Answer larkspan_run_keyring_job(plat::keyring::Operation operation,
                                                                        const QString& service,
                                                                        const QString& key,
                                                                        const QString& secret) {
    using namespace plat::keyring;
    assert(QCoreApplication::instance() && "the keyring needs an application object");
    assert(!KeyringThread::shared().is_current() &&
           "a keyring call from the keyring's own thread never ends");
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    KeyringThread::shared().run([operation, service, key, secret, promise] {
        QKeychain::Job* job = make_job(operation, service, key, secret);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
            Answer outcome{status_of(done->error()), done->errorString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done);
                read && done->error() == QKeychain::NoError)
                outcome.secret = read->textData();
            promise->set_value(std::move(outcome));
        });
        job->start();
    });
    if (answer.wait_for(kAnswerTime) != std::future_status::ready)
        return {Answer::Status::failed, QStringLiteral("it gave no answer within 5 minutes"), {}};
    return answer.get();
}
