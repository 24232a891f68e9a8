/*
 * Runs a task group, a counting semaphore, a run-once flag and a plain lock against real threads.
 * Notifications go to the main queue and run when the test pumps it, so a test can look at the
 * state just before and just after. Timed waits follow a manual clock, so a five second wait ends
 * when another thread has moved the clock far enough.
 */
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Lock.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Semaphore.h"

#include "tests/Platform/Dispatch/DispatchTestSupport.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using dispatch_test::ManualTime;

namespace {

class BlockingWaits : public ManualTime {};

TEST(DispatchGroup, NotifyRunsOnceAfterTheLastTaskLeaves) {
    plat::DispatchGroup group;
    auto& main = plat::MainQueue::shared();
    int notified = 0;
    std::atomic<int> done{0};
    std::counting_semaphore<> hold(0);
    for (int i = 0; i < 3; ++i)
        group.async(plat::DispatchQueue::global(), [&] {
            dispatch_test::await(hold);
            ++done;
        });
    group.notify(main, [&] {
        EXPECT_EQ(done.load(), 3);
        ++notified;
    });
    // The tasks are still blocked on hold, so the group is not empty and this pump must find no
    // notification to run.
    main.pump();
    EXPECT_EQ(notified, 0);
    hold.release(3);
    EXPECT_TRUE(main.run_until([&] { return notified > 0; }));
    group.enter(); // entering and leaving again does not repeat an old notification
    group.leave();
    main.pump();
    EXPECT_EQ(notified, 1);

    group.notify(main, [&] { ++notified; }); // an empty group notifies at once
    main.pump();
    EXPECT_EQ(notified, 2);
}

TEST_F(BlockingWaits, GroupWaitTimesOutOnlyWhenTheClockPassesItsDeadline) {
    plat::DispatchGroup group;
    group.enter();
    EXPECT_FALSE(group.wait(std::chrono::seconds(0)));

    // Another thread waits 5 s; this one moves the clock until it gives up.
    std::counting_semaphore<> waiting(0);
    std::atomic<bool> returned{false};
    bool result = true;
    plat::Clock::Duration started{}, ended{};
    std::thread waiter([&] {
        started = clock.monotonic();
        waiting.release();
        result = group.wait(std::chrono::seconds(5));
        ended = clock.monotonic();
        returned = true;
    });
    // The waiter stores its start time before it releases, so that reading precedes the first
    // advance below.
    ASSERT_TRUE(dispatch_test::await(waiting));
    // One jump of 5 s could come before the waiter has entered wait(), which would then count its
    // deadline from the later time and never return. Small steps go on until it does; it takes at
    // least ten, as 10 x 0.5 s = 5 s.
    while (!returned.load()) {
        advance(0.5);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_GE(ended - started, std::chrono::seconds(5));

    // Emptied before the deadline: true, whatever the clock does.
    std::thread leaver([&] { group.leave(); });
    // Nothing moves the clock now, so the deadline cannot pass and the result is true whether
    // leave() comes before or during the wait.
    EXPECT_TRUE(group.wait(std::chrono::seconds(5)));
    leaver.join();
    EXPECT_TRUE(group.wait(std::nullopt));
}

TEST_F(BlockingWaits, SemaphoreCountsAndTimesOut) {
    plat::Semaphore semaphore(1);
    EXPECT_TRUE(semaphore.wait(std::chrono::seconds(0))); // the initial unit
    EXPECT_FALSE(semaphore.wait(std::chrono::seconds(0)));
    std::thread signaller([&] {
        semaphore.signal();
        semaphore.signal();
    });
    EXPECT_TRUE(semaphore.wait());
    EXPECT_TRUE(semaphore.wait(std::chrono::hours(1)));
    signaller.join();
    // Two signals and two successful waits must cancel out; a third unit would show here.
    EXPECT_FALSE(semaphore.wait(std::chrono::seconds(0)));
}

TEST(Once, RunsOneCallAndEveryCallerSeesItsEffect) {
    plat::OnceFlag flag;
    std::atomic<int> calls{0};
    int value = 0;
    std::vector<std::thread> threads;
    std::vector<int> seen(8, -1);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            plat::once(flag, [&] {
                ++calls;
                value = 42;
            });
            // A plain read outside the once() call: a caller let through before the winning call
            // had finished could record 0 instead of 42.
            seen[t] = value;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen, std::vector<int>(8, 42));
}

#ifndef NDEBUG
TEST(LockDeathTest, ReenteringAPlainLockIsReported) {
    // This style runs the test binary afresh for the child process instead of only forking, which
    // matters once other tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    plat::Lock lock;
    EXPECT_DEATH(
        {
            std::lock_guard outer(lock);
            std::lock_guard inner(lock);
        },
        "re-entered");
}
#endif

} // namespace
