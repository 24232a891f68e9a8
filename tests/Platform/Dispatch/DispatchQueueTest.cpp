/*
 * Checks the order, timing and lifetime of work on dispatch queues. Delayed work follows a manual
 * clock: a test posts, advances the clock, then calls sync() with an empty block. On a serial
 * queue that block lands behind the work already queued, so when sync() returns the results can be
 * read from the test thread without a lock. Where no such barrier is possible, on the global queue
 * or once the queue handle is gone, semaphores report completion instead.
 */
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/WorkItem.h"

#include "tests/Platform/Dispatch/DispatchTestSupport.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using dispatch_test::ManualTime;

namespace {

class DispatchQueueAfter : public ManualTime {};

// Several threads post to one serial queue at once. Each post takes a ticket
// under a lock that it holds while posting, so the tickets give the order in
// which the queue received the work; the queue must run it in exactly that
// order and never two items at once.
class SerialQueueContention : public ManualTime {
protected:
    static constexpr int threads = 8;
    static constexpr int posts_per_thread = 400;

    // With delayed set, the clock stands still while all 3200 items are posted, so they share one
    // deadline and only arrival order can separate them.
    void post_from_threads(bool delayed) {
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < posts_per_thread; ++i) {
                    std::lock_guard lock(ticket_mutex);
                    const int ticket = next_ticket++;
                    auto work = [this, ticket] {
                        const int running = in_flight.fetch_add(1) + 1;
                        int seen = max_in_flight.load();
                        // Raises the maximum to running. A failed exchange reloads seen, so the
                        // loop also ends when another item has stored a value at least as high. If
                        // two items overlapped, the second would get running = 2 and the final
                        // check for 1 would fail.
                        while (running > seen && !max_in_flight.compare_exchange_weak(seen, running)) {
                        }
                        ran.push_back(ticket); // safe only if the queue is serial
                        in_flight.fetch_sub(1);
                    };
                    if (delayed)
                        queue->after_seconds(1.0, work);
                    else
                        queue->async(work);
                }
            });
        for (auto& p : posters)
            p.join();
    }

    // Call this only after a sync() that follows the last item, since ran is read without a lock.
    // The size check comes first so that lost work is not mistaken for correct order.
    void expect_ticket_order() {
        ASSERT_EQ(ran.size(), static_cast<size_t>(threads * posts_per_thread));
        for (size_t i = 0; i < ran.size(); ++i)
            ASSERT_EQ(ran[i], static_cast<int>(i)) << "out of order at " << i;
        EXPECT_EQ(max_in_flight.load(), 1);
    }

    std::shared_ptr<plat::DispatchQueue> queue = plat::DispatchQueue::make_serial("test.serial");
    std::mutex ticket_mutex;
    int next_ticket = 0;
    std::vector<int> ran;
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
};

TEST_F(SerialQueueContention, ImmediateWorkRunsInArrivalOrderOneAtATime) {
    post_from_threads(false);
    queue->sync([] {}); // everything posted before has run
    expect_ticket_order();
}

TEST_F(SerialQueueContention, DelayedWorkWithOneDeadlineRunsInArrivalOrder) {
    post_from_threads(true);
    // Flushes the queue so that an item released too early would already be in ran when it is
    // checked.
    queue->sync([] {});
    EXPECT_TRUE(ran.empty()); // not due yet
    advance(1.0);
    queue->sync([] {});
    expect_ticket_order();
}

TEST_F(DispatchQueueAfter, AfterRunsInDeadlineOrderOnceTheClockGetsThere) {
    auto queue = plat::DispatchQueue::make_serial("test.after");
    std::vector<char> ran; // touched only on the queue and after a barrier
    queue->after_seconds(3.0, [&] { ran.push_back('a'); });
    queue->after_seconds(1.0, [&] { ran.push_back('b'); });
    queue->after_seconds(2.0, [&] { ran.push_back('c'); });
    queue->after_seconds(0.0, [&] { ran.push_back('0'); }); // no delay: at once

    // Stops one millisecond short of the deadline of 'b'; the next step of 0.001 lands on it, so
    // work must run at its deadline and not before.
    advance(0.999);
    queue->sync([] {});
    EXPECT_EQ(ran, std::vector<char>({'0'}));
    advance(0.001);
    queue->sync([] {});
    EXPECT_EQ(ran, std::vector<char>({'0', 'b'}));
    // Goes from 1.0 to 6.0 and so passes the deadlines at 2.0 and 3.0 in one move; 'c' must still
    // come before 'a', although 'a' was posted first.
    advance(5.0);
    queue->sync([] {});
    EXPECT_EQ(ran, std::vector<char>({'0', 'b', 'c', 'a'}));
}

