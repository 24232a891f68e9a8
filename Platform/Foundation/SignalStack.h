#pragma once

namespace plat {

// Gives the calling thread a stack of its own for signal handlers, unless it
// has one already. A handler installed to run there (SA_ONSTACK, as the
// crash reporter's is) can then still report the overflow of the thread's
// own stack, which otherwise kills the process before the handler starts.
// Every thread the program starts calls this first thing; a thread's stack
// is freed when the thread ends, the main thread's never (a handler may run
// on it until the process is gone). False when no stack could be set up.
bool ensure_signal_stack();

} // namespace plat
