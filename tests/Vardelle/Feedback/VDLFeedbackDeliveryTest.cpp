// Reports on the wire against a real HTTPS service of the test's own: the
// bodies byte for byte, the headers, the sorting of every kind of answer,
// time-outs, refused certificates, and the keepalive.

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/ValueMap.h"
#include "Platform/Net/URLSession.h"
#include "Vardelle/Feedback/VDLFeedbackQueue.h"

#include "Vardelle/Shell/QVRLogger.h"
#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace feedback_test;
using Attempt = VDLFeedbackQueue::Attempt;

namespace {

plat::ValueMap video_payload() {
    plat::ValueMap context{{QStringLiteral("source"), QStringLiteral("palette")},
                           {QStringLiteral("locale"), QStringLiteral("en_US")}};
    plat::ValueList images{
        plat::ValueMap{
            {QStringLiteral("name"), QStringLiteral("shot \"1\".png")},
            {QStringLiteral("mime"), QStringLiteral("image/png")},
            {QStringLiteral("dataB64"), QString::fromLatin1(QByteArray("PNG\x00\x01", 5).toBase64())}},
        plat::ValueMap{{QStringLiteral("name"), QStringLiteral("clip\nA.mp4")},
                       {QStringLiteral("mime"), QStringLiteral("Video/MP4")},
                       {QStringLiteral("dataB64"), QString::fromLatin1(QByteArray("MP4DATA").toBase64())}},
        plat::ValueMap{{QStringLiteral("dataB64"), QString::fromLatin1(QByteArray("raw").toBase64())}},
    };
    return plat::ValueMap{
        {QStringLiteral("type"), QStringLiteral("feedback")},
        {QStringLiteral("message"), QStringLiteral("it \"breaks\"\non save")},
        {QStringLiteral("ts"), plat::Value(1'772'719'629'123LL)},
        {QStringLiteral("half"), 0.5},
        {QStringLiteral("big"), 1e15},
        {QStringLiteral("flag"), true},
        {QStringLiteral("nothing"), nullptr},
        {QStringLiteral("we\"ird"), QStringLiteral("x")},
        {QStringLiteral("context"), context},
        {QStringLiteral("images"), images},
    };
}

// The multipart body of video_payload(), written out by hand.
QByteArray expected_multipart(const QByteArray& b) {
    return "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"big\"\r\n\r\n1e+15\r\n" + //
           "--" + b + "\r\n" +
           "Content-Disposition: form-data; name=\"context\"\r\n\r\n"
           "{\"locale\":\"en_US\",\"source\":\"palette\"}\r\n" +
           "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"flag\"\r\n\r\ntrue\r\n" + //
           "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"half\"\r\n\r\n0.5\r\n" +  //
           "--" + b + "\r\n" +
           "Content-Disposition: form-data; name=\"message\"\r\n\r\nit \"breaks\"\non save\r\n" + //
           "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"ts\"\r\n\r\n1772719629123\r\n" + "--" +
           b + "\r\n" + "Content-Disposition: form-data; name=\"type\"\r\n\r\nfeedback\r\n" + "--" + b +
           "\r\n" + "Content-Disposition: form-data; name=\"we'ird\"\r\n\r\nx\r\n" + //
           "--" + b + "\r\n" +
           "Content-Disposition: form-data; name=\"images\"; filename=\"shot '1'.png\"\r\n"
           "Content-Type: image/png\r\n\r\n" +
           QByteArray("PNG\x00\x01", 5) + "\r\n" + //
           "--" + b + "\r\n" +
           "Content-Disposition: form-data; name=\"images\"; filename=\"clip A.mp4\"\r\n"
           "Content-Type: Video/MP4\r\n\r\nMP4DATA\r\n" +
           "--" + b + "\r\n" +
           "Content-Disposition: form-data; name=\"images\"; filename=\"attachment\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\nraw\r\n" +
           "--" + b + "--\r\n";
}

QString write_outbox_file(const plat::ValueMap& payload, double id) {
    EXPECT_TRUE(plat::FileManager::create_directory(outbox_path()).ok());
    plat::ValueMap object{{QStringLiteral("id"), id},
                          {QStringLiteral("enqueuedAt"), plat::Value(1LL)},
                          {QStringLiteral("attempts"), 0},
                          {QStringLiteral("payload"), payload}};
    const QString path = QDir(outbox_path()).filePath(VDLFeedbackQueue::file_name(1, id));
    EXPECT_TRUE(plat::FileManager::write_data_atomically(path, plat::json_data(object).value()).ok());
    return path;
}

} // namespace

