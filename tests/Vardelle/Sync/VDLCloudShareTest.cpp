#include "Vardelle/Sync/VDLCloudSharing.h"

#include "Platform/Cloud/CloudEncoding.h"
#include "Platform/Cloud/MemoryCloudServer.h"
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Vardelle/Sync/VDLCloudInstaller.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"
#include "Vardelle/Sync/VDLCloudVClock.h"
#include "tests/Platform/Cloud/PostgresCluster.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Sync/ShareTestSupport.h"
#include "tests/Vardelle/Sync/SyncTestSupport.h"

#include <QSaveFile>

#include <algorithm>
#include <mutex>

namespace cloud_share_test {

using plat::CloudError;
using plat::CloudErrorCode;
using plat::CloudRecord;
using plat::CloudRecordID;
using plat::CloudSharePermission;
using share_test::People;
using share_test::Profile;
using vardelle_test::app_log;

const plat::CloudZoneID kNotes{VDLCloudSync::zone_name, plat::cloud_current_user_owner};

bool logged(const QString& text) {
    return app_log().lines().join('\n').contains(text);
}

bool has_sync_error(const plat::CloudResult<VDLCloudPreparedShare>& r, cloud_sync_error which) {
    return !r.ok() && r.error().domain == VDLCloudSyncErrorDomain && r.error().code == int(which);
}

std::optional<CloudRecord> fetch(const std::shared_ptr<plat::CloudContainer>& container,
                                 const CloudRecordID& id,
                                 plat::CloudScope scope = plat::CloudScope::private_db,
                                 QByteArray* document = nullptr) {
    return sync_test::fetch_record(container, id, scope, document);
}

// --- share links

TEST(CloudShareLinkTest, LinksCarryTheServerLinkAndNothingElseCounts) {
    const QString server_url = "larkspan-share:5E2A0F3C-8D7B-4E61-9A3F-0B1C2D3E4F50";
    const QUrl link = cloud_share_link(server_url);
    EXPECT_EQ(link.scheme(), "larkspan");
    EXPECT_EQ(cloud_share_server_url(link), server_url);
    struct Row {
        const char* name;
        QString link;
        std::optional<QString> expected;
    };
    const Row rows[] = {
        {"host form", "larkspan://share?url=larkspan-share%3Aabc", "larkspan-share:abc"},
        {"path form, any case", "LARKSPAN:///SHARE/?URL=larkspan-share%3Aabc", "larkspan-share:abc"},
        {"first item wins", "larkspan://share?url=a&url=b", "a"},
        {"no url", "larkspan://share?id=abc", std::nullopt},
        {"empty url", "larkspan://share?url=%20", std::nullopt},
        {"too long", "larkspan://share?url=" + QString(300, 'x'), std::nullopt},
        {"a note link", "larkspan://note?url=abc", std::nullopt},
        {"another scheme", "https://share?url=abc", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cloud_share_server_url(QUrl(row.link)), row.expected) << row.name;
}

// --- the engine's share, on the in-memory server

class CloudShareTest : public ::testing::Test {
protected:
    std::shared_ptr<plat::MemoryCloudServer> server = plat::MemoryCloudServer::make();
    People people{[this](const QString& user) { return server->connect(user); }};

    std::shared_ptr<plat::CloudContainer> client(const QString& user) {
        return plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect(user));
    }
};

TEST_F(CloudShareTest, ANoteIsSharedTogetherWithItsRecordAndTheStateKeepsTheShare) {
    const Profile ada = people.started("ada", "user-ada");
    const QString zguid = People::note(ada, "Groceries", "milk, eggs");
    // The intake queues the new note; the share must settle it.
    ASSERT_TRUE(People::wait_for([&] { return !ada.engine->store()->snapshot().pending.isEmpty(); }));
    ada.engine->store()->mutate([&](VDLCloudState& s) { s.notes.erase(zguid); });

    const auto prepared = People::prepare(ada, zguid);
    ASSERT_OK(prepared);
    const CloudRecord& share = prepared.value().share;
    ASSERT_TRUE(share.is_share());
    EXPECT_EQ(share.share->title, "Groceries");
    EXPECT_EQ(share.share->share_type, "com.morvell.kelpin.docz");
    EXPECT_EQ(share.share->public_permission, CloudSharePermission::none);
    EXPECT_EQ(share.share->root_record_name, zguid);
    EXPECT_EQ(prepared.value().container, ada.container);

    const VDLCloudRecordMeta meta = *ada.engine->note_meta(zguid);
    EXPECT_EQ(meta.scope, VDLCloudScope::private_db);
    EXPECT_TRUE(meta.is_owner);
    EXPECT_EQ(meta.share_record_name, share.record_id.name);
    EXPECT_EQ(meta.zone, (VDLCloudZoneRef{"Notes", plat::cloud_current_user_owner}));
    EXPECT_TRUE(meta.synced_file_hash);
    for (const auto& change : ada.engine->store()->snapshot().pending)
        EXPECT_NE(change.identifier, zguid) << "a change queued before the share stays pending";

    // The server holds the note and its share, linked.
    const auto root = fetch(client("user-ada"), CloudRecordID{zguid, kNotes});
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->system.share);
    EXPECT_EQ(root->system.share->name, share.record_id.name);
    EXPECT_EQ(plat::cloud_record_from_system_fields(*meta.system_fields)->system.change_tag,
              root->system.change_tag);

