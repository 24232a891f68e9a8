#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>

namespace plat {

// What a crash reporter needs from the system: handlers for the signals
// that end a process with a fault, and the means to write what the crashing
// thread knows from inside such a handler.
//
// A signal handler runs on the crashing thread, possibly while other
// threads hold locks (the allocator's among them). The functions marked
// async-signal-safe below allocate nothing and take no lock: they use only
// open, write, close, nanosleep, sigaction, raise and the backtrace
// facility that install() has loaded beforehand.
namespace CrashSignals {

using Handler = void (*)(int signal);

// SIGABRT, SIGSEGV, SIGILL, SIGBUS, SIGFPE and SIGTRAP, in the order they
// are installed.
const std::array<int, 6>& fatal_signals();

// Makes `handler` the plain handler of every fatal signal. It runs on the
// thread's own signal stack (ensure_signal_stack, which every thread of the
// program sets up), so that the overflow of a thread's stack can still be
// reported; a thread without one (started by a library for itself) crashes
// on its own stack. Loads the backtrace facility first (its first use may
// allocate).
// Main thread; false when a handler could not be installed.
bool install(Handler handler);

// Async-signal-safe.
// Opens `path` (zero-terminated) for a new report: created with mode 0600
// or truncated, never through a symbolic link. -1 when it can't be opened.
int open_report(const char* path);
void close_report(int fd);
// Writes `size` bytes, or all of zero-terminated `text`; false on an error.
bool write_bytes(int fd, const char* bytes, std::size_t size);
bool write_text(int fd, const char* text);
// Writes `value` in decimal, with a minus sign when it is negative.
bool write_decimal(int fd, long value);
// Writes the calling thread's symbolised backtrace, at most `max_frames`
// (up to 128) frames, one line per frame.
void write_backtrace(int fd, int max_frames);

// Async-signal-safe. One report per process: the first caller gets true and
// writes; a later caller gets false once that report is finished (or after
// two seconds), so that a second crash neither interleaves its lines with
// the first nor ends the process before the first report is written.
bool claim_report();
void finish_report();

// Async-signal-safe. Puts back the default action of `signal` and raises it
// again: once the handler returns, the process ends as it would have
// without the handler (with a core file where the system makes one).
void restore_default_and_raise(int signal);

// Not for signal handlers (these allocate): the calling thread's backtrace
// as text lines, at most `max_frames`; and the demangled type of the
// exception being handled ("std::runtime_error"), null outside a handler.
QStringList backtrace_lines(int max_frames);
QString current_exception_type_name();

} // namespace CrashSignals

} // namespace plat
