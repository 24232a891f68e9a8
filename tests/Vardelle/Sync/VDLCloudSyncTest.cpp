#include "Vardelle/Sync/VDLCloudSync.h"

#include "Platform/Store/SqlDatabase.h"
#include "Platform/UI/Application.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Sync/EngineTestSupport.h"

#include <QScopeGuard>

#include <atomic>
#include <future>

namespace cloud_sync_test {

using plat::CloudError;
using plat::CloudErrorCode;
using Reason = VDLCloudScheduler::Reason;
using sync_test::EngineFixture;
using vardelle_test::app_log;

class CloudSyncTest : public EngineFixture {
protected:
    // Whether the private zone of `user` holds the note `zguid`, as another
    // device of that user reads it.
    bool zone_holds(const QString& user, const QString& zguid) {
        auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect(user));
        VDLCloudKitTransport reader(container,
                                    [this] { return std::optional<QString>(home.filePath("reader")); });
        std::optional<bool> found;
        reader.fetch_records(
            VDLCloudScope::private_db,
            {plat::CloudRecordID{zguid, {VDLCloudSync::zone_name, plat::cloud_current_user_owner}}},
            [&](plat::CloudResult<VDLCloudFetchedRecords> r) {
                const bool there = r.ok() && !r.value().records.isEmpty();
                plat::MainQueue::shared().async([&, there] { found = there; });
            });
        EXPECT_TRUE(wait_for([&] { return found.has_value(); }));
        return found.value_or(false);
    }