TEST(VDLFeedbackBodies, MultipartBodyByteForByte) {
    const QString boundary = QStringLiteral("----LarkspanFeedbackB0UNDARY");
    const std::optional<QByteArray> body = VDLFeedbackQueue::multipart_body(video_payload(), boundary);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, expected_multipart(boundary.toUtf8()));
}

TEST(VDLFeedbackBodies, MultipartOnlyWithAVideoAndUnusableImagesSpoilTheReport) {
    plat::ValueMap images_only = video_payload();
    plat::ValueList list = images_only.value(QStringLiteral("images")).to_array();
    list.removeAt(1);
    images_only.insert(QStringLiteral("images"), list);
    EXPECT_FALSE(VDLFeedbackQueue::needs_multipart(images_only)) << "images alone travel as JSON";
    EXPECT_TRUE(VDLFeedbackQueue::needs_multipart(video_payload())) << "video/ in any letter case";

    struct Row {
        const char* name;
        plat::Value image;
    };
    const Row spoiled[] = {
        {"an empty image object", plat::ValueMap{}},
        {"no dataB64 text", plat::ValueMap{{QStringLiteral("mime"), QStringLiteral("video/mp4")}}},
        {"dataB64 that is not Base64",
         plat::ValueMap{{QStringLiteral("mime"), QStringLiteral("video/mp4")},
                        {QStringLiteral("dataB64"), QStringLiteral("no*base64")}}},
    };
    for (const Row& row : spoiled) {
        plat::ValueMap payload = video_payload();
        plat::ValueList images = payload.value(QStringLiteral("images")).to_array();
        images.append(row.image);
        payload.insert(QStringLiteral("images"), images);
        EXPECT_FALSE(VDLFeedbackQueue::multipart_body(payload, QStringLiteral("b"))) << row.name;
    }

    plat::ValueMap fields_only{{QStringLiteral("a"), QStringLiteral("1")},
                               {QStringLiteral("images"), QStringLiteral("not a list")}};
    EXPECT_EQ(VDLFeedbackQueue::multipart_body(fields_only, QStringLiteral("B")),
              QByteArray("--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n"));
}

TEST(VDLFeedbackBodies, FormTextOfEachKindOfValue) {
    struct Row {
        plat::Value value;
        std::optional<QString> text;
    };
    const Row rows[] = {
        {QStringLiteral("text"), QStringLiteral("text")},
        {false, QStringLiteral("false")},
        {plat::Value(1'772'719'629'123LL), QStringLiteral("1772719629123")},
        {1772719629123.0, QStringLiteral("1772719629123")},
        {-42.0, QStringLiteral("-42")},
        {0.25, QStringLiteral("0.25")},
        {0.1, QStringLiteral("0.1")},
        {1e15, QStringLiteral("1e+15")},
        {nullptr, std::nullopt},
        {plat::ValueList{1, QStringLiteral("a/b")}, QStringLiteral("[1,\"a/b\"]")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VDLFeedbackQueue::form_value_text(row.value), row.text)
            << row.value.description().toStdString();
}

TEST(VDLFeedbackBodies, BoundaryIsFreshEachTime) {
    const QString a = VDLFeedbackQueue::make_boundary();
    EXPECT_TRUE(a.startsWith(QStringLiteral("----LarkspanFeedback")));
    EXPECT_EQ(a.size(), 20 + 32);
    for (const QChar c : a.mid(20))
        EXPECT_TRUE(c.isDigit() || (c >= u'A' && c <= u'F')) << a.toStdString();
    EXPECT_NE(a, VDLFeedbackQueue::make_boundary());
}

// MARK: against the service

class VDLFeedbackDeliveryTest : public FeedbackServiceTest {
protected:
    Attempt post(const VDLFeedbackQueue::Request& request) {
        std::optional<Attempt> result;
        VDLFeedbackQueue::post_report(request, [&](const Attempt& a) {
            EXPECT_TRUE(plat::MainQueue::is_main_thread());
            EXPECT_FALSE(result) << "the completion runs once";
            result = a;
        });
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return result.has_value(); }));
        return result.value_or(Attempt{Attempt::Kind::ok, QStringLiteral("none")});
    }
};

