#include "Vardelle/Sync/VDLCloudPush.h"

#include "Platform/Cloud/CloudEncoding.h"
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Foundation/FileManager.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudVClock.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Sync/EngineTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <future>
#include <mutex>

namespace cloud_push_test {

using plat::CloudError;
using plat::CloudErrorCode;
using plat::CloudRecord;
using plat::CloudRecordID;
using Reason = VDLCloudScheduler::Reason;
using sync_test::EngineFixture;
using vardelle_test::app_log;

const plat::CloudZoneID kNotes{VDLCloudSync::zone_name, plat::cloud_current_user_owner};
const QString LQ(QChar(0x201C));
const QString RQ(QChar(0x201D));

// Pushes against the in-memory server: each test pushes through the
// engine's transport and checks the server with a client of its own.
class CloudPushTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The lists every profile has, which notes made here (conflict
        // copies among them) join.
        ASSERT_OK(stack->perform_sync(
            [](plat::Transaction& t) { return VDLInitUtility::create_system_labels(t); }));
    }
    std::shared_ptr<VDLCloudSync> ready_engine() {
        auto [engine, client] = make_engine("a", "user-a");
        start_ready(engine);
        EXPECT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
        settle(engine);
        return engine;
    }
    // Waits until no cycle runs.
    void settle(const std::shared_ptr<VDLCloudSync>& engine) {
        EXPECT_TRUE(wait_for([&] {
            return !on_queue(engine, [&] { return engine->cycle_in_progress(); }) &&
                   !engine->status()->syncing;
        }));
    }
    // One push cycle, waited for.
    void push(const std::shared_ptr<VDLCloudSync>& engine, Reason reason = Reason::local_change) {
        settle(engine);
        on_queue(engine, [&] { engine->push(reason); });
        settle(engine);
    }
    QString note_with_file(const std::shared_ptr<VDLCloudSync>& engine, const QString& title,
                           const QByteArray& bytes) {
        const QString zguid = make_note(title);
        write_file(engine, zguid, bytes);
        return zguid;
    }
    void retitle(const QString& zguid, const QString& title) {
        ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            auto note = VDLNoteUtility::fetch_note(zguid, t);
            if (!note)
                return note.error();
            note.value()->set_title(title);
            note.value()->set_update_date(plat::Date::now());
            return {};
        }));
    }
    static void write_file(const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid,
                           const QByteArray& bytes) {
        const QString path = *engine->config().note_file_path(zguid);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QStringList pending(const std::shared_ptr<VDLCloudSync>& engine) {
        on_queue(engine, [] {});
        QStringList out;
        for (const auto& c : state_of(engine).pending)
            out << raw_value(c.kind) + " " + c.identifier + QString(" %1").arg(c.attempts);
        return out;
    }
    // A second client of the same user, straight to the server.
    std::shared_ptr<plat::CloudContainer> own_client() {
        if (!m_own)
            m_own = plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect("user-a"));
        return m_own;
    }
    std::optional<CloudRecord> fetch(const QString& name, QByteArray* document = nullptr) {
        return sync_test::fetch_record(own_client(), CloudRecordID{name, kNotes},
                                       plat::CloudScope::private_db, document);
    }
    std::optional<CloudError> modify(const QList<CloudRecord>& saves,
                                     const QList<CloudRecordID>& deletions = {}) {
        std::promise<std::optional<CloudError>> done;
        plat::CloudModifyRecordsOperation op;
        op.records_to_save = saves;
        op.record_ids_to_delete = deletions;
        op.finished = [&](std::optional<CloudError> e) { done.set_value(std::move(e)); };
        own_client()->add(std::move(op));
        return done.get_future().get();
    }
    // The engine hears nothing more of other devices' writes (a lost push
    // notification), so that its next push is what meets them, not a pull.
    void stop_notifications() {
        std::promise<std::optional<CloudError>> done;
        plat::CloudModifySubscriptionsOperation op;
        op.subscription_ids_to_delete = {VDLCloudSync::zone_subscription_id};
        op.finished = [&](std::optional<CloudError> e) { done.set_value(std::move(e)); };
        own_client()->add(std::move(op));
        ASSERT_EQ(done.get_future().get(), std::nullopt);
    }
    QStringList note_titles() {
        QStringList titles;
        auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : plat::objects_as<VDLNote>(notes.value_or({})))
            titles << note->title();
        titles.sort();
        return titles;
    }
    static QStringList staged(const std::shared_ptr<VDLCloudSync>& engine) {
        return QDir(*engine->config().asset_directory()).entryList(QDir::Files);
    }
    // Sets the note's tags as its text would, making and deleting tag
    // labels as they gain or lose their last note; then lets the engine
    // hear of it.
    void tag_note(const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid,
                  const QStringList& tags) {
        ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            auto note = VDLNoteUtility::fetch_note(zguid, t);
            if (!note)
                return note.error();
            return VDLNoteUtility::set_note_tags(note.value(), tags, t);
        }));
        plat::MainQueue::shared().pump(); // the store's report of the commit
        on_queue(engine, [] {});          // and the engine's intake of it
    }
    void make_labels(int count) {
        ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            for (int i = 0; i < count; ++i) {
                auto label = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
                label->set_name(QString("Tag %1").arg(i));
                label->set_unique_name(QString("tag-%1").arg(i));
            }
            return {};
        }));
        plat::MainQueue::shared().pump();
    }

    std::shared_ptr<plat::CloudContainer> m_own;
};