    // Once the first upload is done: "Mine", a private note, and "Theirs", a
    // note another user shares, both synced and with their files, and
    // nothing pending. Made after the start, so that no upload (and no pull
    // its notification asks for) runs into a test's holds: their pushes
    // wait for the clock.
    void mine_and_theirs(const std::shared_ptr<VDLCloudSync>& engine, QString& kept, QString& shared) {
        ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
        kept = make_note("Mine");
        shared = make_note("Theirs");
        for (const QString& zguid : {kept, shared}) {
            const QString file = *engine->config().note_file_path(zguid);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            QFile written(file);
            ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(wait_for([&] {
            return on_queue(engine, [&] { return engine->store()->snapshot().pending.size(); }) == 2;
        }));
        on_queue(engine, [&] {
            engine->store()->mutate([&](VDLCloudState& state) {
                state.notes[kept] = meta(kept);
                state.notes[shared] = meta(shared, "Shared", "user-c", VDLCloudScope::shared_db);
                state.pending.clear();
            });
        });
    }
};

TEST_F(CloudSyncTest, WithoutAnAccountNothingReachesTheServer) {
    auto [engine, client] = make_engine("a", "");
    engine->start();
    ASSERT_TRUE(wait_for([&] { return engine->status()->account.has_value(); }));
    EXPECT_EQ(engine->status()->account, plat::CloudAccountStatus::no_account);
    EXPECT_TRUE(engine->status()->running);
    EXPECT_FALSE(engine->available());
    EXPECT_EQ(on_queue(engine, [&] { return engine->first_pull().kind; }),
              VDLCloudFirstPull::Kind::unavailable);
    const int asked = server->operation_count();
    engine->sync_now(); // asks the account again, nothing else
    ASSERT_TRUE(wait_for([&] { return server->operation_count() > asked; }));
    on_queue(engine, [] {});
    EXPECT_FALSE(state_of(engine).private_zone_created);
    EXPECT_FALSE(state_of(engine).user_record_name);
}

TEST_F(CloudSyncTest, NotEntitledOrSwitchedOffStaysSilent) {
    VDLCloudSettings settings = sync_test::make_config(home, "off", false)->settings();
    auto engine = VDLCloudSync::make({std::make_shared<VDLCloudConfig>(settings), stack,
                                      [&](const QString&) -> std::shared_ptr<plat::CloudContainer> {
                                          ADD_FAILURE() << "no container for a build without sync";
                                          return nullptr;
                                      }});
    engine->start();
    plat::MainQueue::shared().pump();
    on_queue(engine, [] {});
    EXPECT_FALSE(engine->status()->entitled);
    EXPECT_FALSE(engine->status()->running);
    EXPECT_EQ(app_log().starting_with("V cloud sync disabled: binary not entitled for ").size(), 1);
    std::optional<std::optional<qint64>> answer;
    engine->first_pull_answer([&](std::optional<qint64> count) { answer = count; });
    ASSERT_TRUE(wait_for([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);

    auto [off, client] = make_engine("b", "user-a");
    ASSERT_OK(off->config().defaults().set("LarkspanCloudSyncEnabled", false));
    off->start();
    plat::MainQueue::shared().pump();
    on_queue(off, [] {});
    EXPECT_FALSE(off->status()->enabled);
    EXPECT_FALSE(off->status()->running);
    EXPECT_EQ(server->operation_count(), 0);
}

TEST_F(CloudSyncTest, StartMakesTheZoneAndBothSubscriptionsOnce) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    VDLCloudState state = state_of(engine);
    EXPECT_TRUE(state.private_zone_created);
    EXPECT_TRUE(state.private_subscription_created);
    EXPECT_TRUE(state.shared_subscription_created);
    EXPECT_EQ(state.user_record_name, QString("user-a"));
    EXPECT_TRUE(engine->available());
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    EXPECT_EQ(engine->status()->last_error, std::nullopt);
    EXPECT_EQ(app_log().starting_with("V cloud pull (launch)").size(), 1);

    // Both flags set: a pull makes no request of the zone step, only its
    // two fetches of changes (the private zone's and the shared database's).
    const int before = server->operation_count();
    const int ended = *ends;
    engine->sync_now();
    ASSERT_TRUE(wait_for([&] { return *ends >= ended + 2; }));
    EXPECT_EQ(server->operation_count(), before + 2);

    // After the state forgot the server, the same zone and subscription are
    // saved again without an error.
    on_queue(engine, [&] { engine->store()->reset_server_state(); });
    engine->sync_now();
    ASSERT_TRUE(wait_for([&] { return *ends >= ended + 4; }));
    state = state_of(engine);
    EXPECT_TRUE(state.private_zone_created);
    EXPECT_TRUE(state.private_subscription_created);
    EXPECT_EQ(engine->status()->last_error, std::nullopt);
    EXPECT_TRUE(app_log().starting_with("E cloud").isEmpty()) << app_log().lines().join("\n").toStdString();
}

TEST_F(CloudSyncTest, AnotherUserResetsTheStateAndRemovesOnlySharedNotes) {
    const QString kept = make_note("Mine");
    const QString shared = make_note("Theirs");
    auto [engine, client] = make_engine("a", "user-a");
    // The note files live where the engine's configuration keeps notes.
    const QString kept_file = *engine->config().note_file_path(kept);
    const QString shared_file = *engine->config().note_file_path(shared);
    for (const QString& file : {kept_file, shared_file}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    }
    start_ready(engine);
    on_queue(engine, [&] {
        engine->store()->mutate([&](VDLCloudState& state) {
            state.notes[kept] = meta(kept);
            state.notes[shared] = meta(shared, "Shared", "user-c", VDLCloudScope::shared_db);
        });
    });
    client->sign_in("user-b"); // the backend tells the account changed
    ASSERT_TRUE(wait_for([&] { return !note_exists(shared); }));
    EXPECT_TRUE(note_exists(kept));
    ASSERT_TRUE(wait_for([&] { return !QFileInfo::exists(QFileInfo(shared_file).path()); }));
    EXPECT_TRUE(QFileInfo::exists(kept_file));
    ASSERT_TRUE(wait_for([&] { return state_of(engine).user_record_name == QString("user-b"); }));
    on_queue(engine, [] {});
    const VDLCloudState state = state_of(engine);
    // The private note's old entry is gone: absent, or already uploaded again
    // as new (a push may follow the reset before this check).
    const auto again = state.notes.find(kept);
    EXPECT_TRUE(again == state.notes.end() || again->second != meta(kept));
    EXPECT_EQ(state.notes.count(shared), 0u);
    EXPECT_EQ(app_log().starting_with("W cloud sync: another account on the sync server").size(), 1);
}

// The account changes while a full read of the notes is under way (the
// first upload of a start, a zone made again): the read finds the old
// account's shared notes still there. Until they are deleted here nothing
// goes up, or they would land in the new account's zone; once they are,
// the new account's first upload follows.
TEST_F(CloudSyncTest, ANewAccountsFirstUploadWaitsForTheOldSharesToGo) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    QString kept, shared;
    ASSERT_NO_FATAL_FAILURE(mine_and_theirs(engine, kept, shared));

    // The store's queue runs, in order: a hold, the full read, a second
    // hold, then the deletion of the old account's shared notes.
    std::promise<void> before_read = hold_store_queue();
    on_queue(engine, [&] { engine->intake().enqueue_everything(); });
    plat::MainQueue::shared().pump();
    std::promise<void> before_deletion = queue_store_hold().release;
    app_log().clear();
    client->sign_in("user-b");
    ASSERT_TRUE(wait_for_off_main([&] {
        return !app_log().starting_with("W cloud sync: another account on the sync server").isEmpty();
    }));
    ASSERT_TRUE(wait_for([&] { return on_queue(engine, [&] { return !engine->cycle_in_progress(); }); }));
    // The read lands in the new account's empty state, and asks for a push.
    before_read.set_value();
    ASSERT_TRUE(wait_for([&] {
        on_queue(engine, [] {});
        return !app_log().starting_with("V cloud sync: initial upload queued").isEmpty();
    }));
    advance(2.0);
    on_queue(engine, [] {});
    const bool pushed = on_queue(engine, [&] { return engine->cycle_in_progress(); }) ||
                        !app_log().starting_with("V cloud push (").isEmpty();
    EXPECT_FALSE(pushed) << "a push ran before the old account's shared notes were gone";
    if (pushed) { // what it sends shows below
        EXPECT_TRUE(wait_for([&] { return on_queue(engine, [&] { return !engine->cycle_in_progress(); }); }));
    }

    before_deletion.set_value();
    ASSERT_TRUE(wait_for([&] { return !note_exists(shared); }));
    ASSERT_TRUE(wait_for_off_main([&] { return zone_holds("user-b", kept); })) << "the first upload follows";
    EXPECT_FALSE(zone_holds("user-b", shared)) << "another account's shared note went up into this one";
    EXPECT_TRUE(note_exists(kept));
    EXPECT_EQ(state_of(engine).user_record_name, QString("user-b"));
}

// The account changes again while the first change's deletion of the old
// shares runs: the user record read before it names an account no longer
// signed in. Sync goes on for the one signed in now, with a state of its own.
TEST_F(CloudSyncTest, AnAccountChangeWhileTheOldSharesGoIsNotLost) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    QString kept, shared;
    ASSERT_NO_FATAL_FAILURE(mine_and_theirs(engine, kept, shared));
    std::atomic<int> changes = 0;
    const auto token = plat::NotificationCenter::shared().add_observer(
        plat::CloudAccountChangedNotification, [&](const plat::Notification&) { ++changes; });
    const auto forget = qScopeGuard([&] { plat::NotificationCenter::shared().remove_observer(token); });