TEST_F(VDLFeedbackDeliveryTest, JsonReportGoesWithItsHeadersAndBodyAsStored) {
    plat::ValueMap payload = video_payload();
    payload.remove(QStringLiteral("images"));
    payload.insert(QStringLiteral("images"), plat::ValueList{});
    const QString file = write_outbox_file(payload, 1772719629123.0);
    const std::optional<VDLFeedbackQueue::Request> request = VDLFeedbackQueue::build_request(file);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 1772719629123.0);
    EXPECT_EQ(request->content_type, "application/json");

    EXPECT_EQ(post(*request), (Attempt{Attempt::Kind::ok, {}}));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    const Server::Request& got = requests[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/report");
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("X-Api-Key"), TestKey.toUtf8());
    EXPECT_EQ(got.header("X-Device-Id"), VDLFeedbackDiagnostics::device_id().toUtf8());
    EXPECT_EQ(got.header("X-Bundle"), VDLFeedbackDiagnostics::bundle_identifier().toUtf8());
    EXPECT_EQ(got.header("Idempotency-Key"), QFileInfo(file).completeBaseName().toUtf8());
    EXPECT_EQ(
        got.body,
        "{\"big\":1e+15,\"context\":{\"locale\":\"en_US\",\"source\":\"palette\"},\"flag\":true,\"half\":0.5,"
        "\"images\":[],\"message\":\"it \\\"breaks\\\"\\non save\",\"nothing\":null,"
        "\"ts\":1772719629123,\"type\":\"feedback\",\"we\\\"ird\":\"x\"}");
}

TEST_F(VDLFeedbackDeliveryTest, MultipartReportArrivesWithItsBoundary) {
    const std::optional<VDLFeedbackQueue::Request> request =
        VDLFeedbackQueue::build_request(write_outbox_file(video_payload(), 7));
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->content_type.startsWith("multipart/form-data; boundary=----LarkspanFeedback"));
    EXPECT_EQ(post(*request).kind, Attempt::Kind::ok);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), request->content_type);
    const QByteArray boundary = request->content_type.mid(request->content_type.indexOf('=') + 1);
    EXPECT_EQ(requests[0].body, expected_multipart(boundary));
}

TEST_F(VDLFeedbackDeliveryTest, UnusableFilesGiveNoRequest) {
    ASSERT_TRUE(plat::FileManager::create_directory(outbox_path()).ok());
    const struct {
        const char* name;
        QByteArray contents;
    } rows[] = {
        {"not JSON", "{not json"},
        {"not an object", "[1,2]"},
        {"no payload", "{\"id\":3}"},
        {"payload not an object", "{\"id\":3,\"payload\":[1]}"},
    };
    for (const auto& row : rows) {
        const QString path = QDir(outbox_path()).filePath(QStringLiteral("x.json"));
        ASSERT_TRUE(plat::FileManager::write_data_atomically(path, row.contents).ok());
        EXPECT_FALSE(VDLFeedbackQueue::build_request(path)) << row.name;
    }
    EXPECT_FALSE(
        VDLFeedbackQueue::build_request(QDir(outbox_path()).filePath(QStringLiteral("missing.json"))));
    const QString no_id = QDir(outbox_path()).filePath(QStringLiteral("y.json"));
    ASSERT_TRUE(plat::FileManager::write_data_atomically(no_id, "{\"id\":\"7\",\"payload\":{}}").ok());
    EXPECT_EQ(VDLFeedbackQueue::build_request(no_id)->id, 0) << "an id that is not a number counts as 0";
}

