// Error reports: the gate, the throttle, the cut message and the shortened
// stack, and the report as the service receives it.

#include "Vardelle/Feedback/VDLFeedbackErrorReports.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Vardelle/Shell/QVRLogger.h"

#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <gtest/gtest.h>

using namespace feedback_test;
namespace diag = VDLFeedbackDiagnostics;

namespace {

// Adds three things to the service fixture before a report can leave: a fresh throttle, the user's
// consent to send diagnostic logs, and a recording logger in place of the real sink. Tests that
// need the gate closed switch off one condition at a time from this open state.
class VDLFeedbackErrorReportsTest : public FeedbackServiceTest {
protected:
    void SetUp() override {
        FeedbackServiceTest::SetUp();
        // A skip raised in the base SetUp ends just that function, so it has to be checked here
        // before going on.
        if (IsSkipped())
            return;
        // The throttle is shared by the whole process. Without a reset, reports from an earlier
        // test would count against this one's allowance.
        diag::reset_throttle_for_testing();
        (void)plat::UserDefaults::standard().set(QString::fromLatin1(diag::SendDiagnosticLogsKey), true);
        QVRLogger::app_log().attach(&log);
    }
    void TearDown() override {
        // The recorder is a member of the fixture, so the application logger must let go of it
        // before the fixture is destroyed.
        QVRLogger::app_log().attach(nullptr);
        (void)plat::UserDefaults::standard().remove(QString::fromLatin1(diag::SendDiagnosticLogsKey));
        FeedbackServiceTest::TearDown();
    }
    // Returns the parsed body of the request at a zero-based index, after waiting until that many
    // requests plus one have arrived. It uses EXPECT because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    plat::Value report(size_t index) {
        EXPECT_TRUE(wait_for_requests(index + 1));
        return plat::json_value(server->requests().at(index).body).value();
    }

    vardelle_test::RecordingLogger log;
};

} // namespace

TEST_F(VDLFeedbackErrorReportsTest, AReportIsLoggedAndSentWithItsContext) {
    // The spaces and the line break around the text are there to be trimmed. Both the log line and
    // the sent message are expected without them.
    diag::report_error(QStringLiteral("  disk full\n"), std::nullopt, QStringLiteral("Store.cpp"), 42,
                       QStringLiteral("store"));
    EXPECT_EQ(log.starting_with(QStringLiteral("E [store] disk full")).size(), 1);
    const plat::Value sent = report(0);
    const Server::Request request = server->requests().at(0);
    EXPECT_EQ(request.path, "/report");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Api-Key"), TestKey.toUtf8());
    EXPECT_EQ(request.header("X-Bundle"), diag::bundle_identifier().toUtf8());
    EXPECT_EQ(sent.value(QStringLiteral("type")), plat::Value("error"));
    // The place in the source is appended to the message: file and line as " @Store.cpp:42", and
    // just the file when no line is given, as in the second report below.
    EXPECT_EQ(sent.value(QStringLiteral("message")), plat::Value("disk full @Store.cpp:42"));
    EXPECT_EQ(sent.value(QStringLiteral("os")), plat::Value(diag::os_text()));
    EXPECT_EQ(sent.value(QStringLiteral("build_type")), plat::Value(diag::build_type()));
    EXPECT_TRUE(sent.value(QStringLiteral("ts")).is_integer());
    // Without a stack the key is absent, rather than present with an empty or null value.
    EXPECT_FALSE(sent.contains(QStringLiteral("stack")));
    const plat::Value context = sent.value(QStringLiteral("context"));
    EXPECT_EQ(context.value(QStringLiteral("channel")), plat::Value("store"));
    EXPECT_EQ(context.value(QStringLiteral("host")), plat::Value(diag::host_name()));
    EXPECT_EQ(context.value(QStringLiteral("appName")), plat::Value("Larkspan"));
    // Pins the number of context entries, so a field added to or dropped from the context has to
    // be matched here.
    EXPECT_EQ(context.size(), 7);

    diag::report_error(QStringLiteral("no line"), QString(), QStringLiteral("A.cpp"), std::nullopt,
                       QStringLiteral("c"));
    EXPECT_EQ(report(1).value(QStringLiteral("message")), plat::Value("no line @A.cpp"));
    EXPECT_FALSE(report(1).contains(QStringLiteral("stack"))) << "an empty stack is left out";
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(TestKey)) << "the key is never logged";
}