TEST_F(CloudPushTest, UploadsNotesWholeAndRecordsWhatWasSynced) {
    auto engine = ready_engine();
    const QByteArray bytes("the note's document");
    const QString zguid = note_with_file(engine, "Plan", bytes);
    make_labels(1);
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 2; }));
    app_log().clear();
    push(engine);
    EXPECT_EQ(app_log().starting_with("V cloud push (local_change): 2 pending").size(), 1);
    EXPECT_EQ(pending(engine), QStringList());
    VDLCloudState state = state_of(engine);
    ASSERT_EQ(state.notes.count(zguid), 1u);
    const VDLCloudRecordMeta meta = state.notes[zguid];
    EXPECT_TRUE(meta.system_fields);
    EXPECT_EQ(meta.scope, VDLCloudScope::private_db);
    EXPECT_EQ(meta.synced_file_hash,
              QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(meta.vclock, (VDLCloudVClock{{engine->config().device_guid(), 1}}));
    ASSERT_TRUE(meta.synced_signature);
    ASSERT_EQ(state.labels.count("tag-0"), 1u);
    EXPECT_TRUE(state.labels["tag-0"].synced_signature);
    EXPECT_TRUE(state.last_sync);
    EXPECT_EQ(staged(engine), QStringList());

    // On the server, whole: fields and document.
    QByteArray document;
    const auto record = fetch(zguid, &document);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->get<QString>("title"), QString("Plan"));
    EXPECT_EQ(document, bytes);
    ASSERT_TRUE(fetch("label:tag-0"));
    EXPECT_EQ(fetch("label:tag-0")->get<QString>("name"), QString("Tag 0"));

    // A document write that changes nothing sends nothing.
    engine->note_content_changed(zguid);
    ASSERT_EQ(pending(engine).size(), 1);
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    EXPECT_EQ(fetch(zguid)->system.change_tag, record->system.change_tag);

    // A changed document goes up as an update of the server's version.
    write_file(engine, zguid, "edited");
    engine->note_content_changed(zguid);
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    document.clear();
    const auto updated = fetch(zguid, &document);
    ASSERT_TRUE(updated);
    EXPECT_EQ(document, "edited");
    EXPECT_NE(updated->system.change_tag, record->system.change_tag);
    EXPECT_EQ(state_of(engine).notes[zguid].vclock, (VDLCloudVClock{{engine->config().device_guid(), 2}}));

    // Deleting it removes the record and leaves a tombstone.
    engine->note_deleted(zguid);
    push(engine);
    EXPECT_FALSE(fetch(zguid));
    state = state_of(engine);
    EXPECT_EQ(state.notes.count(zguid), 0u);
    EXPECT_EQ(state.tombstones.count(zguid), 1u);
    EXPECT_TRUE(app_log().starting_with("E cloud").isEmpty()) << app_log().lines().join("\n").toStdString();
}

// The first upload's push takes the notes as the full enqueue read them,
// unless they changed since: an edit made after that read, or while it was
// under way, is what goes up, never the version read before it.
TEST_F(CloudPushTest, TheFirstUploadSendsWhatWasEditedAfterItsRead) {
    auto [engine, client] = make_engine("a", "user-a");
    const QString after = note_with_file(engine, "Plan", "plan");
    const QString during = note_with_file(engine, "Draft", "draft");
    const QString untouched = note_with_file(engine, "List", "list");
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    settle(engine);
    // Another full enqueue (whether the first upload went up already or
    // not), with an edit landing while its read runs, and one after it.
    app_log().clear();
    on_queue(engine, [&] { engine->intake().enqueue_everything(); });
    plat::MainQueue::shared().pump(); // hands the read to the store queue
    retitle(during, "Draft edited");
    // The line is written on the sync queue, after the count it publishes.
    ASSERT_TRUE(wait_for_off_main(
        [&] { return !app_log().starting_with("V cloud sync: initial upload queued").isEmpty(); }));
    retitle(after, "Plan edited");
    plat::MainQueue::shared().pump();
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    ASSERT_TRUE(fetch(after));
    EXPECT_EQ(fetch(after)->get<QString>("title"), QString("Plan edited"));
    ASSERT_TRUE(fetch(during));
    EXPECT_EQ(fetch(during)->get<QString>("title"), QString("Draft edited"));
    ASSERT_TRUE(fetch(untouched));
    EXPECT_EQ(fetch(untouched)->get<QString>("title"), QString("List"));
    const VDLCloudState state = state_of(engine);
    ASSERT_TRUE(state.notes.count(during) && state.notes.at(during).synced_signature);
    EXPECT_TRUE(state.notes.at(during).synced_signature->contains("Draft edited"));
}

