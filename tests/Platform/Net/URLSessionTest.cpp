/*
 * Sends requests through URLSession to a loopback HTTP server and checks the answer or the error
 * code that each task ends with. A task is made suspended and starts on resume(); its completion
 * fills an Outcome and releases a semaphore, and the test reads the fields only after waiting on
 * it. The fixture holds one server and one session with default settings, and tests that need
 * other limits put their own session in its place. Paths such as /silent and /redirect choose how
 * the server behaves.
 */
#include "Platform/Net/URLSession.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Clock.h"
#include "tests/Support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>

namespace {

using net_test::LoopbackHttpServer;

// The outcome of one task, filled by its completion.
struct Outcome {
    // An absent body differs from an empty one: failures are expected to leave this unset.
    std::optional<QByteArray> data;
    std::optional<plat::URLResponse> response;
    std::optional<plat::Error> error;
    bool on_completion_queue = false;
    // Counts instead of holding a single flag, so a completion that ran twice would leave a second
    // permit to be found.
    std::counting_semaphore<> done{0};

    // Notes whether the completion ran on `session`'s completion queue;
    // without a session (one the test lets go before the task ends), only
    // the outcome is kept.
    plat::URLSessionDataTask::Completion handler(plat::URLSession* session) {
        // Captures bare pointers, so the Outcome, and the session if one is given, must outlive
        // the completion.
        return [this, session](const auto& d, const auto& r, const auto& e) {
            data = d;
            response = r;
            error = e;
            on_completion_queue = session && session->completion_queue().is_current();
            // Released last: acquiring the permit is what makes the fields written above visible
            // to the test's thread, which takes no lock.
            done.release();
        };
    }
    plat::URLSessionDataTask::Completion handler(plat::URLSession& session) { return handler(&session); }
    // Bounded only to keep a broken build from hanging.
    bool wait() { return done.try_acquire_for(std::chrono::seconds(30)); }
    // No error reads as 0, so a test can compare codes without first asking whether there was one.
    int error_code() const { return error ? error->code : 0; }
};

class URLSessionTest : public ::testing::Test {
protected:
    // Declared before the session, and so destroyed after it: the server is still there while the
    // session goes away.
    LoopbackHttpServer server;
    std::shared_ptr<plat::URLSession> session = plat::URLSession::make({});

