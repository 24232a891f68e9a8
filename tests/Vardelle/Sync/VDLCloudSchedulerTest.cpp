/*
 * Runs the scheduler against a clock moved by hand and checks which pulls and pushes it starts,
 * when, and in what order. Tests make requests through `on_queue`, move time with `advance`, then
 * compare and empty the recorded calls with `take`. Outside a back-off, pulls run at once or after
 * a delay and pushes wait for a quiet spell. During a back-off requests are held, and at its end
 * they are replayed with the reason "retry".
 */
#include "Vardelle/Sync/VDLCloudScheduler.h"

#include "Platform/Foundation/Clock.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <gtest/gtest.h>

namespace cloud_scheduler_test {

using Reason = VDLCloudScheduler::Reason;

// Runs the scheduler on its own serial queue in virtual time and records
// every callback as "pull launch", "push retry", ...
class CloudSchedulerTest : public ::testing::Test {
protected:
    // The callbacks capture this fixture and are set on the scheduler's queue, where the tests
    // also make their requests.
    CloudSchedulerTest() {
        QVRLogger::app_log().attach(&log);
        on_queue([&] {
            scheduler->on_pull = [&](Reason r) { calls << "pull " + VDLCloudScheduler::raw_value(r); };
            scheduler->on_push = [&](Reason r) { calls << "push " + VDLCloudScheduler::raw_value(r); };
        });
    }
    // The body of a destructor runs before the members go, so the scheduler is stopped and the
    // logger detached while `calls` and `log` still exist.
    ~CloudSchedulerTest() override {
        on_queue([&] { scheduler->stop(); });
        QVRLogger::app_log().attach(nullptr);
    }
    // Waits until `fn` has run, so lambdas may capture the test's locals by reference.
    template <class F> void on_queue(F fn) { queue->sync(fn); }
    // Moves virtual time and lets the queue run what fell due.
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        // The empty block is a barrier: on a serial queue it runs after the work already waiting
        // there, so due callbacks have been recorded when this returns.
        queue->sync([] {});
    }
    // Empties the list as it reads it, so each check sees only the calls since the one before.
    QStringList take() { return std::exchange(calls, {}); }

    // Order matters: members are built from top to bottom, so the virtual clock is in place before
    // the scheduler is made.
    plat::ManualClock clock;
    plat::ScopedClock scoped{clock};
    vardelle_test::RecordingLogger log;
    std::shared_ptr<plat::DispatchQueue> queue = plat::DispatchQueue::make_serial("test.sync");
    std::shared_ptr<VDLCloudScheduler> scheduler = VDLCloudScheduler::make(queue);
    QStringList calls; // touched on the queue only
};

TEST_F(CloudSchedulerTest, RequestsOutsideARunAreDropped) {
    // Requests made before `start()` are not saved up for it. Ten seconds would be enough to show
    // a debounced push (2 s) or the end of a first back-off (5 s).
    on_queue([&] {
        scheduler->request_pull(Reason::manual, 0);
        scheduler->request_push(Reason::local_change);
        scheduler->back_off(std::nullopt);
        scheduler->start();
    });
    advance(10);
    EXPECT_EQ(take(), QStringList());
    on_queue([&] {
        scheduler->request_push(Reason::local_change);
        // Stopping also cancels a push that is still waiting out its debounce.
        scheduler->stop();
    });
    advance(10);
    EXPECT_EQ(take(), QStringList());
}

TEST_F(CloudSchedulerTest, PullsAtOnceLaterAndPeriodically) {
    on_queue([&] {
        scheduler->start();
        scheduler->request_pull(Reason::launch, 5);
        scheduler->request_pull(Reason::foreground, 3); // replaces the first
        // A pull without delay runs inside the call and leaves the delayed one alone, so
        // "foreground" still comes at 3 s.
        scheduler->request_pull(Reason::manual, 0);
        EXPECT_EQ(calls, QStringList({"pull manual"})); // before it returned
    });
    advance(2.999);
    EXPECT_EQ(take(), QStringList({"pull manual"}));
    advance(0.001);
    EXPECT_EQ(take(), QStringList({"pull foreground"}));
    advance(10);
    EXPECT_EQ(take(), QStringList());
    // 2.999 + 0.001 + 10 makes 13 s so far, so this lands on 600 s after the start. The pulls in
    // between did not restart the period.
    advance(600 - 13);
    EXPECT_EQ(take(), QStringList({"pull periodic"}));
}

TEST_F(CloudSchedulerTest, PushesAreDebouncedWithTheLastReason) {
    on_queue([&] { scheduler->start(); });
    // Requests come at 0, 1, 2 and 3 s, and each restarts the 2 s wait. The last comes at 4 s, so
    // a single push runs at 6 s with that request's reason.
    for (Reason r :
         {Reason::local_change, Reason::local_change, Reason::local_change, Reason::local_change}) {
        on_queue([&] { scheduler->request_push(r); });
        advance(1);
    }
    on_queue([&] { scheduler->request_push(Reason::share_accepted); });
    advance(1.999);
    EXPECT_EQ(take(), QStringList());
    advance(0.001);
    EXPECT_EQ(take(), QStringList({"push share_accepted"}));
}

