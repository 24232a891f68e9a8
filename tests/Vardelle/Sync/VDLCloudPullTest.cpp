#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/SqlDatabase.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudApplier.h"
#include "Vardelle/Sync/VDLCloudCatchUp.h"
#include "Vardelle/Sync/VDLCloudConflicts.h"
#include "Vardelle/Sync/VDLCloudFetcher.h"
#include "Vardelle/Sync/VDLCloudInstaller.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudStoreUpdates.h"
#include "Vardelle/Sync/VDLCloudVClock.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Sync/EngineTestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <future>

namespace cloud_pull_test {

using plat::CloudError;
using plat::CloudErrorCode;
using Reason = VDLCloudScheduler::Reason;
using sync_test::EngineFixture;
using vardelle_test::app_log;

const plat::CloudZoneID kNotes{"Notes", plat::cloud_current_user_owner};

// The pull against the in-memory server, with another device of the same
// user writing records through a transport of its own.
class CloudPullTest : public EngineFixture {
protected:
    // The backend: the in-memory server (with its fault injection), or an
    // SQLite server file as two processes of the program would share.
    virtual bool on_sqlite() const { return false; }

    void SetUp() override {
        EngineFixture::SetUp();
        if (on_sqlite()) {
            auto opened = plat::SqliteCloudServer::open(home.filePath("server/cloud.sqlite"));
            ASSERT_OK(opened);
            sqlite = opened.value();
        }
        add_lists(*stack);
        other = plat::CloudContainer::make(VDLCloudDefaultContainer, connect("user-a"));
        other_transport = std::make_shared<VDLCloudKitTransport>(
            other, [this] { return std::optional<QString>(home.filePath("other-incoming")); });
        QDir().mkpath(home.filePath("other-incoming"));
        QDir().mkpath(home.filePath("docs"));
    }
    // Counts in `decided` the installs and deletions of `zguid` that a pull
    // is about to decide on, for as long as the returned guard lives.
    static auto count_decisions(const QString& zguid, int& decided) {
        const auto token = plat::NotificationCenter::shared().add_observer(
            VDLCloudInstaller::will_apply_notification,
            [zguid, &decided](const plat::Notification& notification) {
                if (notification.object.to_string() == zguid)
                    ++decided;
            });
        return qScopeGuard([token] { plat::NotificationCenter::shared().remove_observer(token); });
    }

    // The lists every store has, which new notes join.
    static void add_lists(plat::DataStack& store) {
        ASSERT_OK(store.perform_sync([](plat::Transaction& t) -> plat::Result<void> {
            for (const auto& [kind, name] :
                 {std::pair(label_type::all, "Notes"), std::pair(label_type::recents, "Recents"),
                  std::pair(label_type::star, "Starred"), std::pair(label_type::trash, "Trash")}) {
                auto label = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
                label->set_name(name);
                label->set_unique_name(QString(name).toLower());
                label->set_label_typex(int(kind));
            }
            return {};
        }));
    }

    std::shared_ptr<plat::CloudBackend> connect(const QString& user) {
        if (sqlite)
            return sqlite->connect(user);
        return server->connect(user);
    }
    plat::CloudServerAdmin& admin() {
        if (sqlite)
            return *sqlite;
        return *server;
    }
    // The fault injection both servers have.
    void fail_asset_delivery(const QString& record_name, int count) {
        if (sqlite)
            sqlite->fail_asset_delivery(record_name, count);
        else
            server->fail_asset_delivery(record_name, count);
    }
    void fail_zone_fetch(const plat::CloudZoneID& zone, const CloudError& error, int count = -1) {
        if (sqlite)
            sqlite->fail_zone_fetch(zone, error, count);
        else
            server->fail_zone_fetch(zone, error, count);
    }
    // An engine of the profile `name` over `notes` (the fixture's store when none).
    std::shared_ptr<VDLCloudSync> make_pull_engine(const QString& name, const QString& user,
                                                   std::shared_ptr<plat::DataStack> notes = nullptr) {
        auto config = sync_test::make_config(home, name);
        auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, connect(user));
        auto engine = VDLCloudSync::make(
            {config, notes ? notes : stack, [container](const QString&) { return container; }});
        engine->status()->observe(
            [ends = ends, was = std::make_shared<bool>(false)](const VDLCloudStatus& status) {
                if (*was && !status.syncing)
                    ++*ends;
                *was = status.syncing;
            });
        engines.push_back(engine);
        return engine;
    }

    // A note record as another device writes it, with a document of `body`.
    plat::CloudRecord note_record(const QString& zguid, const QString& title, const QByteArray& body,
                                  const VDLCloudVClock& clock = {{"DEV-B", 1}},
                                  plat::Date modified = plat::Date(1'700'000'000.0),
                                  const plat::CloudZoneID& zone = kNotes) {
        plat::CloudRecord record(QStringLiteral("Note"), plat::CloudRecordID{zguid, zone});
        const auto it = saved.find(zguid);
        if (it != saved.end() && it->second.record_id.zone == zone)
            record = it->second; // an update of the saved version
        const QString doc = home.filePath("docs/" + plat::new_uuid_string() + ".kelpin");
        QFile file(doc);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();
        record.set("guid", zguid);
        record.set("title", title);
        record.set("snippet", title + " snippet");
        record.set("date", modified);
        record.set("is_star", qint64(0));
        record.set("is_trash", qint64(0));
        record.set("color", QString());
        record.set("modified", modified);
        record.set("deviceId", QStringLiteral("DEV-B"));
        record.set("deviceName", QStringLiteral("Device B"));
        record.set("version", qint64(1));
        record.set("vclock", cloud_vclock_text(clock));
        record.set("document", plat::CloudAsset{doc, 0});
        return record;
    }
    plat::CloudRecord label_record(const QString& name) {
        plat::CloudRecord record(QStringLiteral("Label"), plat::CloudRecordID{"label:" + name, kNotes});
        record.set("name", name);
        record.set("unique_name", name);
        record.set("label_typex", qint64(0));
        record.set("order", qint64(0));
        record.set("hidden", qint64(0));
        record.set("is_color", qint64(0));
        return record;
    }
    // Saves or deletes through the other device and waits for the answer.
    void write(const QList<plat::CloudRecord>& records, const QList<plat::CloudRecordID>& deletes = {}) {
        if (!zone_made) {
            bool made = false;
            other_transport->create_zone(kNotes, [&](std::optional<CloudError>) {
                plat::MainQueue::shared().async([&] { made = true; });
            });
            ASSERT_TRUE(wait_for([&] { return made; }));
            zone_made = true;
        }
        bool done = false;
        VDLCloudModifyResult result;
        other_transport->modify_records(VDLCloudScope::private_db, records, deletes, false,
                                        [&](VDLCloudModifyResult r) {
                                            plat::MainQueue::shared().async([&, r] {
                                                result = r;
                                                done = true;
                                            });
                                        });
        ASSERT_TRUE(wait_for([&] { return done; }));
        ASSERT_FALSE(result.error) << result.error->description.toStdString();
        ASSERT_TRUE(result.record_errors.isEmpty());
        for (const auto& record : result.saved)
            saved[record.record_id.name] = record;
    }
    // The server's record named `name` in the private zone, read by the
    // other device; none when the server has none.
    std::optional<plat::CloudRecord> server_record(const QString& name) {
        bool done = false;
        std::optional<plat::CloudRecord> found;
        other_transport->fetch_records(VDLCloudScope::private_db, {plat::CloudRecordID{name, kNotes}},
                                       [&](plat::CloudResult<VDLCloudFetchedRecords> r) {
                                           plat::MainQueue::shared().async([&, r] {
                                               if (r.ok() && !r.value().records.isEmpty())
                                                   found = r.value().records.first();
                                               done = true;
                                           });
                                       });
        EXPECT_TRUE(wait_for([&] { return done; }));
        return found;
    }
    // The bytes of the document of the server's record `name`, read by the
    // other device; none when the server has no such record or document.
    std::optional<QByteArray> server_document(const QString& name) {
        bool done = false;
        std::optional<QByteArray> bytes;
        other_transport->fetch_records(VDLCloudScope::private_db, {plat::CloudRecordID{name, kNotes}},
                                       [&](plat::CloudResult<VDLCloudFetchedRecords> r) {
                                           std::optional<QByteArray> read;
                                           if (r.ok() && !r.value().assets.isEmpty()) {
                                               QFile file(r.value().assets.first());
                                               if (file.open(QIODevice::ReadOnly))
                                                   read = file.readAll();
                                               cloud_remove_file(r.value().assets);
                                           }
                                           plat::MainQueue::shared().async([&, read] {
                                               bytes = read;
                                               done = true;
                                           });
                                       });
        EXPECT_TRUE(wait_for([&] { return done; }));
        return bytes;
    }
    // One more pull, waited for to its end.
    void pull(const std::shared_ptr<VDLCloudSync>& engine) {
        // A cycle already under way may have read the server before the
        // test's last change there: the pull asked for begins after it.
        ASSERT_TRUE(wait_for([&] { return on_queue(engine, [&] { return !engine->cycle_in_progress(); }); }));
        const int before = *ends;
        on_queue(engine, [&] { engine->pull(Reason::manual); });
        ASSERT_TRUE(wait_for([&] { return *ends > before && !engine->status()->syncing; }));
    }
    struct Stored {
        QString title;
        QByteArray file;
    };
    std::optional<Stored> stored(const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid) {
        auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context());
        if (!note || !note.value())
            return std::nullopt;
        QFile file(*engine->config().note_file_path(zguid));
        file.open(QIODevice::ReadOnly);
        return Stored{note.value()->title(), file.readAll()};
    }
    QStringList note_titles() {
        QStringList titles;
        auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : plat::objects_as<VDLNote>(notes.value_or({})))
            titles << note->title();
        titles.sort();
        return titles;
    }
    // The pending changes of notes, as "upsert <zguid>".
    QStringList pending_notes(const std::shared_ptr<VDLCloudSync>& engine) {
        on_queue(engine, [] {});
        QStringList out;
        for (const auto& change : state_of(engine).pending)
            if (change.entity == VDLCloudEntity::note)
                out << raw_value(change.kind) + " " + change.identifier;
        return out;
    }
    // A pull that began while a catch-up still read the notes: it goes as
    // far as it can, to its deletion of `zguid` waiting behind that read in
    // the store queue, so that what it would do shows in the checks after.
    void let_the_early_pull_reach_its_deletion(const std::shared_ptr<VDLCloudSync>& engine,
                                               const int& decided) {
        EXPECT_TRUE(wait_for([&] { return decided > 0; }));
        for (int hop = 0; hop < 4; ++hop) {
            plat::MainQueue::shared().pump();
            on_queue(engine, [] {});
        }
    }
    // Once sync settled: the note deleted elsewhere holds the edit made here
    // while sync was off ("Edited here"), and that edit went up again.
    void expect_the_edit_kept_and_uploaded(const std::shared_ptr<VDLCloudSync>& engine,
                                           const QString& edited) {
        ASSERT_TRUE(wait_for([&] {
            return on_queue(engine, [&] { return !engine->cycle_in_progress(); }) &&
                   pending_notes(engine).isEmpty();
        }));
        const auto kept = stored(engine, edited);
        ASSERT_TRUE(kept) << "the edit made while sync was off was deleted";
        EXPECT_EQ(kept->title, "Edited here");
        EXPECT_EQ(state_of(engine).tombstones.count(edited), 0u);
        const auto uploaded = server_record(edited);
        ASSERT_TRUE(uploaded) << "the edit made here goes up again";
        EXPECT_EQ(uploaded->get<QString>("title"), QString("Edited here"));
    }
    // Runs `fn(engine, done)` on the sync queue and waits until it calls done.
    void run_on_queue(const std::shared_ptr<VDLCloudSync>& engine,
                      const std::function<void(std::function<void()>)>& fn) {
        bool done = false;
        on_queue(engine, [&] { fn([&] { plat::MainQueue::shared().async([&] { done = true; }); }); });
        ASSERT_TRUE(wait_for([&] { return done; }));
    }

    std::shared_ptr<plat::SqliteCloudServer> sqlite;
    std::shared_ptr<plat::CloudContainer> other;
    std::shared_ptr<VDLCloudKitTransport> other_transport;
    std::map<QString, plat::CloudRecord> saved;
    bool zone_made = false;
};

