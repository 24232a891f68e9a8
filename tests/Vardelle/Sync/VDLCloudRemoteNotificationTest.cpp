#include "Vardelle/Sync/VDLCloudSync.h"

#include "tests/Vardelle/Sync/EngineTestSupport.h"

#include <atomic>
#include <thread>

namespace cloud_remote_notification_test {

using Reason = VDLCloudScheduler::Reason;
using sync_test::EngineFixture;
using vardelle_test::app_log;

// Fired from two threads at once, again and again: the block runs once.
TEST(CloudOnceTest, FiresExactlyOnceAcrossThreads) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> calls{0};
        std::atomic<bool> value{false};
        auto once = std::make_shared<VDLCloudOnce>([&](bool flag) {
            ++calls;
            value = flag;
        });
        std::atomic<bool> go{false};
        std::thread timeout([&] {
            while (!go)
                std::this_thread::yield();
            once->fire(false);
        });
        std::thread idle([&] {
            while (!go)
                std::this_thread::yield();
            once->fire(true);
        });
        go = true;
        timeout.join();
        idle.join();
        once->fire(true);
        ASSERT_EQ(calls, 1) << "round " << round;
    }
}

class CloudRemoteNotificationTest : public EngineFixture {
protected:
    void fire_timers(double seconds) {
        clock.advance_seconds(seconds);
        plat::DispatchQueue::global(plat::QualityOfService::utility).sync([] {});
        for (const auto& engine : engines)
            engine->queue()->sync([] {});
        plat::MainQueue::shared().pump();
    }
};

TEST_F(CloudRemoteNotificationTest, EachNotificationIsAnsweredOnceAtTheNextIdlePoint) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    app_log().clear();
    // Two notifications during one cycle: both answered by its end.
    hold_cycle(engine);
    plat::CloudNotification zone;
    zone.subscription_id = VDLCloudSync::zone_subscription_id;
    plat::CloudNotification bare;
    bare.type = plat::CloudNotification::Type::database;
    QList<bool> answers;
    const auto answer = [&](bool ok) {
        plat::MainQueue::shared().async([&answers, ok] { answers.append(ok); });
    };
    engine->did_receive_remote_notification(zone.payload(), answer);
    engine->did_receive_remote_notification(bare.payload(), answer);
    engine->did_receive_remote_notification(bare.payload()); // no completion: nothing waits
    on_queue(engine, [] {});
    EXPECT_EQ(
        app_log().starting_with("V cloud push notification ").join("|"),
        "V cloud push notification 2 (larkspan-notes-zone)|V cloud push notification 4 (no subscription)|"
        "V cloud push notification 4 (no subscription)");
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(answers.isEmpty());
    on_queue(engine, [&] { engine->cycles().cycle_finished(true, std::nullopt); });
    // The pull they asked for runs next; the waiters are answered when the
    // engine is idle, with that pull's outcome.
    ASSERT_TRUE(wait_for([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, QList<bool>({true, true}));
    EXPECT_FALSE(app_log().starting_with("V cloud pull (push)").isEmpty());
    // The 25 s time-outs find them answered.
    fire_timers(VDLCloudSync::remote_notification_timeout);
    EXPECT_EQ(answers.size(), 2);
}

TEST_F(CloudRemoteNotificationTest, TheFirstPullCountWaitsForThePullOrItsTimeOut) {
    auto [engine, client] = make_engine("a", "user-a");
    // Asked before the engine has pulled at all: the answer waits.
    QList<std::optional<qint64>> first;
    engine->first_pull_answer([&](std::optional<qint64> count) { first.append(count); });
    on_queue(engine, [] {});
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(first.isEmpty()); // no first pull has ended
    // The first pull ends: the answer is the note count it found (none on
    // an empty account), not the time-out's.
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return first.size() == 1; }));
    EXPECT_EQ(first.first(), 0);
    // Asked afterwards: answered at once with what the pull found.
    QList<std::optional<qint64>> later;
    engine->first_pull_answer([&](std::optional<qint64> count) { later.append(count); });
    ASSERT_TRUE(wait_for([&] { return later.size() == 1; }));
    EXPECT_EQ(later.first(), 0);
    // Neither is answered again by the time-out.
    fire_timers(VDLCloudSync::first_pull_timeout);
    EXPECT_EQ(first.size(), 1);
    EXPECT_EQ(later.size(), 1);

    // A first pull that never ends (the server never answers its fetches):
    // none after the time-out, once.
    server->drop_completions(plat::CloudOperationKind::fetch_database_changes, 10);
    server->drop_completions(plat::CloudOperationKind::fetch_zone_changes, 10);
    auto [stuck, stuck_client] = make_engine("b", "user-b");
    stuck->start();
    ASSERT_TRUE(wait_for([&] {
        return stuck->status()->running && stuck->status()->account == plat::CloudAccountStatus::available;
    }));
    QList<std::optional<qint64>> waited;
    stuck->first_pull_answer([&](std::optional<qint64> count) { waited.append(count); });
    fire_timers(VDLCloudSync::first_pull_timeout - 0.1);
    EXPECT_TRUE(waited.isEmpty());
    fire_timers(0.1);
    ASSERT_TRUE(wait_for([&] { return !waited.isEmpty(); }));
    EXPECT_EQ(waited, QList<std::optional<qint64>>({std::nullopt}));
    EXPECT_EQ(app_log().starting_with("W cloud first pull: no note count in time").size(), 1);
    on_queue(stuck, [&] { stuck->finish_first_pull(4); });
    plat::MainQueue::shared().pump();
    EXPECT_EQ(waited.size(), 1);
}

} // namespace cloud_remote_notification_test
