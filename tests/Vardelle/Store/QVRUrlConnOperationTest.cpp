/*
 * Checks URL operations from the request they build to the result or error they record, mostly
 * against a loopback HTTP server. Operations run on a queue and replies arrive asynchronously, so
 * tests block until an operation finishes or a probe signals. A reply enters through handle_reply,
 * which decides whether the body reaches parse_reply at all; the probes wrap both steps to make
 * that decision visible. The last test skips the network and feeds replies to handle_reply
 * directly.
 */
#include "Vardelle/Store/QVRUrlConnOperation.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Net/URLSession.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Vardelle/Store/OperationTestSupport.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace {

using namespace vardelle_test;
using net_test::LoopbackHttpServer;

// Counts decodings and tells the test when the task's completion has been
// handled.
template <class Base> class Probe : public Base {
public:
    // Atomic because decoding may happen on a different thread from the one that reads the count.
    std::atomic<int> parsed{0};
    std::binary_semaphore replied{0};

    plat::Result<plat::Value> parse_reply(const QByteArray& body) override {
        ++parsed;
        return Base::parse_reply(body);
    }
    void handle_reply(const std::optional<QByteArray>& body, const std::optional<plat::URLResponse>& response,
                      const std::optional<plat::Error>& error) override {
        // The base class goes first, so whatever it records is in place before a waiting test
        // wakes up.
        Base::handle_reply(body, response, error);
        replied.release();
    }
};
using UrlProbe = Probe<QVRUrlConnOperation>;
using JsonProbe = Probe<QVRUrlJsonConnOperation>;

// Stands in for a successful reply when handle_reply is called directly; its address is not
// contacted.
plat::URLResponse ok_response() {
    plat::URLResponse r;
    r.url = QUrl("https://example.invalid/");
    r.status_code = 200;
    return r;
}

class UrlOperationTest : public ::testing::Test {
protected:
    // The log is shared between tests, and some of them count its lines or expect it to be empty.
    void SetUp() override { app_log().clear(); }

    template <class Op> std::shared_ptr<Op> fetch(const QString& path) {
        auto op = std::make_shared<Op>();
        // The url is set before the operation is queued, because the queue may start it
        // immediately.
        op->url = QUrl(server.url(path));
        queue.add_operation(op);
        op->waitUntilFinished();
        return op;
    }

    // Members are destroyed in reverse order, so the queue goes away before the server its
    // operations talk to.
    LoopbackHttpServer server;
    plat::OperationQueue queue;
};

TEST_F(UrlOperationTest, SuccessfulReplyIsTheBody) {
    auto op = fetch<UrlProbe>("/ok");
    EXPECT_EQ(op->result(), plat::Value(QByteArray("hello")));
    EXPECT_FALSE(op->error());
    EXPECT_EQ(op->parsed, 1);
    EXPECT_TRUE(op->data_task());
}

TEST_F(UrlOperationTest, ErrorStatusIsAFailure) {
    for (const char* path : {"/status/404", "/status/500"}) {
        SCOPED_TRACE(path);
        auto op = fetch<UrlProbe>(path);
        EXPECT_FALSE(op->result()) << "the error page is not a result";
        ASSERT_TRUE(op->error());
        EXPECT_TRUE(is_error(*op->error(), data_error::missing_data));
        // Adding 8 skips "/status/", so "/status/404" gives the expected reason "HTTP status 404".
        EXPECT_EQ(op->error()->failure_reason, QString("HTTP status ") + (path + 8));
        // The status is judged before the body is decoded, so an error page does not reach
        // parse_reply.
        EXPECT_EQ(op->parsed, 0);
    }
}

TEST_F(UrlOperationTest, SubclassSuppliesTheRequest) {
    class EchoPost : public QVRUrlConnOperation {
    public:
        QString address;
        // Takes the place of the request built from `url`, which stays unset here, so method and
        // body are free to differ from a plain fetch.
        plat::Result<plat::URLRequest> make_request() override {
            plat::URLRequest request;
            request.url = QUrl(address);
            request.http_method = "POST";
            request.body = "x=1";
            return request;
        }
    };
    auto op = std::make_shared<EchoPost>();
    op->address = server.url("/echo");
    queue.add_operation(op);
    op->waitUntilFinished();
    ASSERT_TRUE(op->result());
    // The server echoes the request it received, so the result shows what was really sent.
    EXPECT_TRUE(op->result()->to_data().startsWith("POST /echo HTTP/1.1"));

    // Without a url and without make_request there is nothing to send.
    auto bare = std::make_shared<QVRUrlConnOperation>();
    queue.add_operation(bare);
    bare->waitUntilFinished();
    ASSERT_TRUE(bare->error());
    EXPECT_TRUE(is_error(*bare->error(), operation_error::invalid_parameter));
    // The request could not be built, so no task was created.
    EXPECT_FALSE(bare->data_task());
    EXPECT_EQ(app_log().starting_with("E operation error  0 QVRUrlConnOperation").size(), 1);
}

