// Crash capture for real: child processes of this test program install the
// handlers and die (a bad address, a stack overflow on the main thread and
// on a queue's thread, an abort, a bus error, a division by zero, an illegal
// instruction, a breakpoint, an uncaught exception); the parent then plays
// the next launch and finds the report.
// Also the feedback start-up: its order, and that it runs once.

#include "Vardelle/Feedback/VDLFeedbackCrashReports.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Json.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackErrorReports.h"
#include "Vardelle/Shell/QVRLogger.h"

#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

using namespace feedback_test;
namespace diag = VDLFeedbackDiagnostics;

namespace {

constexpr const char* CrashVariable = "LARKSPAN_FEEDBACK_CRASH";

// Recurses until the stack runs out; the volatile frame keeps the compiler
// from seeing that it never ends (and from folding the frames away).
int recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (frame[0] != 2 || depth >= 0)
        return recurse(depth + 1) + frame[0];
    return frame[0];
}

void die_by(const QString& how) {
    if (how == QLatin1String("segv")) {
        // Both the pointer and the write volatile: an optimised build drops
        // a plain write that nothing reads.
        volatile int* volatile address = nullptr;
        *address = 1;
    } else if (how == QLatin1String("overflow")) {
        (void)recurse(0);
    } else if (how == QLatin1String("queue-overflow")) {
        // On a thread of the program's queues, while the main thread waits.
        static const auto queue = plat::DispatchQueue::make_serial("crash test");
        queue->async([] { (void)recurse(0); });
        for (;;)
            ::pause();
    } else if (how == QLatin1String("abort")) {
        std::abort();
    } else if (how == QLatin1String("bus")) {
        // A page of a file that has no bytes behind it.
        const QByteArray path = qgetenv("LARKSPAN_HOME") + "/empty-mapped";
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        static_cast<volatile char*>(page)[0] = 1;
    } else if (how == QLatin1String("fpe")) {
        // Both operands unknown, so that a real division runs (1 / x is
        // folded into a comparison).
        volatile int dividend = 7;
        volatile int zero = 0;
        volatile int quotient = dividend / zero;
        (void)quotient;
    } else if (how == QLatin1String("ill")) {
        __builtin_trap();
    } else if (how == QLatin1String("trap")) {
#if defined(__x86_64__) || defined(__i386__)
        __asm__ volatile("int3");
#else
        ::raise(SIGTRAP);
#endif
    } else if (how == QLatin1String("exception")) {
        std::thread([] { throw std::runtime_error("the note store vanished"); }).join();
    } else if (how == QLatin1String("int")) {
        std::thread([] { throw 42; }).join();
    }
}

struct CrashCase {
    const char* name;
    const char* how;
    int signal;              // what ends the process
    const char* first_line;  // of the crash file
    const char* second_line; // of the crash file
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

QString read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class CrashTest : public FeedbackServiceTest {
protected:
    void SetUp() override {
        FeedbackServiceTest::SetUp();
        if (IsSkipped())
            return;
        diag::reset_throttle_for_testing();
        (void)plat::UserDefaults::standard().set(QString::fromLatin1(diag::SendDiagnosticLogsKey), true);
        QVRLogger::app_log().attach(&log);
        crash_file = *diag::crash_file_url();
        (void)QFile::remove(crash_file);
    }
    void TearDown() override {
        QVRLogger::app_log().attach(nullptr);
        (void)QFile::remove(crash_file);
        (void)plat::UserDefaults::standard().remove(QString::fromLatin1(diag::SendDiagnosticLogsKey));
        FeedbackServiceTest::TearDown();
    }

    // Runs a child that installs the handlers and dies `how`; answers the
    // signal that ended it (0 when it was not ended by one).
    int crash_child(const char* how) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
        environment.insert(QString::fromLatin1(CrashVariable), QString::fromLatin1(how));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=VDLFeedbackCrashChild.InstallsAndDies")});
        EXPECT_TRUE(child.waitForStarted());
        EXPECT_TRUE(child.waitForFinished(60'000));
        child_output = child.readAllStandardOutput() + child.readAllStandardError();
        return child.exitStatus() == QProcess::CrashExit ? child.exitCode() : 0;
    }

    // The requests of the report posted by send_previous_crash.
    plat::Value crash_report() {
        EXPECT_TRUE(wait_for_requests(1));
        return plat::json_value(server->requests().at(0).body).value();
    }

    QString crash_file;
    QByteArray child_output;
    vardelle_test::RecordingLogger log;
};

} // namespace

// Runs only as the child of the tests below.
TEST(VDLFeedbackCrashChild, InstallsAndDies) {
    if (!qEnvironmentVariableIsSet(ChildVariable) || !qEnvironmentVariableIsSet(CrashVariable))
        GTEST_SKIP() << "started by the crash tests";
    // No core file for a crash made on purpose.
    ::prctl(PR_SET_DUMPABLE, 0);
    diag::install_crash_handlers();
    die_by(qEnvironmentVariable(CrashVariable));
    ADD_FAILURE() << "still alive";
}

class VDLFeedbackCrashTest : public CrashTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(VDLFeedbackCrashTest, LeavesAReportThatTheNextStartSendsOnce) {
    const CrashCase& c = GetParam();
    EXPECT_EQ(crash_child(c.how), c.signal) << "the process still ends by its signal\n"
                                            << child_output.toStdString();
    ASSERT_TRUE(QFile::exists(crash_file)) << child_output.toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(crash_file).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the crash file is the user's alone";
    const QString text = read_all(crash_file);
    const QStringList lines = text.split(u'\n');
    ASSERT_GE(lines.size(), 3) << text.toStdString();
    EXPECT_EQ(lines[0], QString::fromLatin1(c.first_line));
    EXPECT_EQ(lines[1], QString::fromLatin1(c.second_line));
    const bool from_signal = text.startsWith(QLatin1String("NATIVE SIGNAL"));
    const qsizetype frames = lines.size() - (from_signal ? 2 : 5) - (text.endsWith(u'\n') ? 1 : 0);
    EXPECT_GE(frames, 2) << text.toStdString();
    EXPECT_LE(frames, 128);
    if (QLatin1String(c.how) == QLatin1String("overflow")) {
        EXPECT_EQ(frames, 128) << "a full stack gives the most frames";
    }
    EXPECT_TRUE(text.contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName()))
        << "the stack names the program's frames\n"
        << text.toStdString();