TEST_F(VDLFeedbackDeliveryTest, EveryKindOfAnswerIsSorted) {
    const QString json_error = QStringLiteral("{\"error\":\"key revoked\"}");
    struct Row {
        int status;
        QString body;
        Attempt expected;
    };
    const Row rows[] = {
        {200, {}, {Attempt::Kind::ok, {}}},
        {201, {}, {Attempt::Kind::ok, {}}},
        {299, {}, {Attempt::Kind::ok, {}}},
        {302, {}, {Attempt::Kind::permanent, QStringLiteral("the server rejected the report (HTTP 302)")}},
        {408, {}, {Attempt::Kind::transient, QStringLiteral("the server is busy (HTTP 408) — will retry")}},
        {503, {}, {Attempt::Kind::transient, QStringLiteral("the server is busy (HTTP 503) — will retry")}},
        {429,
         {},
         {Attempt::Kind::transient,
          QStringLiteral("too many reports in a short time — will retry (HTTP 429)")}},
        {401, {}, {Attempt::Kind::permanent, QStringLiteral("the server refused this app’s key (HTTP 401)")}},
        {403,
         json_error,
         {Attempt::Kind::permanent,
          QStringLiteral("the server refused this app’s key (HTTP 403) — key revoked")}},
        {413,
         json_error,
         {Attempt::Kind::permanent,
          QStringLiteral("the attachments are too large for the server (HTTP 413)")}},
        {415,
         json_error,
         {Attempt::Kind::permanent,
          QStringLiteral("the server does not accept this attachment type (HTTP 415) — key revoked")}},
        {404,
         QStringLiteral("{\"error\":7}"),
         {Attempt::Kind::permanent, QStringLiteral("the server rejected the report (HTTP 404)")}},
        {400,
         QStringLiteral("not json"),
         {Attempt::Kind::permanent, QStringLiteral("the server rejected the report (HTTP 400)")}},
    };
    const VDLFeedbackQueue::Request request{1, "{}", "application/json", "k"};
    for (const Row& row : rows) {
        // A redirect must not be followed: its target would get the key.
        set_reply(
            {row.status, row.body.toUtf8(),
             row.status == 302 ? "Location: " + server->url("/elsewhere").toUtf8() + "\r\n" : QByteArray()});
        EXPECT_EQ(post(request), row.expected) << row.status;
    }
    for (const auto& r : server->requests())
        EXPECT_EQ(r.path, "/report") << "no redirect was followed";
    EXPECT_EQ(server->requests().size(), std::size(rows));
}

TEST_F(VDLFeedbackDeliveryTest, TransportFailuresAreWorthRetrying) {
    plat::URLResponse not_http;
    EXPECT_EQ(VDLFeedbackQueue::classify_response(std::nullopt, std::nullopt, std::nullopt),
              (Attempt{Attempt::Kind::transient, QStringLiteral("no response from the server")}));
    EXPECT_EQ(VDLFeedbackQueue::classify_response(std::nullopt, not_http, std::nullopt).kind,
              Attempt::Kind::transient);

    // A certificate this client does not trust: refused before a request is made.
    VDLFeedbackDiagnostics::set_trusted_roots_for_testing({});
    const VDLFeedbackQueue::Request request{1, "{}", "application/json", "k"};
    const Attempt untrusted = post(request);
    EXPECT_EQ(untrusted.kind, Attempt::Kind::transient);
    EXPECT_TRUE(untrusted.reason.startsWith(QStringLiteral("network error — ")))
        << untrusted.reason.toStdString();
    EXPECT_TRUE(server->requests().empty()) << "nothing reached the server";

    // Nobody listening.
    (void)plat::UserDefaults::standard().set(QString::fromLatin1(VDLFeedbackDiagnostics::EndpointKey),
                                             QStringLiteral("https://127.0.0.1:1"));
    const Attempt refused = post(request);
    EXPECT_EQ(refused.kind, Attempt::Kind::transient);
    EXPECT_TRUE(refused.reason.startsWith(QStringLiteral("network error — ")))
        << refused.reason.toStdString();
}

TEST_F(VDLFeedbackDeliveryTest, ARequestWithoutAnAnswerTimesOutAfter75Seconds) {
    hold_requests();
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    std::optional<Attempt> result;
    VDLFeedbackQueue::post_report({1, "{}", "application/json", "k"}, [&](const Attempt& a) { result = a; });
    ASSERT_TRUE(wait_for_requests(1));
    // The server holds the request: no answer comes. (The client also
    // reports its last bytes sent meanwhile, which the time-out counts from.)
    plat::MainQueue::shared().run_until([&] { return result.has_value(); }, std::chrono::milliseconds(300));
    EXPECT_FALSE(result);
    clock.advance_seconds(74);
    plat::MainQueue::shared().run_until([&] { return result.has_value(); }, std::chrono::milliseconds(300));
    EXPECT_FALSE(result) << "still waiting at 74 s";
    clock.advance_seconds(2);
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return result.has_value(); }));
    EXPECT_EQ(result->kind, Attempt::Kind::transient);
    EXPECT_TRUE(result->reason.startsWith(QStringLiteral("network error — ")))
        << result->reason.toStdString();
}

