/*
 * Installs handlers for fatal signals and supplies what such a handler needs to write a report. A
 * handler calls claim_report first, writes through the descriptor from open_report, then calls
 * finish_report, which releases other crashing threads from their wait. restore_default_and_raise
 * comes last, since it lets the process die. The shared state is g_report_state, which only moves
 * from 0 to 1 to 2, so a second report can't be claimed.
 */
#include "Platform/System/CrashSignals.h"

#include "Platform/Foundation/SignalStack.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat::CrashSignals {

namespace {

constexpr int MaxFrames = 128;

// 0: no report yet; 1: a report is being written; 2: written.
std::atomic<int> g_report_state{0};
static_assert(std::atomic<int>::is_always_lock_free, "the report state is read inside signal handlers");

} // namespace

const std::array<int, 6>& fatal_signals() {
    static constexpr std::array<int, 6> fatal{SIGABRT, SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGTRAP};
    return fatal;
}

bool install(Handler handler) {
    // The first backtrace loads the unwinder, which may allocate: never
    // for the first time inside a handler.
    void* warm[4];
    (void)backtrace(warm, 4);
    const bool on_stack = ensure_signal_stack();
    bool all = true;
    for (const int signal : fatal_signals()) {
        struct sigaction action {};
        action.sa_handler = handler;
        // Nothing extra is blocked, so a different fatal signal can still interrupt a running
        // handler.
        sigemptyset(&action.sa_mask);
        action.sa_flags = on_stack ? SA_ONSTACK : 0;
        if (sigaction(signal, &action, nullptr) != 0)
            all = false;
    }
    return all;
}

int open_report(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        (void)fchmod(fd, 0600); // an older file may have been wider
    return fd;
}

void close_report(int fd) {
    if (fd >= 0)
        (void)close(fd);
}

bool write_bytes(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from the first unwritten
        // byte.
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

bool write_text(int fd, const char* text) {
    return write_bytes(fd, text, std::strlen(text));
}

bool write_decimal(int fd, long value) {
    char digits[24];
    std::size_t at = sizeof digits;
    // The magnitude as unsigned, so that the most negative value works too.
    unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    // Digits fill the buffer from its end. For -305 the loop stores 5, 0 and 3, the sign follows,
    // and at is 20, so 4 bytes are written. Testing after the first pass makes 0 print as "0".
    do {
        digits[--at] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--at] = '-';
    return write_bytes(fd, digits + at, sizeof digits - at);
}

void write_backtrace(int fd, int max_frames) {
    void* frames[MaxFrames];
    const int count = backtrace(frames, std::clamp(max_frames, 0, MaxFrames));
    backtrace_symbols_fd(frames, count, fd);
}

bool claim_report() {
    int expected = 0;
    // The exchange lets exactly one thread move the state from 0 to 1, even when several crash
    // together.
    if (g_report_state.compare_exchange_strong(expected, 1))
        return true;
    // One millisecond per pause, so 2000 rounds give the limit of about two seconds.
    const struct timespec pause_time { 0, 1'000'000 };
    for (int i = 0; i < 2000 && g_report_state.load() == 1; ++i)
        (void)nanosleep(&pause_time, nullptr);
    return false;
}

void finish_report() {
    g_report_state.store(2);
}

// A signal is blocked while its own handler runs, so the raised one stays pending and takes its
// default action when the handler returns.
void restore_default_and_raise(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signal, &action, nullptr);
    (void)raise(signal);
}

QStringList backtrace_lines(int max_frames) {
    void* frames[MaxFrames];
    const int count = backtrace(frames, std::clamp(max_frames, 0, MaxFrames));
    QStringList lines;
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return lines;
    for (int i = 0; i < count; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    // The strings lie in the same allocation as the array, so this one call frees them all.
    std::free(symbols);
    return lines;
}

QString current_exception_type_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return {};
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // When demangling fails, the raw mangled name is returned instead.
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

} // namespace plat::CrashSignals