    std::promise<void> deletion = hold_store_queue();
    app_log().clear();
    client->sign_in("user-b");
    ASSERT_TRUE(wait_for_off_main([&] {
        return !app_log().starting_with("W cloud sync: another account on the sync server").isEmpty();
    }));
    client->sign_in("user-d");
    ASSERT_TRUE(wait_for_off_main([&] { return changes == 2; }));
    on_queue(engine, [] {}); // the engine heard of it
    deletion.set_value();
    ASSERT_TRUE(wait_for([&] {
        on_queue(engine, [] {});
        return !app_log().starting_with("V cloud sync: initial upload queued").isEmpty();
    }));
    advance(2.0); // the push it asks for
    ASSERT_TRUE(wait_for_off_main([&] { return zone_holds("user-d", kept); })) << "sync goes on for user-d";
    EXPECT_EQ(state_of(engine).user_record_name, QString("user-d"));
    EXPECT_FALSE(note_exists(shared));
    EXPECT_FALSE(zone_holds("user-b", kept));
}

// The old account's shared notes cannot be deleted here (the store refuses):
// the new account stays unverified and nothing goes up, across a restart
// too, until a retry after the back-off deletes them.
TEST_F(CloudSyncTest, OldSharesThatCannotBeDeletedKeepEverythingFromTheNewAccount) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    QString kept, shared;
    ASSERT_NO_FATAL_FAILURE(mine_and_theirs(engine, kept, shared));
    plat::SqlDatabase raw;
    ASSERT_OK(raw.open(home.filePath("store/Vardelle.sqlite"), plat::SqlDatabase::Mode::ReadWrite));
    ASSERT_OK(raw.exec(QStringLiteral("CREATE TRIGGER keep_notes BEFORE DELETE ON VDLBase "
                                      "WHEN OLD.z_ent = (SELECT id FROM z_entities WHERE name = 'VDLNote') "
                                      "BEGIN SELECT RAISE(ABORT, 'notes stay'); END;")));

    const auto refused = [&](const std::shared_ptr<VDLCloudSync>& running) {
        ASSERT_TRUE(wait_for_off_main([&] {
            return !app_log().starting_with("E cloud delete locally").isEmpty() || running->available();
        }));
        on_queue(running, [] {});
        plat::MainQueue::shared().pump();
        advance(2.0); // what a verified account would push by now
        ASSERT_TRUE(
            wait_for([&] { return on_queue(running, [&] { return !running->cycle_in_progress(); }); }));
        EXPECT_FALSE(zone_holds("user-b", shared)) << "another account's shared note went up into this one";
        EXPECT_TRUE(wait_for([&] { return running->status()->last_error.has_value(); }));
        EXPECT_FALSE(running->available());
        EXPECT_TRUE(app_log().starting_with("V cloud push (").isEmpty());
        const VDLCloudState state = state_of(running);
        EXPECT_EQ(state.user_record_name, QString("user-b"));
        EXPECT_FALSE(state.initial_upload_done);
        EXPECT_EQ(state.old_shares_to_delete, QList<QString>{shared});
        EXPECT_TRUE(note_exists(shared));
    };
    app_log().clear();
    client->sign_in("user-b");
    refused(engine);

    // A restart finds the notes still to delete in the saved state.
    on_queue(engine, [&] { engine->stop(); });
    ASSERT_OK(engine->store()->flush_and_wait()); // the state as a quit leaves it
    auto [restarted, again] = make_engine("a", "user-b");
    app_log().clear();
    restarted->start();
    refused(restarted);
    EXPECT_FALSE(zone_holds("user-b", kept));
    EXPECT_FALSE(zone_holds("user-b", shared));

    ASSERT_OK(raw.exec(QStringLiteral("DROP TRIGGER keep_notes;")));
    advance(VDLCloudScheduler::longest_backoff); // the retry checks the account again
    ASSERT_TRUE(wait_for([&] { return !note_exists(shared); }));
    ASSERT_TRUE(wait_for([&] { return state_of(restarted).initial_upload_done; }));
    advance(2.0);
    ASSERT_TRUE(wait_for_off_main([&] { return zone_holds("user-b", kept); })) << "the first upload follows";
    EXPECT_FALSE(zone_holds("user-b", shared)) << "another account's shared note went up into this one";
    EXPECT_TRUE(state_of(restarted).old_shares_to_delete.isEmpty());
}