TEST_F(VDLFeedbackDeliveryTest, WithoutAUsableServiceNothingIsSent) {
    struct Row {
        const char* name;
        QString endpoint;
        QString reason;
    };
    const Row rows[] = {
        {"plain http", QStringLiteral("http://127.0.0.1:9"), VDLFeedbackQueue::not_configured_reason()},
        {"another scheme", QStringLiteral("ftp://example.org"), VDLFeedbackQueue::not_configured_reason()},
        {"no host", QStringLiteral("https://"), VDLFeedbackQueue::not_configured_reason()},
        {"a path that makes no address", server->url(QStringLiteral("/%zz")),
         QStringLiteral("the endpoint is misconfigured")},
    };
    const VDLFeedbackQueue::Request request{1, "{}", "application/json", "k"};
    for (const Row& row : rows) {
        (void)plat::UserDefaults::standard().set(QString::fromLatin1(VDLFeedbackDiagnostics::EndpointKey),
                                                 row.endpoint);
        EXPECT_EQ(post(request), (Attempt{Attempt::Kind::not_attempted, row.reason})) << row.name;
    }
    configure_for(*server);
    ASSERT_TRUE(plat::Keyring::shared().remove(QString::fromLatin1(VDLFeedbackDiagnostics::IngestKeyName)));
    EXPECT_EQ(post(request), (Attempt{Attempt::Kind::not_attempted, VDLFeedbackQueue::missing_key_reason()}))
        << "no key in the keyring";
    EXPECT_TRUE(server->requests().empty());
}

namespace {

// Keeps the lines and wakes the main queue at each, so a test waiting there
// for a line written on another thread looks again.
class WakingLogger final : public KLPLogProtocol {
public:
    void WQMLogError(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMLogException(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMLogWarn(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMLogInfo(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMLogVerbose(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMFullLogError(const QString& m) override { m_log.WQMFullLogError(m), wake(); }
    void WQMFullLogException(const QString& m) override { m_log.WQMFullLogException(m), wake(); }
    void WQMFullLogWarn(const QString& m) override { m_log.WQMFullLogWarn(m), wake(); }
    void WQMFullLogInfo(const QString& m) override { m_log.WQMFullLogInfo(m), wake(); }
    void WQMFullLogVerbose(const QString& m) override { m_log.WQMFullLogVerbose(m), wake(); }
    QStringList starting_with(const QString& prefix) const { return m_log.starting_with(prefix); }

private:
    static void wake() {
        plat::MainQueue::shared().async([] {});
    }
    vardelle_test::RecordingLogger m_log;
};

} // namespace

TEST_F(VDLFeedbackDeliveryTest, KeepaliveAtStartAndEvery600Seconds) {
    WakingLogger log;
    QVRLogger::app_log().attach(&log);
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    // Each answer is awaited through its log line before the clock moves,
    // so no request is still in flight when 600 seconds pass.
    const auto answered = [&](int status) {
        return plat::MainQueue::shared().run_until([&] {
            return !log.starting_with(QStringLiteral("V feedback keepalive /health non-200: %1").arg(status))
                        .isEmpty();
        });
    };
    set_reply({503, {}, {}});
    VDLFeedbackDiagnostics::start_keepalive();
    ASSERT_TRUE(answered(503));
    VDLFeedbackDiagnostics::start_keepalive(); // a second start adds no timer
    set_reply({204, {}, {}});
    clock.advance_seconds(599);
    plat::MainQueue::shared().pump();
    EXPECT_EQ(server->requests().size(), 1u);
    clock.advance_seconds(1);
    ASSERT_TRUE(answered(204));
    set_reply({202, {}, {}});
    clock.advance_seconds(600);
    ASSERT_TRUE(answered(202));
    EXPECT_EQ(server->requests().size(), 3u);
    for (const auto& r : server->requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/health");
        EXPECT_TRUE(r.header("X-Api-Key").isEmpty()) << "the keepalive carries no key";
    }
    EXPECT_TRUE(log.starting_with(QStringLiteral("V feedback keepalive /health failed")).isEmpty());
    QVRLogger::app_log().attach(nullptr);
}