// Scenarios that need no fault injection run on both backends.
class CloudPullBackendTest : public CloudPullTest, public ::testing::WithParamInterface<bool> {
protected:
    bool on_sqlite() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Backends, CloudPullBackendTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Sqlite" : "Memory");
                         });

TEST_P(CloudPullBackendTest, NotesAndLabelsArriveBatchByBatchAndTheTokenFollowsTheApply) {
    admin().set_limits({.max_fetch_records = 2});
    QList<plat::CloudRecord> records{label_record("travel")};
    QStringList zguids;
    for (int i = 0; i < 5; ++i) {
        zguids << plat::new_uuid_string();
        records << note_record(zguids.last(), QString("Remote %1").arg(i),
                               QByteArray("body ") + char('0' + i));
    }
    write(records);
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    for (int i = 0; i < 5; ++i) {
        const auto note = stored(engine, zguids[i]);
        ASSERT_TRUE(note) << i;
        EXPECT_EQ(note->title, QString("Remote %1").arg(i));
        EXPECT_EQ(note->file, QByteArray("body ") + char('0' + i));
    }
    const VDLCloudState state = state_of(engine);
    EXPECT_EQ(state.notes.size(), 5u);
    EXPECT_EQ(state.labels.count("travel"), 1u);
    EXPECT_TRUE(state.private_zone_token);
    EXPECT_TRUE(state.last_sync);
    EXPECT_EQ(pending_notes(engine), QStringList()) << "applied notes are not echoed back as local changes";
    EXPECT_EQ(engine->first_pull().count, 5);

    // A crash after a batch was applied but before its token was stored: the
    // next pull fetches that batch again, and applying it twice changes nothing.
    on_queue(engine,
             [&] { engine->store()->mutate([](VDLCloudState& s) { s.private_zone_token.reset(); }); });
    pull(engine);
    EXPECT_EQ(note_titles().size(), 5);
    EXPECT_EQ(pending_notes(engine), QStringList());
    EXPECT_TRUE(app_log().starting_with("W cloud conflict").isEmpty());
}

TEST_P(CloudPullBackendTest, AnExpiredTokenReadsTheZoneAgainOnce) {
    const QString zguid = plat::new_uuid_string();
    write({note_record(zguid, "One", "1")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    admin().compact_tombstones("user-a", "Notes");
    write({note_record(plat::new_uuid_string(), "Two", "2")});
    pull(engine);
    EXPECT_EQ(note_titles(), (QStringList{"One", "Two"}));
    EXPECT_EQ(app_log().starting_with("W cloud private zone token expired").size(), 1);
}

TEST_P(CloudPullBackendTest, ARecordThatFailsIsFetchedAgainAndGivenUpAfterSixFailures) {
    const QString once = plat::new_uuid_string();
    const QString never = plat::new_uuid_string();
    write({note_record(once, "Once", "1"), note_record(never, "Never", "2")});
    fail_asset_delivery(once, 1);
    fail_asset_delivery(never, -1);
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    EXPECT_TRUE(stored(engine, once)) << "fetched again at the end of the same pull";
    EXPECT_FALSE(stored(engine, never));
    // The attempts of the refetch entry and the pulls so far, read between
    // cycles: the SQLite server's notifications may start pulls of their own.
    const auto reading = [&] {
        std::pair<std::int64_t, qsizetype> read{-1, -1};
        EXPECT_TRUE(wait_for([&] {
            return on_queue(engine, [&] {
                if (engine->cycle_in_progress())
                    return false;
                const auto refetch = state_of(engine).refetch;
                EXPECT_LE(refetch.size(), 1u);
                if (!refetch.empty()) {
                    EXPECT_EQ(refetch.begin()->second.record_name, never);
                }
                read = {refetch.empty() ? 0 : refetch.begin()->second.attempts,
                        app_log().starting_with("V cloud pull (").size()};
                return true;
            });
        }));
        return read;
    };
    auto [attempts, pulls] = reading();
    ASSERT_GE(pulls, 1);
    // It failed in its batch and in the refetch run of the first pull, and
    // once in the refetch run of every pull after it.
    while (pulls < 5) {
        EXPECT_EQ(attempts, pulls + 1);
        EXPECT_TRUE(app_log().starting_with("E cloud: " + never).isEmpty());
        pull(engine);
        std::tie(attempts, pulls) = reading();
    }
    EXPECT_EQ(attempts, 0) << "given up at the sixth failure";
    EXPECT_EQ(
        app_log().starting_with("E cloud: " + never),
        QStringList{"E cloud: " + never + " could not be applied after 5 attempts, left on the server"});
    fail_asset_delivery(never, 0);
}

// The SQLite file's server, whose file whoever syncs through it can write.
class CloudPullSqliteTest : public CloudPullTest {
protected:
    bool on_sqlite() const override { return true; }
    // Writes bytes that no program reads into the record `name`, as a new
    // change of it: what a participant the note is shared with could do.
    void spoil(const QString& name) {
        plat::SqlDatabase db;
        ASSERT_OK(db.open(sqlite->path(), plat::SqlDatabase::Mode::ReadWrite));
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE counters SET seq = seq + 1, tags = tags + 1; "
                                           "UPDATE records SET fields = x'01ff', change_tag = 'T' || (SELECT "
                                           "tags FROM counters) WHERE name = '%1'; UPDATE zone_log SET seq = "
                                           "(SELECT seq FROM counters) WHERE name = '%1'")
                                .arg(name))
                        .ok());
    }
};