TEST_F(CloudSyncTest, OneCycleAtATimeWithQueuedSlots) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    app_log().clear();
    on_queue(engine, [&] {
        ASSERT_TRUE(engine->cycles().begin_cycle());
        EXPECT_FALSE(engine->cycles().begin_cycle());
        engine->push(Reason::local_change);
        engine->pull(Reason::manual);
        engine->pull(Reason::push); // replaces the waiting pull's reason
        EXPECT_TRUE(app_log().starting_with("V cloud pull (").isEmpty());
        engine->cycles().cycle_finished(true, std::nullopt); // the waiting pull runs first
        EXPECT_TRUE(engine->cycle_in_progress());
    });
    const int ended = *ends;
    ASSERT_TRUE(wait_for([&] { return *ends >= ended + 1 && !engine->status()->syncing; }));
    on_queue(engine, [] {});
    EXPECT_EQ(app_log().starting_with("V cloud pull (").join(","), "V cloud pull (push)");
    EXPECT_FALSE(on_queue(engine, [&] { return engine->cycle_in_progress(); }));

    // During a back-off the waiting work goes to the scheduler, which
    // replays it with the reason retry when the back-off ends.
    app_log().clear();
    on_queue(engine, [&] {
        ASSERT_TRUE(engine->cycles().begin_cycle());
        engine->pull(Reason::manual);
        engine->scheduler()->back_off(std::nullopt);
        engine->cycles().cycle_finished(false, CloudError::make(CloudErrorCode::network_failure));
        EXPECT_FALSE(engine->cycle_in_progress());
    });
    advance(4.9);
    EXPECT_TRUE(app_log().starting_with("V cloud pull (").isEmpty());
    advance(0.1);
    ASSERT_TRUE(wait_for([&] { return !app_log().starting_with("V cloud pull (retry)").isEmpty(); }));
}

// The reactions to a failed cycle, by the error's code.
TEST_F(CloudSyncTest, FailedCyclesReactByCode) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    struct Row {
        const char* name;
        CloudError error;
        bool backs_off;
        bool still_ready;
        bool pulls_in_a_second;
    };
    CloudError limited = CloudError::make(CloudErrorCode::request_rate_limited);
    limited.retry_after = 3;
    const Row rows[] = {
        {"not authenticated", CloudError::make(CloudErrorCode::not_authenticated), true, false, false},
        {"account unavailable", CloudError::make(CloudErrorCode::account_temporarily_unavailable), true,
         false, false},
        {"token expired", CloudError::make(CloudErrorCode::change_token_expired), false, true, true},
        {"zone not found", CloudError::make(CloudErrorCode::zone_not_found), false, true, true},
        {"rate limited", limited, true, true, false},
        {"a sync error", cloud_sync_error_value(cloud_sync_error::missing_file), true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Ready again, no back-off, the state's flags set.
        on_queue(engine, [&] {
            engine->scheduler()->stop();
            engine->scheduler()->start();
        });
        if (!engine->available()) {
            const int ended = *ends;
            engine->sync_now();
            ASSERT_TRUE(
                wait_for([&] { return engine->available() && *ends > ended && !engine->status()->syncing; }));
        }
        app_log().clear();
        on_queue(engine, [&] { engine->cycles().cycle_failed(row.error, "test"); });
        on_queue(engine, [&] {
            EXPECT_EQ(engine->scheduler()->backing_off(), row.backs_off);
            EXPECT_EQ(engine->ready(), row.still_ready);
        });
        EXPECT_EQ(app_log().starting_with("E cloud test: ").size(), 1);
        if (row.error.has_code(CloudErrorCode::request_rate_limited)) {
            EXPECT_EQ(on_queue(engine, [&] { return *engine->scheduler()->backoff_until(); }),
                      plat::Date::now().adding(3)); // the server's delay
        }
        if (row.error.has_code(CloudErrorCode::zone_not_found)) {
            const VDLCloudState state = state_of(engine);
            EXPECT_FALSE(state.private_zone_created);
            EXPECT_FALSE(state.initial_upload_done);
        }
        if (row.pulls_in_a_second) {
            advance(0.999);
            EXPECT_TRUE(app_log().starting_with("V cloud pull (retry)").isEmpty());
            advance(0.001);
            ASSERT_TRUE(wait_for([&] { return !app_log().starting_with("V cloud pull (retry)").isEmpty(); }));
            const int ended = *ends;
            ASSERT_TRUE(wait_for([&] { return *ends > ended || !engine->status()->syncing; }));
        }
    }
}