// A request the server finds too large is halved until it passes; a single
// record still refused is reported and left out of later pushes, never
// dropped from the state nor sent again and again.
TEST_F(CloudPushTest, TooLargeRequestsAreHalvedAndASingleRefusalIsReported) {
    auto engine = ready_engine();
    plat::CloudLimits limits;
    limits.max_records_per_modify = 10;
    server->set_limits(limits);
    make_labels(25);
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 25; }));
    app_log().clear();
    push(engine);
    EXPECT_EQ(app_log().starting_with("W cloud push: request too large, ").join("|"),
              "W cloud push: request too large, 25 records split in two|"
              "W cloud push: request too large, 12 records split in two|"
              "W cloud push: request too large, 13 records split in two");
    EXPECT_EQ(pending(engine), QStringList());
    EXPECT_EQ(state_of(engine).labels.size(), 25u);
    EXPECT_EQ(engine->status()->last_error, std::nullopt);

    // Two small notes and a large one: halved down to the large one alone.
    limits = plat::CloudLimits();
    limits.max_request_bytes = 150;
    server->set_limits(limits);
    const QString small_a = note_with_file(engine, "Small A", QByteArray(10, 'a'));
    const QString small_b = note_with_file(engine, "Small B", QByteArray(10, 'b'));
    const QString big = note_with_file(engine, "Big", QByteArray(200, 'c'));
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 3; }));
    app_log().clear();
    push(engine);
    EXPECT_EQ(app_log().starting_with("E cloud push: too large for the sync server, not synced: ").join("|"),
              "E cloud push: too large for the sync server, not synced: [\"" + big + "\"]");
    EXPECT_TRUE(fetch(small_a));
    EXPECT_TRUE(fetch(small_b));
    EXPECT_FALSE(fetch(big));
    EXPECT_EQ(pending(engine), QStringList({"upsert " + big + " 9"}));
    // The push's own notice; good cycles after it keep telling what waits.
    const QString held_back = QString("Not synced to the sync server: ") + LQ + "Big" + RQ;
    ASSERT_TRUE(wait_for([&] {
        const auto shown = engine->status()->last_error;
        return shown == QString("Too large for the sync server, not synced: ") + LQ + "Big" + RQ ||
               shown == held_back;
    }));
    EXPECT_EQ(engine->status()->pending, 1);
    settle(engine);
    on_queue(engine, [&] { engine->pull(Reason::manual); });
    settle(engine);
    ASSERT_TRUE(wait_for([&] { return engine->status()->last_error == held_back; }));

    // The next push leaves it out and says so.
    app_log().clear();
    push(engine);
    EXPECT_TRUE(app_log().starting_with("E cloud push: too large").isEmpty());
    EXPECT_TRUE(app_log().starting_with("W cloud push: request too large").isEmpty());
    EXPECT_EQ(pending(engine), QStringList({"upsert " + big + " 9"}));
    ASSERT_TRUE(wait_for([&] { return engine->status()->last_error == held_back; }));

    // Made smaller and written again, it goes up.
    write_file(engine, big, "short");
    engine->note_content_changed(big);
    EXPECT_EQ(pending(engine), QStringList({"upsert " + big + " 0"}));
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    EXPECT_TRUE(fetch(big));
    ASSERT_TRUE(wait_for([&] { return engine->status()->last_error == std::nullopt; }));
}

// A note whose record can't be built counts a failed attempt instead of
// losing the change; the ninth gives it up, reported, until a new change.
TEST_F(CloudPushTest, UnbuildableNotesAreGivenUpAfterNineAttemptsAndReported) {
    auto engine = ready_engine();
    const QString zguid = make_note("No file yet");
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 1; }));
    for (int attempt = 1; attempt <= 8; ++attempt)
        push(engine);
    EXPECT_EQ(pending(engine), QStringList({"upsert " + zguid + " 8"}));
    EXPECT_EQ(app_log().starting_with("E cloud record " + zguid + ": ").size(), 8);
    EXPECT_TRUE(app_log().starting_with("E cloud push " + zguid + ": giving up").isEmpty());
    push(engine);
    EXPECT_EQ(app_log().starting_with("E cloud push " + zguid + ": giving up after 9 attempts").size(), 1);
    EXPECT_EQ(pending(engine), QStringList({"upsert " + zguid + " 9"}));
    ASSERT_TRUE(wait_for([&] {
        return engine->status()->last_error ==
               QString("Not synced to the sync server after repeated failures: ") + LQ + "No file yet" + RQ;
    }));
    // Later pushes leave it alone; a manual sync tries once more.
    push(engine);
    EXPECT_EQ(pending(engine), QStringList({"upsert " + zguid + " 9"}));
    push(engine, Reason::manual);
    EXPECT_EQ(pending(engine), QStringList({"upsert " + zguid + " 10"}));
    // Its document written, it goes up.
    write_file(engine, zguid, "now there");
    engine->note_content_changed(zguid);
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    EXPECT_TRUE(fetch(zguid));
}