// A note whose record can't be read is set aside: every other change of its
// zone still comes, no pull fails or backs off for it, the note keeps what
// this device has, and once given up on, the Sync status names the note.
TEST_F(CloudPullSqliteTest, AnUnreadableNoteIsSetAsideAndTheZoneGoesOn) {
    const QString alpha = plat::new_uuid_string(), beta = plat::new_uuid_string(),
                  gamma = plat::new_uuid_string();
    write({note_record(alpha, "Alpha", "a"), note_record(beta, "Beta", "b")});
    auto engine = make_pull_engine("a", "user-a");
    auto notices = std::make_shared<QStringList>();
    engine->status()->observe([notices](const VDLCloudStatus& status) {
        if (status.last_error && !notices->contains(*status.last_error))
            notices->append(*status.last_error);
    });
    start_ready(engine);
    ASSERT_TRUE(stored(engine, alpha));
    spoil(alpha);
    write({note_record(beta, "Beta again", "b2", {{"DEV-B", 2}}, plat::Date(1'700'000'100.0)),
           note_record(gamma, "Gamma", "c")});

    pull(engine);
    ASSERT_TRUE(stored(engine, beta));
    EXPECT_EQ(stored(engine, beta)->title, "Beta again");
    ASSERT_TRUE(stored(engine, gamma));
    EXPECT_EQ(stored(engine, gamma)->title, "Gamma");
    const QString notice = QStringLiteral("Set aside, unreadable on the sync server: \u201CAlpha\u201D");
    for (int pulls = 1; pulls < VDLCloudApplier::refetch_attempt_limit && !notices->contains(notice); ++pulls)
        pull(engine);
    EXPECT_TRUE(notices->contains(notice)) << notices->join(" | ").toStdString();
    EXPECT_TRUE(on_queue(engine, [&] { return state_of(engine).refetch.empty(); }));
    EXPECT_EQ(stored(engine, alpha)->title, "Alpha");
    EXPECT_TRUE(app_log().starting_with("W cloud sync: backing off").isEmpty());
}

// New notes are installed a chunk at a time; a failure in a chunk must
// neither lose its other notes nor let a failed one pass for synced.
TEST_F(CloudPullTest, ANewNoteThatCannotBePutInPlaceFailsAloneAndIsFetchedAgain) {
    QList<plat::CloudRecord> records;
    QStringList zguids;
    for (int i = 0; i < 4; ++i) {
        zguids << plat::new_uuid_string();
        records << note_record(zguids.last(), QString("New %1").arg(i), QByteArray("body ") + char('0' + i));
    }
    write(records);
    auto engine = make_pull_engine("a", "user-a");
    // A file where the third note's folder goes: its document can't be written.
    const QString folder = QFileInfo(*engine->config().note_file_path(zguids[2])).path();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start_ready(engine);
    for (int i : {0, 1, 3}) {
        const auto note = stored(engine, zguids[i]);
        ASSERT_TRUE(note) << i;
        EXPECT_EQ(note->file, QByteArray("body ") + char('0' + i));
    }
    EXPECT_FALSE(stored(engine, zguids[2]));
    VDLCloudState state = state_of(engine);
    EXPECT_EQ(state.notes.count(zguids[2]), 0u) << "never taken for synced";
    ASSERT_EQ(state.refetch.size(), 1u);
    EXPECT_EQ(state.refetch.begin()->second.record_name, zguids[2]);
    EXPECT_TRUE(state.private_zone_token)
        << "the batch is applied, the failed note waits in the refetch queue";

    ASSERT_TRUE(QFile::remove(folder));
    pull(engine);
    const auto late = stored(engine, zguids[2]);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->file, "body 2");
    state = state_of(engine);
    EXPECT_TRUE(state.refetch.empty());
    EXPECT_EQ(state.notes.size(), 4u);
    EXPECT_EQ(pending_notes(engine), QStringList());
}

// A chunk whose store transaction fails is applied note by note; a note the
// store refused keeps no meta, which would read as a note deleted here and
// send its deletion to the server.
TEST_F(CloudPullTest, AChunkTheStoreRefusesLeavesNoNoteTakenForSynced) {
    // Without the Recents list no new note can be made.
    ASSERT_OK(stack->perform_sync([](plat::Transaction& t) -> plat::Result<void> {
        auto recents = VDLLabelUtility::fetch_label(label_type::recents, t);
        if (!recents)
            return recents.error();
        t.delete_object(recents.value());
        return {};
    }));
    QList<plat::CloudRecord> records;
    QStringList zguids;
    for (int i = 0; i < 3; ++i) {
        zguids << plat::new_uuid_string();
        records << note_record(zguids.last(), QString("New %1").arg(i), "body");
    }
    write(records);
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    EXPECT_EQ(note_titles(), QStringList());
    VDLCloudState state = state_of(engine);
    for (const QString& zguid : zguids)
        EXPECT_EQ(state.notes.count(zguid), 0u) << zguid.toStdString();
    EXPECT_EQ(state.refetch.size(), 3u);
    EXPECT_FALSE(app_log().starting_with("E cloud apply model of 3 notes").isEmpty());
    EXPECT_EQ(pending_notes(engine), QStringList()) << "no deletion goes up";

    // With the list back, the next pull brings them in.
    ASSERT_OK(stack->perform_sync([](plat::Transaction& t) -> plat::Result<void> {
        auto label = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        label->set_name("Recents");
        label->set_unique_name("recents");
        label->set_label_typex(int(label_type::recents));
        return {};
    }));
    pull(engine);
    EXPECT_EQ(note_titles(), (QStringList{"New 0", "New 1", "New 2"}));
    EXPECT_TRUE(state_of(engine).refetch.empty());
}

// A crash while an install stores new notes, after their documents were put
// in place and before the store transaction that makes them: the state file
// at that moment must hold nothing that the next start reads as a note
// deleted here, whose deletion would take the note from every device.
class CloudInstallCrashTest : public CloudPullTest {
protected:
    // Starts installing `remotes` on the sync queue; `done` once it ended.
    using Install = std::function<void(const std::shared_ptr<VDLCloudSync>&, const QList<VDLCloudRemoteNote>&,
                                       std::function<void()> done)>;

    void crash_during_install(int count, const Install& install) {
        QList<plat::CloudRecord> records;
        QStringList zguids;
        for (int i = 0; i < count; ++i) {
            zguids << plat::new_uuid_string();
            records << note_record(zguids.last(), QString("Remote %1").arg(i), "body");
        }
        auto engine = make_pull_engine("a", "user-a");
        start_ready(engine);
        // Stopped, so that only the install below brings the notes in.
        on_queue(engine, [&] { engine->stop(); });
        write(records);
        QList<VDLCloudRemoteNote> remotes;
        bool fetched = false;
        other_transport->fetch_records(
            VDLCloudScope::private_db,
            [&] {
                QList<plat::CloudRecordID> ids;
                for (const QString& zguid : zguids)
                    ids << plat::CloudRecordID{zguid, kNotes};
                return ids;
            }(),
            [&](plat::CloudResult<VDLCloudFetchedRecords> r) {
                plat::MainQueue::shared().async([&, r] {
                    if (r.ok())
                        remotes =
                            VDLCloudApplier::remote_notes_by_record(r.value().records, r.value().assets);
                    fetched = true;
                });
            });
        ASSERT_TRUE(wait_for([&] { return fetched; }));
        ASSERT_EQ(remotes.size(), count);

        // The store's queue is held, so the install's transaction waits.
        std::promise<void> release = hold_store_queue();
        bool installed = false;
        bool released = false;
        const auto let_go = [&] {
            if (std::exchange(released, true))
                return;
            release.set_value();
            EXPECT_TRUE(wait_for([&] { return installed; }));
        };
        const auto guard = qScopeGuard(let_go);
        on_queue(engine, [&] {
            install(engine, remotes, [&] { plat::MainQueue::shared().async([&] { installed = true; }); });
        });
        ASSERT_TRUE(QFile::exists(*engine->config().note_file_path(zguids.first())))
            << "the documents are in place";

        // The program dies here: its state file is what the next start reads,
        // with a store that never got the notes.
        ASSERT_OK(engine->store()->flush_and_wait());
        auto notes = plat::DataStack::create(vardelle_model());
        ASSERT_OK(notes->add_storage_sync({home.filePath("b/store/Vardelle.sqlite")}));
        add_lists(*notes);
        const QString state = QDir(*sync_test::make_config(home, "b")->state_directory())
                                  .filePath(QFileInfo(engine->store()->path()).fileName());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(state).path()));
        ASSERT_TRUE(QFile::copy(engine->store()->path(), state));
        let_go();

        auto restarted = make_pull_engine("b", "user-a", notes);
        start_ready(restarted);
        ASSERT_TRUE(wait_for([&] {
            return on_queue(restarted, [&] { return !restarted->cycle_in_progress(); }) &&
                   state_of(restarted).pending.isEmpty();
        }));
        for (const QString& zguid : zguids) {
            EXPECT_TRUE(server_record(zguid)) << "no deletion went up";
            EXPECT_TRUE(VDLNoteUtility::fetch_note(zguid, notes->main_context()).value_or(nullptr))
                << "fetched again";
        }
    }
};

TEST_F(CloudInstallCrashTest, AChunkOfNewNotes) {
    crash_during_install(3, [](const std::shared_ptr<VDLCloudSync>& engine,
                               const QList<VDLCloudRemoteNote>& remotes, std::function<void()> done) {
        VDLCloudInstaller::install_new_notes(
            engine, remotes, VDLCloudScope::private_db,
            [done](QList<VDLCloudRemoteNote>, QList<VDLCloudRemoteNote>) { done(); });
    });
}

TEST_F(CloudInstallCrashTest, ASingleNewNote) {
    crash_during_install(1, [](const std::shared_ptr<VDLCloudSync>& engine,
                               const QList<VDLCloudRemoteNote>& remotes, std::function<void()> done) {
        VDLCloudInstaller::install_remote_note(engine, remotes.first(), VDLCloudScope::private_db, false,
                                               [done](bool) { done(); });
    });
}

TEST_F(CloudPullTest, OpenEditorsSaveBeforeTheInstallAndAStuckOneTimesOut) {
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    const QString zguid = plat::new_uuid_string();
    // An editor that saves after its handler returned, and one that never
    // finishes: the first holds the install back, the second only 15 s.
    // It listens before the change arrives: the server's notification of
    // it may start a pull before the one asked for here.
    std::shared_ptr<VDLCloudSaveGroup> held;
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLCloudInstaller::will_apply_notification, [&](const plat::Notification& notification) {
            if (notification.object.to_string() != zguid)
                return;
            held =
                notification.user_info.value(VDLCloudInstaller::saves_key).to_object_as<VDLCloudSaveGroup>();
            ASSERT_TRUE(held);
            held->enter();
        });
    write({note_record(zguid, "Remote", "remote")});
    on_queue(engine, [&] { engine->pull(Reason::manual); });
    ASSERT_TRUE(wait_for([&] { return held != nullptr; }));
    for (int i = 0; i < 20; ++i)
        plat::MainQueue::shared().pump();
    EXPECT_FALSE(stored(engine, zguid)) << "waits for the editor's save";
    held->leave();
    ASSERT_TRUE(wait_for([&] { return stored(engine, zguid).has_value(); }));

    held.reset();
    write({note_record(zguid, "Remote again", "again", {{"DEV-B", 2}})});
    on_queue(engine, [&] { engine->pull(Reason::manual); });
    ASSERT_TRUE(wait_for([&] { return held != nullptr; }));
    advance(14.0);
    EXPECT_EQ(stored(engine, zguid)->title, "Remote");
    advance(1.5);
    ASSERT_TRUE(wait_for([&] { return stored(engine, zguid)->title == "Remote again"; }))
        << "a stuck editor holds sync back no longer than the time-out";
    EXPECT_EQ(app_log().starting_with("W cloud: editors of " + zguid).size(), 1);
    plat::NotificationCenter::shared().remove_observer(token);
}

// An editor holding typing of a note that another device changed: asked to
// save, it writes the typing (as the editor pane does before the post
// returns), which becomes a pending upload; the decision then sees both
// versions and neither is lost.
TEST_F(CloudPullTest, TypingSavedByTheHandshakeIsNeverLost) {
    const QString zguid = plat::new_uuid_string();
    write({note_record(zguid, "Plan", "first version")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLCloudInstaller::will_apply_notification, [&](const plat::Notification& notification) {
            if (notification.object.to_string() != zguid)
                return;
            QFile file(*engine->config().note_file_path(zguid));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("typed here");
            file.close();
            ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
                auto note = VDLNoteUtility::fetch_note(zguid, t);
                note.value()->set_title("Plan typed");
                note.value()->set_update_date(plat::Date::now());
                return {};
            }));
            engine->note_content_changed(zguid);
            // The intake has run before the editors' answer goes back; the
            // full enqueue it asked for lands only after the decision.
            on_queue(engine, [] {});
        });
    // The first upload not queued yet (its read of the store still under
    // way, or a reset of the server state): the intake must still make the
    // saved typing pending before the decision reads the pending list.
    on_queue(engine, [&] {
        engine->store()->mutate([](VDLCloudState& state) { state.initial_upload_done = false; });
    });
    // The editor is listening before the change arrives: the server's
    // notification of it may start a pull before the one asked for here.
    write({note_record(zguid, "Plan from B", "remote version", {{"DEV-B", 2}})});
    pull(engine);
    plat::NotificationCenter::shared().remove_observer(token);
    EXPECT_EQ(stored(engine, zguid)->file, "typed here") << "the later edit stays the note";
    EXPECT_EQ(note_titles(), (QStringList{"Plan from B (Conflicted Device B)", "Plan typed"}));
    // The typing then goes up with the push that follows.
    ASSERT_TRUE(wait_for([&] {
        return state_of(engine).initial_upload_done && pending_notes(engine).isEmpty() &&
               !engine->status()->syncing;
    }));
    const auto typed = server_record(zguid);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->get<QString>("title"), QString("Plan typed"));
}