    // Asked again, the same share comes back from the server.
    const auto again = People::prepare(ada, zguid);
    ASSERT_OK(again);
    EXPECT_EQ(again.value().share.record_id, share.record_id);
    EXPECT_EQ(again.value().share.share->url, share.share->url);
}

TEST_F(CloudShareTest, AShareGoneFromTheServerIsMadeAgainOnlyForTheOwner) {
    const Profile ada = people.started("ada", "user-ada");
    const QString zguid = People::note(ada, "", "text");
    People::sync(ada);
    ada.engine->store()->mutate([&](VDLCloudState& s) { s.notes[zguid].share_record_name = "Share-gone"; });
    const auto made = People::prepare(ada, zguid);
    ASSERT_OK(made);
    EXPECT_NE(made.value().share.record_id.name, "Share-gone");
    EXPECT_EQ(made.value().share.share->title, "Note") << "an empty title gives the share the title Note";
    EXPECT_EQ(ada.engine->note_meta(zguid)->share_record_name, made.value().share.record_id.name);

    // A note of someone else's share: never shared again without its share.
    // No cycle runs meanwhile: this state is made up, and a push would mend it.
    const QString theirs = People::note(ada, "Theirs", "x");
    ASSERT_TRUE(People::wait_for([&] {
        bool held = false;
        ada.engine->queue()->sync([&] { held = ada.engine->cycles().begin_cycle(); });
        return held;
    }));
    ada.engine->store()->mutate([&](VDLCloudState& s) {
        VDLCloudRecordMeta meta;
        meta.record_name = theirs;
        meta.zone = {"Notes", "user-ben"};
        meta.scope = VDLCloudScope::shared_db;
        meta.is_owner = false;
        s.notes[theirs] = meta;
    });
    EXPECT_TRUE(has_sync_error(People::prepare(ada, theirs), cloud_sync_error::not_shared));
    ada.engine->store()->mutate([&](VDLCloudState& s) { s.notes[theirs].share_record_name = "Share-gone"; });
    EXPECT_FALSE(People::prepare(ada, theirs).ok());
    EXPECT_EQ(ada.engine->note_meta(theirs)->share_record_name, "Share-gone") << "nothing is made for it";
    ada.engine->queue()->sync([&] { ada.engine->cycles().cycle_finished(true, std::nullopt); });
}

TEST_F(CloudShareTest, NothingIsSharedWhileTheEngineIsNotReadyOrTheNoteIsGone) {
    const Profile idle = people.make("idle", "user-cy");
    const QString zguid = People::note(idle, "Plans", "x");
    EXPECT_TRUE(has_sync_error(People::prepare(idle, zguid), cloud_sync_error::not_started));
    EXPECT_EQ(server->operation_count(), 0);

    const Profile ada = people.started("ada", "user-ada");
    EXPECT_TRUE(has_sync_error(People::prepare(ada, "5E2A0F3C-8D7B-4E61-9A3F-0B1C2D3E4F50"),
                               cloud_sync_error::missing_note));
}

