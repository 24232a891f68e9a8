/*
 * Checks the basic cloud operations one at a time: saving, querying and deleting records, and
 * finding the container of an account. The fixture connects a status and a separate session to one
 * in-memory server as the same user and creates the default zone. Each test fills in an
 * operation's inputs, hands it to run and then reads its error or its result, which comes wrapped
 * in a Value and has to be cast to a record, record ID or container object. What the server holds
 * is read through a new session, independently of the operation.
 */
#include "Vardelle/OperationKit/QVRCKOperations.h"

#include "Platform/Cloud/MemoryCloudServer.h"
#include "tests/Platform/Cloud/CloudTestSupport.h"
#include "tests/Vardelle/Store/OperationTestSupport.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <semaphore>

namespace cloudkit_operations_test {

using namespace plat;
using vardelle_test::app_log;

// The older layer's operations against the in-memory server, each run on an
// operation queue of its own until its complete block ran.
class CloudKitOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVRLogger::app_log().attach(&app_log());
        app_log().clear();
        queue.set_max_concurrent_operation_count(1);
        // The container is what lets operations past their first check; with a status that has
        // none they end with not_authenticated.
        status->ck_container = CloudContainer::make("com.larkspan.test", server->connect("user-ada"));
        cloud_test::Session setup(server->connect("user-ada"));
        ASSERT_FALSE(setup.create_zone(QVRCKDefaultZone));
    }

    // Runs `op` and waits for its end.
    void run(const std::shared_ptr<QVRBaseOperation>& op) {
        std::binary_semaphore done(0);
        // Set before the operation is queued, since one that fails its preconditions can end
        // almost at once and its end would be missed.
        op->set_end_block([&done](QVRBaseOperation&) { done.release(); });
        queue.add_operation(op);
        ASSERT_TRUE(vardelle_test::await(done));
    }
    static CloudRecord note(const QString& name, const QString& title) {
        return cloud_test::note(name, title, QVRCKDefaultZone);
    }
    // A missing result gives an empty list and entries that are no record objects are skipped, so
    // a wrong result shows up as a mismatch of names.
    static QStringList names_of(const std::optional<Value>& result) {
        QStringList names;
        for (const Value& v : result.value_or(Value()).to_array())
            if (const auto r = v.to_object_as<QVRCKRecordObject>())
                names << r->record.record_id.name;
        return names;
    }
    // Saves records directly, as another device would.
    void put(QList<CloudRecord> records) {
        cloud_test::Session other(server->connect("user-ada"));
        ASSERT_FALSE(other.modify(std::move(records)).error);
    }
    QStringList names_on_server() {
        cloud_test::Session other(server->connect("user-ada"));
        return other.fetch_all(QVRCKDefaultZone).changed_names();
    }

    std::shared_ptr<MemoryCloudServer> server = MemoryCloudServer::make();
    std::shared_ptr<QVRCKStatus> status = std::make_shared<QVRCKStatus>();
    OperationQueue queue;
};

TEST_F(CloudKitOperationsTest, PreconditionsEndOperationsBeforeTheServerHearsOfThem) {
    // A status without a container is a different case from having no status at all. Both have a
    // row below and both must end with not_authenticated.
    const auto signed_out = std::make_shared<QVRCKStatus>();
    auto without_container = std::make_shared<QVRCKSaveRecordOperation>();
    without_container->ck_status = signed_out;
    without_container->record = note("N1", "a");
    auto without_status = std::make_shared<QVRCKGetRecordsOperation>();
    without_status->record_name = "Note";
    auto without_record = std::make_shared<QVRCKSaveRecordOperation>();
    auto without_type = std::make_shared<QVRCKGetRecordOperation>();
    // An empty filter list still counts as a filter given, so only the record type is missing. The
    // next operation is the reverse, with a type and no filter.
    without_type->predicate = QList<CloudQueryFilter>{};
    auto without_predicate = std::make_shared<QVRCKGetRecordOperation>();
    without_predicate->record_name = "Note";
    auto without_records = std::make_shared<QVRCKDeleteRecordsOperation>();
    auto without_one = std::make_shared<QVRCKDeleteRecordOperation>();
    // These five get a working status so that the account check passes and the missing input is
    // what ends them.
    without_record->ck_status = status;
    without_type->ck_status = status;
    without_predicate->ck_status = status;
    without_records->ck_status = status;
    without_one->ck_status = status;

    // Compared again after the loop: if the number is the same, none of the seven operations sent
    // a request.
    const int before = server->operation_count();
    const struct {
        const char* name;
        std::shared_ptr<QVRBaseOperation> op;
        cloudkit_error expected;
    } rows[] = {
        {"no container", without_container, cloudkit_error::not_authenticated},
        {"no status", without_status, cloudkit_error::not_authenticated},
        {"save without a record", without_record, cloudkit_error::missing_record},
        {"query without a type", without_type, cloudkit_error::missing_record_name},
        {"query without a filter", without_predicate, cloudkit_error::missing_record_guid},
        {"delete without records", without_records, cloudkit_error::missing_record},
        {"delete without a record", without_one, cloudkit_error::missing_record},
    };
    for (const auto& row : rows) {
        run(row.op);
        EXPECT_TRUE(is_cloudkit_error(row.op->error(), row.expected)) << row.name;
        // A failed precondition leaves an error and no result, not even an empty list.
        EXPECT_FALSE(row.op->result()) << row.name;
    }
    EXPECT_EQ(server->operation_count(), before);
}