// An editor with the note open reloads only when the note says its file is
// a version the editor did not write. A version installed from another
// device must say so; otherwise the open editor keeps showing the old text
// and its next save writes it over the other device's edit.
TEST_F(CloudPullTest, AnInstalledVersionIsOneNoOpenEditorWrote) {
    const QString zguid = plat::new_uuid_string();
    write({note_record(zguid, "Plan", "first version")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(stored(engine, zguid));
    // The open editor saved the note: the version id is its own.
    const QString mine = "EDITOR-SAVE-" + plat::new_uuid_string();
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        VDLNoteUtility::fetch_note(zguid, t).value()->set_doc_last_edit_guid(mine);
        return {};
    }));
    on_queue(engine, [] {});
    write({note_record(zguid, "Plan from B", "remote version", {{"DEV-B", 2}})});
    pull(engine);
    ASSERT_EQ(stored(engine, zguid)->file, "remote version");
    const auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context()).value();
    EXPECT_NE(note->doc_last_edit_guid(), mine);
    EXPECT_FALSE(note->doc_last_edit_guid().isEmpty());
    EXPECT_TRUE(note->editor().startsWith("cloud-"));
}

// Star, Trash and colour of a record arrive together, whatever the note's
// state here: new, already synced, or going into or out of the Trash.
TEST_P(CloudPullBackendTest, StarTrashAndColourArriveTogether) {
    struct Row {
        const char* name;
        bool known; // synced here before, plain and yellow
        bool trash;
        bool star;
        const char* color;
    };
    const Row rows[] = {
        {"new, plain", false, false, false, "green"},
        {"new, starred", false, false, true, "blue"},
        {"new, in the Trash (regression: arrived without its colour)", false, true, false, "purple"},
        {"new, starred and in the Trash", false, true, true, "red"},
        {"known, moved to the Trash with a new colour", true, true, false, "orange"},
    };
    auto engine = make_pull_engine("a", "user-a");
    std::map<QString, const Row*> by_zguid;
    QList<plat::CloudRecord> first;
    for (const Row& row : rows) {
        const QString zguid = plat::new_uuid_string();
        by_zguid[zguid] = &row;
        if (row.known) {
            auto record = note_record(zguid, row.name, "known");
            record.set("color", QStringLiteral("yellow"));
            first << record;
        }
    }
    if (!first.isEmpty())
        write(first);
    start_ready(engine);
    QList<plat::CloudRecord> changed;
    for (const auto& [zguid, row] : by_zguid) {
        auto record = note_record(zguid, row->name, "body", {{"DEV-B", 2}});
        record.set("is_trash", qint64(row->trash ? 1 : 0));
        record.set("is_star", qint64(row->star ? 1 : 0));
        record.set("color", QString::fromLatin1(row->color));
        changed << record;
    }
    write(changed);
    // The flags arrive in the same transaction as the colour. The server's
    // notification of the write may start a pull of its own before this
    // one: either brings them.
    const auto flags_arrived = [&] {
        for (const auto& [zguid, row] : by_zguid) {
            auto found = VDLNoteUtility::fetch_note(zguid, stack->main_context());
            if (!found || !found.value() || (found.value()->is_trash() > 0) != row->trash ||
                (found.value()->is_star() > 0) != row->star)
                return false;
        }
        return true;
    };
    pull(engine);
    ASSERT_TRUE(wait_for(flags_arrived));
    for (const auto& [zguid, row] : by_zguid) {
        const auto& note = *VDLNoteUtility::fetch_note(zguid, stack->main_context()).value();
        const auto color = VDLNoteUtility::color_label_of_note(note);
        EXPECT_EQ(color ? color->code() : QString(), QString::fromLatin1(row->color)) << row->name;
        QStringList colours;
        for (const auto& label : note.labels())
            if (label->label_typex() == int(label_type::color))
                colours << label->name();
        EXPECT_EQ(colours.size(), 1) << row->name << ": one colour label, "
                                     << colours.join(',').toStdString();
    }
    EXPECT_EQ(pending_notes(engine), QStringList()) << "nothing echoed back";
}

TEST_P(CloudPullBackendTest, ConcurrentEditsKeepTheLosingVersionAsACopy) {
    const QString zguid = plat::new_uuid_string();
    write({note_record(zguid, "Shared plan", "v1")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    // Edited here (pending upsert, newer date) and elsewhere (clock ahead).
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = VDLNoteUtility::fetch_note(zguid, t);
        note.value()->set_title("Local plan");
        note.value()->set_update_date(plat::Date(1'800'000'000.0));
        return {};
    }));
    QFile local(*engine->config().note_file_path(zguid));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("local edit");
    local.close();
    on_queue(engine, [&] {
        engine->store()->enqueue_pending(VDLCloudEntity::note, zguid, VDLCloudPendingKind::upsert);
    });
    write({note_record(zguid, "Remote plan", "remote edit", {{"DEV-B", 2}}, plat::Date(1'700'000'100.0))});
    pull(engine);
    EXPECT_EQ(stored(engine, zguid)->title, "Local plan") << "the later edit wins";
    EXPECT_EQ(stored(engine, zguid)->file, "local edit");
    EXPECT_TRUE(note_titles().contains("Remote plan (Conflicted Device B)"));
    // What the decision saw, logged as the row "remote ahead, edit pending,
    // local later" of the decision table.
    EXPECT_EQ(app_log().starting_with("I cloud conflict decision"),
              QStringList{"I cloud conflict decision " + zguid +
                          ": local dated 1800000000.000, remote dated 1700000100.000 by DEV-B, this device " +
                          engine->config().device_guid() +
                          R"(, synced clock {"DEV-B":1}, remote clock {"DEV-B":2}, edit pending yes, )"
                          "same content no, holds the remote document no: local wins"});
    // The note and its copy go up with the push that follows; the note's
    // record then carries both devices' edits.
    ASSERT_TRUE(wait_for([&] { return pending_notes(engine).isEmpty() && !engine->status()->syncing; }));
    const auto mine = server_record(zguid);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->get<QString>("title"), QString("Local plan"));
    const VDLCloudVClock clock = cloud_decode_vclock(mine->get<QByteArray>("vclock"));
    EXPECT_TRUE(cloud_vclock_dominates(clock, VDLCloudVClock{{"DEV-B", 2}}));
    EXPECT_EQ(state_of(engine).notes.at(zguid).vclock, clock);
    QStringList copies;
    for (const auto& [id, meta] : state_of(engine).notes)
        if (id != zguid)
            if (const auto copy = server_record(id))
                copies << copy->get<QString>("title").value_or(QString());
    EXPECT_EQ(copies, QStringList{"Remote plan (Conflicted Device B)"});
}

TEST_P(CloudPullBackendTest, RemoteDeletionsKeepEditsAndUnsavedTyping) {
    const QString plain = plat::new_uuid_string();
    const QString edited = plat::new_uuid_string();
    const QString typing = plat::new_uuid_string();
    write({note_record(plain, "Plain", "p"), note_record(edited, "Edited", "e"),
           note_record(typing, "Typing", "t")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    // `edited` is edited here; `plain` waits as an upsert too, as the
    // catch-up of a start queues every note touched shortly before the last
    // watched moment, but holds nothing the server lacks.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        VDLNoteUtility::fetch_note(edited, t).value()->set_title("Edited here");
        return {};
    }));
    on_queue(engine, [&] {
        for (const QString& zguid : {plain, edited})
            engine->store()->enqueue_pending(VDLCloudEntity::note, zguid, VDLCloudPendingKind::upsert);
    });
    // An editor of `typing` holds typing not saved yet: asked to save, it
    // writes the file, which reaches the engine as a content change.
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLCloudInstaller::will_apply_notification, [&](const plat::Notification& notification) {
            if (notification.object.to_string() != typing)
                return;
            QFile file(*engine->config().note_file_path(typing));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("typed");
            file.close();
            engine->note_content_changed(typing);
        });
    write({}, {{plain, kNotes}, {edited, kNotes}, {typing, kNotes}});
    pull(engine);
    plat::NotificationCenter::shared().remove_observer(token);
    EXPECT_FALSE(stored(engine, plain));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(*engine->config().note_file_path(plain)).path()));
    EXPECT_EQ(app_log().starting_with("E delete_note"), QStringList())
        << "the note is deleted from the engine's own notes folder, marked while it goes";
    EXPECT_TRUE(stored(engine, edited));
    EXPECT_TRUE(stored(engine, typing)) << "the typing became a pending upsert before the decision";
    const VDLCloudState state = state_of(engine);
    EXPECT_EQ(state.tombstones.count(plain), 1u);
    EXPECT_EQ(state.notes.count(plain), 0u);
    // The kept notes are uploaded again as new records by the push that follows.
    ASSERT_TRUE(wait_for([&] { return pending_notes(engine).isEmpty() && !engine->status()->syncing; }));
    EXPECT_TRUE(server_record(edited));
    EXPECT_TRUE(server_record(typing));
    EXPECT_FALSE(server_record(plain));
    EXPECT_EQ(app_log().starting_with("W cloud: 2 notes deleted elsewhere keep their local edits").size(), 1);
}

// A start queues the notes touched shortly before the last watched moment
// for the push to check, the sync's own installs included. One deleted
// elsewhere while no engine ran is deleted here too, not uploaded again over
// the deletion; one edited here meanwhile is kept and goes up again.
TEST_P(CloudPullBackendTest, NotesDeletedElsewhereWhileStoppedStayDeletedUnlessEditedHere) {
    const QString untouched = plat::new_uuid_string();
    const QString edited = plat::new_uuid_string();
    const plat::Date recent = plat::Date::now().adding(-10);
    write({note_record(untouched, "Untouched", "u", {{"DEV-B", 1}}, recent),
           note_record(edited, "Edited", "e", {{"DEV-B", 1}}, recent)});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(stored(engine, untouched));
    // The installed file is dated as the version it holds, as its record is:
    // the launch repair takes a file newer than its record for a write cut
    // short and would rewrite the record at every start.
    const auto file_date = plat::FileManager::modification_date(*engine->config().note_file_path(untouched));
    ASSERT_OK(file_date);
    EXPECT_NEAR(file_date.value().seconds_since_1970(), recent.seconds_since_1970(), 0.001);

    on_queue(engine, [&] { engine->stop(); });
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        VDLNoteUtility::fetch_note(edited, t).value()->set_title("Edited here");
        return {};
    }));
    write({}, {{untouched, kNotes}, {edited, kNotes}});
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return pending_notes(engine).isEmpty() && !engine->status()->syncing; }));
    EXPECT_FALSE(stored(engine, untouched));
    EXPECT_FALSE(server_record(untouched)) << "uploaded again over the deletion";
    EXPECT_EQ(state_of(engine).tombstones.count(untouched), 1u);
    ASSERT_TRUE(stored(engine, edited));
    EXPECT_EQ(stored(engine, edited)->title, "Edited here");
    const auto kept = server_record(edited);
    ASSERT_TRUE(kept) << "the edit made here goes up again";
    EXPECT_EQ(kept->get<QString>("title"), QString("Edited here"));
}