TEST_F(CloudShareTest, TheZoneIsMadeFirstWhenTheStateLacksIt) {
    const Profile ada = people.started("ada", "user-ada");
    const QString zguid = People::note(ada, "Trip", "x");
    ada.engine->store()->mutate([](VDLCloudState& s) {
        s.private_zone_created = false;
        s.private_subscription_created = false;
    });
    ASSERT_OK(People::prepare(ada, zguid));
    const VDLCloudState state = ada.engine->store()->snapshot();
    EXPECT_TRUE(state.private_zone_created);
    EXPECT_TRUE(state.private_subscription_created);
}

// A note changed on the server since this device last saw it: no share is
// made; the server's version reaches the note as a pull would bring it.
TEST_F(CloudShareTest, AChangedServerRecordMakesNoShareAndIsSettledAsARemoteChange) {
    const Profile ada = people.started("ada", "user-ada");
    const QString zguid = People::note(ada, "Old title", "old");
    People::sync(ada);
    ASSERT_TRUE(ada.engine->note_meta(zguid) && ada.engine->note_meta(zguid)->system_fields);
    // Another device of the same user renames it, unheard by this one: the
    // cycle gate is held once a pull of ada's own writes has ended.
    ASSERT_TRUE(People::wait_for([&] {
        bool held = false;
        ada.engine->queue()->sync([&] { held = ada.engine->cycles().begin_cycle(); });
        return held;
    }));
    const auto other = client("user-ada");
    auto record = *fetch(other, CloudRecordID{zguid, kNotes});
    record.set("title", QString("New title"));
    record.set("vclock", cloud_vclock_text(cloud_vclock_increment(
                             cloud_decode_vclock(record.get<QByteArray>("vclock")), "other-device")));
    // The fetched asset's file is gone once delivered: the other device's own.
    QTemporaryDir other_files;
    QFile document(other_files.filePath("doc.kelpin"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("renamed elsewhere");
    document.close();
    record.set("document", plat::CloudAsset{document.fileName(), 17});
    record.set("modified", plat::Date::now().adding(3600));
    std::promise<void> saved;
    plat::CloudModifyRecordsOperation op;
    op.records_to_save = {record};
    op.finished = [&](std::optional<CloudError> e) {
        EXPECT_EQ(e, std::nullopt);
        saved.set_value();
    };
    other->add(std::move(op));
    saved.get_future().wait();

    const auto prepared = People::prepare(ada, zguid);
    ASSERT_FALSE(prepared.ok());
    EXPECT_TRUE(prepared.error().has_code(CloudErrorCode::server_record_changed));
    EXPECT_FALSE(ada.engine->note_meta(zguid)->share_record_name);
    EXPECT_TRUE(People::wait_for([&] { return People::notes(ada).value(zguid).startsWith("New title"); }))
        << app_log().lines().join("\n").toStdString();
    ada.engine->queue()->sync([&] { ada.engine->cycles().cycle_finished(true, std::nullopt); });
}

// A pull that fetched the note's record before the note was shared applies
// it only after the share was saved: that older record must neither take
// the place of the saved record's change tag nor drop the share, or the
// next invitation is refused ("changed on the server", "not shared").
TEST_F(CloudShareTest, ARecordFetchedBeforeTheShareLeavesTheShareAndItsRecordAsSaved) {
    const Profile ada = people.started("ada", "user-ada");
    const QString zguid = People::note(ada, "Plans", "ada's plans");
    // The first two applies of the note's record wait at the editors' save
    // until let go; the share's own question to the editors is not held.
    std::vector<std::shared_ptr<VDLCloudSaveGroup>> held;
    bool sharing = false;
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLCloudInstaller::will_apply_notification, [&](const plat::Notification& notification) {
            if (notification.object.to_string() != zguid || sharing || held.size() == 2)
                return;
            auto saves =
                notification.user_info.value(VDLCloudInstaller::saves_key).to_object_as<VDLCloudSaveGroup>();
            ASSERT_TRUE(saves);
            saves->enter();
            held.push_back(saves);
        });
    const auto share = [&](const std::function<plat::CloudResult<VDLCloudPreparedShare>()>& fn) {
        sharing = true;
        auto result = fn();
        sharing = false;
        return result;
    };
    // Uploaded; the server's notice of it starts a pull, which fetches the
    // record as uploaded and waits to apply it.
    ada.engine->sync_now();
    ASSERT_TRUE(People::wait_for([&] { return held.size() == 1; }));
    const auto shared = share([&] { return People::prepare(ada, zguid); });
    ASSERT_OK(shared);
    const QString share_name = shared.value().share.record_id.name;
    const VDLCloudRecordMeta saved = *ada.engine->note_meta(zguid);
    ASSERT_EQ(saved.share_record_name, share_name);

    // The older record is applied; the pull the share's save asked for
    // fetches the saved one and waits in turn.
    held[0]->leave();
    ASSERT_TRUE(People::wait_for([&] { return held.size() == 2; }));
    const VDLCloudRecordMeta after = *ada.engine->note_meta(zguid);
    EXPECT_EQ(after.share_record_name, share_name);
    EXPECT_EQ(after.system_fields, saved.system_fields) << "the older record's change tag is not taken";
    EXPECT_EQ(after.vclock, saved.vclock);
    const auto invited =
        share([&] { return People::invite(ada, zguid, "user-ben", CloudSharePermission::read_only); });
    EXPECT_OK(invited);
    EXPECT_EQ(invited.ok() ? invited.value().share.record_id.name : QString(), share_name);

    held[1]->leave();
    People::settle(ada);
    plat::NotificationCenter::shared().remove_observer(token);
    // An edit goes up over the record the share saved, without a conflict.
    People::edit(ada, zguid, "Plans, edited", "edited");
    People::sync(ada);
    EXPECT_TRUE(ada.engine->store()->snapshot().pending.isEmpty());
    const auto root = fetch(client("user-ada"), CloudRecordID{zguid, kNotes});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get<QString>("title"), QString("Plans, edited"));
    ASSERT_TRUE(root->system.share);
    EXPECT_EQ(root->system.share->name, share_name);
    EXPECT_EQ(People::notes(ada).size(), 1) << "no conflict copy";
}

