// Linked into every test program: a test that dies of a fault prints the
// crashing thread's backtrace on stderr before it ends, so that a crash seen
// once under load (in CI, say) says where it happened. Tests that install
// handlers of their own (the crash reporter's) replace this one.

#include "Platform/System/CrashSignals.h"

#include <csignal>

namespace {

void print_backtrace(int signal) {
    using namespace plat::CrashSignals;
    if (claim_report()) {
        write_text(2, "\n*** test program ended by signal ");
        write_decimal(2, signal);
        write_text(2, "; backtrace of the crashing thread:\n");
        write_backtrace(2, 64);
        finish_report();
    }
    restore_default_and_raise(signal);
}

const bool kInstalled = plat::CrashSignals::install(&print_backtrace);

} // namespace