// Documents are staged one batch at a time, the next batch's while the one
// before is with the server: a document that can't be staged then still
// keeps its change (an attempt counted, nothing sent), and once staging works
// every batch goes up and leaves no staged copy behind.
TEST_F(CloudPushTest, DocumentsThatCannotBeStagedKeepTheirChangesAcrossBatches) {
    auto engine = ready_engine();
    QStringList zguids;
    for (int i = 0; i < 55; ++i) // two batches
        zguids << note_with_file(engine, QString("Note %1").arg(i), QByteArray(100 + i, 'x'));
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 55; }));
    // A plain file where the staging folder belongs: every link fails.
    const QString assets = *engine->config().asset_directory();
    ASSERT_TRUE(QDir(assets).removeRecursively());
    {
        QFile blocker(assets);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    app_log().clear();
    push(engine);
    QStringList once;
    for (const QString& zguid : zguids)
        once << "upsert " + zguid + " 1";
    QStringList now = pending(engine);
    now.sort();
    once.sort();
    EXPECT_EQ(now, once);
    EXPECT_EQ(app_log().starting_with("E cloud record ").size(), 55);
    EXPECT_FALSE(fetch(zguids.first()));
    EXPECT_FALSE(fetch(zguids.last()));

    ASSERT_TRUE(QFile::remove(assets));
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    QByteArray document;
    ASSERT_TRUE(fetch(zguids.last(), &document));
    EXPECT_EQ(document, QByteArray(154, 'x'));
    EXPECT_TRUE(fetch(zguids.first()));
    EXPECT_EQ(staged(engine), QStringList());
}

// The engine's transport, passed through; the ones below change how a
// modify request goes.
class PassesThrough : public VDLCloudTransport {
public:
    explicit PassesThrough(std::shared_ptr<VDLCloudTransport> inner) : m_inner(std::move(inner)) {}
    const std::shared_ptr<plat::CloudContainer>& container() const override { return m_inner->container(); }
    void account_status(std::function<void(plat::CloudResult<plat::CloudAccountStatus>)> c) override {
        m_inner->account_status(std::move(c));
    }
    void fetch_user_record_name(std::function<void(plat::CloudResult<QString>)> c) override {
        m_inner->fetch_user_record_name(std::move(c));
    }
    void create_zone(const plat::CloudZoneID& z, VDLCloudDone c) override {
        m_inner->create_zone(z, std::move(c));
    }
    void subscribe_zone(const QString& id, const plat::CloudZoneID& z, VDLCloudDone c) override {
        m_inner->subscribe_zone(id, z, std::move(c));
    }
    void subscribe_database(const QString& id, VDLCloudScope s, VDLCloudDone c) override {
        m_inner->subscribe_database(id, s, std::move(c));
    }
    void delete_zone(const plat::CloudZoneID& z, VDLCloudDone c) override {
        m_inner->delete_zone(z, std::move(c));
    }
    void delete_subscriptions(const QStringList& ids, VDLCloudScope s, VDLCloudDone c) override {
        m_inner->delete_subscriptions(ids, s, std::move(c));
    }
    void fetch_zone_changes(VDLCloudScope s,
                            const QMap<plat::CloudZoneID, std::optional<plat::CloudChangeToken>>& t,
                            std::function<void(plat::CloudResult<VDLCloudZoneChanges>)> c) override {
        m_inner->fetch_zone_changes(s, t, std::move(c));
    }
    void fetch_database_changes(VDLCloudScope s, const std::optional<plat::CloudChangeToken>& t,
                                std::function<void(plat::CloudResult<VDLCloudDatabaseChanges>)> c) override {
        m_inner->fetch_database_changes(s, t, std::move(c));
    }
    void modify_records(VDLCloudScope s, const QList<CloudRecord>& saves, const QList<CloudRecordID>& ids,
                        bool atomic, std::function<void(VDLCloudModifyResult)> c) override {
        m_inner->modify_records(s, saves, ids, atomic, std::move(c));
    }
    void fetch_records(VDLCloudScope s, const QList<CloudRecordID>& ids,
                       std::function<void(plat::CloudResult<VDLCloudFetchedRecords>)> c) override {
        m_inner->fetch_records(s, ids, std::move(c));
    }
    void accept_shares(const QList<plat::CloudShareMetadata>& m,
                       std::function<void(plat::CloudResult<QList<CloudRecord>>)> c) override {
        m_inner->accept_shares(m, std::move(c));
    }
    void fetch_share_metadata(const QString& url,
                              std::function<void(plat::CloudResult<plat::CloudShareMetadata>)> c) override {
        m_inner->fetch_share_metadata(url, std::move(c));
    }

protected:
    std::shared_ptr<VDLCloudTransport> m_inner;
};

// Every modify fails inside the request: the answer reaches the engine's
// queue before anything the push queues after handing a batch over.
class FailsAtOnce final : public PassesThrough {
public:
    using PassesThrough::PassesThrough;
    void modify_records(VDLCloudScope, const QList<CloudRecord>&, const QList<CloudRecordID>&, bool,
                        std::function<void(VDLCloudModifyResult)> completion) override {
        VDLCloudModifyResult result;
        result.error = CloudError::make(CloudErrorCode::network_failure, "offline");
        completion(std::move(result));
    }
};