// The same when a notification arrives while the start's catch-up still
// reads the notes (a backend raises one on every new connection). The pull
// it asks for waits for the catch-up: had it begun at once, it would have
// found the note deleted elsewhere with no edit queued yet and deleted it
// here, the edit with it.
TEST_P(CloudPullBackendTest, APullAskedForDuringTheStartsCatchUpWaitsForIt) {
    const QString edited = plat::new_uuid_string();
    write({note_record(edited, "Plan", "first")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(stored(engine, edited));
    on_queue(engine, [&] { engine->stop(); });
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        VDLNoteUtility::fetch_note(edited, t).value()->set_title("Edited here");
        return {};
    }));
    write({}, {{edited, kNotes}});
    int decided = 0; // the pull's remote deletions about to be decided on
    const auto counting = count_decisions(edited, decided);

    // The catch-up's read of the notes waits behind the held store queue.
    std::promise<void> release = hold_store_queue();
    app_log().clear();
    engine->start();
    ASSERT_TRUE(wait_for([&] { return on_queue(engine, [&] { return engine->ready(); }); }));
    plat::MainQueue::shared().pump();
    plat::CloudNotification notification;
    notification.subscription_id = VDLCloudSync::zone_subscription_id;
    engine->did_receive_remote_notification(notification.payload());
    on_queue(engine, [] {}); // the notification asks the scheduler ...
    on_queue(engine, [] {}); // ... which asks for the pull
    const bool pulled = on_queue(engine, [&] { return engine->cycle_in_progress(); });
    EXPECT_FALSE(pulled) << "a pull began while the catch-up read the notes";
    if (pulled)
        let_the_early_pull_reach_its_deletion(engine, decided);
    release.set_value();
    ASSERT_TRUE(wait_for([&] { return !app_log().starting_with("V cloud catch-up: ").isEmpty(); }));
    expect_the_edit_kept_and_uploaded(engine, edited);
}

// Sync switched off and on again while the start's catch-up reads, on a
// busy main thread: the answer of the stopped run's read comes after the
// next run's catch-up began. It must not let a cycle begin before that
// catch-up has queued the edit made while sync was off, which a deletion
// elsewhere would take with it.
TEST_F(CloudPullTest, TheCatchUpOfAStoppedRunLetsNoCycleBeginInTheNext) {
    const QString edited = plat::new_uuid_string();
    write({note_record(edited, "Plan", "first")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(stored(engine, edited));
    on_queue(engine, [&] { engine->stop(); });
    write({}, {{edited, kNotes}});
    int decided = 0; // the pull's remote deletions about to be decided on
    const auto counting = count_decisions(edited, decided);

    // The store's queue runs, in order: a hold, the first run's read, the
    // edit made while sync is off, a second hold, the second run's read.
    std::promise<void> first = hold_store_queue();
    app_log().clear();
    engine->start();
    ASSERT_TRUE(wait_for([&] { return on_queue(engine, [&] { return engine->ready(); }); }));
    plat::MainQueue::shared().pump(); // the first read is queued
    on_queue(engine, [&] { engine->stop(); });
    plat::MainQueue::shared().pump();
    stack->perform(
        [&](plat::Transaction& t) -> plat::Result<void> {
            VDLNoteUtility::fetch_note(edited, t).value()->set_title("Edited here");
            return {};
        },
        [] {}, [](const plat::Error& error) { ADD_FAILURE() << error.description.toStdString(); });
    StoreHold second = queue_store_hold();
    first.set_value();
    second.begun.wait(); // the first read and the edit are done; their answers wait on the main queue
    // Started again while the main queue is busy: nothing of it runs until
    // the engine is ready and its catch-up has begun.
    engine->start();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!on_queue(engine, [&] { return engine->ready(); }) && std::chrono::steady_clock::now() < give_up) {
    }
    ASSERT_TRUE(on_queue(engine, [&] { return engine->ready(); }));
    for (int hop = 0; hop < 4; ++hop) {
        plat::MainQueue::shared().pump();
        on_queue(engine, [] {});
    }
    const bool pulled = on_queue(engine, [&] { return engine->cycle_in_progress(); });
    EXPECT_FALSE(pulled) << "a pull began while the second catch-up read the notes";
    if (pulled)
        let_the_early_pull_reach_its_deletion(engine, decided);
    second.release.set_value();
    ASSERT_TRUE(wait_for([&] { return !app_log().starting_with("V cloud catch-up: 1 notes").isEmpty(); }));
    expect_the_edit_kept_and_uploaded(engine, edited);
}

// A start after a run that ended abruptly queues every note touched
// shortly before the last watched moment. The push sends only those that
// differ from what was last synced; the others stay as the server has them.
TEST_P(CloudPullBackendTest, NotesTheCatchUpQueuesGoUpOnlyWhenChanged) {
    const QString untouched = plat::new_uuid_string();
    const QString edited = plat::new_uuid_string();
    const plat::Date recent = plat::Date::now().adding(-10);
    write({note_record(untouched, "Untouched", "u", {{"DEV-B", 1}}, recent),
           note_record(edited, "Edited", "e", {{"DEV-B", 1}}, recent)});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(stored(engine, untouched) && stored(engine, edited));
    const QString tag = server_record(untouched)->system.change_tag;

    on_queue(engine, [&] { engine->stop(); });
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        VDLNoteUtility::fetch_note(edited, t).value()->set_title("Edited here");
        return {};
    }));
    app_log().clear();
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return pending_notes(engine).isEmpty() && !engine->status()->syncing; }));
    EXPECT_EQ(app_log().starting_with("V cloud catch-up: 2 notes").size(), 1) << "both were queued";
    EXPECT_EQ(server_record(untouched)->system.change_tag, tag) << "not sent again";
    EXPECT_EQ(server_record(edited)->get<QString>("title"), QString("Edited here"));
}

