#pragma once

// A feedback service of the test's own: an HTTPS server on 127.0.0.1 whose
// self-signed certificate only the feedback client of this process trusts,
// an ingest key in a private keyring, and the outbox emptied before each
// test. Outcomes announced by the outbox are recorded.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Keyring.h"
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"
#include "Vardelle/Feedback/VDLFeedbackQueue.h"

#include "tests/Support/LoopbackHttpsServer.h"
#include "tests/Support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <QDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace feedback_test {

inline const QString TestKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Set in the environment of a child process started by a test.
inline constexpr const char* ChildVariable = "LARKSPAN_FEEDBACK_TEST_CHILD";

using Server = net_test::LoopbackHttpsServer;

struct Outcome {
    double id;
    QString state;
    QString reason;
};

class OutcomeRecorder {
public:
    OutcomeRecorder() {
        m_token = plat::NotificationCenter::shared().add_observer(
            QString::fromLatin1(VDLFeedbackQueueDidUpdate), [this](const plat::Notification& n) {
                m_outcomes.push_back({n.user_info.value(QStringLiteral("id")).to_real(),
                                      n.user_info.value(QStringLiteral("state")).to_string(),
                                      n.user_info.value(QStringLiteral("reason")).to_string()});
            });
    }
    ~OutcomeRecorder() { plat::NotificationCenter::shared().remove_observer(m_token); }
    const std::vector<Outcome>& outcomes() const { return m_outcomes; }
    // Pumps the main queue until `count` outcomes arrived.
    bool wait_for(size_t count) {
        return plat::MainQueue::shared().run_until([&] { return m_outcomes.size() >= count; });
    }

private:
    plat::ObserverToken m_token = 0;
    std::vector<Outcome> m_outcomes;
};

inline QString outbox_path() {
    return QDir(*VDLFeedbackDiagnostics::data_folder()).filePath(QStringLiteral("feedback-outbox"));
}

inline QStringList outbox_names() {
    return plat::FileManager::contents_of_directory(outbox_path()).value_or(QStringList());
}

// Points the feedback client at `server` and trusts its certificate.
inline void configure_for(const Server& server) {
    (void)plat::UserDefaults::standard().set(QString::fromLatin1(VDLFeedbackDiagnostics::EndpointKey),
                                             server.url(QString()));
    VDLFeedbackDiagnostics::set_trusted_roots_for_testing(server.certificate_pem());
}

// Holds the service's answers until opened; opened at the latest when the
// test ends, before the server stops.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

class FeedbackServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateKeyring::shared().error().isEmpty())
            GTEST_SKIP() << PrivateKeyring::shared().error().toStdString();
        ASSERT_TRUE(plat::Keyring::shared().write(QString::fromLatin1(VDLFeedbackDiagnostics::IngestKeyName),
                                                  TestKey));
        VDLFeedbackDiagnostics::set_running_tests_for_testing(false);
        (void)plat::FileManager::remove_item(outbox_path());
        // Every request also wakes the main queue, so that a test waiting
        // there for the server looks again.
        server = std::make_unique<Server>([this](const Server::Request& r) {
            plat::MainQueue::shared().async([] {});
            Server::Handler handler;
            {
                std::lock_guard lock(m_mutex);
                handler = m_handler;
            }
            return handler ? handler(r) : answer(r);
        });
        configure_for(*server);
    }
    void TearDown() override {
        gate.open();
        server.reset();
        VDLFeedbackDiagnostics::set_trusted_roots_for_testing({});
        (void)plat::UserDefaults::standard().remove(QString::fromLatin1(VDLFeedbackDiagnostics::EndpointKey));
        VDLFeedbackDiagnostics::set_running_tests_for_testing(std::nullopt);
    }

    // The server's answer; 201 unless a test says otherwise. Runs on a
    // thread of the server.
    virtual Server::Reply answer(const Server::Request&) {
        std::lock_guard lock(m_mutex);
        return m_reply;
    }
    // Answers with `handler` from now on.
    void handle_with(Server::Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    void set_reply(Server::Reply reply) {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }
    bool wait_for_requests(size_t count) {
        return plat::MainQueue::shared().run_until([&] { return server->requests().size() >= count; });
    }

    // Makes the server hold every request until the gate opens.
    void hold_requests() {
        handle_with([this](const Server::Request&) {
            gate.wait();
            return Server::Reply{201, {}, {}};
        });
    }

    Gate gate;
    std::unique_ptr<Server> server;
    OutcomeRecorder recorder;

private:
    std::mutex m_mutex;
    Server::Reply m_reply{201, "{}", {}};
    Server::Handler m_handler;
};

} // namespace feedback_test