// Holds each modify request until released: the push waits between reading
// the notes and the server's answer for as long as the test needs.
class HoldsModify final : public PassesThrough {
public:
    using PassesThrough::PassesThrough;
    void modify_records(VDLCloudScope s, const QList<CloudRecord>& saves, const QList<CloudRecordID>& ids,
                        bool atomic, std::function<void(VDLCloudModifyResult)> c) override {
        {
            std::lock_guard guard(m_lock);
            m_held.append([inner = m_inner, s, saves, ids, atomic, c = std::move(c)]() mutable {
                inner->modify_records(s, saves, ids, atomic, std::move(c));
            });
        }
        // Wakes a test waiting on the main queue for the request.
        plat::MainQueue::shared().async([] {});
    }
    bool holding() {
        std::lock_guard guard(m_lock);
        return !m_held.isEmpty();
    }
    // Sends what was held, in order.
    void release() {
        QList<std::function<void()>> held;
        {
            std::lock_guard guard(m_lock);
            held.swap(m_held);
        }
        for (auto& send : held)
            send();
    }

private:
    std::mutex m_lock;
    QList<std::function<void()>> m_held;
};

// An edit that reaches the engine while the push's request is with the
// server, within the clock tick in which the push read its list, stays
// pending when the request is confirmed, and the next push sends it. No
// notifications: the pulls they start would push again on their own.
TEST_F(CloudPushTest, AnEditMadeWhileTheRequestIsOnItsWayStaysPending) {
    auto engine = ready_engine();
    stop_notifications();
    const QString zguid = note_with_file(engine, "Plan", "plan");
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 1; }));
    push(engine);
    ASSERT_EQ(pending(engine), QStringList());
    retitle(zguid, "Plan v2");
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 1; }));

    hold_cycle(engine);
    const auto held = std::make_shared<HoldsModify>(engine->transport());
    on_queue(engine, [&] { VDLCloudPush::start(engine, Reason::local_change, engine->store(), held); });
    ASSERT_TRUE(wait_for([&] { return held->holding(); }));
    retitle(zguid, "Plan v3");
    plat::MainQueue::shared().pump(); // the store's report of the commit
    on_queue(engine, [] {});          // and the engine's intake of it
    on_queue(engine, [&] { held->release(); });
    settle(engine);
    ASSERT_TRUE(fetch(zguid));
    EXPECT_EQ(fetch(zguid)->get<QString>("title"), QString("Plan v2"));
    EXPECT_EQ(pending(engine), QStringList({"upsert " + zguid + " 0"}));

    push(engine);
    EXPECT_EQ(fetch(zguid)->get<QString>("title"), QString("Plan v3"));
    EXPECT_EQ(pending(engine), QStringList());
    const auto synced = state_of(engine).notes[zguid].synced_signature;
    EXPECT_TRUE(synced && synced->contains("Plan v3"));
}

// A tag renamed while the push that sends its earlier rename is with the
// server: the confirmation of that push and the pull that brings back its
// echo must leave the later edit in place, and the next push sends it. The
// later name may also be the one the server had before. A record another
// device changed meanwhile is still applied over the local edit. The note
// that carries the tag keeps it throughout.
TEST_F(CloudPushTest, ATagRenamedWhileItsRenameIsOnItsWayKeepsTheLaterName) {
    auto engine = ready_engine();
    stop_notifications();
    const QString zguid = note_with_file(engine, "Plan", "plan");
    tag_note(engine, zguid, {"work"});
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 2; }));
    push(engine);
    ASSERT_EQ(pending(engine), QStringList());

    // The tag's name here, in the store and then as the engine heard it.
    const auto rename = [&](const QString& name) {
        ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            auto labels = t.fetch_all(VDLLabel::fetch_request());
            if (!labels)
                return labels.error();
            for (const auto& label : plat::objects_as<VDLLabel>(labels.value()))
                if (label->unique_name() == "work")
                    label->set_name(name);
            return {};
        }));
        plat::MainQueue::shared().pump(); // the store's report of the commit
        on_queue(engine, [] {});          // and the engine's intake of it
    };
    const auto local_name = [&] {
        QStringList names;
        auto labels = stack->main_context().fetch_all(VDLLabel::fetch_request());
        for (const auto& label : plat::objects_as<VDLLabel>(labels.value_or({})))
            if (label->unique_name() == "work")
                names << label->name();
        return names.join("|");
    };
    const auto server_name = [&] {
        const auto record = fetch("label:work");
        return record ? record->get<QString>("name").value_or("(no name)") : QString("(no record)");
    };

    struct Row {
        const char* name;
        QString again;     // the rename made while the push is held
        QString elsewhere; // another device's rename meanwhile, if any
        QString kept;      // the name here and on the server in the end
    };
    const Row rows[] = {
        {"renamed again", "Tasks", {}, "Tasks"},
        {"renamed back to the server's name", "work", {}, "work"},
        {"another device renamed it meanwhile", "Tasks", "Chores", "Chores"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rename("work");
        push(engine);
        ASSERT_EQ(server_name(), "work");
        ASSERT_EQ(pending(engine), QStringList());

        rename("Jobs");
        ASSERT_EQ(pending(engine), QStringList({"upsert work 0"}));
        hold_cycle(engine);
        const auto held = std::make_shared<HoldsModify>(engine->transport());
        on_queue(engine, [&] { VDLCloudPush::start(engine, Reason::local_change, engine->store(), held); });
        ASSERT_TRUE(wait_for([&] { return held->holding(); }));
        if (!row.elsewhere.isEmpty()) {
            auto record = fetch("label:work");
            ASSERT_TRUE(record);
            record->set("name", row.elsewhere);
            ASSERT_EQ(modify({*record}), std::nullopt);
        }
        rename(row.again);
        on_queue(engine, [&] { held->release(); });
        settle(engine);
        EXPECT_EQ(server_name(), row.elsewhere.isEmpty() ? QString("Jobs") : row.elsewhere);

        // The pull that follows brings back what that push wrote.
        on_queue(engine, [&] { engine->pull(Reason::manual); });
        settle(engine);
        EXPECT_EQ(local_name(), row.kept);
        push(engine);
        EXPECT_EQ(server_name(), row.kept);
        EXPECT_EQ(local_name(), row.kept);
        EXPECT_EQ(pending(engine), QStringList());
        const auto synced = state_of(engine).labels["work"].synced_signature;
        EXPECT_TRUE(synced && synced->startsWith(row.kept + QChar(0x1F)));

        // The tag's key is what notes carry: the note keeps it, here and on
        // the server, and has nothing to send.
        auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context());
        ASSERT_TRUE(note && note.value());
        EXPECT_EQ(VDLCloudNoteSnapshot::make(*note.value())->labels, QStringList{"work"});
        ASSERT_TRUE(fetch(zguid));
        EXPECT_EQ(fetch(zguid)->get<QStringList>("labels"), QStringList{"work"});
    }
}