// An edit made while no engine watched is queued by the start's catch-up,
// which a pull brought by a notification can come before. Until then the
// note's difference from what was synced is what tells of the edit: the
// other device's later version does not go over it without a copy.
TEST_P(CloudPullBackendTest, AnEditNotQueuedYetSurvivesALaterRemoteVersion) {
    const QString zguid = plat::new_uuid_string();
    write({note_record(zguid, "Plan", "first")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_EQ(stored(engine, zguid)->file, "first");
    QFile local(*engine->config().note_file_path(zguid));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("edited here");
    local.close();
    ASSERT_EQ(pending_notes(engine), QStringList());
    write({note_record(zguid, "Plan", "remote", {{"DEV-B", 2}}, plat::Date(1'700'000'100.0))});
    pull(engine);
    QStringList files;
    auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
    for (const auto& note : plat::objects_as<VDLNote>(notes.value_or({})))
        if (const auto kept = stored(engine, note->zguid()))
            files << QString::fromUtf8(kept->file);
    files.sort();
    EXPECT_EQ(files, (QStringList{"edited here", "remote"}));
    EXPECT_EQ(stored(engine, zguid)->file, "remote") << "the later version wins";
}

// An edit saved while a remote version is installed, after the note's
// record took the remote values and before the sync state did, keeps the
// upsert it queued and does not pass for what was synced: whether the note
// was known here (installed on its own) or is new (installed with a chunk
// of new notes), and whether the typing comes a tick after the install
// began or within the same tick of the clock.
struct InstallEditRow {
    const char* name;
    bool known;         // the note was synced here before the remote version
    double typed_after; // seconds between the install's start and the typing
};

void PrintTo(const InstallEditRow& row, std::ostream* out) {
    *out << row.name;
}

class CloudInstallEditTest : public CloudPullTest, public ::testing::WithParamInterface<InstallEditRow> {};

INSTANTIATE_TEST_SUITE_P(Installs, CloudInstallEditTest,
                         ::testing::Values(InstallEditRow{"UpdateTypedATickLater", true, 0.001},
                                           InstallEditRow{"UpdateTypedInTheSameTick", true, 0},
                                           InstallEditRow{"NewNoteTypedInTheSameTick", false, 0}),
                         [](const ::testing::TestParamInfo<InstallEditRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(CloudInstallEditTest, AnEditSavedDuringAnInstallStaysToBeUploaded) {
    const InstallEditRow& row = GetParam();
    const QString zguid = plat::new_uuid_string();
    if (row.known)
        write({note_record(zguid, "Plan", "first")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_EQ(stored(engine, zguid).has_value(), row.known);
    plat::FetchRequest notes = VDLNote::fetch_request();
    notes.sort = {plat::SortDescriptor::asc(QStringLiteral("zguid"))};
    const auto monitor = stack->monitor_list(notes);
    const auto observer = std::make_shared<VDLCloudNoteListObserver>();
    bool typed = false;
    // The record's commit reaches the store's observers on the main queue
    // before the installer goes on to the sync state.
    observer->changed = [&](const VDLNote& note) {
        if (typed || note.zguid() != zguid || note.title() != "Remote plan")
            return;
        typed = true;
        clock.advance_seconds(row.typed_after);
        QFile file(*engine->config().note_file_path(zguid));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("typed during the install");
        file.close();
        engine->note_content_changed(zguid);
    };
    observer->deleted = [](const VDLNote&) {};
    monitor->add_observer(observer);
    write({note_record(zguid, "Remote plan", "remote", {{"DEV-B", 2}}, plat::Date(1'700'000'100.0))});
    pull(engine);
    monitor->remove_observer(observer.get());
    ASSERT_TRUE(typed);
    ASSERT_TRUE(wait_for([&] { return pending_notes(engine).isEmpty() && !engine->status()->syncing; }));
    // Uploaded: the server's record is this device's, later than the one
    // installed, and what it holds is the typing.
    const auto uploaded = server_record(zguid);
    ASSERT_TRUE(uploaded);
    const VDLCloudVClock versions = cloud_decode_vclock(uploaded->get<QByteArray>("vclock"));
    EXPECT_TRUE(cloud_vclock_dominates(versions, VDLCloudVClock{{"DEV-B", 2}}) &&
                versions != VDLCloudVClock({{"DEV-B", 2}}))
        << "the typing was not uploaded";
    EXPECT_EQ(state_of(engine).notes.at(zguid).synced_file_hash,
              QString::fromLatin1(
                  QCryptographicHash::hash("typed during the install", QCryptographicHash::Sha256).toHex()));
}

// A pulled version that holds what the note holds (another device's
// change that only moved its clock) is taken as synced. The user edits the
// note after it was compared and before that is settled: the edit stays to
// be uploaded and goes up with the next push, and what passes for synced
// is the compared document, not the edited file.
struct SettleEditRow {
    const char* name;
    const char* title;    // the note's title after the edit
    const char* document; // its document after the edit
};

void PrintTo(const SettleEditRow& row, std::ostream* out) {
    *out << row.name;
}

class CloudSettleEditTest : public CloudPullTest, public ::testing::WithParamInterface<SettleEditRow> {};

INSTANTIATE_TEST_SUITE_P(Edits, CloudSettleEditTest,
                         ::testing::Values(SettleEditRow{"TitleOnly", "Plan, edited", "first"},
                                           SettleEditRow{"DocumentOnly", "Plan", "typed while settling"}),
                         [](const ::testing::TestParamInfo<SettleEditRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(CloudSettleEditTest, AnEditMadeBeforeTheSettleStaysToBeUploaded) {
    const SettleEditRow& row = GetParam();
    const QString zguid = plat::new_uuid_string();
    write({note_record(zguid, "Plan", "first")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_EQ(stored(engine, zguid)->file, "first");
    ASSERT_EQ(pending_notes(engine), QStringList());

    // On the sync queue, between the decision and carrying it out; the
    // editor saves there as it would on its own thread.
    int settles = 0;
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLCloudConflictResolver::will_settle_notification, [&](const plat::Notification& notification) {
            if (notification.object.to_string() != zguid || settles++ > 0)
                return;
            if (QString(row.title) != "Plan") {
                EXPECT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
                    auto note = VDLNoteUtility::fetch_note(zguid, t);
                    if (!note)
                        return note.error();
                    note.value()->set_title(row.title);
                    return {};
                }));
            }
            if (QByteArray(row.document) != "first") {
                QSaveFile file(*engine->config().note_file_path(zguid));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(row.document);
                ASSERT_TRUE(file.commit());
                engine->note_content_changed(zguid);
            }
        });
    const auto remove = qScopeGuard([token] { plat::NotificationCenter::shared().remove_observer(token); });
    write({note_record(zguid, "Plan", "first", {{"DEV-B", 2}}, plat::Date(1'700'000'100.0))});
    pull(engine);
    // A pull the server's notice of the write started may decide on the
    // record again, in step by then; the edit came with the first decision.
    ASSERT_GE(settles, 1);
    EXPECT_EQ(note_titles(), QStringList{row.title}) << "no conflict copy";
    // The push the edit asked for, once its wait is over.
    ASSERT_TRUE(wait_for_off_main([&] {
        advance(2.0);
        return pending_notes(engine).isEmpty() && !engine->status()->syncing;
    }));

    const auto uploaded = server_record(zguid);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->get<QString>("title"), QString(row.title));
    EXPECT_EQ(server_document(zguid), QByteArray(row.document)) << "the edit was not uploaded";
    EXPECT_EQ(
        state_of(engine).notes.at(zguid).synced_file_hash,
        QString::fromLatin1(QCryptographicHash::hash(row.document, QCryptographicHash::Sha256).toHex()));
}

// The local version of a note wins over a version from elsewhere, which is
// kept as a copy. The user deletes the note while the copy is stored: the
// deletion, queued after the note was read, is not turned back into an
// upload of the note; the server's record goes too, and the copy stays.
TEST_F(CloudPullTest, ANoteDeletedWhileTheRemoteCopyIsMadeIsDeletedOnTheServer) {
    const QString zguid = plat::new_uuid_string();
    write({note_record(zguid, "Plan", "first")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = VDLNoteUtility::fetch_note(zguid, t);
        if (!note)
            return note.error();
        note.value()->set_title("Plan, mine");
        note.value()->set_update_date(plat::Date::now());
        return {};
    }));
    ASSERT_TRUE(wait_for_off_main([&] { return pending_notes(engine) == QStringList{"upsert " + zguid}; }));

    // Once the outcome is decided: the deletion is stored first, and the
    // copy only when the test lets the store go on.
    std::optional<StoreHold> hold;
    const QString folder = QFileInfo(*engine->config().note_file_path(zguid)).path();
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLCloudConflictResolver::will_settle_notification, [&](const plat::Notification& notification) {
            if (notification.object.to_string() != zguid || hold)
                return;
            stack->perform(
                [zguid, folder](plat::Transaction& t) -> plat::Result<void> {
                    auto note = VDLNoteUtility::fetch_note(zguid, t);
                    if (!note)
                        return note.error();
                    return VDLNoteUtility::delete_note_completely(note.value(), t, folder);
                },
                [] {}, [](const plat::Error& error) { ADD_FAILURE() << error.description.toStdString(); });
            hold = queue_store_hold();
        });
    const auto remove = qScopeGuard([token] { plat::NotificationCenter::shared().remove_observer(token); });
    write({note_record(zguid, "Plan from B", "remote", {{"DEV-B", 2}}, plat::Date(1'700'000'100.0))});
    const int before = *ends;
    on_queue(engine, [&] { engine->pull(Reason::manual); });
    ASSERT_TRUE(wait_for_off_main([&] { return pending_notes(engine) == QStringList{"delete " + zguid}; }));
    hold->release.set_value();
    ASSERT_TRUE(wait_for([&] { return *ends > before && !engine->status()->syncing; }));
    ASSERT_TRUE(wait_for_off_main([&] {
        advance(2.0);
        return pending_notes(engine).isEmpty() && !engine->status()->syncing;
    }));
    EXPECT_EQ(note_titles(), QStringList{"Plan from B (Conflicted Device B)"});
    EXPECT_FALSE(server_record(zguid)) << "the deletion did not reach the server";
}

// After a crash the sync state is as its last write left it, and the
// catch-up queues every note dated after the last watch, changed or not. An
// upsert of a note that still holds what was last synced is no edit: a later
// version from another device installs over it, without a conflict copy of
// a version that is already the other one's ancestor.
TEST_F(CloudPullTest, AnUpsertOfANoteUnchangedSinceItsSyncMakesNoConflictCopy) {
    const QString zguid = plat::new_uuid_string();
    write({note_record(zguid, "Plan", "first version")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(stored(engine, zguid));
    on_queue(engine, [&] {
        engine->store()->enqueue_pending(VDLCloudEntity::note, zguid, VDLCloudPendingKind::upsert);
    });
    write({note_record(zguid, "Plan from B", "remote version", {{"DEV-B", 2}}, plat::Date(1'700'000'100.0))});
    pull(engine);
    EXPECT_EQ(stored(engine, zguid)->file, "remote version");
    EXPECT_EQ(note_titles(), QStringList{"Plan from B"}) << "no conflict copy";
    ASSERT_TRUE(wait_for([&] { return pending_notes(engine).isEmpty() && !engine->status()->syncing; }));
    EXPECT_EQ(server_record(zguid)->get<QString>("title"), QString("Plan from B"));
}

// A program killed during an install, after the downloaded document was put
// in place and before the note was stored: at the next start the launch
// repair gives the file a record of its own (its title and snippet read from
// the text, no colour) and the catch-up queues it, unknown to the sync state.
// The pull that brings the record again installs it over that one, and
// makes no conflict copy of what is the same download.
TEST_F(CloudPullTest, ADownloadWhoseInstallWasCutShortIsInstalledNotCopied) {
    const QString zguid = plat::new_uuid_string();
    const QByteArray body = "the downloaded document";
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    const QString path = *engine->config().note_file_path(zguid);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = cloud_create_local_note(zguid, false, t);
        if (!note)
            return note.error();
        note.value()->set_title("Plan");
        note.value()->set_snippet("the downloaded document");
        note.value()->set_update_date(plat::Date(1'700'000'000.0));
        return {};
    }));
    on_queue(engine, [&] {
        engine->store()->enqueue_pending(VDLCloudEntity::note, zguid, VDLCloudPendingKind::upsert);
    });
    write({note_record(zguid, "Plan", body)});
    pull(engine);
    EXPECT_EQ(note_titles(), QStringList{"Plan"}) << "no conflict copy";
    EXPECT_EQ(stored(engine, zguid)->file, body);
    const auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context()).value();
    EXPECT_EQ(note->snippet(), "Plan snippet") << "the remote's values, installed";
}

// A program killed while it installs a later version of a note it has,
// after the version's document was put in place and before the note took
// its values: cut short just after the sync mark (whose save dates the note
// as changed now), or before it (the launch repair then takes title, snippet
// and date from the file, not the tag the version added). At the next start
// the pull brings the version again: the note holds its document and nothing
// of its own, and takes it without a conflict copy. What was done to the
// note after the start, typing or a star, still keeps a copy.
TEST_F(CloudPullTest, AnUpdateWhoseInstallWasCutShortIsInstalledAgainWithoutACopy) {
    enum class Cut { after_mark, repaired };
    struct Row {
        const char* name;
        Cut cut;
        const char* typed; // written over the file after the start; none: no typing
        bool starred;      // starred after the start
        bool copy;         // whether a conflict copy is made
    };
    const Row rows[] = {
        {"cut after the sync mark (regression: copied)", Cut::after_mark, nullptr, false, false},
        {"cut before the mark, repaired (regression: copied)", Cut::repaired, nullptr, false, false},
        {"repaired, then typed: a real conflict", Cut::repaired, "typed after the start", false, true},
        {"cut after the mark, then starred: a real conflict", Cut::after_mark, nullptr, true, true},
    };
    QStringList zguids;
    QList<plat::CloudRecord> firsts;
    for (const Row& row : rows) {
        zguids << plat::new_uuid_string();
        firsts << note_record(zguids.last(), QString("First ") + row.name, "first version");
    }
    write(firsts);
    auto killed = make_pull_engine("a", "user-a");
    start_ready(killed);
    for (const QString& zguid : zguids)
        ASSERT_EQ(stored(killed, zguid)->file, "first version");
    // Stopped, so that only the installs below bring the later versions in.
    on_queue(killed, [&] { killed->stop(); });
    const plat::Date later(1'700'000'100.0);
    QList<plat::CloudRecord> seconds;
    for (qsizetype i = 0; i < zguids.size(); ++i) {
        auto record = note_record(zguids[i], QString("Second ") + rows[i].name,
                                  "second version " + QByteArray::number(i), {{"DEV-B", 2}}, later);
        record.set("labels", QStringList{"later"});
        seconds << record;
    }
    write(seconds);
    QList<VDLCloudRemoteNote> remotes;
    bool fetched = false;
    QList<plat::CloudRecordID> ids;
    for (const QString& zguid : zguids)
        ids << plat::CloudRecordID{zguid, kNotes};
    other_transport->fetch_records(
        VDLCloudScope::private_db, ids, [&](plat::CloudResult<VDLCloudFetchedRecords> r) {
            plat::MainQueue::shared().async([&, r] {
                if (r.ok())
                    remotes = VDLCloudApplier::remote_notes_by_record(r.value().records, r.value().assets);
                fetched = true;
            });
        });
    ASSERT_TRUE(wait_for([&] { return fetched; }));
    ASSERT_EQ(remotes.size(), zguids.size());

    // The store's queue is held while the installs place their documents:
    // their store writes wait behind it.
    std::promise<void> release = hold_store_queue();
    for (const VDLCloudRemoteNote& remote : remotes) {
        const Row& row = rows[zguids.indexOf(remote.guid)];
        if (row.cut == Cut::after_mark) {
            on_queue(killed, [&] {
                VDLCloudInstaller::install_remote_note(killed, remote, VDLCloudScope::private_db, true,
                                                       [](bool) { ADD_FAILURE() << "the install ended"; });
            });
            continue;
        }
        // Cut before the mark: the document is in place, dated as the
        // version it holds, as the installer leaves it.
        ASSERT_OK(cloud_install_note_asset(killed->config(), remote, remote.guid));
        QFile placed(*killed->config().note_file_path(remote.guid));
        ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
        ASSERT_TRUE(placed.setFileTime(
            QDateTime::fromMSecsSinceEpoch(qint64(later.seconds_since_1970() * 1000.0), Qt::UTC),
            QFileDevice::FileModificationTime));
    }
    for (const QString& zguid : zguids)
        ASSERT_TRUE(stored(killed, zguid)->file.startsWith("second version")) << "the documents are in place";
    // The program dies here: the state file is as it was last written, and
    // of the store writes only the sync marks already under way are made.
    ASSERT_OK(killed->store()->flush_and_wait());
    const std::weak_ptr<VDLCloudSync> gone = killed;
    std::erase(engines, killed);
    killed.reset();
    ASSERT_TRUE(gone.expired());
    release.set_value();
    ASSERT_OK(stack->perform_sync([](plat::Transaction&) -> plat::Result<void> { return {}; }));

    // The next start: the launch repair brings a record older than its file
    // up to it, then the user may type or star.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        for (qsizetype i = 0; i < zguids.size(); ++i) {
            auto note = VDLNoteUtility::fetch_note(zguids[i], t).value();
            const auto remote = std::find_if(remotes.cbegin(), remotes.cend(),
                                             [&](const auto& r) { return r.guid == zguids[i]; });
            if (rows[i].cut == Cut::repaired) {
                EXPECT_LT(note->update_date()->seconds_since_1970(), later.seconds_since_1970())
                    << rows[i].name;
                note->set_title(remote->title);
                note->set_snippet(remote->snippet);
                note->set_date(later);
                note->set_update_date(later);
            } else {
                EXPECT_TRUE(note->editor().startsWith("cloud-")) << rows[i].name;
                EXPECT_EQ(note->title(), QString("First ") + rows[i].name) << "the model was never written";
            }
            if (rows[i].starred)
                note->set_is_star(1);
        }
        return {};
    }));
    auto restarted = make_pull_engine("a", "user-a");
    for (qsizetype i = 0; i < zguids.size(); ++i) {
        if (!rows[i].typed)
            continue;
        QFile file(*restarted->config().note_file_path(zguids[i]));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rows[i].typed);
    }
    start_ready(restarted);
    ASSERT_TRUE(wait_for([&] {
        return on_queue(restarted, [&] { return !restarted->cycle_in_progress(); }) &&
               pending_notes(restarted).isEmpty();
    }));

    // What each note and its copies hold: file, then "starred" when so.
    std::map<QString, QStringList> held; // by the title of the note copied
    auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
    for (const auto& note : plat::objects_as<VDLNote>(notes.value_or({}))) {
        QFile file(*restarted->config().note_file_path(note->zguid()));
        file.open(QIODevice::ReadOnly);
        held[note->title().section(" (Conflicted", 0, 0)]
            << QString::fromUtf8(file.readAll()) + (note->is_star() > 0 ? " starred" : "");
    }
    for (qsizetype i = 0; i < zguids.size(); ++i) {
        const Row& row = rows[i];
        const QString second = "second version " + QString::number(i);
        const auto note = VDLNoteUtility::fetch_note(zguids[i], stack->main_context()).value();
        ASSERT_TRUE(note) << row.name;
        QStringList kept;
        for (const QString& title : {QString("First ") + row.name, QString("Second ") + row.name})
            kept += held[title];
        kept.sort();
        if (!row.copy) {
            EXPECT_EQ(kept, QStringList{second}) << row.name << ": one note, the version's document";
            EXPECT_EQ(note->title(), QString("Second ") + row.name) << row.name << ": the version's values";
            EXPECT_EQ(VDLCloudNoteSnapshot::make(*note)->labels, QStringList{"later"}) << row.name;
            continue;
        }
        EXPECT_EQ(kept.size(), 2) << row.name << ": a copy: " << kept.join(" / ").toStdString();
        if (row.typed) {
            EXPECT_TRUE(kept.contains(row.typed)) << row.name << ": the typing is kept";
        }
        if (row.starred) {
            EXPECT_TRUE(kept.contains(second + " starred")) << row.name << ": the star is kept";
        }
    }
}

// A zone others share can bring its own notes, never reach the user's: not
// by a record or a deletion named after a private note, nor through labels.
TEST_F(CloudPullTest, ASharedZoneCannotReachPrivateNotesOrLabels) {
    const QString mine = plat::new_uuid_string();
    write({note_record(mine, "Mine", "mine")});
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    const plat::CloudZoneID theirs{"Notes", "user-b"};
    const QString fresh = plat::new_uuid_string();
    VDLCloudZoneChanges batch;
    batch.changed = {note_record(mine, "Hijacked", "evil", {{"X", 9}}, plat::Date(1'900'000'000.0), theirs),
                     note_record(fresh, "Theirs", "theirs", {{"X", 1}}, plat::Date(1'700'000'000.0), theirs)};
    batch.changed.append(label_record("stolen"));
    batch.changed.last().record_id.zone = theirs;
    run_on_queue(engine, [&](auto done) {
        VDLCloudApplier::apply_zone_changes(engine, batch, VDLCloudScope::shared_db, done);
    });
    EXPECT_EQ(stored(engine, mine)->title, "Mine");
    EXPECT_EQ(stored(engine, mine)->file, "mine");
    EXPECT_EQ(stored(engine, fresh)->title, "Theirs") << "a new shared note arrives";
    EXPECT_EQ(state_of(engine).notes.at(fresh).scope, VDLCloudScope::shared_db);
    EXPECT_EQ(state_of(engine).labels.count("stolen"), 0u);

    VDLCloudZoneChanges deletion;
    deletion.deleted = {{{mine, theirs}, "Note"}};
    run_on_queue(engine, [&](auto done) {
        VDLCloudApplier::apply_zone_changes(engine, deletion, VDLCloudScope::shared_db, done);
    });
    EXPECT_TRUE(stored(engine, mine));
    EXPECT_EQ(app_log().starting_with("W cloud: deletion of " + mine).size(), 1);

    // A record whose guid is no canonical zguid, or not its own name, names no file.
    VDLCloudZoneChanges hostile;
    auto evil = note_record(mine, "Evil", "x");
    evil.record_id.name = "../../escape";
    evil.set("guid", QStringLiteral("../../escape"));
    hostile.changed = {evil};
    run_on_queue(engine, [&](auto done) {
        VDLCloudApplier::apply_zone_changes(engine, hostile, VDLCloudScope::private_db, done);
    });
    EXPECT_FALSE(QFileInfo::exists(home.filePath("a/escape")));
    EXPECT_EQ(state_of(engine).notes.count("../../escape"), 0u);
}

// The push found that these notes of another user's zone may only be read
// here: the server's version replaces each, and local edits live on in a
// private copy queued for upload.
TEST_F(CloudPullTest, ReadOnlyNotesKeepLocalEditsInAPrivateCopy) {
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    const plat::CloudZoneID theirs{"Notes", "user-b"};
    const QString edited = plat::new_uuid_string();
    const QString absent = plat::new_uuid_string();
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = cloud_create_local_note(edited, true, t);
        if (!note)
            return note.error();
        note.value()->set_title("My edit");
        return {};
    }));
    QDir().mkpath(QFileInfo(*engine->config().note_file_path(edited)).path());
    QFile local(*engine->config().note_file_path(edited));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("local edit");
    local.close();
    VDLCloudFetchedRecords fetched;
    for (const auto& [zguid, title] :
         {std::pair(edited, "Server version"), std::pair(absent, "Not here yet")}) {
        const auto record =
            note_record(zguid, title, "server", {{"DEV-B", 3}}, plat::Date(1'700'000'000.0), theirs);
        fetched.records.insert(record.record_id, record);
    }
    run_on_queue(engine, [&](auto done) {
        VDLCloudConflictResolver::read_only_fetched(engine,
                                                    plat::CloudResult<VDLCloudFetchedRecords>(fetched), done);
    });
    EXPECT_EQ(stored(engine, edited)->title, "Server version");
    EXPECT_EQ(stored(engine, edited)->file, "server");
    EXPECT_EQ(stored(engine, absent)->title, "Not here yet");
    EXPECT_EQ(note_titles(),
              (QStringList{"My edit (Conflicted Device A)", "Not here yet", "Server version"}));
    QString copy;
    for (const auto& [zguid, meta] : state_of(engine).notes)
        if (zguid != edited && zguid != absent)
            copy = zguid;
    for (const QString& line : pending_notes(engine))
        if (line != "upsert " + edited && line != "upsert " + absent)
            copy = line.mid(7);
    ASSERT_FALSE(copy.isEmpty()) << "the copy is queued for upload";
    EXPECT_EQ(stored(engine, copy)->file, "local edit");
    EXPECT_EQ(app_log().starting_with("W cloud: " + edited + " is shared read-only").size(), 1);
}

TEST_F(CloudPullTest, CatchUpQueuesWhatChangedAndGuardsAgainstMassDeletion) {
    struct Case {
        qsizetype synced, missing;
        bool fires;
    };
    for (const Case& c : {Case{30, 20, false}, Case{30, 21, true}, Case{100, 50, false}, Case{100, 51, true},
                          Case{0, 0, false}, Case{40, 21, true}, Case{40, 20, false}})
        EXPECT_EQ(VDLCloudCatchUp::mass_missing(c.synced, c.missing), c.fires)
            << c.synced << " " << c.missing;

    VDLCloudState state;
    state.watched_until = plat::Date(10'000.0);
    VDLCloudLocalSnapshots local;
    const auto note = [&](const QString& zguid, double updated, const QString& title = "t") {
        VDLCloudNoteSnapshot s;
        s.zguid = zguid;
        s.title = title;
        s.update_date = plat::Date(updated);
        local.notes.append(s);
        VDLCloudRecordMeta meta;
        meta.synced_signature = s.signature();
        state.notes[zguid] = meta;
    };
    note("RECENT", 9'940.0);
    note("OLD", 9'800.0);
    note("RETITLED", 1.0);
    local.notes.last().title = "new title";
    state.notes["GONE"] = VDLCloudRecordMeta{};
    VDLCloudNoteSnapshot fresh;
    fresh.zguid = "FRESH";
    local.notes.append(fresh);
    VDLCloudNoteSnapshot buried = fresh;
    buried.zguid = "BURIED";
    local.notes.append(buried);
    state.tombstones["BURIED"] = plat::Date(1.0);
    state.pending.append({VDLCloudEntity::note, "GONE", VDLCloudPendingKind::upsert, plat::Date(1.0), 0});
    const auto lists =
        VDLCloudCatchUp::compare(state, local, true, [](const QString&) { return VDLCloudDistantPast; });
    EXPECT_EQ(lists.changed_notes, (QStringList{"RECENT", "RETITLED", "FRESH"}));
    EXPECT_EQ(lists.missing_notes, QStringList{"GONE"});
    VDLCloudCatchUp::queue_changes(state, lists);
    QStringList pending;
    for (const auto& change : state.pending)
        pending << raw_value(change.kind) + " " + change.identifier;
    EXPECT_EQ(pending, (QStringList{"upsert RECENT", "upsert RETITLED", "upsert FRESH", "delete GONE"}));
    EXPECT_TRUE(
        VDLCloudCatchUp::compare(state, local, false, [](const QString&) { return VDLCloudDistantPast; })
            .missing_notes.isEmpty())
        << "nothing counts as deleted while a cycle runs";
}

TEST_P(CloudPullBackendTest, CatchUpForgetsInsteadOfDeletingWhenMostNotesAreMissing) {
    QList<plat::CloudRecord> records;
    for (int i = 0; i < 30; ++i)
        records << note_record(plat::new_uuid_string(), QString("N%1").arg(i), "x");
    write(records);
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_EQ(state_of(engine).notes.size(), 30u);
    on_queue(engine, [&] { engine->stop(); });
    // The store lost 21 of the 30 notes while no engine ran.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        int removed = 0;
        for (const auto& record : records) {
            if (removed++ == 21)
                break;
            auto found = VDLNoteUtility::fetch_note(record.record_id.name, t);
            if (auto deleted = VDLNoteUtility::delete_note_completely(found.value(), t); !deleted)
                return deleted.error();
        }
        return {};
    }));
    ASSERT_EQ(note_titles().size(), 9);
    start_ready(engine);
    EXPECT_EQ(app_log().starting_with("E cloud catch-up: 21 of 30 synced notes missing locally").size(), 1);
    EXPECT_EQ(note_titles().size(), 30) << "fetched again from the start";
    for (const auto& change : state_of(engine).pending)
        EXPECT_NE(change.kind, VDLCloudPendingKind::delete_);
}

// user-b shares a note of its zone with user-a, who accepts the link; on
// both servers.
class CloudSharedZoneTest : public CloudPullTest, public ::testing::WithParamInterface<bool> {
protected:
    bool on_sqlite() const override { return GetParam(); }
    template <class T> T wait_result(const std::function<void(std::function<void(T)>)>& start) {
        std::optional<T> value;
        start([&](T result) { plat::MainQueue::shared().async([&, result] { value.emplace(result); }); });
        EXPECT_TRUE(wait_for([&] { return value.has_value(); }));
        return *value;
    }
    void share_with_a(const QString& zguid, const QString& title) {
        auto b = plat::CloudContainer::make(VDLCloudDefaultContainer, connect("user-b"));
        owner = std::make_shared<VDLCloudKitTransport>(
            b, [this] { return std::optional<QString>(home.filePath("other-incoming")); });
        const auto created = wait_result<std::optional<CloudError>>(
            [&](auto done) { owner->create_zone(kNotes, [done](std::optional<CloudError> e) { done(e); }); });
        ASSERT_FALSE(created);
        plat::CloudRecord root = note_record(zguid, title, "from b", {{"DEV-B", 1}});
        share = plat::CloudRecord::make_share(root, title, "com.morvell.kelpin.docz");
        share.share->participants.append({"user-a", plat::CloudParticipantRole::private_user,
                                          plat::CloudSharePermission::read_write,
                                          plat::CloudParticipantStatus::pending});
        const auto saved = wait_result<VDLCloudModifyResult>([&](auto done) {
            owner->modify_records(VDLCloudScope::private_db, {root, share}, {}, true, done);
        });
        ASSERT_FALSE(saved.error);
        for (const auto& record : saved.saved)
            if (record.is_share())
                share = record;
        const auto metadata = wait_result<plat::CloudResult<plat::CloudShareMetadata>>(
            [&](auto done) { other_transport->fetch_share_metadata(share.share->url, done); });
        ASSERT_OK(metadata);
        const auto accepted = wait_result<plat::CloudResult<QList<plat::CloudRecord>>>(
            [&](auto done) { other_transport->accept_shares({metadata.value()}, done); });
        ASSERT_OK(accepted);
    }
    std::shared_ptr<VDLCloudKitTransport> owner;
    plat::CloudRecord share;
    const plat::CloudZoneID theirs{"Notes", "user-b"};
};

INSTANTIATE_TEST_SUITE_P(Backends, CloudSharedZoneTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Sqlite" : "Memory");
                         });

TEST_P(CloudSharedZoneTest, ASharedZoneIsJoinedFollowedAndForgottenWhenLost) {
    const QString zguid = plat::new_uuid_string();
    share_with_a(zguid, "From B");
    auto engine = make_pull_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(stored(engine, zguid));
    EXPECT_EQ(stored(engine, zguid)->title, "From B");
    VDLCloudState state = state_of(engine);
    EXPECT_EQ(state.notes.at(zguid).scope, VDLCloudScope::shared_db);
    EXPECT_EQ(state.notes.at(zguid).zone, (VDLCloudZoneRef{"Notes", "user-b"}));
    EXPECT_EQ(state.shared_zone_tokens.count("Notes|user-b"), 1u);
    EXPECT_TRUE(state.shared_database_token);
    auto in_shared_label = [&] {
        auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context());
        return VDLCloudNoteSnapshot::make(*note.value())->in_shared_label;
    };
    EXPECT_TRUE(in_shared_label());

    // Changed by its owner.
    const auto fetched = wait_result<plat::CloudResult<VDLCloudFetchedRecords>>([&](auto done) {
        owner->fetch_records(VDLCloudScope::private_db, {{zguid, kNotes}}, done);
    });
    ASSERT_OK(fetched);
    saved[zguid] = fetched.value().records.first();
    const auto changed = wait_result<VDLCloudModifyResult>([&](auto done) {
        owner->modify_records(VDLCloudScope::private_db,
                              {note_record(zguid, "From B, edited", "v2", {{"DEV-B", 2}})}, {}, false, done);
    });
    ASSERT_TRUE(changed.record_errors.isEmpty());
    pull(engine);
    EXPECT_EQ(stored(engine, zguid)->title, "From B, edited");
    EXPECT_EQ(stored(engine, zguid)->file, "v2");

    // The owner stops sharing: the zone is gone for user-a, and so is the note.
    const auto refreshed = wait_result<plat::CloudResult<VDLCloudFetchedRecords>>(
        [&](auto done) { owner->fetch_records(VDLCloudScope::private_db, {share.record_id}, done); });
    ASSERT_OK(refreshed);
    share = refreshed.value().records.first();
    share.share->participants.clear();
    const auto stopped = wait_result<VDLCloudModifyResult>(
        [&](auto done) { owner->modify_records(VDLCloudScope::private_db, {share}, {}, false, done); });
    ASSERT_FALSE(stopped.error);
    pull(engine);
    EXPECT_FALSE(stored(engine, zguid));
    state = state_of(engine);
    EXPECT_EQ(state.notes.count(zguid), 0u);
    EXPECT_EQ(state.shared_zone_tokens.count("Notes|user-b"), 0u);
    EXPECT_EQ(state.tombstones.count(zguid), 0u) << "a lost zone writes no tombstones";
}

TEST_P(CloudSharedZoneTest, AFailingSharedZoneBacksOffInsteadOfRetryingEveryFiveSeconds) {
    share_with_a(plat::new_uuid_string(), "From B");
    auto engine = make_pull_engine("a", "user-a");
    fail_zone_fetch(theirs, CloudError::make(CloudErrorCode::zone_busy));
    start_ready(engine);
    EXPECT_FALSE(state_of(engine).shared_database_token) << "kept until every zone was fetched";
    // Count the retry pulls over ten minutes of virtual time: a few come
    // after 5 s, then ever later, instead of one every 5 s (120).
    for (int second = 0; second < 600; ++second)
        advance(1.0);
    const int retries = app_log().starting_with("V cloud pull (retry)").size();
    EXPECT_GE(retries, VDLCloudFetcher::shared_retry_limit);
    EXPECT_LE(retries, 12);
    fail_zone_fetch(theirs, CloudError::make(CloudErrorCode::zone_busy), 0);
}

} // namespace cloud_pull_test