TEST_F(VDLFeedbackErrorReportsTest, TheGateLogsButSendsNothing) {
    // Whitespace alone trims to nothing and stops before logging, unlike the gate cases below,
    // which are logged and then held back.
    diag::report_error(QStringLiteral(" \n\t"), std::nullopt, std::nullopt, std::nullopt,
                       QStringLiteral("c"));
    EXPECT_TRUE(log.lines().isEmpty()) << "a blank message does nothing at all";

    (void)plat::UserDefaults::standard().set(QString::fromLatin1(diag::SendDiagnosticLogsKey), false);
    diag::report_error(QStringLiteral("switched off"), std::nullopt, std::nullopt, std::nullopt,
                       QStringLiteral("c"));
    (void)plat::UserDefaults::standard().remove(QString::fromLatin1(diag::SendDiagnosticLogsKey));
    // With the setting removed altogether, a missing value must count as "off": sending needs an
    // explicit yes.
    diag::report_error(QStringLiteral("never switched on"), std::nullopt, std::nullopt, std::nullopt,
                       QStringLiteral("c"));
    (void)plat::UserDefaults::standard().set(QString::fromLatin1(diag::SendDiagnosticLogsKey), true);
    // Consent is back on here, so the running-tests flag alone has to hold the report back.
    diag::set_running_tests_for_testing(true);
    diag::report_error(QStringLiteral("under tests"), std::nullopt, std::nullopt, std::nullopt,
                       QStringLiteral("c"));
    diag::set_running_tests_for_testing(false);
    (void)plat::UserDefaults::standard().remove(QString::fromLatin1(diag::EndpointKey));
    diag::report_error(QStringLiteral("no service"), std::nullopt, std::nullopt, std::nullopt,
                       QStringLiteral("c"));
    // One line for each closed gate: switched off, never switched on, under tests, no service. The
    // blank message added none.
    EXPECT_EQ(log.starting_with(QStringLiteral("E [c] ")).size(), 4);

    configure_for(*server);
    diag::report_error(QStringLiteral("let through"), std::nullopt, std::nullopt, std::nullopt,
                       QStringLiteral("c"));
    // Each message above is different, so the throttle is not what held them back. Had one slipped
    // through, it would be request 0 in place of this one.
    EXPECT_EQ(report(0).value(QStringLiteral("message")), plat::Value("let through"));
    // The condition never holds, so the main queue runs for the full 300 ms and a late request has
    // time to arrive before the count.
    plat::MainQueue::shared().run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(server->requests().size(), 1u) << "only the last one was sent";
}

