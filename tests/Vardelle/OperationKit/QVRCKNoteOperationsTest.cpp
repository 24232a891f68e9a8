/*
 * Exercises the operations that keep one cloud record per zguid and those that merge fetched
 * records into local notes. Records live on an in-memory server and notes in a temporary SQLite
 * store, which is the default stack while a test runs and is swapped back afterwards. A test seeds
 * the server through a separate session, gives an operation its inputs, runs it to its end on a
 * serial queue and then compares record names or stored notes. Titles arrive as plain strings in
 * some records and as a file asset in another, and the merge has to take both.
 */
#include "Vardelle/OperationKit/QVRCKNoteOperations.h"

#include "Platform/Cloud/MemoryCloudServer.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VardelleModel.h"
#include "tests/Platform/Cloud/CloudTestSupport.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/OperationTestSupport.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>

namespace older_note_operations_test {

using namespace plat;
using vardelle_test::app_log;

// The merge makes no note for a zguid that is no identifier, so these have the full UUID form. The
// repeated digit tells them apart in a failure message.
const QString kZguid1 = "11111111-1111-4111-8111-111111111111";
const QString kZguid2 = "22222222-2222-4222-8222-222222222222";
const QString kZguid3 = "33333333-3333-4333-8333-333333333333";

// The older note operations against the in-memory server and a note store
// of the test's own, which the merge's transactions use.
class OlderNoteOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is shared between tests, so it is emptied here; a test below counts its lines.
        QVRLogger::app_log().attach(&app_log());
        app_log().clear();
        queue.set_max_concurrent_operation_count(1);
        // The status and the setup session connect as the same user, so the operations find the
        // zone that is created next.
        status->ck_container = CloudContainer::make("com.larkspan.test", server->connect("user-ada"));
        cloud_test::Session setup(server->connect("user-ada"));
        ASSERT_FALSE(setup.create_zone(QVRCKDefaultZone));
        stack = DataStack::create(vardelle_model());
        ASSERT_OK(stack->add_storage_sync({folder.filePath("Vardelle.sqlite")}));
        ASSERT_OK(
            stack->perform_sync([](Transaction& t) { return VDLInitUtility::create_system_labels(t); }));
        // The former default is remembered before it is replaced, and the new stack already holds
        // its system labels when it takes over.
        previous = DataStack::default_stack();
        DataStack::set_default_stack(stack);
        QVRConfig::shared().app_note_path = folder.filePath("notes");
    }
    // Puts back what the whole process shares. The config would otherwise name a folder that is
    // deleted with the fixture, and later code would get this test's stack as the default.
    void TearDown() override {
        QVRConfig::shared().app_note_path.clear();
        DataStack::set_default_stack(previous);
    }

    // Runs `op` until it ended; the merge reports its end on the main queue.
    void run(const std::shared_ptr<QVRBaseOperation>& op) {
        // Shared with the end block rather than captured by reference, because the operation may
        // still hold the block after a wait that timed out has returned.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        op->set_end_block([ended](QVRBaseOperation&) {
            *ended = true;
            // The flag is set before this empty block is posted, so the condition already holds
            // when the wait wakes up.
            MainQueue::shared().async([] {}); // wakes the wait below
        });
        queue.add_operation(op);
        // Runs the main queue while waiting. A plain blocking wait would hold up an operation that
        // ends through that queue. The limit of 30 seconds turns a lost end into a failed test.
        ASSERT_TRUE(MainQueue::shared().run_until([&] { return ended->load(); }, std::chrono::seconds(30)));
    }
    // The record's name and its zguid are independent, which lets several records share one zguid.
    CloudRecord record(const QString& name, const QString& zguid) {
        CloudRecord r("Note", CloudRecordID{name, QVRCKDefaultZone});
        r.set("zguid", zguid);
        return r;
    }
    // Each asset gets its own file, asset-1, asset-2 and so on, so that several of them can be
    // part of one batch without overwriting each other.
    CloudAsset file(const QByteArray& bytes) {
        const QString path = folder.filePath(QString("asset-%1").arg(++m_files));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return CloudAsset{path, bytes.size()};
    }
    // Saves through a new session of the same user, so the records reach the server without
    // touching the status that the operations use.
    void put(QList<CloudRecord> records) {
        cloud_test::Session other(server->connect("user-ada"));
        ASSERT_FALSE(other.modify(std::move(records)).error);
    }
    QStringList names_on_server() {
        cloud_test::Session other(server->connect("user-ada"));
        return other.fetch_all(QVRCKDefaultZone).changed_names();
    }
    // Returns null when no note has the zguid. It reads through the main context, and the tests
    // pump the main queue after a merge before they call it.
    std::shared_ptr<VDLNote> stored(const QString& zguid) {
        auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : objects_as<VDLNote>(notes.value_or({})))
            if (note->zguid() == zguid)
                return note;
        return nullptr;
    }
    // The pin of 1 and the versionx of 7 differ from the 0 and 1 that the merge leaves when a
    // record lacks these values, so they show whether a note was touched.
    void make_note(const QString& zguid, const QString& title, const QString& sync_guid = {}) {
        ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
            auto note = t.create_as<VDLNote>("VDLNote");
            note->set_zguid(zguid);
            note->set_title(title);
            note->set_sync_guid(sync_guid);
            note->set_is_pinned(1);
            note->set_versionx(7);
            return {};
        }));
    }
    // The record to save is a fallback: it reaches the server only if the server has none for this
    // zguid.
    std::shared_ptr<QVRCKUpdateNoteOperation> update(const QString& zguid, const CloudRecord& to_save) {
        auto op = std::make_shared<QVRCKUpdateNoteOperation>();
        op->ck_status = status;
        op->record_name = "Note";
        op->record_zguid = zguid;
        op->note_record = to_save;
        return op;
    }
    // A missing result, or one of another type, gives an empty string, so a comparison with a real
    // name fails without touching a null pointer.
    static QString result_name(const QVRBaseOperation& op) {
        const auto r = op.result().value_or(Value()).to_object_as<QVRCKRecordObject>();
        return r ? r->record.record_id.name : QString();
    }

    // Declared first and therefore destroyed last, so the store and asset files stay until the
    // members that use them are gone.
    QTemporaryDir folder;
    std::shared_ptr<MemoryCloudServer> server = MemoryCloudServer::make();
    std::shared_ptr<QVRCKStatus> status = std::make_shared<QVRCKStatus>();
    OperationQueue queue;
    std::shared_ptr<DataStack> stack;
    std::shared_ptr<DataStack> previous;
    int m_files = 0;
};

