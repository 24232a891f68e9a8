#include "Vardelle/Feedback/VDLFeedbackCrashReports.h"

#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/CrashSignals.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"
#include "Vardelle/Feedback/VDLFeedbackErrorReports.h"
#include "Vardelle/Feedback/VDLFeedbackQueue.h"
#include "Vardelle/Feedback/VDLFeedbackTemporaryFiles.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace VDLFeedbackDiagnostics {

namespace {

namespace crash = plat::CrashSignals;

constexpr int MaxStackFrames = 128;
// A crash file is a few kilobytes; anything past this is not read.
constexpr qint64 MaxCrashFileBytes = 1024 * 1024;

bool g_handlers_installed = false;
bool g_started = false;
std::optional<QString> g_crash_file;
// The crash file's path for the signal handler, which may not build text:
// empty until the handlers are installed.
char g_crash_path[4096] = {};
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_terminating{false};

[[noreturn]] void on_terminate() {
    // An exception thrown while the report is being made ends here again.
    if (!g_terminating.exchange(true))
        exception_handler(std::current_exception());
    if (g_previous_terminate)
        g_previous_terminate();
    std::abort();
}

// The endpoint as the log may show it: without a user name or password.
QString endpoint_for_log(const QString& endpoint) {
    const QUrl url(endpoint, QUrl::TolerantMode);
    if (url.isValid() && !url.userInfo().isEmpty())
        return url.adjusted(QUrl::RemoveUserInfo).toString();
    return endpoint;
}

} // namespace

std::optional<QString> crash_file_url() {
    const std::optional<QString> folder = data_folder();
    if (!folder)
        return std::nullopt;
    return QDir(*folder).filePath(QString::fromLatin1(CrashFileName));
}

void install_crash_handlers() {
    PLAT_ASSERT_MAIN_THREAD("crash handlers are installed on the main thread");
    if (g_handlers_installed)
        return;
    g_handlers_installed = true;
    const std::optional<QString> file = crash_file_url();
    if (!file)
        return;
    const QByteArray path = QFile::encodeName(*file);
    if (path.size() >= qsizetype(sizeof g_crash_path)) {
        QVRLogger::app_log().warn(
            QStringLiteral("Crash reports are off: the data folder's path is too long"));
        return;
    }
    g_crash_file = file;
    std::memcpy(g_crash_path, path.constData(), std::size_t(path.size()) + 1);
    g_previous_terminate = std::set_terminate(on_terminate);
    if (!crash::install(signal_handler))
        QVRLogger::app_log().warn(QStringLiteral("Some crash signals could not be given a handler"));
}

QString exception_report_text(const std::exception_ptr& exception, const QString& call_stack) {
    QString name = QStringLiteral("(no exception)");
    std::optional<QString> reason;
    if (exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            name = crash::current_exception_type_name();
            if (const char* what = e.what(); what && *what)
                reason = QString::fromUtf8(what);
        } catch (...) {
            name = crash::current_exception_type_name();
        }
    }
    // C++ exceptions carry no user information.
    return QStringLiteral("NATIVE EXCEPTION\nname: ") + name + QStringLiteral("\nreason: ") +
           reason.value_or(QStringLiteral("(nil)")) + QStringLiteral("\nuserInfo: {}\ncall stack:\n") +
           call_stack;
}

void exception_handler(const std::exception_ptr& exception) {
    const QString text = exception_report_text(exception, crash::backtrace_lines(MaxStackFrames).join(u'\n'));
    // The abort that follows must not replace this report with its own.
    if (crash::claim_report()) {
        if (g_crash_path[0] != '\0') {
            const QByteArray bytes = text.toUtf8();
            const int fd = crash::open_report(g_crash_path);
            if (fd >= 0) {
                (void)crash::write_bytes(fd, bytes.constData(), std::size_t(bytes.size()));
                crash::close_report(fd);
            }
        }
        crash::finish_report();
    }
    QVRLogger::app_log().error(QStringLiteral("CRASH\n") + text);
}

void signal_handler(int signal) {
    if (crash::claim_report()) {
        if (g_crash_path[0] != '\0') {
            const int fd = crash::open_report(g_crash_path);
            if (fd >= 0) {
                (void)crash::write_text(fd, "NATIVE SIGNAL ");
                (void)crash::write_decimal(fd, signal);
                (void)crash::write_text(fd, "\nsignal backtrace:\n");
                crash::write_backtrace(fd, MaxStackFrames);
                crash::close_report(fd);
            }
        }
        crash::finish_report();
    }
    crash::restore_default_and_raise(signal);
}

void send_previous_crash() {
    PLAT_ASSERT_MAIN_THREAD("an earlier crash is reported from the main thread");
    const std::optional<QString> path = g_handlers_installed ? g_crash_file : crash_file_url();
    if (!path)
        return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.read(MaxCrashFileBytes));
    file.close();
    if (text.isEmpty())
        return;
    // Reported once: a file that can't be removed is at least emptied.
    if (!QFile::remove(*path) && file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
    QVRLogger::app_log().error(QStringLiteral("PREVIOUS-LAUNCH CRASH\n") + text);
    report_native_crash(text);
}

void start() {
    PLAT_ASSERT_MAIN_THREAD("the feedback start-up runs on the main thread");
    if (g_started)
        return;
    g_started = true;
    // Error and crash reports hold the computer's name and may hold note
    // text: none leaves before the user switched diagnostics on.
    plat::UserDefaults::standard().register_defaults({{QString::fromLatin1(SendDiagnosticLogsKey), false}});
    install_crash_handlers();
    send_previous_crash();
    // Compressed videos and dropped copies left by an earlier run.
    VDLFeedbackTemporaryFiles::purge();
    // Listening before the outbox's first pass announces anything.
    (void)VDLFeedbackChatVM::shared();
    VDLFeedbackQueue::shared().start();
    start_keepalive();
    QVRLogger::app_log().verbose(start_up_line());
}

QString start_up_line() {
    return QStringLiteral("Feedback: ") + build_type() + QStringLiteral(" → ") +
           endpoint_for_log(endpoint()) + QStringLiteral(", diagnostics ") +
           (send_diagnostic_logs() ? QStringLiteral("on") : QStringLiteral("off"));
}

} // namespace VDLFeedbackDiagnostics
