#include "Platform/Foundation/MainThread.h"

#include <unistd.h>

namespace plat {

bool is_main_thread() {
    // On Linux the main thread's id is the process id.
    static thread_local const bool on_main = gettid() == getpid();
    return on_main;
}

} // namespace plat
