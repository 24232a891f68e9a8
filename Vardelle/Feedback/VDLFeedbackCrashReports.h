#pragma once

#include <QString>

#include <exception>
#include <optional>

// Crash capture and the feedback start-up. When the program dies of an
// uncaught exception or a fatal signal, a handler writes what it knows into
// "pending_crash.txt" in the data folder (mode 0600). The next launch finds
// the file, logs it, removes it and sends it once as an error report
// (which goes out only with diagnostics switched on). The file holds the
// reason and the call stack: no setting, key or note is written by the
// handlers themselves.
namespace VDLFeedbackDiagnostics {

inline constexpr const char* CrashFileName = "pending_crash.txt";

// Installs the handlers of uncaught exceptions and of the fatal signals,
// once per process; later calls do nothing. Without a data folder no
// handler is installed. Main thread, early in the launch.
void install_crash_handlers();
// Where a crash is written: "pending_crash.txt" in the data folder; none
// without a data folder.
std::optional<QString> crash_file_url();
// The uncaught-exception handler: writes and logs the exception's report.
// Called by the terminate handler before the process aborts.
void exception_handler(const std::exception_ptr& exception);
// The handler of the fatal signals: writes the signal's report and ends the
// process with the same signal. Async-signal-safe.
void signal_handler(int signal);
// The text an uncaught exception leaves: "NATIVE EXCEPTION", name, reason
// ("(nil)" when it has none), user info and call stack, one per line.
QString exception_report_text(const std::exception_ptr& exception, const QString& call_stack);
// Main thread: logs and reports a crash file left by an earlier launch, and
// removes it, so that it is reported once.
void send_previous_crash();
// What the start-up logs: "Feedback: ", the build type, " → ", the endpoint
// (without a user name or password) and whether diagnostics are on.
QString start_up_line();
// The feedback start-up of a launch, once per process: crash handlers, the
// previous crash, the temporary files of an earlier run removed, the
// conversation model, the outbox and the keepalive.
// Main thread.
void start();

} // namespace VDLFeedbackDiagnostics