TEST_F(CloudSyncTest, QuickRetriesStopAfterTwoInARow) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    const CloudError expired = CloudError::make(CloudErrorCode::change_token_expired);
    for (int i = 0; i < 2; ++i) {
        on_queue(engine, [&] { engine->cycles().cycle_failed(expired, "private fetch"); });
        EXPECT_FALSE(on_queue(engine, [&] { return engine->scheduler()->backing_off(); })) << i;
    }
    on_queue(engine, [&] { engine->cycles().cycle_failed(expired, "private fetch"); });
    EXPECT_TRUE(on_queue(engine, [&] { return engine->scheduler()->backing_off(); }));
    // A good cycle starts the count again.
    on_queue(engine, [&] {
        engine->scheduler()->stop();
        engine->scheduler()->start();
        ASSERT_TRUE(engine->cycles().begin_cycle());
        engine->cycles().cycle_finished(true, std::nullopt);
        engine->cycles().cycle_failed(expired, "private fetch");
        EXPECT_FALSE(engine->scheduler()->backing_off());
    });
}

TEST_F(CloudSyncTest, ZoneDeletedByTheUserTurnsSyncOff) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    server->user_delete_zone("user-a", VDLCloudSync::zone_name);
    // The next pull meets the deleted zone.
    engine->sync_now();
    ASSERT_TRUE(wait_for([&] { return !engine->status()->running && !engine->status()->enabled; }));
    EXPECT_FALSE(engine->config().sync_enabled());
    const QString message =
        "The data of Larkspan on the sync server was deleted: sync is turned off. Turn it on to upload the "
        "notes again.";
    ASSERT_TRUE(wait_for([&] { return engine->status()->last_error == message; }));
    EXPECT_FALSE(state_of(engine).private_zone_created);
    // Turning it on again makes the zone anew.
    engine->set_enabled(true);
    ASSERT_TRUE(wait_for([&] {
        return state_of(engine).private_zone_created && !engine->status()->syncing &&
               engine->status()->last_error == std::nullopt;
    }));
}