// The user shares a note whose upload is under way: the push's save has
// reached the server, its answer not yet the engine. Built now, the share's
// root would carry no change tag and be refused as changed on the server;
// the share waits for the push and goes up over the record it saved.
TEST_F(CloudShareTest, AShareWaitsForAPushOfTheNoteUnderWay) {
    const Profile ada = people.started("ada", "user-ada");
    const QString zguid = People::note(ada, "Plans", "ada's plans");
    ASSERT_TRUE(People::wait_for([&] { return !ada.engine->store()->snapshot().pending.isEmpty(); }));
    // The push holds the cycle gate and saves the note's record.
    ASSERT_TRUE(People::wait_for([&] {
        bool held = false;
        ada.engine->queue()->sync([&] { held = ada.engine->cycles().begin_cycle(); });
        return held;
    }));
    auto note = VDLNoteUtility::fetch_note(zguid, ada.stack->main_context());
    ASSERT_OK(note);
    ASSERT_TRUE(note.value());
    const VDLCloudVClock clock = cloud_vclock_increment({}, ada.config->device_guid());
    auto built = cloud_note_record(*ada.config, *VDLCloudNoteSnapshot::make(*note.value()), nullptr, kNotes,
                                   clock, false);
    ASSERT_OK(built);
    std::promise<void> done;
    std::optional<CloudRecord> pushed;
    plat::CloudModifyRecordsOperation op;
    op.records_to_save = {built.value()};
    op.record_saved = [&](const CloudRecordID&, const plat::CloudResult<CloudRecord>& r) {
        if (r.ok())
            pushed = r.value();
    };
    op.finished = [&](std::optional<CloudError>) { done.set_value(); };
    client("user-ada")->add(std::move(op));
    done.get_future().wait();
    ASSERT_TRUE(pushed);

    auto answer = std::make_shared<std::optional<plat::CloudResult<VDLCloudPreparedShare>>>();
    ada.engine->prepare_share(zguid, {}, [answer](plat::CloudResult<VDLCloudPreparedShare> r) {
        plat::MainQueue::shared().async([answer, r] { *answer = r; });
    });
    // The editors' save and everything queued behind it run; the share waits.
    for (int i = 0; i < 5; ++i) {
        ada.engine->queue()->sync([] {});
        plat::MainQueue::shared().pump();
    }
    EXPECT_FALSE(answer->has_value());

    // The push's answer: the meta takes the saved record, the change goes.
    ada.engine->queue()->sync([&] {
        ada.engine->store()->mutate([&](VDLCloudState& state) {
            VDLCloudRecordMeta& meta = state.notes[zguid];
            meta.record_name = zguid;
            meta.zone = {"Notes", plat::cloud_current_user_owner};
            meta.scope = VDLCloudScope::private_db;
            meta.system_fields = plat::cloud_encode_system_fields(*pushed);
            meta.vclock = clock;
            state.pending.removeIf([&](const VDLCloudPendingChange& c) { return c.identifier == zguid; });
        });
        ada.engine->cycles().cycle_finished(true, std::nullopt);
    });
    ASSERT_TRUE(People::wait_for([&] { return answer->has_value(); }));
    ASSERT_OK(answer->value());
    const QString share_name = answer->value().value().share.record_id.name;
    EXPECT_EQ(ada.engine->note_meta(zguid)->share_record_name, share_name);
    const auto root = fetch(client("user-ada"), CloudRecordID{zguid, kNotes});
    ASSERT_TRUE(root && root->system.share);
    EXPECT_EQ(root->system.share->name, share_name);
}