// A tag renamed in its notes moves them to a new tag label and deletes the
// old one; renamed back while the push sending that is with the server,
// the old label is made anew here. Once confirmed, that push has deleted
// the old label's record: the label made again must go up once more, and
// the echo of the new label's upload must not bring that label back.
TEST_F(CloudPushTest, ATagMovedBackWhileItsMoveIsOnItsWayIsOnTheServerAgain) {
    auto engine = ready_engine();
    stop_notifications();
    const QString zguid = note_with_file(engine, "Plan", "plan");
    tag_note(engine, zguid, {"work"});
    push(engine);
    ASSERT_EQ(pending(engine), QStringList());
    ASSERT_TRUE(fetch("label:work"));

    tag_note(engine, zguid, {"jobs"});
    QStringList moved = pending(engine);
    moved.sort();
    ASSERT_EQ(moved, QStringList({"delete work 0", "upsert " + zguid + " 0", "upsert jobs 0"}));
    hold_cycle(engine);
    const auto held = std::make_shared<HoldsModify>(engine->transport());
    on_queue(engine, [&] { VDLCloudPush::start(engine, Reason::local_change, engine->store(), held); });
    ASSERT_TRUE(wait_for([&] { return held->holding(); }));
    tag_note(engine, zguid, {"work"});
    // The push sends its batches one after the other, each held in turn.
    ASSERT_TRUE(wait_for_off_main([&] {
        on_queue(engine, [&] { held->release(); });
        return !on_queue(engine, [&] { return engine->cycle_in_progress(); });
    }));
    settle(engine);
    ASSERT_FALSE(fetch("label:work")) << "the move went up";
    // The deletion of "jobs" waited for the end of that push's cycle.
    ASSERT_TRUE(wait_for_off_main([&] { return pending(engine).contains("delete jobs 0"); }));

    on_queue(engine, [&] { engine->pull(Reason::manual); });
    settle(engine);
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    QStringList local;
    auto labels = stack->main_context().fetch_all(VDLLabel::fetch_request());
    for (const auto& label : plat::objects_as<VDLLabel>(labels.value_or({})))
        if (label->label_typex() == 0)
            local << label->unique_name();
    EXPECT_EQ(local, QStringList{"work"});
    ASSERT_TRUE(fetch("label:work"));
    EXPECT_EQ(fetch("label:work")->get<QString>("name"), QString("work"));
    EXPECT_FALSE(fetch("label:jobs"));
    ASSERT_TRUE(fetch(zguid));
    EXPECT_EQ(fetch(zguid)->get<QStringList>("labels"), QStringList{"work"});
    auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context());
    ASSERT_TRUE(note && note.value());
    EXPECT_EQ(VDLCloudNoteSnapshot::make(*note.value())->labels, QStringList{"work"});
}

// The next batch's documents are staged in a turn of their own after the
// first batch is handed over; a push that has already ended by then (its
// answer came first) must not stage them, or their copies would stay.
TEST_F(CloudPushTest, APushEndedBeforeItsStagingTurnLeavesNoStagedCopies) {
    auto engine = ready_engine();
    QStringList zguids;
    for (int i = 0; i < 55; ++i) // two batches
        zguids << note_with_file(engine, QString("Note %1").arg(i), QByteArray(100 + i, 'x'));
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 55; }));
    hold_cycle(engine);
    on_queue(engine, [&] {
        VDLCloudPush::start(engine, Reason::local_change, engine->store(),
                            std::make_shared<FailsAtOnce>(engine->transport()));
    });
    settle(engine);
    on_queue(engine, [] {}); // whatever the push queued has run
    EXPECT_EQ(staged(engine), QStringList());
    EXPECT_EQ(pending(engine).size(), 55);
}