TEST_F(CloudSchedulerTest, BackOffStepsDoubleUpTo900AndRetryAfterWins) {
    on_queue([&] { scheduler->start(); });
    // After 640 the double would be 1280, so the step stays at 900. The periodic pull at 600 s
    // falls within the 320 s step, which lasts from 315 to 635 s, and is therefore not seen as a
    // call of its own.
    const double steps[] = {5, 10, 20, 40, 80, 160, 320, 640, 900, 900};
    for (double step : steps) {
        on_queue([&] { scheduler->back_off(std::nullopt); });
        advance(step - 0.001);
        EXPECT_EQ(take(), QStringList()) << step;
        advance(0.001);
        EXPECT_EQ(take(), QStringList({"pull retry"})) << step;
    }
    struct Row {
        std::optional<double> retry_after;
        double waits;
        const char* logged;
    } rows[] = {{2.5, 2.5, "W cloud sync: backing off for 2 s"},
                {3600, 900, "W cloud sync: backing off for 900 s"},
                {0.0, 900, "W cloud sync: backing off for 900 s"},
                {std::nan(""), 900, "W cloud sync: backing off for 900 s"}};
    for (const Row& row : rows) {
        log.clear();
        on_queue([&] {
            // The loop above left the step at 900; each row starts again from 5.
            scheduler->backoff_step = 5;
            scheduler->back_off(row.retry_after);
        });
        // A comparison with NaN is false, so NaN counts as no wait named, just like 0. Both then
        // use the scheduler's own 5 s step.
        const bool server_named = row.retry_after && *row.retry_after > 0;
        // The step doubles as soon as it is used, from 5 to 10. A wait named by the server leaves
        // it alone, even when 3600 is cut to 900.
        EXPECT_EQ(scheduler->backoff_step, server_named ? 5 : 10);
        advance(server_named ? row.waits - 0.001 : 4.999);
        EXPECT_EQ(take(), QStringList());
        advance(0.001);
        EXPECT_EQ(take(), QStringList({"pull retry"}));
        if (server_named)
            EXPECT_EQ(log.lines(), QStringList({row.logged}));
        else
            EXPECT_EQ(log.lines(), QStringList({"W cloud sync: backing off for 5 s"}));
    }
}

TEST_F(CloudSchedulerTest, BackOffDefersRequestsAndReplaysPullBeforePush) {
    on_queue([&] {
        scheduler->start();
        scheduler->request_push(Reason::local_change); // dropped by the back-off
        scheduler->back_off(std::nullopt);
    });
    advance(5);
    // With nothing deferred, the end of a back-off still asks for a pull.
    EXPECT_EQ(take(), QStringList({"pull retry"}));

    on_queue([&] {
        // This back-off runs from 5 to 905 s. The three rounds of requests shrink to one pull and
        // one push, and the pull goes first although each round asked for the push first.
        scheduler->back_off(900.0);
        for (int i = 0; i < 3; ++i) {
            scheduler->request_push(Reason::local_change);
            scheduler->request_pull(Reason::manual, 0);
        }
    });
    advance(595); // the periodic pull at 600 s falls in the back-off
    EXPECT_EQ(take(), QStringList());
    advance(310);
    EXPECT_EQ(take(), QStringList({"pull retry", "push retry"}));

    on_queue([&] {
        scheduler->back_off(30.0);
        scheduler->request_push(Reason::local_change);
    });
    advance(30);
    // Only a push was deferred this time, so no pull is added.
    EXPECT_EQ(take(), QStringList({"push retry"}));
}

TEST_F(CloudSchedulerTest, StopDuringABackOffForgetsItButKeepsTheStep) {
    on_queue([&] {
        scheduler->start();
        scheduler->back_off(std::nullopt);
        scheduler->request_pull(Reason::manual, 0);
        scheduler->stop();
        scheduler->start();
        // Runs at once because the stop ended the back-off. The list holds one "pull manual", so
        // the earlier, deferred request was forgotten.
        scheduler->request_pull(Reason::manual, 0);
    });
    EXPECT_EQ(take(), QStringList({"pull manual"}));
    advance(100);
    EXPECT_EQ(take(), QStringList());
    // The first back-off raised the step from 5 to 10, and a stop and start do not reset it.
    EXPECT_EQ(scheduler->backoff_step, 10);
}

// The back-off's end is a wall-clock date while timers run on monotonic time:
// after the wall clock jumps (a machine waking), a delayed pull no longer
// counts as backed off and takes the back-off timer's slot.
TEST_F(CloudSchedulerTest, WallClockJumpLetsADelayedPullReplaceTheBackOffTimer) {
    on_queue([&] {
        scheduler->start();
        scheduler->back_off(std::nullopt);
        scheduler->request_push(Reason::local_change); // deferred
    });
    // Sixty seconds is well past the 5 s back-off's end date, though its timer has not fired yet.
    clock.set_wall_seconds(clock.wall_seconds() + 60);
    on_queue([&] {
        EXPECT_FALSE(scheduler->backing_off());
        scheduler->request_pull(Reason::foreground, 3);
    });
    advance(3);
    EXPECT_EQ(take(), QStringList({"pull foreground"}));
    advance(100);
    EXPECT_EQ(take(), QStringList()); // the back-off timer is gone: no replay
    // The date outlives the back-off: `backing_off()` was already false above, yet the value is
    // still set. Its presence alone does not mean that requests are being held.
    EXPECT_TRUE(scheduler->backoff_until().has_value());
}

TEST_F(CloudSchedulerTest, ReasonsReadOnlyTheirExactNames) {
    EXPECT_EQ(VDLCloudScheduler::reason_from_raw("share_accepted"), Reason::share_accepted);
    // Case counts, and an unknown name gives none instead of a default reason.
    EXPECT_EQ(VDLCloudScheduler::reason_from_raw("Manual"), std::nullopt);
    EXPECT_EQ(VDLCloudScheduler::raw_value(Reason::local_change), "local_change");
}

} // namespace cloud_scheduler_test
