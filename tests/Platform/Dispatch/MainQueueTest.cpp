/*
 * Posts work to the main queue from the test's own thread and from others, then drives the queue
 * by hand with pump(), run_one_turn() or run_until(), since no event loop runs here. Queued blocks
 * run inside those calls, so the vectors and flags they fill need no lock. The delay tests add a
 * manual clock: advance() makes delayed work due, and the next pump runs it. Expectations
 * therefore follow the order post, advance, pump, check.
 */
#include "Platform/Dispatch/MainQueue.h"

#include "tests/Platform/Dispatch/DispatchTestSupport.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using dispatch_test::main_queue;
using dispatch_test::ManualTime;

namespace {

class MainQueueDelays : public ManualTime {};

TEST(MainQueue, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
    std::vector<int> ran;
    bool all_on_main = true;
    // The poster only queues. The blocks run on this thread inside run_until() below, so ran and
    // all_on_main are touched by one thread.
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            main_queue().async([&, i] {
                ran.push_back(i);
                all_on_main = all_on_main && plat::MainQueue::is_main_thread();
            });
    });
    EXPECT_TRUE(main_queue().run_until([&] { return ran.size() == 200; }));
    poster.join();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(ran[i], i);
    EXPECT_TRUE(all_on_main);
    EXPECT_TRUE(plat::MainQueue::is_main_thread());
}

TEST(MainQueue, OneTurnRunsOnlyWhatWasQueuedBeforeIt) {
    std::vector<std::string> ran;
    main_queue().async([&] {
        ran.push_back("first");
        main_queue().async([&] { ran.push_back("next turn"); });
    });
    main_queue().async([&] { ran.push_back("second"); });
    // The turn counts "first" and "second". The block that "first" queues while running is left
    // for the next turn, which is the 1 that pump() returns.
    EXPECT_EQ(main_queue().run_one_turn(), 2u);
    EXPECT_EQ(ran, std::vector<std::string>({"first", "second"}));
    EXPECT_EQ(main_queue().pump(), 1u);
    EXPECT_EQ(ran.back(), "next turn");
}

TEST(MainQueue, SyncAndRunOnMain) {
    // On the main thread both run at once.
    int here = 0;
    main_queue().sync([&] { ++here; });
    main_queue().run_on_main([&] { ++here; });
    EXPECT_EQ(here, 2);

    // From elsewhere, sync waits for the main thread and run_on_main queues.
    bool sync_returned = false, synced = false, queued = false;
    std::thread background([&] {
        // The order of the three calls matters. The run_on_main block is queued ahead of the sync
        // block, so it has run by the time sync returns, and the last async tells the main thread
        // that all of it is over.
        main_queue().run_on_main([&] { queued = true; });
        main_queue().sync([&] { synced = true; });
        main_queue().async([&] { sync_returned = true; });
    });
    // This must come before join(): the background thread is blocked in sync until the main thread
    // runs its block, so joining first would deadlock.
    EXPECT_TRUE(main_queue().run_until([&] { return sync_returned; }));
    background.join();
    EXPECT_TRUE(queued);
    EXPECT_TRUE(synced);
}

TEST_F(MainQueueDelays, AfterOnTheMainQueueWaitsForTheClockAndAPump) {
    std::vector<int> ran;
    main_queue().after_seconds(0.3, [&] { ran.push_back(3); });
    main_queue().after_seconds(0.1, [&] { ran.push_back(1); });
    main_queue().pump();
    EXPECT_TRUE(ran.empty());
    advance(0.2);
    EXPECT_TRUE(ran.empty()); // due work waits for the main thread's next turn
    main_queue().pump();
    EXPECT_EQ(ran, std::vector<int>({1}));
    // 0.2 + 0.1 brings the clock to 0.3, when the block added first but due last may run.
    advance(0.1);
    main_queue().pump();
    EXPECT_EQ(ran, std::vector<int>({1, 3}));
}

// Three requests: target A with selectors "x" and "y", target B with "x".
TEST_F(MainQueueDelays, CancelPreviousRequestsDropsOnlyThatTargetsRequests) {
    const int a = 0, b = 0; // their addresses are the targets
    struct Row {
        const char* name;
        const void* target;
        const char* selector; // null: all of the target's requests
        std::vector<std::string> expected;
    } rows[] = {
        {"all of A", &a, nullptr, {"B.x"}},
        {"A's x", &a, "x", {"A.y", "B.x"}},
        {"all of B", &b, nullptr, {"A.x", "A.y"}},
        {"A's z (none)", &a, "z", {"A.x", "A.y", "B.x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> ran;
        main_queue().perform_after(&a, "x", plat::duration_from_seconds(0.05), [&] { ran.push_back("A.x"); });
        main_queue().perform_after(&a, "y", plat::duration_from_seconds(0.05), [&] { ran.push_back("A.y"); });
        main_queue().perform_after(&b, "x", plat::duration_from_seconds(0.05), [&] { ran.push_back("B.x"); });
        // A null selector picks the overload that takes only the target.
        if (row.selector)
            main_queue().cancel_previous_perform_requests(row.target, row.selector);
        else
            main_queue().cancel_previous_perform_requests(row.target);
        advance(0.05);
        main_queue().pump();
        EXPECT_EQ(ran, row.expected);
    }
}

TEST_F(MainQueueDelays, CancelDropsARequestThatIsDueButHasNotRun) {
    const int target = 0;
    int calls = 0;
    main_queue().perform_after(&target, "refresh", plat::duration_from_seconds(0.3), [&] { ++calls; });
    advance(0.3); // due: queued on the main queue, not run yet
    main_queue().cancel_previous_perform_requests(&target);
    main_queue().pump();
    EXPECT_EQ(calls, 0);
}

TEST_F(MainQueueDelays, DebounceRunsOnceAfterTheLastOfABurst) {
    // A search field: each change cancels the pending search and asks again 0.3 s later.
    const int field = 0;
    std::vector<std::string> searches;
    std::vector<double> at;
    // Times are kept relative to the start, so the test does not depend on where the manual clock
    // begins.
    const double start = clock.monotonic().count() / 1e9;
    auto changed = [&](std::string text) {
        main_queue().cancel_previous_perform_requests(&field, "perform_pending_search");
        // The block captures text by copy because it runs after changed() has returned and its
        // parameter is gone.
        main_queue().perform_after(&field, "perform_pending_search", plat::duration_from_seconds(0.3),
                                   [&, text] {
                                       searches.push_back(text);
                                       at.push_back(clock.monotonic().count() / 1e9 - start);
                                   });
    };
    for (const char* text : {"n", "no", "not", "note", "notes"}) {
        changed(text);
        advance(0.1);
        main_queue().pump();
    }
    // The changes come at 0, 0.1, 0.2, 0.3 and 0.4, and the loop leaves the clock at 0.5. Another
    // 0.2 reaches 0.7, which is 0.3 after the last change.
    advance(0.2);
    main_queue().pump();
    // A further second would bring out a request that had escaped cancelling.
    advance(1.0);
    main_queue().pump();
    EXPECT_EQ(searches, std::vector<std::string>({"notes"}));
    ASSERT_EQ(at.size(), 1u);
    EXPECT_NEAR(at[0], 0.4 + 0.3, 1e-9);
}

TEST(MainQueue, RunUntilGivesUpAfterItsTimeout) {
    // With no time allowed and a condition that stays false, run_until() must report false instead
    // of waiting on.
    EXPECT_FALSE(main_queue().run_until([] { return false; }, std::chrono::milliseconds(0)));
}

} // namespace