TEST_F(CloudPushTest, AFailedRequestKeepsEveryChangeAndRemovesTheStagedCopies) {
    auto engine = ready_engine();
    const QString zguid = note_with_file(engine, "Offline", "bytes");
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 1; }));
    server->inject_error(plat::CloudOperationKind::modify_records,
                         CloudError::make(CloudErrorCode::network_failure, "offline"));
    app_log().clear();
    push(engine);
    EXPECT_EQ(pending(engine), QStringList({"upsert " + zguid + " 0"}));
    EXPECT_EQ(staged(engine), QStringList());
    EXPECT_EQ(app_log().starting_with("E cloud push: offline").size(), 1);
    EXPECT_TRUE(on_queue(engine, [&] { return engine->scheduler()->backing_off(); }));
    ASSERT_TRUE(wait_for([&] { return engine->status()->last_error == QString("offline"); }));
    EXPECT_FALSE(fetch(zguid));
}

// Stale change tags: a note's runs the conflict decision with the server's
// record (here both versions are kept, the later edit as the note), a
// label's with the same content counts as synced.
TEST_F(CloudPushTest, ChangedServerRecordsAreConflictsOrAdopted) {
    auto engine = ready_engine();
    stop_notifications();
    const QString zguid = note_with_file(engine, "Shared plan", "first");
    make_labels(1);
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 2; }));
    push(engine);
    ASSERT_EQ(pending(engine), QStringList());
    // Another device changes both; its edit of the note is older than ours.
    auto note = fetch(zguid);
    auto label = fetch("label:tag-0");
    ASSERT_TRUE(note && label);
    note->set("title", QString("Changed elsewhere"));
    note->set("deviceId", QString("DEV-B"));
    note->set("deviceName", QString("Device B"));
    note->set("modified", plat::Date(1'700'000'000.0));
    VDLCloudVClock clock = cloud_decode_vclock(note->get<QByteArray>("vclock"));
    clock["DEV-B"] = 1;
    note->set("vclock", cloud_vclock_text(clock));
    const QString elsewhere = home.filePath("elsewhere.kelpin");
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("from elsewhere");
    }
    note->set("document", plat::CloudAsset{elsewhere, 0});
    ASSERT_EQ(modify({*note, *label}), std::nullopt);
    const auto before = state_of(engine).labels["tag-0"].system_fields;

    hold_cycle(engine); // both changes go up in one push
    write_file(engine, zguid, "second");
    engine->note_content_changed(zguid);
    on_queue(engine, [&] {
        engine->store()->enqueue_pending(VDLCloudEntity::label, "tag-0", VDLCloudPendingKind::upsert);
    });
    on_queue(engine, [&] { engine->cycles().cycle_finished(true, std::nullopt); });
    push(engine);
    EXPECT_NE(state_of(engine).labels["tag-0"].system_fields, before);
    // Neither edit is lost: ours stays the note, theirs becomes a copy.
    EXPECT_EQ(note_titles(), QStringList({"Changed elsewhere (Conflicted Device B)", "Shared plan"}));
    // Both go up; the note's record then carries both devices' edits.
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    QByteArray document;
    const auto mine = fetch(zguid, &document);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->get<QString>("title"), QString("Shared plan"));
    EXPECT_EQ(document, "second");
    EXPECT_EQ(cloud_decode_vclock(mine->get<QByteArray>("vclock")).at("DEV-B"), 1);
    QString copy;
    for (const auto& [id, meta] : state_of(engine).notes)
        if (id != zguid)
            copy = id;
    ASSERT_FALSE(copy.isEmpty());
    document.clear();
    const auto theirs = fetch(copy, &document);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->get<QString>("title"), QString("Changed elsewhere (Conflicted Device B)"));
    EXPECT_EQ(document, "from elsewhere");
    EXPECT_EQ(staged(engine), QStringList());
}

TEST_F(CloudPushTest, UnknownRecordsAreSavedAnewOrForgotten) {
    auto engine = ready_engine();
    stop_notifications();
    const QString kept = note_with_file(engine, "Kept", "kept");
    const QString gone = note_with_file(engine, "Gone", "gone");
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 2; }));
    push(engine);
    // Another device deletes both records.
    ASSERT_EQ(modify({}, {CloudRecordID{kept, kNotes}, CloudRecordID{gone, kNotes}}), std::nullopt);

    hold_cycle(engine); // both changes go up in one push
    write_file(engine, kept, "kept, edited");
    engine->note_content_changed(kept);
    engine->note_deleted(gone);
    on_queue(engine, [&] { engine->cycles().cycle_finished(true, std::nullopt); });
    push(engine);
    // The deleted one is forgotten; the edited one waits, to be saved anew.
    VDLCloudState state = state_of(engine);
    EXPECT_EQ(state.notes.count(gone), 0u);
    EXPECT_EQ(state.tombstones.count(gone), 1u);
    ASSERT_EQ(state.notes.count(kept), 1u);
    EXPECT_FALSE(state.notes[kept].system_fields);
    EXPECT_EQ(pending(engine), QStringList({"upsert " + kept + " 0"}));
    push(engine);
    EXPECT_EQ(pending(engine), QStringList());
    QByteArray document;
    ASSERT_TRUE(fetch(kept, &document));
    EXPECT_EQ(document, "kept, edited");
}