// The server, with every save of a share held until the test lets it go:
// the engine's share is then made and not yet answered.
class HoldsShareSaves final : public plat::CloudBackend {
public:
    explicit HoldsShareSaves(std::shared_ptr<plat::CloudBackend> inner) : m_inner(std::move(inner)) {}
    void account_status(std::function<void(plat::CloudResult<plat::CloudAccountStatus>)> c) override {
        m_inner->account_status(std::move(c));
    }
    void fetch_user_record_name(std::function<void(plat::CloudResult<std::optional<QString>>)> c) override {
        m_inner->fetch_user_record_name(std::move(c));
    }
    void run(plat::CloudModifyZonesOperation op) override { m_inner->run(std::move(op)); }
    void run(plat::CloudModifySubscriptionsOperation op) override { m_inner->run(std::move(op)); }
    void run(plat::CloudFetchDatabaseChangesOperation op) override { m_inner->run(std::move(op)); }
    void run(plat::CloudFetchZoneChangesOperation op) override { m_inner->run(std::move(op)); }
    void run(plat::CloudFetchRecordsOperation op) override { m_inner->run(std::move(op)); }
    void run(plat::CloudModifyRecordsOperation op) override {
        const bool share = std::any_of(op.records_to_save.cbegin(), op.records_to_save.cend(),
                                       [](const CloudRecord& record) { return record.is_share(); });
        std::lock_guard guard(m_lock);
        if (share)
            m_held.append(std::move(op));
        else
            m_inner->run(std::move(op));
    }
    void run(plat::CloudAcceptSharesOperation op) override { m_inner->run(std::move(op)); }
    void run(plat::CloudFetchShareMetadataOperation op) override { m_inner->run(std::move(op)); }
    void run(plat::CloudQueryOperation op) override { m_inner->run(std::move(op)); }
    void set_events(plat::CloudBackendEvents events) override { m_inner->set_events(std::move(events)); }

    bool holding() {
        std::lock_guard guard(m_lock);
        return !m_held.isEmpty();
    }
    void release() {
        QList<plat::CloudModifyRecordsOperation> held;
        {
            std::lock_guard guard(m_lock);
            held.swap(m_held);
        }
        for (auto& op : held)
            m_inner->run(std::move(op));
    }

private:
    const std::shared_ptr<plat::CloudBackend> m_inner;
    std::mutex m_lock;
    QList<plat::CloudModifyRecordsOperation> m_held;
};

struct EditWhileSharingRow {
    const char* name;
    QString title; // the title after the edit
};

void PrintTo(const EditWhileSharingRow& row, std::ostream* out) {
    *out << row.name;
}