TEST_F(DispatchQueueAfter, DelayedWorkKeepsItsQueueAlive) {
    std::counting_semaphore<> ran(0);
    {
        auto queue = plat::DispatchQueue::make_serial("test.transient");
        queue->after_seconds(1.0, [&] { ran.release(); });
    }
    advance(1.0);
    // The test gave up its only handle to the queue at the end of the block, so it cannot use
    // sync() and waits for the work's own signal.
    EXPECT_TRUE(dispatch_test::await(ran));
}

TEST(DispatchQueue, SyncRunsOnTheQueueAndReturnsAfterIt) {
    auto queue = plat::DispatchQueue::make_serial("test.sync");
    bool inside = false;
    bool ran = false;
    EXPECT_FALSE(queue->is_current());
    queue->sync([&] {
        inside = queue->is_current();
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(inside);
}

TEST(DispatchQueue, GlobalQueueRunsWorkSideBySide) {
    // Each task waits for the other: only concurrent execution lets both end.
    std::counting_semaphore<> first(0), second(0), both(0);
    auto& global = plat::DispatchQueue::global(plat::QualityOfService::utility);
    global.async([&] {
        first.release();
        if (dispatch_test::await(second))
            both.release();
    });
    global.async([&] {
        second.release();
        if (dispatch_test::await(first))
            both.release();
    });
    // Run one after the other, the first task would time out without releasing, and only the
    // second could add a unit. Two successful waits therefore need both tasks to have overlapped.
    EXPECT_TRUE(dispatch_test::await(both));
    EXPECT_TRUE(dispatch_test::await(both));
}

TEST(DispatchQueue, WorkThatThrowsDoesNotStopTheQueue) {
    auto queue = plat::DispatchQueue::make_serial("test.throw");
    bool next_ran = false;
    // The exception has to be stopped inside the queue, because one that escapes a thread's
    // function ends the process.
    queue->async([] { throw std::runtime_error("bug in queued work"); });
    queue->async([&] { next_ran = true; });
    queue->sync([] {});
    EXPECT_TRUE(next_ran);
}

TEST_F(DispatchQueueAfter, CancelledWorkItemNeverRunsAndReplacingOneDoesNotCancelIt) {
    auto queue = plat::DispatchQueue::make_serial("test.items");
    std::vector<int> ran;
    auto schedule = [&](int n) {
        auto item = std::make_shared<plat::WorkItem>([&ran, n] { ran.push_back(n); });
        // The queued block shares ownership of the item, so the item outlives the caller's
        // pointer. A cancelled item's block still comes due, and perform() then has to do nothing.
        queue->after_seconds(1.0, [item] { item->perform(); });
        return item;
    };
    schedule(1)->cancel();
    auto retry = schedule(2);
    retry = schedule(3); // a retry scheduler replaces its item without cancelling the old one
    advance(1.0);
    queue->sync([] {});
    // Items 2 and 3 have the same deadline, so they run in the order they were posted.
    EXPECT_EQ(ran, std::vector<int>({2, 3}));
}

TEST(DispatchQueue, GuardedWorkSkipsAnOwnerThatHasGone) {
    auto queue = plat::DispatchQueue::make_serial("test.guarded");
    struct Owner {
        int calls = 0;
    };
    auto alive = std::make_shared<Owner>();
    auto gone = std::make_shared<Owner>();
    int gone_calls = 0;
    std::counting_semaphore<> hold(0);
    queue->async([&] { dispatch_test::await(hold); }); // keeps the queue busy until the owner is gone
    queue->async(plat::guarded(std::weak_ptr<Owner>(alive), [](Owner& o) { ++o.calls; }));
    queue->async(plat::guarded(std::weak_ptr<Owner>(gone), [&](Owner&) { ++gone_calls; }));
    // Drops the last strong reference while the guarded work is still queued behind the blocked
    // item. Releasing hold first would let that work run with its owner still alive.
    gone.reset();
    hold.release();
    queue->sync([] {});
    EXPECT_EQ(alive->calls, 1);
    EXPECT_EQ(gone_calls, 0);
}

} // namespace
