/*
 * Checks the path of a log message from the shared logger to its sinks, and the rolling file that
 * stores it. Errors reach the sinks before the call returns, while other messages are queued and
 * need a flush before they can be counted on. The logger is shared by the process, so the fixture
 * adds a recording sink before each test, then removes the sinks and resets the level after it.
 * The file tests mostly drive the file log directly, one of them with a clock they move by hand.
 */
#include "Orvane/Core/Utils/KLPLogger.h"

#include "Platform/Foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Keeps the messages it receives. Queued messages may arrive on another thread while the test
// reads, so both methods take the lock, and `snapshot` returns a copy that can be examined without
// it.
class RecordingSink final : public KLPLogSink {
public:
    void log(const KLPLogMessage& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
    }
    std::vector<KLPLogMessage> snapshot() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::mutex mutex;
    std::vector<KLPLogMessage> messages;
};

class KLPLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink = std::make_shared<RecordingSink>();
        logger().add_sink(sink);
    }
    void TearDown() override {
        logger().remove_all_sinks();
        logger().ConfigLogger(0);
    }
    static KLPLogger& logger() { return KLPLogger::shared(); }
    // Flushes first, so that queued messages are in the snapshot as well.
    std::vector<KLPLogMessage> flushed() {
        logger().flush();
        return sink->snapshot();
    }
    std::shared_ptr<RecordingSink> sink;
};

} // namespace

TEST_F(KLPLoggerTest, SeveritiesFlagsAndMasks) {
    // The `%@` placeholder takes a text, next to the usual `%s` and `%d`.
    logger().WQMLogError("%s [Line %d] failed %@", {"open", 12, "x.plist"});
    logger().WQMLogException("boom");
    logger().WQMLogWarn("warn %d", {1});
    logger().WQMLogInfo("info");
    logger().WQMLogVerbose("verbose");
    const auto m = flushed();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].text, "open [Line 12] failed x.plist");
    EXPECT_EQ(m[0].flag, KLPLogFlagError);
    EXPECT_TRUE(m[0].synchronous);
    EXPECT_EQ(m[1].flag, KLPLogFlagError);
    // An exception is logged with the error flag and, like an error, synchronously.
    EXPECT_TRUE(m[1].synchronous);
    EXPECT_EQ(m[2].flag, KLPLogFlagWarning);
    EXPECT_FALSE(m[2].synchronous);
    EXPECT_EQ(m[3].flag, KLPLogFlagInfo);
    EXPECT_EQ(m[4].flag, KLPLogFlagVerbose);
    for (const auto& msg : m)
        EXPECT_EQ(msg.level_mask, KLPLogLevelAll);
}

TEST_F(KLPLoggerTest, ErrorsAreWrittenBeforeTheCallReturns) {
    logger().WQMFullLogError("now");
    const auto m = sink->snapshot(); // no flush
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().text, "now");
}

TEST_F(KLPLoggerTest, QuietSwitchKeepsErrorsAndWarningsOnly) {
    // Level 2 turns the quiet mode on and 1 turns it off. A level above 2 is ignored, so 3 below
    // leaves the quiet mode as it was.
    logger().ConfigLogger(2);
    logger().WQMLogInfo("dropped");
    logger().WQMLogVerbose("dropped");
    logger().WQMFullLogInfo("dropped");
    logger().WQMLogWarn("kept");
    logger().WQMLogError("kept too");
    auto m = flushed();
    ASSERT_EQ(m.size(), 2u);
    // The warning is queued and the error written at once: either may come first.
    const auto warning =
        std::find_if(m.begin(), m.end(), [](const KLPLogMessage& x) { return x.text == "kept"; });
    ASSERT_NE(warning, m.end());
    // A message carries the level mask in force when it was logged.
    EXPECT_EQ(warning->level_mask, KLPLogLevelQuiet);
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const KLPLogMessage& x) { return x.text == "kept too"; }));

    logger().ConfigLogger(3); // above 2: unchanged
    EXPECT_TRUE(logger().is_quiet());
    logger().ConfigLogger(1);
    EXPECT_FALSE(logger().is_quiet());
    logger().WQMLogInfo("back");
    m = flushed();
    EXPECT_EQ(m.back().text, "back");
}

TEST_F(KLPLoggerTest, FinishedMessagesAreNeverFormats) {
    // The `Full` variants take finished text. Treated as a format, the percent signs here would
    // ask for arguments that don't exist.
    logger().WQMFullLogError("100% sure %d %@");
    EXPECT_EQ(flushed().back().text, "100% sure %d %@");
}