TEST_F(CloudSyncTest, RemoteNotificationsAnswerOnceAtIdleOrAfterTheTimeOut) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    plat::CloudNotification note;
    note.subscription_id = VDLCloudSync::zone_subscription_id;
    // Answers are told on the main thread, whichever thread gave them.
    std::optional<bool> answer;
    int calls = 0;
    const auto record = [&](bool ok) {
        plat::MainQueue::shared().async([&, ok] {
            ++calls;
            answer = ok;
        });
    };
    engine->did_receive_remote_notification(note.payload(), record);
    ASSERT_TRUE(wait_for([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, true); // the pull it caused ended well
    EXPECT_EQ(app_log().starting_with("V cloud push notification 2 (larkspan-notes-zone)").size(), 1);

    // Another container's notification is answered false at once.
    plat::CloudNotification other = note;
    other.container_id = "iCloud.other";
    answer.reset();
    engine->did_receive_remote_notification(other.payload(), record);
    plat::MainQueue::shared().pump();
    EXPECT_EQ(answer, false);

    // An engine that never becomes idle: false after 25 s, once; the
    // timer of the first notification finds its answer given.
    calls = 0;
    on_queue(engine, [&] { ASSERT_TRUE(engine->cycles().begin_cycle()); });
    engine->did_receive_remote_notification(note.payload(), record);
    on_queue(engine, [] {});
    advance(24.9);
    EXPECT_EQ(calls, 0);
    clock.advance_seconds(0.1);
    plat::DispatchQueue::global(plat::QualityOfService::utility).sync([] {});
    ASSERT_TRUE(wait_for([&] { return calls > 0; }));
    EXPECT_EQ(answer, false);
    on_queue(engine, [&] { engine->cycles().cycle_finished(true, std::nullopt); });
    plat::MainQueue::shared().pump();
    EXPECT_EQ(calls, 1);
}

// The intake of local changes: what the tracker reports becomes pending
// work, unless it is sync's own echo or changes nothing synced.
TEST_F(CloudSyncTest, LocalChangesQueueUploadsEchoesAreFiltered) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    const QString zguid = make_note("First");
    ASSERT_TRUE(wait_for(
        [&] { return on_queue(engine, [&] { return engine->store()->snapshot().pending.size(); }) > 0; }));
    VDLCloudNoteSnapshot snapshot;
    snapshot.zguid = zguid;
    snapshot.title = "Synced";
    snapshot.update_date = plat::Date(1'000.0);
    on_queue(engine, [&] {
        engine->store()->mutate([&](VDLCloudState& state) {
            state.pending.clear();
            VDLCloudRecordMeta synced = meta(zguid);
            synced.synced_signature = snapshot.signature();
            synced.applied_update_date = plat::Date(2'000.0);
            state.notes[zguid] = synced;
        });
    });
    const auto pending = [&] {
        on_queue(engine, [] {});
        QStringList out;
        for (const auto& change : state_of(engine).pending)
            out << raw_value(change.entity) + " " + raw_value(change.kind) + " " + change.identifier;
        return out;
    };
    // The signature it was synced with: nothing to send.
    engine->note_changed(snapshot);
    EXPECT_EQ(pending(), QStringList());
    // Sync's own write comes back with the date it applied (within 1 ms).
    VDLCloudNoteSnapshot echo = snapshot;
    echo.title = "Applied";
    echo.update_date = plat::Date(2'000.0005);
    engine->note_changed(echo);
    EXPECT_EQ(pending(), QStringList());
    // A real change.
    VDLCloudNoteSnapshot edited = snapshot;
    edited.title = "Edited";
    edited.update_date = plat::Date(3'000.0);
    engine->note_changed(edited);
    EXPECT_EQ(pending(), QStringList({"note upsert " + zguid}));
    // Marked for deletion: a deletion of the synced record.
    edited.to_delete = true;
    engine->note_changed(edited);
    EXPECT_EQ(pending(), QStringList({"note delete " + zguid}));
    // A note the server never had loses its pending work instead.
    const QString fresh = "0A1B2C3D-0000-4000-8000-0000000000F0";
    engine->note_content_changed(fresh);
    EXPECT_EQ(pending().size(), 2);
    engine->note_deleted(fresh);
    EXPECT_EQ(pending(), QStringList({"note delete " + zguid}));
    // A tombstoned note's late file write is not sent.
    on_queue(engine, [&] {
        engine->store()->mutate([&](VDLCloudState& s) { s.tombstones[fresh] = plat::Date::now(); });
    });
    engine->note_content_changed(fresh);
    EXPECT_EQ(pending().size(), 1);
    // A label deleted during a cycle waits for the cycle's end.
    on_queue(engine, [&] {
        engine->store()->mutate([&](VDLCloudState& s) { s.labels["work"] = meta("label:work"); });
        ASSERT_TRUE(engine->cycles().begin_cycle());
    });
    engine->label_deleted("work");
    EXPECT_EQ(pending().size(), 1);
    on_queue(engine, [&] { engine->cycles().cycle_finished(true, std::nullopt); });
    ASSERT_TRUE(wait_for([&] { return pending().contains("label delete work"); }));
    // Pushes are debounced by 2 s.
    app_log().clear();
    advance(2.0);
    ASSERT_TRUE(
        wait_for([&] { return !app_log().starting_with("V cloud push (local_change): ").isEmpty(); }));
}

TEST_F(CloudSyncTest, TrackerAndEngineTogetherTurnCommitsIntoPendingWork) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    // A commit of a background transaction reaches the engine through the
    // tracker's monitors.
    QString zguid;
    stack->perform(
        [&zguid](plat::Transaction& t) -> plat::Result<void> {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            note->set_title("Background");
            zguid = note->zguid();
            return {};
        },
        [] {}, [](const plat::Error&) { ADD_FAILURE(); });
    ASSERT_TRUE(wait_for([&] {
        on_queue(engine, [] {});
        const auto pending = state_of(engine).pending;
        return std::any_of(pending.cbegin(), pending.cend(), [&](const VDLCloudPendingChange& c) {
            return c.identifier == zguid && !zguid.isEmpty();
        });
    }));
}

} // namespace cloud_sync_test

namespace cloud_sync_test {

// Deleting the server's data at launch takes two launch arguments; with
// both, the zone and both subscriptions go and the state starts afresh.
TEST_F(CloudSyncTest, ResetAtLaunchNeedsItsConfirmation) {
    auto [first, first_client] = make_engine("x", "user-a"); // the zone exists on the server
    start_ready(first);
    // Stored in the settings file, as one launch argument, as both.
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const bool confirmed = mode == 2;
        app_log().clear();
        const QString name = QString("mode%1").arg(mode);
        VDLCloudSettings settings = sync_test::make_config(home, name)->settings();
        QStringList arguments;
        if (mode >= 1)
            arguments << "-LarkspanCloudResetAtLaunch"
                      << "YES";
        if (mode == 2)
            arguments << "-LarkspanCloudResetAtLaunchConfirm"
                      << "YES";
        settings.defaults = std::make_shared<plat::UserDefaults>(home.filePath(name + "/d.plist"), arguments);
        if (mode == 0) {
            ASSERT_OK(settings.defaults->set("LarkspanCloudResetAtLaunch", true));
            ASSERT_OK(settings.defaults->set("LarkspanCloudResetAtLaunchConfirm", true));
        }
        auto [engine, client] = make_engine_with(settings, "user-a");
        start_ready(engine);
        const QStringList reset = app_log().starting_with("W cloud reset: ");
        if (!confirmed) {
            EXPECT_TRUE(reset.isEmpty());
            EXPECT_EQ(app_log().starting_with("W cloud sync: LarkspanCloudResetAtLaunch ignored").size(),
                      mode == 1 ? 1 : 0);
            continue;
        }
        EXPECT_EQ(app_log()
                      .starting_with("W cloud sync: reset requested at launch, deleting the zone Notes")
                      .size(),
                  1);
        EXPECT_EQ(reset, QStringList({"W cloud reset: subscription larkspan-notes-zone deleted",
                                      "W cloud reset: subscription larkspan-shared-database deleted",
                                      "W cloud reset: zone Notes deleted"}));
        EXPECT_TRUE(app_log().starting_with("E cloud").isEmpty());
        // The fresh state's first cycle made them again.
        const VDLCloudState state = state_of(engine);
        EXPECT_TRUE(state.private_zone_created);
        EXPECT_TRUE(state.shared_subscription_created);
        EXPECT_EQ(state.user_record_name, QString("user-a"));
    }
}

TEST_F(CloudSyncTest, ReenqueueAskedForWhileOneRunsRunsOnceMore) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    on_queue(engine, [] {}); // the first upload's own log line comes after the flag
    app_log().clear();
    on_queue(engine, [&] {
        for (int i = 0; i < 4; ++i)
            engine->intake().enqueue_everything(); // the first runs, three ask again
    });
    ASSERT_TRUE(wait_for([&] {
        on_queue(engine, [] {});
        return app_log().starting_with("V cloud sync: initial upload queued (").size() >= 2;
    }));
    on_queue(engine, [] {});
    plat::MainQueue::shared().pump();
    on_queue(engine, [] {});
    EXPECT_EQ(app_log().starting_with("V cloud sync: initial upload queued (").size(), 2);
}

TEST_F(CloudSyncTest, ComingToTheFrontPullsUnlessAPullWasRecent) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    const auto activate = [&] {
        app_log().clear();
        plat::NotificationCenter::shared().post(plat::ApplicationDidBecomeActiveNotification);
        on_queue(engine, [] {});
        on_queue(engine, [] {});
        return !app_log().starting_with("V cloud pull (foreground)").isEmpty();
    };
    EXPECT_FALSE(activate()) << "the first pull has just synced";
    on_queue(engine, [&] { engine->store()->mutate([](VDLCloudState& s) { s.last_sync.reset(); }); });
    EXPECT_TRUE(activate()); // no last sync
    ASSERT_TRUE(wait_for([&] { return !engine->status()->syncing; }));
    on_queue(engine, [&] {
        engine->store()->mutate([](VDLCloudState& s) { s.last_sync = plat::Date::now().adding(-30); });
    });
    EXPECT_FALSE(activate());
    on_queue(engine, [&] {
        engine->store()->mutate([](VDLCloudState& s) { s.last_sync = plat::Date::now().adding(-61); });
    });
    EXPECT_TRUE(activate());
}

