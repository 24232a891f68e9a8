#pragma once

#include "Platform/Foundation/Clock.h"

#include <cstdint>
#include <functional>

namespace plat::detail {

// The one place that waits for deadlines: delayed work, timers and waits with
// a time-out all hand it an action to run when the current clock's monotonic
// time reaches a deadline. Private to Platform/Dispatch.
//
// With the system clock a thread of its own sleeps until the next deadline.
// With any other clock (a test's manual clock) nothing becomes due until the
// clock is moved, and the move itself runs what fell due before it returns,
// so a test that advances the clock can rely on the work being queued.
//
// Actions run on the firing thread, one at a time, in deadline order (equal
// deadlines in scheduling order). They must be short and must not block: they
// hand work to a queue or wake a waiter.
//
// Entries belong to the clock that was current when they were scheduled; when
// another clock is installed they are dropped unrun (their deadlines mean
// nothing on the new clock). Only tests change clocks.
class Timekeeper {
public:
    using Action = std::function<void()>;
    using Id = std::uint64_t;

    static Timekeeper& shared();

    // Schedules `action` at `deadline` (monotonic time of the current clock).
    // Never runs it on the calling thread: a caller that may have scheduled
    // something already due calls fire_due() once it holds no locks.
    Id schedule(Clock::Duration deadline, Action action);
    // Drops an entry that has not fired yet; an unknown id is ignored.
    void cancel(Id id);
    // Runs every due action on the calling thread. Nested calls (from inside
    // an action) return at once; the outer call picks up what they would run.
    void fire_due();

private:
    Timekeeper();
    void fire_due_on(const Clock& clock);
    void thread_loop();
    static void clock_changed();
};

} // namespace plat::detail
