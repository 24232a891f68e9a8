// The settings and facts every report carries, what the service accepts,
// the stored history entry and the feedback report's payload.

#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/ValueMap.h"
#include "Vardelle/Feedback/VDLFeedbackPayload.h"
#include "Vardelle/Feedback/VDLFeedbackTypes.h"

#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace diag = VDLFeedbackDiagnostics;

namespace {

class VDLFeedbackConfigurationTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* key : {diag::EndpointKey, diag::DeviceIdKey, diag::SendDiagnosticLogsKey})
            (void)plat::UserDefaults::standard().remove(QString::fromLatin1(key));
    }
    static void set(const char* key, const plat::Value& value) {
        ASSERT_TRUE(plat::UserDefaults::standard().set(QString::fromLatin1(key), value).ok());
    }
};

} // namespace

TEST_F(VDLFeedbackConfigurationTest, EndpointIsTrimmedAndOnlyHttpsIsUsable) {
    set(diag::EndpointKey, QStringLiteral("  https://feedback.example.org/v1 \n"));
    EXPECT_EQ(diag::endpoint(), QStringLiteral("https://feedback.example.org/v1"));
    EXPECT_EQ(diag::service_url(QStringLiteral("/report")),
              QUrl(QStringLiteral("https://feedback.example.org/v1/report")));
    set(diag::EndpointKey, QStringLiteral("https://feedback.example.org/"));
    EXPECT_EQ(diag::service_url(QStringLiteral("/health"))->toString(),
              QStringLiteral("https://feedback.example.org//health"))
        << "paths are appended as they are";
    set(diag::EndpointKey, QStringLiteral(" \n "));
    EXPECT_EQ(diag::endpoint(), QString()) << "blank: the build's value (none in this build)";

    struct Row {
        const char* endpoint;
        bool usable;
    };
    const Row rows[] = {
        {"https://feedback.example.org", true},
        {"https://127.0.0.1:8443", true},
        {"http://feedback.example.org", false},
        {"http://127.0.0.1:8080", false}, // loopback http only in builds made for tests
        {"ftp://feedback.example.org", false},
        {"https://user:secret@feedback.example.org", false},
        {"feedback.example.org", false},
        {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(diag::endpoint_is_usable(QString::fromUtf8(row.endpoint)), row.usable) << row.endpoint;
}

TEST_F(VDLFeedbackConfigurationTest, SystemVersionDeviceAndSwitches) {
    EXPECT_EQ(diag::os_text_for_version(QStringLiteral("15.0.0")), QStringLiteral("Linux 15.0"));
    EXPECT_EQ(diag::os_text_for_version(QStringLiteral("13.6.7")), QStringLiteral("Linux 13.6.7"));
    EXPECT_EQ(diag::os_text_for_version(QStringLiteral("12")), QStringLiteral("Linux 12.0"));

    const QString first = diag::device_id();
    EXPECT_TRUE(plat::is_canonical_uuid(first));
    EXPECT_EQ(diag::device_id(), first);
    EXPECT_EQ(plat::UserDefaults::standard().string(QString::fromLatin1(diag::DeviceIdKey)), first);
    set(diag::DeviceIdKey, QString());
    EXPECT_NE(diag::device_id(), first) << "an empty stored identifier is replaced";

    EXPECT_FALSE(diag::send_diagnostic_logs()) << "never written: off until the user says so";
    set(diag::SendDiagnosticLogsKey, true);
    EXPECT_TRUE(diag::send_diagnostic_logs());
    set(diag::SendDiagnosticLogsKey, false);
    EXPECT_FALSE(diag::send_diagnostic_logs());
    EXPECT_EQ(diag::bundle_identifier(), QStringLiteral("com.morvell.note"));
    EXPECT_EQ(diag::build_type(), QStringLiteral(LARKSPAN_EXPECTED_BUILD_TYPE)) << "dev in a Debug build";
}

TEST_F(VDLFeedbackConfigurationTest, DeviceContextRecord) {
    const plat::ValueMap context = diag::device_context();
    EXPECT_EQ(context.value(QStringLiteral("appName")), plat::Value("Larkspan"));
    EXPECT_EQ(context.value(QStringLiteral("repo")), plat::Value("larkspan"));
    EXPECT_EQ(context.value(QStringLiteral("platform")), plat::Value("linux"));
    EXPECT_EQ(context.value(QStringLiteral("version")), plat::Value(diag::app_version()));
    EXPECT_EQ(context.value(QStringLiteral("locale")), plat::Value(QLocale::system().name()));
    EXPECT_FALSE(context.contains(QStringLiteral("keyboard")));
    // The offscreen screen: 800 x 800 points at scale 1.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+x\\d+@\\d+x$"))
                    .match(context.value(QStringLiteral("screen")).to_string())
                    .hasMatch())
        << context.value(QStringLiteral("screen")).to_string().toStdString();
    for (const plat::Value& value : context.values())
        EXPECT_TRUE(value.is_string());
}

TEST_F(VDLFeedbackConfigurationTest, AttachmentsTheServiceAccepts) {
    struct Row {
        const char* mime;
        std::int64_t size;
        bool accepted;
    };
    const Row rows[] = {
        {"IMAGE/PNG", 5'242'880, true},
        {"image/png", 5'242'881, false},
        {"image/png", 0, false},
        {"image/svg+xml", 1, true},
        {"video/quicktime", 20'971'520, true},
        {"video/mp4", 20'971'521, false},
        {"video/x-matroska", 10, false},
        {"application/pdf", 10, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(diag::server_accepts_attachment(QString::fromLatin1(row.mime), row.size), row.accepted)
            << row.mime << " " << row.size;
    EXPECT_TRUE(diag::video_extensions().contains(QStringLiteral("m4v")));
}

TEST_F(VDLFeedbackConfigurationTest, StoredHistoryEntries) {
    const VDLFeedbackEntry full{QStringLiteral("hi"),   2,    true, 1772719629123.0,
                                QStringLiteral("busy"), false};
    EXPECT_EQ(VDLFeedbackEntry::from_value(full.to_value()), full);
    const VDLFeedbackEntry bare{QStringLiteral("hi"), 0, std::nullopt, 5, std::nullopt, std::nullopt};
    EXPECT_EQ(bare.to_value().size(), 3) << "empty fields are not written";
    EXPECT_EQ(VDLFeedbackEntry::from_value(bare.to_value()), bare);
    plat::ValueMap without_ts = full.to_value().to_dictionary();
    without_ts.remove(QStringLiteral("ts"));
    EXPECT_FALSE(VDLFeedbackEntry::from_value(without_ts));
    plat::ValueMap text_count = full.to_value().to_dictionary();
    text_count.insert(QStringLiteral("imageCount"), QStringLiteral("2"));
    EXPECT_FALSE(VDLFeedbackEntry::from_value(text_count));
}

TEST_F(VDLFeedbackConfigurationTest, FeedbackPayload) {
    VDLFeedbackAttachment archive;
    archive.name = QStringLiteral("logs.zip");
    archive.mime = QStringLiteral("IMAGE/PNG");
    archive.data = QByteArray(4 * 1024 * 1024, 'z');
    archive.isArchive = true;
    VDLFeedbackAttachment shot;
    shot.name = QStringLiteral("shot.png");
    shot.mime = QStringLiteral("image/png");
    shot.data = "PNG";

    const std::optional<plat::ValueMap> payload =
        VDLFeedbackPayload::buildPayload(QStringLiteral("hi"), {archive, shot});
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->keys(), (QStringList{"app", "build_type", "bundle", "context", "images", "message",
                                            "os", "repo", "ts", "type", "version"}));
    EXPECT_EQ(payload->value(QStringLiteral("type")), plat::Value("feedback"));
    EXPECT_EQ(payload->value(QStringLiteral("message")), plat::Value("hi"));
    EXPECT_TRUE(payload->value(QStringLiteral("ts")).is_integer());
    const plat::ValueList images = payload->value(QStringLiteral("images")).to_array();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].value(QStringLiteral("mime")), plat::Value("IMAGE/PNG")) << "kept as it was";
    EXPECT_EQ(images[1], plat::Value(plat::ValueMap{{QStringLiteral("name"), QStringLiteral("shot.png")},
                                                    {QStringLiteral("mime"), QStringLiteral("image/png")},
                                                    {QStringLiteral("dataB64"), QStringLiteral("UE5H")}}));
    const plat::Value context = payload->value(QStringLiteral("context"));
    EXPECT_EQ(context.value(QStringLiteral("source")), plat::Value("palette"));
    EXPECT_EQ(context.value(QStringLiteral("host")), plat::Value(diag::host_name()));
    EXPECT_EQ(context.value(QStringLiteral("platform")), plat::Value("linux"));

    EXPECT_EQ(VDLFeedbackPayload::buildPayload(QStringLiteral("x"), {})->value(QStringLiteral("images")),
              plat::Value(plat::ValueList{}));
    VDLFeedbackAttachment too_big = shot;
    too_big.data = QByteArray(5'242'881, 'x');
    EXPECT_FALSE(VDLFeedbackPayload::buildPayload(QStringLiteral("x"), {shot, too_big}));
    VDLFeedbackAttachment pdf = shot;
    pdf.mime = QStringLiteral("application/pdf");
    EXPECT_FALSE(VDLFeedbackPayload::buildPayload(QStringLiteral("x"), {pdf}));

    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    const std::int64_t first =
        VDLFeedbackPayload::buildPayload(QStringLiteral("x"), {})->value(QStringLiteral("ts")).to_integer();
    clock.advance_seconds(1);
    EXPECT_EQ(
        VDLFeedbackPayload::buildPayload(QStringLiteral("x"), {})->value(QStringLiteral("ts")).to_integer(),
        first + 1000);
}