class CloudShareEditTest : public ::testing::TestWithParam<EditWhileSharingRow> {
protected:
    std::shared_ptr<plat::MemoryCloudServer> server = plat::MemoryCloudServer::make();
    std::shared_ptr<HoldsShareSaves> held;
    People people{[this](const QString& user) {
        held = std::make_shared<HoldsShareSaves>(server->connect(user));
        return held;
    }};

    std::shared_ptr<plat::CloudContainer> client(const QString& user) {
        return plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect(user));
    }
};

INSTANTIATE_TEST_SUITE_P(Edits, CloudShareEditTest,
                         ::testing::Values(EditWhileSharingRow{"TitleAndDocument", "Plans, edited"},
                                           EditWhileSharingRow{"DocumentOnly", "Plans"}),
                         [](const ::testing::TestParamInfo<EditWhileSharingRow>& info) {
                             return std::string(info.param.name);
                         });

// The user edits a note while its share is on its way to the server, within
// the clock tick in which the share began: the edit is not in what the
// share saved, so it stays pending, does not pass for synced, and goes up
// with the next push.
TEST_P(CloudShareEditTest, AnEditMadeWhileTheShareIsSavedStaysPending) {
    const Profile ada = people.started("ada", "user-ada");
    const QString zguid = People::note(ada, "Plans", "ada's plans");
    People::sync(ada);
    ASSERT_TRUE(ada.engine->store()->snapshot().pending.isEmpty());
    // No cycle until the share has been answered: a push started by the
    // server's notice of the save would send the edit before it is looked at.
    ASSERT_TRUE(People::wait_for([&] {
        bool gate = false;
        ada.engine->queue()->sync([&] { gate = ada.engine->cycles().begin_cycle(); });
        return gate;
    }));

    auto answer = std::make_shared<std::optional<plat::CloudResult<VDLCloudPreparedShare>>>();
    ada.engine->prepare_share(zguid, {}, [answer](plat::CloudResult<VDLCloudPreparedShare> r) {
        plat::MainQueue::shared().async([answer, r] { *answer = r; });
    });
    ASSERT_TRUE(People::wait_for([&] {
        plat::MainQueue::shared().async([] {}); // the hold is taken on the engine's queue
        return held->holding();
    }));
    // The editor saves as it always does: the note's file replaced whole.
    ASSERT_OK(ada.stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = VDLNoteUtility::fetch_note(zguid, t);
        if (!note)
            return note.error();
        note.value()->set_title(GetParam().title);
        return {};
    }));
    QSaveFile file(*ada.config->note_file_path(zguid));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("edited while sharing");
    ASSERT_TRUE(file.commit());
    ada.engine->note_content_changed(zguid);
    plat::MainQueue::shared().pump(); // the store's report of the commit
    ada.engine->queue()->sync([] {}); // and the engine's intake of both
    const auto queued = ada.engine->store()->snapshot().pending;
    ASSERT_TRUE(std::any_of(queued.cbegin(), queued.cend(),
                            [&](const VDLCloudPendingChange& change) { return change.identifier == zguid; }));
    held->release();
    ASSERT_TRUE(People::wait_for([&] { return answer->has_value(); }));
    ASSERT_OK(answer->value());
    QStringList pending;
    for (const auto& change : ada.engine->store()->snapshot().pending)
        pending << raw_value(change.kind) + " " + change.identifier;
    EXPECT_EQ(pending, QStringList{"upsert " + zguid});

    ada.engine->queue()->sync([&] { ada.engine->cycles().cycle_finished(true, std::nullopt); });
    People::sync(ada);
    EXPECT_TRUE(ada.engine->store()->snapshot().pending.isEmpty());
    QByteArray document;
    const auto root =
        fetch(client("user-ada"), CloudRecordID{zguid, kNotes}, plat::CloudScope::private_db, &document);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get<QString>("title"), GetParam().title);
    EXPECT_EQ(document, "edited while sharing");
    ASSERT_TRUE(root->system.share);
    EXPECT_EQ(root->system.share->name, answer->value().value().share.record_id.name);
}

// --- accepting

