#include "Platform/Cloud/CloudContainer.h"

#include "Platform/Cloud/MemoryCloudServer.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "tests/Platform/Cloud/CloudTestSupport.h"

#include <thread>

namespace cloud_test {
namespace {

// A backend that keeps the operations it gets, so a test answers them when
// it likes: late, twice, or from several threads at once.
class HeldBackend : public CloudBackend {
public:
    void account_status(std::function<void(CloudResult<CloudAccountStatus>)>) override {}
    void fetch_user_record_name(std::function<void(CloudResult<std::optional<QString>>)>) override {}
    void run(CloudModifyZonesOperation) override {}
    void run(CloudModifySubscriptionsOperation) override {}
    void run(CloudFetchDatabaseChangesOperation) override {}
    void run(CloudFetchZoneChangesOperation op) override { fetches.push_back(std::move(op)); }
    void run(CloudFetchRecordsOperation) override {}
    void run(CloudModifyRecordsOperation) override {}
    void run(CloudAcceptSharesOperation) override {}
    void run(CloudFetchShareMetadataOperation) override {}
    void run(CloudQueryOperation) override {}
    void set_events(CloudBackendEvents e) override { events = std::move(e); }

    std::vector<CloudFetchZoneChangesOperation> fetches;
    CloudBackendEvents events;
};

struct Counts {
    std::atomic<int> records{0};
    std::atomic<int> finished{0};
    std::optional<CloudError> error;
    std::promise<void> first_answer;
};

CloudFetchZoneChangesOperation counting_fetch(const std::shared_ptr<Counts>& counts) {
    CloudFetchZoneChangesOperation op;
    op.tokens.insert(kNotes, std::nullopt);
    op.record_changed = [counts](const CloudRecordID&, const CloudResult<CloudRecord>&) {
        ++counts->records;
    };
    op.finished = [counts](std::optional<CloudError> e) {
        counts->error = e;
        if (++counts->finished == 1)
            counts->first_answer.set_value();
    };
    return op;
}

TEST(CloudContainerTest, TheTimeOutAnswersOnceAndShutsOutTheLateBackend) {
    ManualClock clock;
    ScopedClock scoped(clock);
    auto backend = std::make_shared<HeldBackend>();
    auto container = CloudContainer::make("com.larkspan.test", backend);
    auto counts = std::make_shared<Counts>();
    container->add(counting_fetch(counts));
    ASSERT_EQ(backend->fetches.size(), 1u);
    CloudFetchZoneChangesOperation& held = backend->fetches.front();

    held.record_changed({"N1", kNotes}, CloudRecord("Note", {"N1", kNotes}));
    EXPECT_EQ(counts->records.load(), 1);
    auto answer = counts->first_answer.get_future();
    clock.advance_seconds(599);
    EXPECT_EQ(counts->finished.load(), 0);
    clock.advance_seconds(2);
    // The time-out answers on a global queue: wait for the answer.
    await(std::move(answer));
    ASSERT_TRUE(counts->error);
    EXPECT_EQ(counts->error->code, int(CloudErrorCode::network_failure));

    held.record_changed({"N2", kNotes}, CloudRecord("Note", {"N2", kNotes}));
    held.finished(std::nullopt);
    EXPECT_EQ(counts->records.load(), 1);
    EXPECT_EQ(counts->finished.load(), 1);
}

TEST(CloudContainerTest, ABackendAnsweringTwiceFromManyThreadsIsHeardOnce) {
    auto backend = std::make_shared<HeldBackend>();
    auto container = CloudContainer::make("com.larkspan.test", backend);
    auto counts = std::make_shared<Counts>();
    container->add(counting_fetch(counts));
    CloudFetchZoneChangesOperation held = backend->fetches.front();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&held] {
            for (int k = 0; k < 100; ++k)
                held.record_changed({"N", kNotes}, CloudRecord("Note", {"N", kNotes}));
            held.finished(std::nullopt);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counts->finished.load(), 1);
    // Every record callback that ran, ran before the completion; none after.
    EXPECT_LE(counts->records.load(), 800);
    const int seen = counts->records.load();
    held.record_changed({"N", kNotes}, CloudRecord("Note", {"N", kNotes}));
    EXPECT_EQ(counts->records.load(), seen);
}

TEST(CloudContainerTest, BackendEventsReachNotificationsAndTheAccountObservers) {
    auto server = MemoryCloudServer::make();
    auto client = server->connect("user-ada");
    Session ada(client);
    ASSERT_FALSE(ada.create_zone());
    ASSERT_FALSE(ada.subscribe({"zone-sub", CloudSubscription::Kind::zone, kNotes}));

    std::promise<QString> changed;
    auto token = NotificationCenter::shared().add_observer(
        CloudAccountChangedNotification,
        [&changed](const Notification& n) { changed.set_value(n.object.to_string()); });
    client->sign_in("user-ben");
    EXPECT_EQ(await(changed.get_future()), QStringLiteral("com.larkspan.test"));
    NotificationCenter::shared().remove_observer(token);

    // Payloads that aren't notifications of this layer are dropped.
    ValueMap foreign;
    foreign.insert("aps", Value(1));
    client->deliver_notification(foreign);
    CloudNotification ours;
    ours.type = CloudNotification::Type::database;
    client->deliver_notification(ours.payload());
    ASSERT_TRUE(ada.wait_for_notifications(1));
    EXPECT_EQ(ada.notifications().size(), 1u);
    EXPECT_EQ(ada.notifications().front().type, CloudNotification::Type::database);
}

} // namespace
} // namespace cloud_test
