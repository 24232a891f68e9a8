/*
 * Runs timers against a manual clock, so that deadlines are reached by advance() and not by real
 * waiting. On the main queue a due firing is first queued and then run by pump(), which gives the
 * tests a moment between due and run in which to cancel. The Timer handle controls the timer's
 * life: cancelling, destroying or replacing it stops further firings. The last test uses the
 * global concurrent queue instead, with semaphores to hold a handler in place while more deadlines
 * pass.
 */
#include "Platform/Dispatch/Timer.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"

#include "tests/Platform/Dispatch/DispatchTestSupport.h"

#include <atomic>

using dispatch_test::main_queue;
using dispatch_test::ManualTime;

namespace {

class TimerTest : public ManualTime {};

TEST_F(TimerTest, RepeatingTimerFollowsMonotonicTimeAcrossClockJumps) {
    int firings = 0;
    const auto interval = std::chrono::seconds(10);
    // The first duration is the delay before the first firing and the second is the interval after
    // it.
    plat::Timer timer = plat::Timer::repeating(main_queue(), interval, interval, [&] { ++firings; });
    const double day = 86400;
    struct Step {
        const char* what;
        double advance;   // monotonic and wall time
        double wall_jump; // the wall clock alone
        int firings;      // during this step
    } steps[] = {
        {"t=10: first deadline", 10, 0, 1},
        {"t=19.999", 9.999, 0, 0},
        {"t=20", 0.001, 0, 1},
        {"wall clock set back a day", 0, -day, 0},
        {"wall clock set forward two days", 0, 2 * day, 0},
        {"t=55: jump over 30, 40 and 50 folds into one firing", 35, 0, 1},
        {"t=60: the phase is kept", 5, 0, 1},
        {"t=69.9", 9.9, 0, 0},
        {"t=70", 0.1, 0, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Each row states the firings of its own step, so the running total is compared before and
        // after.
        const int before = firings;
        // Moves the wall clock without the monotonic one. The timer follows the monotonic clock,
        // so the jumps of a day cause no firing and delay none.
        if (step.wall_jump != 0)
            clock.set_wall_seconds(clock.wall_seconds() + step.wall_jump);
        if (step.advance != 0)
            advance(step.advance);
        main_queue().pump();
        // After the jump to 55 the next deadline is 60, still a multiple of 10. Counting the
        // interval from the late firing would give 65 and fail the t=60 row.
        EXPECT_EQ(firings - before, step.firings);
    }
    EXPECT_TRUE(timer.is_active());
}

TEST_F(TimerTest, TimerCanFireAtOnceThenEveryInterval) {
    int firings = 0;
    plat::Timer timer = plat::Timer::repeating(main_queue(), std::chrono::seconds(0), std::chrono::seconds(1),
                                               [&] { ++firings; });
    // A first delay of zero is due without moving the clock, but the handler still waits for a
    // pump.
    main_queue().pump();
    EXPECT_EQ(firings, 1);
    for (int i = 2; i <= 4; ++i) {
        advance(1.0);
        main_queue().pump();
        EXPECT_EQ(firings, i);
    }
}

TEST_F(TimerTest, OneShotTimerAndTheWaysToStopIt) {
    enum class Stop { none, cancel_before_due, cancel_when_due_but_not_run, drop_handle, replace_handle };
    struct Row {
        const char* name;
        Stop stop;
        int firings;
    } rows[] = {
        {"runs once", Stop::none, 1},
        {"cancelled before it is due", Stop::cancel_before_due, 0},
        {"cancelled while its firing waits in the queue", Stop::cancel_when_due_but_not_run, 0},
        {"handle destroyed", Stop::drop_handle, 0},
        {"handle given another timer", Stop::replace_handle, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int firings = 0;
        auto timer = plat::Timer::once(main_queue(), std::chrono::seconds(2), [&] { ++firings; });
        EXPECT_TRUE(timer.is_active());
        switch (row.stop) {
        case Stop::none:
            break;
        case Stop::cancel_before_due:
            timer.cancel();
            break;
        case Stop::cancel_when_due_but_not_run:
            // The clock passes the deadline and the firing is queued, but nothing has pumped yet.
            // cancel() must also stop that queued firing.
            advance(2.0);
            timer.cancel();
            break;
        case Stop::drop_handle:
            // Assigning an empty handle over the old one destroys the old timer's handle, which
            // must stop the timer.
            timer = plat::Timer();
            break;
        case Stop::replace_handle:
            // The new timer is due in an hour, far beyond the ten seconds that follow, so a firing
            // counted here could only come from the replaced one.
            timer = plat::Timer::once(main_queue(), std::chrono::hours(1), [] {});
            break;
        }
        advance(5.0);
        main_queue().pump();
        // The first advance goes past the two-second deadline. The second shows that a one-shot
        // timer does not fire again.
        advance(5.0);
        main_queue().pump();
        EXPECT_EQ(firings, row.firings);
        // Other rows are left out because a replaced handle is rightly active for its new timer.
        if (row.stop == Stop::none) {
            EXPECT_FALSE(timer.is_active());
        }
    }
}

TEST_F(TimerTest, FiringsOfOneTimerNeverOverlapOnAConcurrentQueue) {
    // The handler blocks on its first call; firings during that call fold
    // into one that runs after it.
    std::counting_semaphore<> entered(0), release(0);
    std::atomic<int> calls{0}, in_handler{0}, overlap{0};
    plat::Timer timer = plat::Timer::repeating(plat::DispatchQueue::global(), std::chrono::seconds(1),
                                               std::chrono::seconds(1), [&] {
                                                   // fetch_add returns the count before this call, so
                                                   // anything above 0 means another call is still
                                                   // inside the handler.
                                                   if (in_handler.fetch_add(1) > 0)
                                                       overlap.fetch_add(1);
                                                   const int n = calls.fetch_add(1) + 1;
                                                   entered.release();
                                                   // Only the first call blocks. The folded one must
                                                   // run through, since release is signalled once.
                                                   if (n == 1)
                                                       dispatch_test::await(release);
                                                   in_handler.fetch_sub(1);
                                               });
    advance(1.0);
    // The first call must be inside the handler before time moves on, so that the deadlines at 2,
    // 3 and 4 seconds all fall during it.
    ASSERT_TRUE(dispatch_test::await(entered));
    for (int i = 0; i < 3; ++i)
        advance(1.0);
    // Letting the first call go allows the one firing that stands for those three deadlines, which
    // makes two calls in total.
    release.release();
    ASSERT_TRUE(dispatch_test::await(entered)); // the folded firing
    timer.cancel();
    auto barrier = plat::DispatchQueue::make_serial("test.barrier");
    barrier->sync([] {});
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(overlap.load(), 0);
}

} // namespace