TEST_F(CloudShareTest, LinksOpenedBeforeTheEngineIsReadyAreAcceptedTogether) {
    const Profile ada = people.started("ada", "user-ada");
    const QString one = People::note(ada, "One", "1");
    const QString two = People::note(ada, "Two", "2");
    QStringList urls;
    for (const QString& zguid : {one, two}) {
        const auto shared = People::invite(ada, zguid, "user-ben", CloudSharePermission::read_only);
        ASSERT_OK(shared);
        urls << shared.value().share.share->url;
    }
    const Profile ben = people.make("ben", "user-ben");
    // Not started: the links need a running engine.
    EXPECT_EQ(People::open_link(ben, urls[0]), cloud_sync_error_text(cloud_sync_error::not_started));

    // Started but the account not available: the links wait for it.
    server->set_account_status("user-ben", plat::CloudAccountStatus::temporarily_unavailable);
    ben.engine->start();
    ASSERT_TRUE(People::wait_for(
        [&] { return ben.engine->status()->account == plat::CloudAccountStatus::temporarily_unavailable; }));
    app_log().clear();
    auto answers = std::make_shared<QList<std::optional<QString>>>();
    for (const QString& url : urls)
        ben.engine->open_share_link(url,
                                    [answers](std::optional<QString> refused) { answers->append(refused); });
    ben.engine->queue()->sync([] {});
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(answers->isEmpty());
    EXPECT_FALSE(logged("cloud accepted"));
    server->set_account_status("user-ben", plat::CloudAccountStatus::available);
    ASSERT_TRUE(People::wait_for([&] { return People::shared_with_me(ben).size() == 2; }));
    EXPECT_EQ(*answers, (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
    EXPECT_TRUE(logged("cloud accepted 2 shares"));
}

TEST_F(CloudShareTest, AcceptingAfterAPassingFailureIsTriedAgainWhenTheBackOffEnds) {
    const Profile ada = people.started("ada", "user-ada");
    const QString zguid = People::note(ada, "Shared", "s");
    const auto shared = People::invite(ada, zguid, "user-ben", CloudSharePermission::read_only);
    ASSERT_OK(shared);
    const Profile ben = people.started("ben", "user-ben");

    server->inject_error(plat::CloudOperationKind::accept_shares,
                         CloudError::make(CloudErrorCode::network_failure, {}, 30.0));
    EXPECT_EQ(People::open_link(ben, shared.value().share.share->url), std::nullopt);
    ASSERT_TRUE(People::wait_for([&] { return logged("cloud accept shares "); }));
    EXPECT_TRUE(People::shared_with_me(ben).isEmpty());
    people.advance(31);
    EXPECT_TRUE(People::wait_for([&] { return People::shared_with_me(ben) == QStringList{zguid}; }));

    // Any other failure drops the link and says why.
    const QString other = People::note(ada, "Other", "o");
    const auto second = People::invite(ada, other, "user-ben", CloudSharePermission::read_only);
    ASSERT_OK(second);
    // No cycle ends meanwhile, whose end would show its own outcome.
    ASSERT_TRUE(People::wait_for([&] {
        bool held = false;
        ben.engine->queue()->sync([&] { held = ben.engine->cycles().begin_cycle(); });
        return held;
    }));
    server->inject_error(plat::CloudOperationKind::accept_shares,
                         CloudError::make(CloudErrorCode::permission_failure, "refused here"));
    EXPECT_EQ(People::open_link(ben, second.value().share.share->url), std::nullopt);
    EXPECT_TRUE(People::wait_for([&] { return ben.engine->status()->last_error == "refused here"; }));
    ben.engine->queue()->sync([&] { ben.engine->cycles().cycle_finished(true, std::nullopt); });
    people.advance(1000);
    People::sync(ben);
    EXPECT_EQ(People::shared_with_me(ben), QStringList{zguid});
}

// --- two people, on each server

// Ada shares a note with Ben: read-only first (Ben's edit is refused and his
// copy stays as Ada wrote it), then read-write (Ben's edit reaches Ada),
// then she stops sharing and the note leaves Ben's library. Links that give
// nothing are refused with a clear message.
void two_people(People& people, const QString& ada_user, const QString& ben_user) {
    const Profile ada = people.started("ada", ada_user);
    const Profile ben = people.started("ben", ben_user);
    const QString zguid = People::note(ada, "Plans", "ada's plans");
    People::sync(ada);

    // A link nobody made, and a share not meant for Ben.
    EXPECT_EQ(People::open_link(ben, "larkspan-share:5E2A0F3C-8D7B-4E61-9A3F-0B1C2D3E4F50"),
              cloud_share_link_refused_text());
    const auto uninvited = People::prepare(ada, zguid);
    ASSERT_OK(uninvited);
    const QString url = uninvited.value().share.share->url;
    EXPECT_EQ(People::open_link(ben, url), cloud_share_link_refused_text());
    EXPECT_EQ(People::open_link(ada, url), cloud_share_link_own_text());
    EXPECT_FALSE(logged(url)) << "share links are never logged";

    // Read-only.
    ASSERT_OK(People::invite(ada, zguid, ben_user, CloudSharePermission::read_only));
    EXPECT_EQ(People::open_link(ben, url), std::nullopt);
    // The note's meta follows once the store holds the note.
    ASSERT_TRUE(People::wait_for(
        [&] { return People::shared_with_me(ben) == QStringList{zguid} && ben.engine->note_meta(zguid); }));
    EXPECT_EQ(People::notes(ben).value(zguid), "Plans");
    EXPECT_EQ(People::document(ben, zguid), "ada's plans");
    EXPECT_EQ(ben.engine->note_meta(zguid)->scope, VDLCloudScope::shared_db);

    People::edit(ben, zguid, "Ben's plans", "ben was here");
    People::sync(ben);
    ASSERT_TRUE(People::wait_for([&] { return People::notes(ben).value(zguid) == "Plans"; }));
    EXPECT_EQ(People::document(ben, zguid), "ada's plans") << "the shared copy is Ada's version";
    EXPECT_TRUE(People::notes(ben).values().contains(QString("Ben's plans (Conflicted Device BEN)")))
        << "Ben's edit is kept in a note of his own";
    People::sync(ada);
    EXPECT_EQ(People::notes(ada).value(zguid), "Plans");
    EXPECT_EQ(People::document(ada, zguid), "ada's plans");

    // Read-write.
    ASSERT_OK(People::invite(ada, zguid, ben_user, CloudSharePermission::read_write));
    People::edit(ben, zguid, "Our plans", "both of us");
    People::sync(ben);
    EXPECT_TRUE(ben.engine->store()->snapshot().pending.isEmpty());
    People::sync(ada);
    EXPECT_TRUE(People::wait_for([&] { return People::notes(ada).value(zguid) == "Our plans"; }));
    EXPECT_EQ(People::document(ada, zguid), "both of us");

    // Stopping.
    EXPECT_EQ(People::stop(ada, zguid), std::nullopt);
    EXPECT_FALSE(ada.engine->note_meta(zguid)->share_record_name);
    EXPECT_TRUE(People::notes(ada).contains(zguid)) << "the owner keeps the note";
    People::sync(ben);
    EXPECT_TRUE(People::wait_for([&] { return !People::notes(ben).contains(zguid); }));
    EXPECT_TRUE(People::shared_with_me(ben).isEmpty());
    EXPECT_EQ(People::open_link(ben, url), cloud_share_link_refused_text()) << "a stale link";
}

TEST(CloudShareTwoPeopleTest, OnTheSqliteServer) {
    QTemporaryDir folder;
    auto opened = plat::SqliteCloudServer::open(folder.filePath("cloud.db"));
    ASSERT_OK(opened);
    const auto sqlite = opened.value();
    People people([sqlite](const QString& user) { return sqlite->connect(user); });
    two_people(people, "user-ada", "user-ben");
}

TEST(CloudShareTwoPeopleTest, OnPostgreSQL) {
    QString why;
    bool missing = false;
    auto* cluster = cloud_test::PostgresCluster::shared(&why, &missing);
    if (!cluster) {
        if (missing)
            GTEST_SKIP() << why.toStdString();
        FAIL() << "the PostgreSQL cluster did not start: " << why.toStdString();
    }
    const QString database = cluster->new_database();
    ASSERT_FALSE(database.isEmpty());
    {
        People people([cluster, database](const QString& user) {
            return plat::PostgresCloudClient::make(cluster->user(database, user));
        });
        two_people(people, "user-ada", "user-ben");
    }
    cluster->drop_database(database);
}

} // namespace cloud_share_test