TEST_F(CloudKitOperationsTest, SaveFinishesWithTheRecordItWasGiven) {
    auto save = std::make_shared<QVRCKSaveRecordOperation>();
    save->ck_status = status;
    save->record = note("N1", "first");
    run(save);
    ASSERT_FALSE(save->error());
    const auto saved = save->result().value_or(Value()).to_object_as<QVRCKRecordObject>();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->record, *save->record); // no change tag: not the server's copy
    EXPECT_EQ(names_on_server(), QStringList{"N1"});

    // Saving it again as new conflicts with the server's copy: the server's error.
    auto again = std::make_shared<QVRCKSaveRecordOperation>();
    again->ck_status = status;
    // The same name with another title. N1 exists by now, so the server refuses this save instead
    // of overwriting "first".
    again->record = note("N1", "second");
    run(again);
    ASSERT_TRUE(again->error());
    // The server's code is passed on as it is and not turned into a cloudkit_error.
    EXPECT_EQ(again->error()->code, int(CloudErrorCode::server_record_changed));
}

TEST_F(CloudKitOperationsTest, QueriesTakeStructuredFilters) {
    // Another type of record in the same zone, which a query for "Note" must leave out.
    CloudRecord label(QStringLiteral("Label"), CloudRecordID{"L1", QVRCKDefaultZone});
    put({note("N2", "beta"), note("N1", "alpha"), label});

    // This operation needs only a type, while the single-record one below does not start without a
    // predicate.
    auto all = std::make_shared<QVRCKGetRecordsOperation>();
    all->ck_status = status;
    all->record_name = "Note";
    run(all);
    ASSERT_FALSE(all->error());
    // N2 was saved ahead of N1, yet N1 comes first, so the result does not follow the order of
    // saving.
    EXPECT_EQ(names_of(all->result()), (QStringList{"N1", "N2"}));

    auto one = std::make_shared<QVRCKGetRecordOperation>();
    one->ck_status = status;
    one->record_name = "Note";
    // A filter names a field, a comparison and a value. Of the two notes only N2 has the title
    // "beta".
    one->predicate =
        QList<CloudQueryFilter>{{"title", CloudQueryFilter::Comparison::equals, QString("beta")}};
    run(one);
    ASSERT_FALSE(one->error());
    // The single-record query also answers with a list, which is why names_of can read it.
    EXPECT_EQ(names_of(one->result()), QStringList{"N2"});

    // A zone the server doesn't have: its error, and no records.
    auto elsewhere = std::make_shared<QVRCKGetRecordsOperation>();
    elsewhere->ck_status = status;
    elsewhere->record_name = "Note";
    // Replaces the default zone that the two queries above searched without naming it.
    elsewhere->zone = CloudZoneID{"Elsewhere", cloud_current_user_owner};
    run(elsewhere);
    ASSERT_TRUE(elsewhere->error());
    EXPECT_EQ(elsewhere->error()->code, int(CloudErrorCode::zone_not_found));
}