    void fetch(Outcome& outcome, const QString& path) {
        // The task's handle is dropped right after resume(), so a running task has to live on
        // without it.
        session->data_task(QUrl(server.url(path)), outcome.handler(*session))->resume();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(outcome.wait());
    }
};

TEST_F(URLSessionTest, AnswersWithDataAndStatusOnTheCompletionQueue) {
    Outcome ok;
    fetch(ok, "/ok");
    EXPECT_FALSE(ok.error);
    ASSERT_TRUE(ok.data && ok.response);
    EXPECT_EQ(*ok.data, "hello");
    EXPECT_EQ(ok.response->status_code, 200);
    EXPECT_EQ(ok.response->header("content-length"), "5");
    EXPECT_TRUE(ok.on_completion_queue);

    // An error status is an answer, not a failure.
    Outcome failed;
    fetch(failed, "/status/500");
    EXPECT_FALSE(failed.error);
    ASSERT_TRUE(failed.response);
    EXPECT_EQ(failed.response->status_code, 500);
    EXPECT_EQ(*failed.data, "boom");
}

TEST_F(URLSessionTest, RequestsGoOutAsBuilt) {
    plat::URLRequest request;
    request.url = QUrl(server.url("/echo"));
    request.http_method = "POST";
    request.body = "a=1";
    // Written out as it stands, the second value would end its line after the 1 and make
    // X-Injected a header of its own. The checks below want the whole header gone, not just its
    // tail.
    request.headers = {{"X-Plain", "yes"}, {"X-Split", "1\r\nX-Injected: 2"}};
    Outcome echo;
    session->data_task(request, echo.handler(*session))->resume();
    ASSERT_TRUE(echo.wait());
    ASSERT_TRUE(echo.data);
    // /echo answers with the request as it arrived, so the body shows what was really sent.
    EXPECT_TRUE(echo.data->startsWith("POST /echo HTTP/1.1\r\n"));
    EXPECT_TRUE(echo.data->contains("\r\nX-Plain: yes\r\n"));
    EXPECT_FALSE(echo.data->contains("X-Injected")) << "a header with a line break is dropped";
    EXPECT_FALSE(echo.data->contains("X-Split"));
}

TEST_F(URLSessionTest, RedirectsStayOnHttp) {
    Outcome followed;
    fetch(followed, "/redirect?" + server.url("/ok"));
    ASSERT_TRUE(followed.response) << followed.error_code();
    // The response carries the address finally reached, not the one asked for.
    EXPECT_EQ(followed.response->url, QUrl(server.url("/ok")));
    EXPECT_EQ(*followed.data, "hello");

    Outcome to_file;
    // The first address is plain http, so only a check made again on the redirect's target can
    // refuse this one.
    fetch(to_file, "/redirect?file:///etc/passwd");
    EXPECT_EQ(to_file.error_code(), int(plat::URLError::UnsupportedURL));
    EXPECT_FALSE(to_file.data);
}

TEST_F(URLSessionTest, RefusesWhatItWillNotFetch) {
    struct Row {
        const char* name;
        QString url;
        plat::URLError error;
    } rows[] = {
        {"local file", "file:///etc/passwd", plat::URLError::UnsupportedURL},
        {"other scheme", "ftp://127.0.0.1/x", plat::URLError::UnsupportedURL},
        {"no host", "http:///x", plat::URLError::BadURL},
        {"nothing listening", QStringLiteral("http://127.0.0.1:%1/").arg(net_test::closed_loopback_port()),
         plat::URLError::CannotConnectToHost},
        {"TLS with a server that speaks plain HTTP", server.url("/ok").replace("http:", "https:"),
         plat::URLError::SecureConnectionFailed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Outcome outcome;
        session->data_task(QUrl(r.url), outcome.handler(*session))->resume();
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.error_code(), int(r.error));
        EXPECT_EQ(outcome.error->domain, plat::URLErrorDomain);
        EXPECT_FALSE(outcome.data);
        EXPECT_FALSE(outcome.response);
    }
}

TEST_F(URLSessionTest, BodiesPastTheLimitFail) {
    plat::URLSessionConfiguration small;
    small.maximum_response_bytes = 1000;
    // fetch() uses the fixture's member, so replacing it is enough to apply the limit.
    session = plat::URLSession::make(small);
    Outcome big;
    fetch(big, "/big");
    EXPECT_EQ(big.error_code(), int(plat::URLError::ResourceTooLarge));
    // What arrived before the limit was passed is not handed over as a partial body.
    EXPECT_FALSE(big.data);
}

TEST_F(URLSessionTest, CancelEndsARunningTaskOnce) {
    Outcome outcome;
    auto task = session->data_task(QUrl(server.url("/silent")), outcome.handler(*session));
    EXPECT_EQ(task->state(), plat::URLSessionDataTask::State::Suspended);
    task->resume();
    // Waiting for the arrival makes sure the cancel meets a request in flight, not one still to be
    // sent.
    ASSERT_TRUE(server.wait_for_arrivals(1));
    EXPECT_EQ(session->running_task_count(), 1u);
    task->cancel();
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.error_code(), int(plat::URLError::Cancelled));
    // A cancelled task has no end state of its own; only the error tells it from one that
    // succeeded.
    EXPECT_EQ(task->state(), plat::URLSessionDataTask::State::Completed);
    // Neither call may wake a task that has ended. wait() has used up the first permit, so one
    // found now would come from a second completion.
    task->cancel();
    task->resume();
    EXPECT_FALSE(outcome.done.try_acquire()) << "the completion ran once";
}

TEST_F(URLSessionTest, ASessionGoingAwayCancelsItsTasks) {
    Outcome outcome;
    // The completion runs after the session is gone: it must not look at it.
    session->data_task(QUrl(server.url("/silent")), outcome.handler(nullptr))->resume();
    ASSERT_TRUE(server.wait_for_arrivals(1));
    // Lets go of the fixture's reference while the request is still unanswered.
    session.reset();
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.error_code(), int(plat::URLError::Cancelled));
}

// Time-outs follow the installed clock: moving it by hand times a silent
// server out without waiting.
TEST_F(URLSessionTest, SilentServersTimeOut) {
    plat::ManualClock clock;
    // Installed before the session is made and before a task starts, so the time-outs are measured
    // on the manual clock.
    plat::ScopedClock scope(clock);
    plat::URLSessionConfiguration config;
    config.timeout_interval_for_request = 30;
    session = plat::URLSession::make(config);

    struct Row {
        const char* name;
        double request_timeout;
        // The shorter interval wins. The first row has min(30, 60) = 30 and moves 31 seconds; the
        // second has min(30, 5) = 5 and moves 6, too little to reach the session's 30.
        double advance;
    } rows[] = {
        {"session's interval", 60, 31},
        {"request's shorter interval", 5, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Arrivals add up over the rows: the first waits for one, the second for two.
        const std::size_t seen = server.arrivals().size();
        plat::URLRequest request;
        request.url = QUrl(server.url("/silent"));
        request.timeout_interval = r.request_timeout;
        Outcome outcome;
        session->data_task(request, outcome.handler(*session))->resume();
        ASSERT_TRUE(server.wait_for_arrivals(seen + 1));
        // Moved only once the request has arrived, so the time-out falls on a task that is already
        // waiting for its answer.
        clock.advance_seconds(r.advance);
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.error_code(), int(plat::URLError::TimedOut));
        EXPECT_FALSE(outcome.data);
    }
}

} // namespace