// Two hundred messages queued from one thread must arrive complete and in the order of the calls.
TEST_F(KLPLoggerTest, AsynchronousMessagesKeepTheirOrder) {
    for (int i = 0; i < 200; ++i)
        logger().WQMLogInfo("%d", {i});
    const auto m = flushed();
    ASSERT_EQ(m.size(), 200u);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(m[i].text, QString::number(i));
}

TEST(KLPLogFormatterTest, SystemLogLineForm) {
    KLPLogFormatter f;
    struct Row {
        // Each flag is a single bit; 32, which has no letter of its own, falls back to `V`.
        int flag;
        const char* expected;
    } rows[] = {{1, "E | m"}, {2, "W | m"}, {4, "I | m"}, {8, "D | m"}, {16, "V | m"}, {32, "V | m"}};
    for (const auto& r : rows)
        EXPECT_EQ(f.formatLogMessage({r.flag, KLPLogLevelAll, false, "m"}), r.expected);
}

TEST(KLPRollingFileLogTest, RollsEveryThreeDaysAndKeepsSeven) {
    QTemporaryDir dir;
    // The file log gets its time from the scoped clock, so days pass without waiting.
    plat::ManualClock clock(1'700'000'000);
    plat::ScopedClock scope(clock);
    KLPLogMessage line{KLPLogFlagError, KLPLogLevelAll, true, "line"};

    KLPRollingFileLog log(dir.path());
    log.log(line);
    const QString first = log.current_file();
    // Three days are 259200 seconds. One second less stays in the first file, and the one added
    // below reaches the limit and starts the second.
    clock.advance_seconds(259199);
    log.log(line);
    EXPECT_EQ(log.current_file(), first) << "still inside the three days";
    clock.advance_seconds(1);
    log.log(line);
    EXPECT_NE(log.current_file(), first);

    // Two files exist by now and each round starts another, which makes ten. Seven are kept, so
    // the three oldest, `first` among them, are deleted.
    for (int i = 0; i < 8; ++i) {
        clock.advance_seconds(259200);
        log.log(line);
    }
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 7);
    EXPECT_FALSE(QFile::exists(first));

    // A new run within the three days appends to the newest file.
    const QString newest = log.current_file();
    // Writes out what `log` still holds before a second object opens the same file.
    log.flush();
    clock.advance_seconds(10);
    KLPRollingFileLog again(dir.path());
    again.log({KLPLogFlagError, KLPLogLevelAll, true, "after restart"});
    EXPECT_EQ(again.current_file(), newest);
    QFile f(newest);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(content.contains("line"));
    EXPECT_TRUE(content.contains("after restart"));
}

namespace {

QByteArray file_content(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A kill at any moment finds whole lines in the file: lines are held and
// written whole, and a warning writes out everything held before it.
TEST(KLPRollingFileLogTest, OnlyWholeLinesReachTheFileAndAWarningWritesThem) {
    QTemporaryDir dir;
    KLPRollingFileLog log(dir.path());
    // Forty lines of about 3000 characters make some 120 kB, enough text to show a cut-off line if
    // held text were written out by size alone.
    const QString long_text(3000, u'v');
    for (int i = 0; i < 40; ++i) {
        log.log({KLPLogFlagVerbose, KLPLogLevelAll, false, QString::number(i) + long_text});
        const QByteArray written = file_content(log.current_file());
        // An empty file is fine, since lines may still be held; otherwise the content must end
        // with a line feed.
        ASSERT_TRUE(written.isEmpty() || written.endsWith('\n'))
            << "line " << i << ": half a line in the file";
    }
    log.log({KLPLogFlagWarning, KLPLogLevelAll, false, "the warning"});
    const QByteArray written = file_content(log.current_file());
    // Forty verbose lines and the warning: none lost and none written twice.
    EXPECT_EQ(written.count('\n'), 41);
    EXPECT_TRUE(written.contains("39" + long_text.toLatin1()));
    EXPECT_TRUE(written.endsWith("the warning\n"));
}

// Lines held back reach the file within about a second, with nobody asking
// for a flush: a program killed later loses none of them.
TEST(KLPRollingFileLogTest, HeldLinesAreWrittenWithoutBeingAskedFor) {
    QTemporaryDir dir;
    auto file = std::make_shared<KLPRollingFileLog>(dir.path());
    KLPLogger& logger = KLPLogger::shared();
    logger.add_sink(file);
    // Verbose on purpose: a warning would be written out at once and prove nothing about held
    // lines.
    logger.WQMFullLogVerbose("quiet line");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the file instead of flushing, as a flush would defeat the test. The limit of ten
    // seconds leaves ample room on a slow machine.
    while (!file_content(file->current_file()).contains("quiet line") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(file_content(file->current_file()).contains("quiet line\n"));
    logger.remove_all_sinks();
}