TEST_F(CloudSyncTest, SwitchingOffStopsAndAnswersEveryWaiter) {
    auto [engine, client] = make_engine("a", "user-a");
    // The first pull fails, so no pull has counted the server's notes yet.
    server->inject_error(plat::CloudOperationKind::fetch_zone_changes,
                         CloudError::make(CloudErrorCode::network_failure));
    start_ready(engine, 1);
    std::optional<std::optional<qint64>> first_pull;
    engine->first_pull_answer([&](std::optional<qint64> count) { first_pull = count; });
    on_queue(engine, [] {});
    EXPECT_FALSE(first_pull); // no first pull has counted notes yet
    engine->set_enabled(false);
    ASSERT_TRUE(wait_for([&] { return first_pull.has_value() && !engine->status()->running; }));
    EXPECT_EQ(*first_pull, std::nullopt);
    EXPECT_FALSE(engine->status()->enabled);
    EXPECT_FALSE(engine->config().sync_enabled());
    EXPECT_FALSE(engine->available());
    // The state file was written with what was watched last.
    ASSERT_OK(engine->store()->flush_and_wait());
    EXPECT_TRUE(state_of(engine).watched_until.has_value());
    // Local changes while stopped queue nothing.
    const auto before = state_of(engine).pending.size();
    make_note("While off");
    plat::MainQueue::shared().pump();
    on_queue(engine, [] {});
    EXPECT_EQ(state_of(engine).pending.size(), before);
}

} // namespace cloud_sync_test