TEST_F(CloudPushTest, AZoneDeletedByTheUserTurnsSyncOff) {
    auto engine = ready_engine();
    const QString zguid = note_with_file(engine, "Late", "late");
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 1; }));
    server->user_delete_zone("user-a", VDLCloudSync::zone_name);
    push(engine);
    ASSERT_TRUE(wait_for([&] { return !engine->status()->enabled && !engine->status()->running; }));
    EXPECT_FALSE(engine->config().sync_enabled());
    EXPECT_FALSE(state_of(engine).private_zone_created);
    EXPECT_EQ(staged(engine), QStringList());
}

// On the SQLite file backend: a note typed in one profile is on the server
// after one push, whole, as the server's own client reads it back.
TEST_F(CloudPushTest, OnTheSqliteBackendTheTypedNoteIsOnTheServerWhole) {
    auto opened = plat::SqliteCloudServer::open(home.filePath("server/cloud.db"));
    ASSERT_OK(opened);
    const auto sqlite = opened.value();
    auto config = sync_test::make_config(home, "s");
    auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, sqlite->connect("user-s"));
    auto engine = VDLCloudSync::make({config, stack, [container](const QString&) { return container; }});
    engines.push_back(engine);
    engine->start();
    ASSERT_TRUE(wait_for([&] {
        return engine->status()->account == plat::CloudAccountStatus::available &&
               state_of(engine).initial_upload_done && state_of(engine).private_zone_created;
    }));
    settle(engine);

    QString zguid;
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
        note->set_title("Typed here");
        note->set_snippet("first line");
        note->set_is_star(1);
        auto tag = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        tag->set_name("Work");
        tag->set_unique_name("work");
        tag->add_note(note);
        zguid = note->zguid();
        return {};
    }));
    const QByteArray bytes = QByteArray("a document of the note ") + QByteArray(4096, 'x');
    write_file(engine, zguid, bytes);
    engine->note_content_changed(zguid);
    ASSERT_TRUE(wait_for([&] { return pending(engine).size() == 2; }));
    push(engine);
    ASSERT_EQ(pending(engine), QStringList());

    auto reader = plat::CloudContainer::make(VDLCloudDefaultContainer, sqlite->connect("user-s"));
    std::promise<void> done;
    std::optional<CloudRecord> note;
    std::optional<CloudRecord> label;
    QByteArray document;
    plat::CloudFetchRecordsOperation op;
    op.record_ids = {CloudRecordID{zguid, kNotes}, CloudRecordID{"label:work", kNotes}};
    op.record_fetched = [&](const CloudRecordID& id, const plat::CloudResult<CloudRecord>& r) {
        ASSERT_OK(r) << id.name.toStdString();
        (id.name == zguid ? note : label) = r.value();
        if (const auto asset = r.value().get<plat::CloudAsset>("document")) {
            QFile file(asset->file_path);
            if (file.open(QIODevice::ReadOnly))
                document = file.readAll();
        }
    };
    op.finished = [&](std::optional<CloudError>) { done.set_value(); };
    reader->add(std::move(op));
    done.get_future().wait();

    ASSERT_TRUE(note && label);
    EXPECT_EQ(note->record_type, "Note");
    EXPECT_EQ(note->get<QString>("guid"), zguid);
    EXPECT_EQ(note->get<QString>("title"), QString("Typed here"));
    EXPECT_EQ(note->get<QString>("snippet"), QString("first line"));
    EXPECT_EQ(note->get<qint64>("is_star"), 1);
    EXPECT_EQ(note->get<qint64>("is_trash"), 0);
    EXPECT_EQ(note->get<QStringList>("labels"), QStringList({"work"}));
    EXPECT_EQ(note->get<QString>("deviceId"), config->device_guid());
    EXPECT_EQ(cloud_decode_vclock(note->get<QByteArray>("vclock")),
              (VDLCloudVClock{{config->device_guid(), 1}}));
    EXPECT_TRUE(note->get<plat::Date>("modified"));
    EXPECT_EQ(document, bytes);
    EXPECT_EQ(label->get<QString>("name"), QString("Work"));
    EXPECT_EQ(label->get<QString>("unique_name"), QString("work"));
    // What the server returned is what the state keeps for the next save.
    EXPECT_EQ(plat::cloud_record_from_system_fields(*state_of(engine).notes[zguid].system_fields)
                  ->system.change_tag,
              note->system.change_tag);
}

} // namespace cloud_push_test