TEST_F(OlderNoteOperationsTest, OneRecordPerZguidIsKeptOrSaved) {
    // Taken after the fixture has made its zone, so an unchanged count means that the operation
    // itself sent nothing.
    const int before = server->operation_count();
    auto no_zguid = update(kZguid1, record("new", kZguid1));
    // The record and the status stay in place, which leaves the zguid as the one missing input.
    no_zguid->record_zguid.reset();
    run(no_zguid);
    ASSERT_TRUE(no_zguid->error());
    EXPECT_EQ(no_zguid->error()->domain, make_error(generic_error::note_missing_zguid).domain);
    EXPECT_EQ(no_zguid->error()->code, make_error(generic_error::note_missing_zguid).code);
    EXPECT_EQ(server->operation_count(), before) << "no request without a zguid";

    // None on the server: the given record is saved and is the result.
    auto first = update(kZguid1, record("A-new", kZguid1));
    run(first);
    ASSERT_FALSE(first->error()) << first->error()->description.toStdString();
    EXPECT_EQ(result_name(*first), "A-new");
    EXPECT_EQ(names_on_server(), QStringList{"A-new"});

    // Three for one zguid: the first is kept, the others go, nothing is saved.
    put({record("B1", kZguid2), record("B2", kZguid2), record("B3", kZguid2)});
    auto many = update(kZguid2, record("B-new", kZguid2));
    run(many);
    ASSERT_FALSE(many->error());
    EXPECT_EQ(result_name(*many), "B1");
    // B2 and B3 are gone and B-new was not saved. A-new survives because it belongs to another
    // zguid.
    EXPECT_EQ(names_on_server(), (QStringList{"A-new", "B1"}));

    // The manager alone without records or a query before it.
    auto alone = std::make_shared<QVRCKManagerNoteRecordsOperation>();
    // With a status set, the records are the one input this operation lacks.
    alone->ck_status = status;
    run(alone);
    EXPECT_TRUE(is_cloudkit_error(alone->error(), cloudkit_error::missing_record));
}

