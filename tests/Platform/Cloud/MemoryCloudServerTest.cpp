/*
 * Runs the shared backend contract against the in-memory server, then tests the disturbances that
 * server can be told to produce: injected errors, failed asset deliveries, account changes and
 * lost answers. Each of the four tests sets one up on the server object and watches its effect
 * through Ada's Session or an operation added to her container.
 */
#include "Platform/Cloud/MemoryCloudServer.h"

#include "Platform/Foundation/Clock.h"
#include "tests/Platform/Cloud/CloudContract.h"

namespace cloud_test {
namespace {

// Clients made by one fixture connect to one server, so the users in a test meet the same data.
// The factory below builds a new fixture, and with it a new server, per call.
class MemoryFixture : public CloudBackendFixture {
public:
    std::shared_ptr<CloudBackend> client(const QString& user) override { return server->connect(user); }
    CloudServerAdmin& admin() override { return *server; }
    std::shared_ptr<MemoryCloudServer> server = MemoryCloudServer::make();
};

INSTANTIATE_TEST_SUITE_P(Memory, CloudContract,
                         ::testing::Values(CloudBackendFactory{
                             "Memory",
                             [] { return std::unique_ptr<CloudBackendFixture>(new MemoryFixture()); }}));

class MemoryCloudServerTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryCloudServer> server = MemoryCloudServer::make();
    // Members initialise in this order, each from the one before. The client is kept beside the
    // Session because a test calls sign_in() on it directly.
    std::shared_ptr<MemoryCloudClient> client = server->connect("user-ada");
    Session ada{client};
};

TEST_F(MemoryCloudServerTest, InjectedErrorsHitTheNextOperationsOfTheirKindOnly) {
    ASSERT_FALSE(ada.create_zone());
    // Good for two operations: the loop below uses up both, the fetch after it is of another kind,
    // and the third modify goes through.
    server->inject_error(CloudOperationKind::modify_records,
                         CloudError::make(CloudErrorCode::request_rate_limited, {}, 3.5), 2);
    for (int i = 0; i < 2; ++i) {
        const auto refused = ada.modify({note("N1", "a")});
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->code, int(CloudErrorCode::request_rate_limited));
        EXPECT_EQ(refused.error->retry_after, std::optional(3.5));
        EXPECT_TRUE(refused.saved.empty());
    }
    EXPECT_FALSE(ada.fetch_changes(kNotes).error); // another kind is untouched
    EXPECT_FALSE(ada.modify({note("N1", "a")}).error);
}

TEST_F(MemoryCloudServerTest, AFailedAssetDeliveryFailsThatRecordOnly) {
    ASSERT_FALSE(ada.create_zone());
    ASSERT_FALSE(ada.modify({note("N1", "a"), note("N2", "b")}).error);
    // The count is 1, so the zone fetch below uses it up and the later fetch by ID succeeds. The
    // note has no asset field; naming the record is enough.
    server->fail_asset_delivery("N1", 1);
    auto failed = std::make_shared<std::vector<int>>();
    std::promise<std::optional<CloudError>> done;
    CloudFetchZoneChangesOperation op;
    op.tokens.insert(kNotes, std::nullopt);
    op.record_changed = [failed](const CloudRecordID& id, const CloudResult<CloudRecord>& r) {
        if (!r.ok() && id.name == "N1")
            failed->push_back(r.error().code);
    };
    op.finished = [&done](std::optional<CloudError> e) { done.set_value(e); };
    ada.container->add(std::move(op));
    EXPECT_FALSE(await(done.get_future()));
    EXPECT_EQ(*failed, std::vector<int>{int(CloudErrorCode::asset_not_available)});
    // Once only.
    EXPECT_EQ(ada.fetch_records({{"N1", kNotes}}).code({"N1", kNotes}), 0);
}

TEST_F(MemoryCloudServerTest, AccountStatusChangesAreAnnouncedAndEnforced) {
    ASSERT_FALSE(ada.create_zone());
    server->set_account_status("user-ada", CloudAccountStatus::temporarily_unavailable);
    EXPECT_EQ(ada.account_status().value(), CloudAccountStatus::temporarily_unavailable);
    const auto refused = ada.fetch_changes(kNotes);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, int(CloudErrorCode::account_temporarily_unavailable));
    // Switches the user on the client that Ada's Session already uses, so the same Session then
    // reports Ben.
    client->sign_in("user-ben");
    EXPECT_EQ(ada.user_record_name().value(), std::optional<QString>("user-ben"));
}

TEST_F(MemoryCloudServerTest, ADroppedAnswerIsSettledByTheTimeOutExactlyOnce) {
    ASSERT_FALSE(ada.create_zone());
    // Declared before the ScopedClock that is given it, so it is destroyed after it. Both are in
    // place before the operation starts.
    ManualClock clock;
    ScopedClock scoped(clock);
    server->drop_completions(CloudOperationKind::modify_records);

    auto calls = std::make_shared<std::atomic<int>>(0);
    auto saved = std::make_shared<std::promise<void>>();
    std::promise<std::optional<CloudError>> done;
    CloudModifyRecordsOperation op;
    op.records_to_save = {note("N1", "a")};
    op.record_saved = [saved](const CloudRecordID&, const CloudResult<CloudRecord>&) { saved->set_value(); };
    // A second set_value() would throw, so the callback counts its calls and fulfils the promise
    // on the first; the count is checked below.
    op.finished = [calls, &done](std::optional<CloudError> e) {
        if (calls->fetch_add(1) == 0)
            done.set_value(e);
    };
    ada.container->add(std::move(op));
    await(saved->get_future()); // the server ran it; its answer is lost
    // No answer has come at 3599 seconds and one has at 3601, which puts the time-out between the
    // two. The wait of zero only polls.
    clock.advance_seconds(3599);
    auto answer = done.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock.advance_seconds(2);
    const auto error = await(std::move(answer));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(CloudErrorCode::server_response_lost));
    EXPECT_EQ(calls->load(), 1);
    // The save itself went through: the outcome was only unknown.
    EXPECT_EQ(ada.fetch_records({{"N1", kNotes}}).code({"N1", kNotes}), 0);
}

} // namespace
} // namespace cloud_test
