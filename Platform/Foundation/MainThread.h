#pragma once

#include <cassert>

namespace plat {

// Whether the caller runs on the process's main thread: the thread that
// runs the event loop and pumps the main queue.
bool is_main_thread();

} // namespace plat

// Checks, in every build with asserts (the test builds among them), a
// promise that an object is used on the main thread only. `what` names the
// object and says why, for the message of a failed check.
#define PLAT_ASSERT_MAIN_THREAD(what) assert(::plat::is_main_thread() && what)