TEST_F(CloudKitOperationsTest, AFailedDeletionNeitherStopsTheNextNorBecomesTheError) {
    put({note("N1", "a"), note("N3", "c")});
    auto remove = std::make_shared<QVRCKDeleteRecordsOperation>();
    remove->ck_status = status;
    // N2 is not on the server and stands between two records that are, so the removal of N3 shows
    // that the run went on after the failure.
    remove->records = QList<CloudRecord>{note("N1", "a"), note("N2", "never saved"), note("N3", "c")};
    run(remove);
    EXPECT_FALSE(remove->error());
    EXPECT_TRUE(names_on_server().isEmpty());
    EXPECT_EQ(app_log().starting_with("V delete records 3").size(), 1);
    // One line for each record handed in, including N2, whose deletion fails.
    EXPECT_EQ(app_log().starting_with("V delete record <CKRecordID: N").size(), 3);

    // One deletion alone finishes with the deleted ID, or the server's error.
    put({note("N4", "d")});
    auto one = std::make_shared<QVRCKDeleteRecordOperation>();
    one->ck_status = status;
    one->record = note("N4", "d");
    run(one);
    ASSERT_FALSE(one->error());
    const auto id = one->result().value_or(Value()).to_object_as<QVRCKRecordIDObject>();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->id.name, "N4");
    // N4 has just been deleted, so this is the case of N2 again, but a deletion on its own reports
    // the error that the batch passes over.
    auto gone = std::make_shared<QVRCKDeleteRecordOperation>();
    gone->ck_status = status;
    gone->record = note("N4", "d");
    run(gone);
    ASSERT_TRUE(gone->error());
    EXPECT_EQ(gone->error()->code, int(CloudErrorCode::unknown_item));
}

TEST_F(CloudKitOperationsTest, TheAccountCheckFinishesWithTheContainerOfAnAvailableAccount) {
    // Replaces what the account check asks of its surroundings: the entitlement is a fixed answer,
    // and the container is connected to the in-memory server.
    auto make = [this](bool entitled, std::optional<QString> identifier) {
        auto auth = std::make_shared<QVRCKAuthOperation>();
        auth->is_entitled = [entitled] { return entitled; };
        auth->identifier = identifier;
        auth->make_container = [this](const QString& id) {
            return CloudContainer::make(id, server->connect("user-ada"));
        };
        return auth;
    };
    auto not_entitled = make(false, "com.larkspan.test");
    run(not_entitled);
    EXPECT_TRUE(is_cloudkit_error(not_entitled->error(), cloudkit_error::not_entitled));
    // Entitled but without an identifier, the reverse of the case above, so each condition is
    // tested with the other one met.
    auto no_identifier = make(true, std::nullopt);
    run(no_identifier);
    EXPECT_TRUE(is_cloudkit_error(no_identifier->error(), cloudkit_error::missing_identifier));

    auto available = make(true, "com.larkspan.test");
    run(available);
    ASSERT_FALSE(available->error());
    const auto container = available->result().value_or(Value()).to_object_as<QVRCKContainerObject>();
    // Both the wrapper and the container inside it can be null, so both are tested before the next
    // line uses them.
    ASSERT_TRUE(container && container->container);
    EXPECT_EQ(container->container->identifier(), "com.larkspan.test");

    // A status that already has a container answers with it at once.
    auto known = make(false, std::nullopt);
    // Not entitled and without an identifier, this check would fail on both counts above. It
    // succeeds because the status is looked at before either.
    known->ck_status = status;
    run(known);
    ASSERT_FALSE(known->error());
    EXPECT_EQ(known->result().value_or(Value()).to_object_as<QVRCKContainerObject>()->container,
              status->ck_container);

    // Changed last, because it applies to the shared server and the successful check above needs
    // an available account.
    server->set_account_status("user-ada", CloudAccountStatus::no_account);
    auto signed_out = make(true, "com.larkspan.test");
    run(signed_out);
    EXPECT_TRUE(is_cloudkit_error(signed_out->error(), cloudkit_error::not_authenticated));
    EXPECT_FALSE(signed_out->result());
    // The earlier failures in this test have other causes and leave no such line, so the
    // signed-out run accounts for the single one.
    EXPECT_EQ(app_log().starting_with("V CK not authenticated 3").size(), 1);
}

} // namespace cloudkit_operations_test