TEST_F(VDLFeedbackErrorReportsTest, OneProblemAMinuteAndTwelveReportsAMinute) {
    // With a manual clock the minute passes without waiting, and the checks fall at exact times.
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    EXPECT_TRUE(diag::should_send(QStringLiteral("same")));
    clock.advance_seconds(30);
    EXPECT_FALSE(diag::should_send(QStringLiteral("same"))) << "30 s later";
    // The refusal at 30 s did not restart the minute for this key. Had it done so, just 31 s would
    // have passed and this call would be refused too.
    clock.advance_seconds(31);
    EXPECT_TRUE(diag::should_send(QStringLiteral("same"))) << "61 s after the first";

    diag::reset_throttle_for_testing();
    // Twelve different keys at the same moment use up the allowance without any of them being a
    // repeat.
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(diag::should_send(QStringLiteral("k%1").arg(i))) << i;
    clock.advance_seconds(55);
    EXPECT_FALSE(diag::should_send(QStringLiteral("k13"))) << "the thirteenth in a minute";
    clock.advance_seconds(10);
    // At 65 s the first twelve have aged out, but k13 was noted when it was refused at 55 s, so it
    // counts as a repeat 10 s later. A refusal for the overall limit thus records the key, while a
    // refusal as a repeat leaves the earlier time alone.
    EXPECT_FALSE(diag::should_send(QStringLiteral("k13"))) << "its key was renewed by the refusal";
    EXPECT_TRUE(diag::should_send(QStringLiteral("k14"))) << "room again after the minute";

    // Through report_error: the key is message, file, line and channel.
    diag::reset_throttle_for_testing();
    // The manual clock stands still here, so the second pass is a repeat at the same instant. The
    // report after the loop differs just in its line number, which makes a new key: three calls,
    // two requests.
    for (int i = 0; i < 2; ++i)
        diag::report_error(QStringLiteral("twice"), std::nullopt, QStringLiteral("F"), 1,
                           QStringLiteral("c"));
    diag::report_error(QStringLiteral("twice"), std::nullopt, QStringLiteral("F"), 2, QStringLiteral("c"));
    EXPECT_EQ(log.starting_with(QStringLiteral("E [c] twice")).size(), 3) << "every report is logged";
    ASSERT_TRUE(wait_for_requests(2));
    plat::MainQueue::shared().run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(VDLFeedbackErrorReportsTest, LongMessagesAreCutAndLongStacksShortened) {
    // "é" as e and a combining accent: one character, two code units.
    const QString accented = QStringLiteral("e\u0301");
    const QString message = accented.repeated(2500);
    QString stack;
    // Each line is 29 characters long, so the loop stops after 2069 lines at 60001 characters,
    // well above the 48000 kept for a stack.
    for (int i = 0; stack.size() < 60'000; ++i)
        stack += QStringLiteral("frame %1 in some_function\n").arg(i, 5, 10, QChar(u'0'));
    diag::report_error(message, stack, std::nullopt, std::nullopt, QStringLiteral("native-crash"));
    // The prefix "E [native-crash] " is 17 characters long, and the message adds its 5000 code
    // units uncut.
    EXPECT_EQ(log.starting_with(QStringLiteral("E [native-crash] ")).value(0).size(), 17 + message.size())
        << "the log carries it whole";
    const plat::Value sent = report(0);
    // The limit is 2000 characters as a reader sees them, here 4000 code units. Counting code
    // units would keep half as many, and an odd limit could part an "e" from its accent.
    EXPECT_EQ(sent.value(QStringLiteral("message")).to_string(), accented.repeated(2000));
    // Checks just that the stack goes through elide with this limit; the exact result of elide is
    // worked out in the next test.
    EXPECT_EQ(sent.value(QStringLiteral("stack")).to_string(), diag::elide(stack, 48000));
    EXPECT_TRUE(
        sent.value(QStringLiteral("stack"))
            .to_string()
            .contains(
                QStringLiteral(" elided here — the crash text was %1 characters …\n").arg(stack.size())));
}

TEST(VDLFeedbackElide, ShortensInTheMiddleAtLineBreaks) {
    const QString exact = QString(48000, u'x');
    EXPECT_EQ(diag::elide(exact, 48000), exact);
    // One character too many costs 161, because 160 of the limit are set aside for the marker:
    // 48000 - 160 leaves 47840, of which two thirds, rounded down, go to the head.
    const QString over = QString(48001, u'x');
    const QString cut = diag::elide(over, 48000);
    // No line breaks: head 31893, tail 15947, 161 left out.
    EXPECT_EQ(cut, QString(31893, u'x') +
                       QStringLiteral("\n… 161 characters (0 lines) elided here — the crash text was 48001 "
                                      "characters …\n") +
                       QString(15947, u'x'));
    // A limit this small leaves too little room around the marker, so the text is simply cut at
    // the end, without one.
    EXPECT_EQ(diag::elide(QStringLiteral("abcdef"), 4), QStringLiteral("abcd"))
        << "below 361: the first characters";

    // Lines of ten: the head ends after its last break, the tail starts at a break.
    QString lines;
    // Nine digits and a line break give lines of ten, 1000 characters in all, so that positions
    // can be read off directly.
    for (int i = 0; i < 100; ++i)
        lines += QStringLiteral("%1\n").arg(i, 9, 10, QChar(u'0'));
    // Characters 160 to 928 are left out, which makes 769. The line count is the number of breaks
    // among them, at 169, 179 and so on up to 919: 76.
    const QString shortened = diag::elide(lines, 400);
    // head length (400-160)*2/3 = 160: ends after character 160; tail 80 from 920 on: starts at break 929.
    EXPECT_EQ(shortened,
              lines.left(160) +
                  QStringLiteral("\n… 769 characters (76 lines) elided here — the crash text was 1000 "
                                 "characters …\n") +
                  lines.mid(929));
}

TEST_F(VDLFeedbackErrorReportsTest, ANativeCrashIsSentWithItsFirstLine) {
    // The text opens with an empty line and pads the next one. The message must take the first
    // line that has content, trimmed, while the whole text travels as the stack.
    diag::report_native_crash(QStringLiteral("\n  NATIVE SIGNAL 11 \t\nsignal backtrace:\n#0 main\n"));
    const plat::Value sent = report(0);
    EXPECT_EQ(sent.value(QStringLiteral("message")), plat::Value("native crash: NATIVE SIGNAL 11"));
    EXPECT_EQ(sent.value(QStringLiteral("context")).value(QStringLiteral("channel")),
              plat::Value("native-crash"));
    EXPECT_TRUE(
        sent.value(QStringLiteral("stack")).to_string().contains(QStringLiteral("signal backtrace:")));
    // With no line to take, the fixed words "native crash" stand in after the same prefix, so the
    // report still goes out with a message.
    diag::report_native_crash(QStringLiteral("\n\n"));
    EXPECT_EQ(report(1).value(QStringLiteral("message")), plat::Value("native crash: native crash"));
}