TEST_F(OlderNoteOperationsTest, TheMergeAppliesEachNotesRecordAndMakesNotesForTheRest) {
    // The first note has no sync guid and the second already has sync-2. The merge compares this
    // value with the record's to tell whether there is anything to apply.
    make_note(kZguid1, "Local one");
    make_note(kZguid2, "Kept as it is", "sync-2");

    CloudRecord one = record("R1", kZguid1);
    one.set("title", QString("Older title"));
    one.set("sync_guid", QString("sync-1"));
    one.set("web_guid", QString("web-1"));
    one.set("is_deleted", qint64(0));
    // Shares kZguid1 with the record before it but has no web_guid, so the earlier web-1 must not
    // survive in the note.
    CloudRecord one_later = record("R1b", kZguid1);
    one_later.set("title", QString("Later title"));
    one_later.set("sync_guid", QString("sync-1b"));
    // Its sync guid equals the local note's, so the record counts as merged already and its
    // different title is ignored.
    CloudRecord same = record("R2", kZguid2);
    same.set("sync_guid", QString("sync-2"));
    same.set("title", QString("Never applied"));
    CloudRecord fresh = record("R3", kZguid3);
    // This title is a file instead of a string, and its bytes become the note's document, which is
    // read back from disk below.
    fresh.set("title", file("# from the older format"));
    fresh.set("labels",
              file(R"({"labels":[{"name":"Work","unique_name":"work","label_typex":0,"hidden":0}]})"));
    fresh.set("version", qint64(3));
    // A zguid also names a folder on disk, and this one would lead out of the notes folder. As it
    // is no UUID, the merge passes over the record and carries on with the others.
    CloudRecord odd = record("R4", "../../not-a-zguid");
    put({one, one_later, same, fresh, odd});

    // Gets a status but no records: it fetches them from the server itself before merging.
    auto sync = std::make_shared<QVRCKSyncNoteOperation>();
    sync->ck_status = status;
    run(sync);
    ASSERT_FALSE(sync->error()) << sync->error()->description.toStdString();
    plat::MainQueue::shared().pump();

    const auto first = stored(kZguid1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title(), "Later title") << "of two records with one zguid the later wins";
    EXPECT_EQ(first->sync_guid(), "sync-1b");
    EXPECT_EQ(first->web_guid(), "") << "an absent value clears";
    // The winning record has no pin and no version, so the local 1 becomes 0 and the local 7
    // becomes 1.
    EXPECT_EQ(first->is_pinned(), 0);
    EXPECT_EQ(first->versionx(), 1);
    EXPECT_FALSE(first->editor().isEmpty());

    const auto second = stored(kZguid2);
    EXPECT_EQ(second->title(), "Kept as it is");
    EXPECT_EQ(second->versionx(), 7);
    // One such line means that a single record was passed over as unchanged, the one for kZguid2.
    EXPECT_EQ(app_log().starting_with("V same record").size(), 1);

    const auto third = stored(kZguid3);
    ASSERT_TRUE(third) << "a record without a note becomes a note of its zguid";
    // Taken from the record's version field; the first note's record had none and ended at 1.
    EXPECT_EQ(third->versionx(), 3);
    QFile document(VDLNoteUtility::note_document_path(kZguid3));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_EQ(document.readAll(), "# from the older format");
    QStringList labels;
    for (const auto& label : third->labels())
        labels << label->unique_name();
    EXPECT_TRUE(labels.contains("work")) << labels.join(",").toStdString();

    int notes = 0;
    // A proper note adds 1 and one whose zguid starts with two dots adds 100, so a sum of 3 means
    // the two local notes and the one made from R3.
    for (const auto& note :
         objects_as<VDLNote>(stack->main_context().fetch_all(VDLNote::fetch_request()).value_or({})))
        notes += note->zguid().startsWith("..") ? 100 : 1;
    EXPECT_EQ(notes, 3) << "a record whose zguid is no identifier makes no note";
}

TEST_F(OlderNoteOperationsTest, AMergeThatFailsChangesNothing) {
    make_note(kZguid1, "Before");
    // Neither records nor a status are set, and the error names the records. The next attempt has
    // records but no status and gets missing_ck_status, so the records are checked first.
    auto merge = std::make_shared<QVRCKSyncNoteRecordsDataOperation>();
    run(merge);
    EXPECT_TRUE(is_cloudkit_error(merge->error(), cloudkit_error::missing_record));

    CloudRecord broken = record("R1", kZguid1);
    broken.set("title", QString("After"));
    // The title is usable but the labels cannot be parsed. Were the title kept despite the
    // failure, the note would read "After" at the end.
    broken.set("labels", file("not json"));
    auto failing = std::make_shared<QVRCKSyncNoteRecordsDataOperation>();
    failing->records = QList<CloudRecord>{broken};
    run(failing);
    EXPECT_TRUE(is_cloudkit_error(failing->error(), cloudkit_error::missing_ck_status));
    // A new object for the next attempt, as the previous operation has already ended. This one has
    // both inputs, so it gets as far as the labels.
    failing = std::make_shared<QVRCKSyncNoteRecordsDataOperation>();
    failing->ck_status = status;
    failing->records = QList<CloudRecord>{broken};
    run(failing);
    EXPECT_TRUE(failing->error());
    plat::MainQueue::shared().pump();
    EXPECT_EQ(stored(kZguid1)->title(), "Before");
}

} // namespace older_note_operations_test
