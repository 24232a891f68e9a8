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

// A backend raises on its own thread, with the handler it took just before.
// Once the owner cleared the handler, or dropped the container, that call has
// finished and no later one comes: the owner may then destroy whatever the
// handler borrows (a handler capturing `this`, cleared in a destructor).
TEST(CloudContainerTest, NoNotificationHandlerRunsOnceItIsGone) {
    struct Way {
        const char* name;
        std::function<void(std::shared_ptr<CloudContainer>&)> remove;
    };
    const Way ways[] = {
        {"cleared", [](std::shared_ptr<CloudContainer>& c) { c->set_notification_handler({}); }},
        {"container destroyed", [](std::shared_ptr<CloudContainer>& c) { c.reset(); }},
    };
    CloudNotification note;
    note.type = CloudNotification::Type::database;
    const ValueMap payload = note.payload();
    for (const Way& way : ways) {
        auto backend = std::make_shared<HeldBackend>();
        auto container = CloudContainer::make("com.larkspan.test", backend);
        std::atomic<int> calls{0};
        std::atomic<bool> running{false};
        std::promise<void> entered;
        container->set_notification_handler([&](const CloudNotification&) {
            running = true;
            if (++calls == 1) {
                entered.set_value();
                // Time for the owner to go on, were it not held back.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            running = false;
        });
        const auto raise = backend->events.notification;
        std::thread listener([&] { raise(payload); });
        entered.get_future().wait();
        way.remove(container);
        EXPECT_FALSE(running.load()) << way.name;
        listener.join();
        raise(payload);
        EXPECT_EQ(calls.load(), 1) << way.name;
    }
}

// A handler may clear itself and drop the last reference to its container
// from inside a call: the wait covers other threads' calls only.
TEST(CloudContainerTest, AHandlerMayClearItselfAndDropItsContainer) {
    struct State {
        std::shared_ptr<CloudContainer> container;
        std::atomic<int> calls{0};
        std::promise<void> returned;
    };
    auto backend = std::make_shared<HeldBackend>();
    auto state = std::make_shared<State>();
    state->container = CloudContainer::make("com.larkspan.test", backend);
    const std::weak_ptr<CloudContainer> weak = state->container;
    state->container->set_notification_handler([state = state.get()](const CloudNotification&) {
        ++state->calls;
        state->container->set_notification_handler({});
        state->container.reset();
    });
    CloudNotification note;
    note.type = CloudNotification::Type::database;
    const auto raise = backend->events.notification;
    auto returned = state->returned.get_future();
    // Detached: should the call never return, the test fails instead of hanging.
    std::thread([state, raise, payload = note.payload()] {
        raise(payload);
        state->returned.set_value();
    }).detach();
    ASSERT_EQ(returned.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(state->calls.load(), 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(backend->events.notification);
}

} // namespace
} // namespace cloud_test