TEST_F(UrlOperationTest, PlainHttpOnlyToThisMachine) {
    EXPECT_TRUE(QVRUrlConnOperation::is_permitted_url(QUrl("https://example.org/a")));
    EXPECT_TRUE(QVRUrlConnOperation::is_permitted_url(QUrl("HTTPS://example.org/a")));
    EXPECT_TRUE(QVRUrlConnOperation::is_permitted_url(QUrl("http://127.0.0.1:8080/")));
    EXPECT_TRUE(QVRUrlConnOperation::is_permitted_url(QUrl("http://localhost/")));
    EXPECT_TRUE(QVRUrlConnOperation::is_permitted_url(QUrl("http://[::1]/")));
    EXPECT_FALSE(QVRUrlConnOperation::is_permitted_url(QUrl("http://example.org/")));
    // The host begins with a loopback address but is a name under example.org. Matching on a
    // prefix would let it through.
    EXPECT_FALSE(QVRUrlConnOperation::is_permitted_url(QUrl("http://127.0.0.1.example.org/")));
    EXPECT_FALSE(QVRUrlConnOperation::is_permitted_url(QUrl("file:///etc/passwd")));
    EXPECT_FALSE(QVRUrlConnOperation::is_permitted_url(QUrl()));

    // The same rule must hold when an operation runs: it ends with an error before a task exists.
    auto op = std::make_shared<QVRUrlConnOperation>();
    op->url = QUrl("http://example.org/");
    queue.add_operation(op);
    op->waitUntilFinished();
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->code, int(plat::URLError::UnsupportedURL));
    EXPECT_FALSE(op->data_task()) << "nothing was sent";
}

TEST_F(UrlOperationTest, SilentServerTimesOut) {
    plat::ManualClock clock;
    // The manual clock is in place before the operation is created, and the scope is destroyed
    // before the clock it refers to.
    plat::ScopedClock scope(clock);
    auto op = std::make_shared<UrlProbe>();
    op->url = QUrl(server.url("/silent"));
    queue.add_operation(op);
    // The request must be under way before the clock moves, since time that passed earlier would
    // not count against its limit. One second past the limit is then enough, with no real waiting.
    ASSERT_TRUE(server.wait_for_arrivals(1));
    clock.advance_seconds(QVRUrlConnOperation::RequestTimeout + 1);
    op->waitUntilFinished();
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->code, int(plat::URLError::TimedOut));
    EXPECT_FALSE(op->result());
}

TEST_F(UrlOperationTest, CancelStopsTheTaskAndIgnoresItsLateReport) {
    auto op = std::make_shared<UrlProbe>();
    op->url = QUrl(server.url("/silent"));
    queue.add_operation(op);
    ASSERT_TRUE(server.wait_for_arrivals(1)); // the task was kept before it was resumed

    op->cancel();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(op->isCancelled());
    // cancel() finishes the operation at once, while the task reports later. Waiting for that
    // report makes the checks below cover what it did to the finished operation.
    ASSERT_TRUE(await(op->replied)) << "the task ends with the session's cancellation";
    EXPECT_EQ(op->data_task()->state(), plat::URLSessionDataTask::State::Completed);
    EXPECT_FALSE(op->result());
    EXPECT_FALSE(op->error()) << "the cancellation error is not recorded";
    EXPECT_TRUE(app_log().lines().isEmpty()) << app_log().lines().join('\n').toStdString();
}

TEST_F(UrlOperationTest, RepliesWithoutAnErrorTable) {
    // When both `result` and `error_domain` are empty, the operation finishes with neither.
    // `parsed` tells whether decoding was attempted.
    struct Row {
        const char* name;
        bool json;
        std::optional<QByteArray> body;
        std::optional<plat::Value> result;
        std::optional<QString> error_domain;
        int parsed;
    };
    // An empty or absent body skips decoding and records nothing, whereas "[]" is decoded and its
    // empty list is a result. "12" is decoded once and rejected with a JSON error, because the top
    // level has to be a list or an object.
    const std::vector<Row> rows = {
        {"empty body", false, QByteArray(), std::nullopt, std::nullopt, 0},
        {"no body", true, std::nullopt, std::nullopt, std::nullopt, 0},
        {"text body", false, QByteArray("plain"), plat::Value(QByteArray("plain")), std::nullopt, 1},
        {"empty JSON list", true, QByteArray("[]"), plat::Value(plat::ValueList{}), std::nullopt, 1},
        {"JSON object", true, QByteArray(R"({"ip":"203.0.113.7"})"),
         plat::Value(plat::ValueMap{{"ip", plat::Value("203.0.113.7")}}), std::nullopt, 1},
        {"not JSON", true, QByteArray("<html>"), std::nullopt, QString(plat::JsonErrorDomain), 1},
        {"JSON fragment", true, QByteArray("12"), std::nullopt, QString(plat::JsonErrorDomain), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<QVRUrlConnOperation> op;
        // The counter belongs to the probe and cannot be reached through the base pointer, so its
        // address is kept. It stays valid because `op` owns the probe.
        std::atomic<int>* parsed = nullptr;
        if (row.json) {
            auto probe = std::make_shared<JsonProbe>();
            parsed = &probe->parsed;
            op = probe;
        } else {
            auto probe = std::make_shared<UrlProbe>();
            parsed = &probe->parsed;
            op = probe;
        }
        // Called without queueing or starting the operation; handling a reply is enough to finish
        // it.
        op->handle_reply(row.body, ok_response(), std::nullopt);
        EXPECT_TRUE(op->isFinished());
        EXPECT_EQ(op->result(), row.result);
        // Only the domain is compared, so a row does not depend on the particular error code.
        EXPECT_EQ(op->error() ? std::optional<QString>(op->error()->domain) : std::nullopt, row.error_domain);
        EXPECT_EQ(*parsed, row.parsed);
    }
}

} // namespace