namespace cloud_sync_test {

TEST_F(CloudSyncTest, GoodCyclesForgetOldTombstonesAndClearTheLastError) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    const QString old_one = "0A1B2C3D-0000-4000-8000-000000000001";
    const QString young = "0A1B2C3D-0000-4000-8000-000000000002";
    const auto tombstones = [&] {
        QStringList names;
        for (const auto& [zguid, date] : state_of(engine).tombstones)
            names << zguid;
        return names;
    };
    on_queue(engine, [&] {
        engine->store()->mutate([&](VDLCloudState& state) {
            state.tombstones[old_one] = plat::Date::now().adding(-2'592'000.0); // exactly 30 days
            state.tombstones[young] = plat::Date::now().adding(-2'591'999.0);
        });
        ASSERT_TRUE(engine->cycles().begin_cycle());
        engine->cycles().cycle_finished(false, CloudError::make(CloudErrorCode::network_failure, "offline"));
    });
    EXPECT_EQ(tombstones(), QStringList({old_one, young})); // a failed cycle drops none
    EXPECT_EQ(state_of(engine).last_error, QString("offline"));
    on_queue(engine, [&] {
        engine->scheduler()->stop();
        engine->scheduler()->start();
        ASSERT_TRUE(engine->cycles().begin_cycle());
        engine->cycles().cycle_finished(true, std::nullopt);
    });
    EXPECT_EQ(tombstones(), QStringList({young}));
    EXPECT_EQ(state_of(engine).last_error, std::nullopt);
    ASSERT_TRUE(wait_for([&] { return !engine->status()->syncing && !engine->status()->last_error; }));
}

// The shared database's subscription, refused by the server, holds back no
// pull: the private zone's changes come in first, the pull ends well, and
// the subscription is saved at the next one.
TEST_F(CloudSyncTest, ARefusedSharedSubscriptionHoldsBackNoPrivatePull) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done && !engine->status()->syncing; }));
    hold_cycle(engine);
    on_queue(engine, [&] {
        engine->store()->mutate([](VDLCloudState& state) { state.shared_subscription_created = false; });
    });
    // Another device writes into the zone.
    auto other = plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect("user-a"));
    std::promise<std::optional<CloudError>> saved;
    plat::CloudModifyRecordsOperation save;
    save.records_to_save = {plat::CloudRecord(
        "Elsewhere", plat::CloudRecordID{"from-another-device", {"Notes", plat::cloud_current_user_owner}})};
    save.finished = [&saved](std::optional<CloudError> error) { saved.set_value(error); };
    other->add(std::move(save));
    ASSERT_EQ(saved.get_future().get(), std::nullopt);
    const auto token = state_of(engine).private_zone_token;
    server->inject_error(plat::CloudOperationKind::modify_subscriptions,
                         CloudError::make(CloudErrorCode::permission_failure, "not for you"));
    app_log().clear();
    on_queue(engine, [&] {
        engine->cycles().cycle_finished(true, std::nullopt);
        engine->pull(Reason::manual);
    });
    ASSERT_TRUE(wait_for_off_main([&] {
        return !on_queue(engine, [&] { return engine->cycle_in_progress(); }) && !engine->status()->syncing;
    }));
    const VDLCloudState state = state_of(engine);
    EXPECT_NE(state.private_zone_token, token)
        << "the private zone's changes came in" << app_log().lines().join('\n').toStdString();
    EXPECT_EQ(state.last_error, std::nullopt);
    EXPECT_EQ(app_log().starting_with("E cloud shared subscription: ").size(), 1);
    EXPECT_FALSE(on_queue(engine, [&] { return engine->scheduler()->backing_off(); }));

    on_queue(engine, [&] { engine->pull(Reason::manual); });
    ASSERT_TRUE(wait_for([&] { return state_of(engine).shared_subscription_created; }));
}

#ifndef NDEBUG
// The engine's steps read and write its state without a lock: one called
// off the sync queue stops a debug build instead of racing the queue.
using CloudSyncDeathTest = CloudSyncTest;

TEST_F(CloudSyncDeathTest, StepsOffTheSyncQueueAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto engine = make_engine("a", "user-a").engine;
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"run start", [&] { engine->run_start(); }},
        {"pull", [&] { engine->pull(Reason::manual); }},
        {"install echo",
         [&] { engine->intake().expect_install_echo(QStringLiteral("zguid"), plat::Date::now()); }},
        {"set aside", [&] { engine->cycles().add_notice(QStringLiteral("Note")); }},
    };
    for (const auto& [name, step] : steps)
        EXPECT_DEATH(step(), "off the sync queue") << name;
}
#endif

} // namespace cloud_sync_test
