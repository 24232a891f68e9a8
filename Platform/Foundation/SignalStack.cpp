#include "Platform/Foundation/SignalStack.h"

#include "Platform/Foundation/MainThread.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace plat {

namespace {

// The stack this thread set up, taken down and freed when the thread ends.
struct ThreadSignalStack {
    void* memory = nullptr;
    ~ThreadSignalStack() {
        if (!memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        (void)sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

thread_local ThreadSignalStack t_stack;

} // namespace

bool ensure_signal_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return true;
    // Room for the crash handler's frame buffer and the unwinder.
    std::size_t size = 64 * 1024;
#ifdef _SC_SIGSTKSZ
    if (const long wanted = sysconf(_SC_SIGSTKSZ); wanted > 0)
        size = std::max(size, std::size_t(wanted) * 4);
#endif
    void* memory = std::malloc(size);
    if (!memory)
        return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        return false;
    }
    if (!is_main_thread())
        t_stack.memory = memory;
    return true;
}

} // namespace plat