    // The next start.
    diag::send_previous_crash();
    EXPECT_FALSE(QFile::exists(crash_file));
    EXPECT_EQ(log.lines().filter(QStringLiteral("E PREVIOUS-LAUNCH CRASH\n") + text).size(), 1);
    const plat::Value sent = crash_report();
    EXPECT_EQ(sent.value(QStringLiteral("message")).to_string(), QStringLiteral("native crash: ") + lines[0]);
    EXPECT_EQ(sent.value(QStringLiteral("context")).value(QStringLiteral("channel")),
              plat::Value("native-crash"));
    EXPECT_EQ(sent.value(QStringLiteral("stack")).to_string(), text);
    EXPECT_FALSE(server->requests().at(0).body.contains(TestKey.toUtf8())) << "no secret in the report";

    diag::send_previous_crash();
    plat::MainQueue::shared().run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(server->requests().size(), 1u) << "reported once";
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, VDLFeedbackCrashTest,
    ::testing::Values(
        CrashCase{"BadAddress", "segv", SIGSEGV, "NATIVE SIGNAL 11", "signal backtrace:"},
        CrashCase{"StackOverflow", "overflow", SIGSEGV, "NATIVE SIGNAL 11", "signal backtrace:"},
        CrashCase{"StackOverflowOnAQueue", "queue-overflow", SIGSEGV, "NATIVE SIGNAL 11",
                  "signal backtrace:"},
        CrashCase{"Abort", "abort", SIGABRT, "NATIVE SIGNAL 6", "signal backtrace:"},
        CrashCase{"BusError", "bus", SIGBUS, "NATIVE SIGNAL 7", "signal backtrace:"},
        CrashCase{"DivisionByZero", "fpe", SIGFPE, "NATIVE SIGNAL 8", "signal backtrace:"},
        CrashCase{"IllegalInstruction", "ill", SIGILL, "NATIVE SIGNAL 4", "signal backtrace:"},
        CrashCase{"Breakpoint", "trap", SIGTRAP, "NATIVE SIGNAL 5", "signal backtrace:"},
        // The abort that follows an uncaught exception leaves the
        // exception's report in place.
        CrashCase{"UncaughtException", "exception", SIGABRT, "NATIVE EXCEPTION", "name: std::runtime_error"},
        CrashCase{"UncaughtNonStandardException", "int", SIGABRT, "NATIVE EXCEPTION", "name: int"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST(VDLFeedbackExceptionText, NamesReasonUserInfoAndStack) {
    const auto thrown = [](auto exception) { return std::make_exception_ptr(exception); };
    EXPECT_EQ(diag::exception_report_text(thrown(std::runtime_error("disk full")), QStringLiteral("#0\n#1")),
              QStringLiteral("NATIVE EXCEPTION\nname: std::runtime_error\nreason: disk full\nuserInfo: {}\n"
                             "call stack:\n#0\n#1"));
    EXPECT_TRUE(diag::exception_report_text(thrown(std::runtime_error("")), QString())
                    .contains(QStringLiteral("\nreason: (nil)\n")))
        << "an empty reason is none";
    EXPECT_TRUE(
        diag::exception_report_text(thrown(42), QString()).contains(QStringLiteral("\nreason: (nil)\n")));
    EXPECT_TRUE(
        diag::exception_report_text(nullptr, QString()).startsWith(QStringLiteral("NATIVE EXCEPTION\n")))
        << "terminate without an exception";
}

TEST_F(CrashTest, WithDiagnosticsOffTheCrashIsLoggedAndDropped) {
    (void)plat::UserDefaults::standard().remove(QString::fromLatin1(diag::SendDiagnosticLogsKey));
    QFile file(crash_file);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("NATIVE SIGNAL 11\nsignal backtrace:\nframe");
    file.close();
    diag::send_previous_crash();
    EXPECT_FALSE(QFile::exists(crash_file));
    EXPECT_EQ(log.starting_with(QStringLiteral("E PREVIOUS-LAUNCH CRASH\nNATIVE SIGNAL 11\n")).size(), 1);
    plat::MainQueue::shared().run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(server->requests().empty()) << "diagnostics are off until the user switches them on";

    // An empty file stays and is not reported.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    diag::send_previous_crash();
    EXPECT_TRUE(QFile::exists(crash_file));
    EXPECT_TRUE(log.starting_with(QStringLiteral("E PREVIOUS-LAUNCH CRASH\n\n")).isEmpty());
}

TEST_F(CrashTest, TheStartUpLineNamesNoPassword) {
    (void)plat::UserDefaults::standard().set(QString::fromLatin1(diag::EndpointKey),
                                             QStringLiteral("https://reporter:s3cret@feedback.example/v1"));
    EXPECT_EQ(diag::start_up_line(), QStringLiteral("Feedback: ") + diag::build_type() +
                                         QStringLiteral(" → https://feedback.example/v1, diagnostics on"));
    (void)plat::UserDefaults::standard().remove(QString::fromLatin1(diag::SendDiagnosticLogsKey));
    EXPECT_TRUE(diag::start_up_line().endsWith(QStringLiteral(", diagnostics off")));
}

// The start-up changes this process for good (handlers, the shared outbox):
// one test runs it.
TEST_F(CrashTest, StartUpRunsOnceInItsOrder) {
    QFile file(crash_file);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("NATIVE SIGNAL 6\nsignal backtrace:\nframe");
    file.close();
    // A message of the last launch whose report is still in the outbox: the
    // model hears its delivery by the outbox's first pass.
    VDLFeedbackEntry waiting;
    waiting.text = QStringLiteral("sent while offline");
    waiting.ts = 1'700'000'000'123.25;
    waiting.queued = true;
    (void)plat::UserDefaults::standard().set(
        VDLFeedbackChatVM::HistoryKey,
        plat::json_data(plat::Value(plat::ValueList{waiting.to_value()})).value());
    ASSERT_TRUE(plat::FileManager::create_directory(outbox_path()));
    plat::ValueMap report;
    report.insert(QStringLiteral("type"), QStringLiteral("feedback"));
    report.insert(QStringLiteral("message"), QStringLiteral("sent while offline"));
    plat::ValueMap outbox_file;
    outbox_file.insert(QStringLiteral("id"), waiting.ts);
    outbox_file.insert(QStringLiteral("enqueuedAt"),
                       plat::Value(static_cast<long long>(diag::now_milliseconds())));
    outbox_file.insert(QStringLiteral("attempts"), 0);
    outbox_file.insert(QStringLiteral("payload"), report);
    ASSERT_TRUE(plat::FileManager::write_data_atomically(
        QDir(outbox_path()).filePath(VDLFeedbackQueue::file_name(diag::now_milliseconds(), waiting.ts)),
        plat::json_data(outbox_file).value(), 0600));

    diag::start();
    diag::start();

    struct sigaction action {};
    for (const int signal : {SIGABRT, SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGTRAP}) {
        ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, &diag::signal_handler) << signal;
        EXPECT_TRUE(action.sa_flags & SA_ONSTACK) << "a stack overflow can still be written";
    }
    const QStringList lines = log.lines();
    const QStringList started = log.starting_with(QStringLiteral("V Feedback: "));
    ASSERT_EQ(started.size(), 1) << "once per process";
    EXPECT_EQ(started[0], QStringLiteral("V Feedback: " LARKSPAN_EXPECTED_BUILD_TYPE " → ") +
                              server->url(QString()) + QStringLiteral(", diagnostics on"));
    const auto crash_at = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("E PREVIOUS-LAUNCH CRASH\nNATIVE SIGNAL 6\n"));
    });
    ASSERT_NE(crash_at, lines.end());
    EXPECT_LT(crash_at - lines.begin(), lines.indexOf(started[0])) << "the previous crash comes first";
    EXPECT_FALSE(QFile::exists(crash_file));

    // The outbox's first pass, heard by the model; the crash report; the keepalive.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] {
        const std::optional<VDLFeedbackEntry> entry = VDLFeedbackChatVM::shared().entry(waiting.ts);
        return entry && entry->ok == true;
    }));
    ASSERT_TRUE(wait_for_requests(3));
    QStringList seen;
    for (const Server::Request& request : server->requests())
        seen << QString::fromLatin1(request.method + ' ' + request.path);
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("GET /health"), QStringLiteral("POST /report"),
                                 QStringLiteral("POST /report")}));
}
