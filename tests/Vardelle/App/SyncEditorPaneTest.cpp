// The editor pane of the main window against the sync engine: a version of
// the open note that another device wrote reaches the editor, and text typed
// but not saved yet when it arrives is kept, never replaced. The pane's saves
// reach sync as the program's own (the document's write notice and the
// engine's change tracker), with nothing installed by the test.

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/MemoryCloudServer.h"
#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Editor/KLPLockDocumentController.h"
#include "Vardelle/Editor/KLPLockPassword.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudVClock.h"
#include "tests/Vardelle/MainWindow/EditorPaneTestSupport.h"

#include <future>

namespace {

using plat::CloudError;
using plat::CloudRecord;
using plat::CloudRecordID;

const plat::CloudZoneID kNotes{VDLCloudSync::zone_name, plat::cloud_current_user_owner};

class SyncEditorPaneTest : public pane_test::EditorPaneTest {
protected:
    void SetUp() override {
        EditorPaneTest::SetUp();
        VDLCloudSettings settings;
        settings.app_path = dir.filePath("sync/app");
        settings.app_note_path = notes_folder; // the pane's notes are the engine's
        settings.app_custom_temp_path = dir.filePath("sync/tmp");
        settings.host_localized_name = "Device A";
        settings.defaults = std::make_shared<plat::UserDefaults>(dir.filePath("sync/defaults.plist"));
        settings.entitlements = [](const QString& key) {
            if (key == QLatin1String("com.apple.developer.icloud-services"))
                return QStringList{"CloudKit"};
            return QStringList{VDLCloudDefaultContainer};
        };
        auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect("user-a"));
        engine = VDLCloudSync::make({std::make_shared<VDLCloudConfig>(settings), stack,
                                     [container](const QString&) { return container; }});
        other = plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect("user-a"));
    }
    void TearDown() override {
        engine->queue()->sync([&] { engine->stop(); });
        settle();
        engine.reset();
        EditorPaneTest::TearDown();
    }

    // Runs the store's queues, the panes' work and the main queue until
    // `done` holds; the engine works on a thread of its own meanwhile.
    bool wait_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            queues->drain();
            plat::MainQueue::shared().pump();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    bool idle() {
        bool cycle = false;
        engine->queue()->sync([&] { cycle = engine->cycle_in_progress(); });
        return !cycle && !engine->status()->syncing;
    }
    VDLCloudState state() {
        engine->queue()->sync([] {});
        return engine->store()->snapshot();
    }
    // Started, the notes uploaded, nothing pending.
    void start_synced() {
        engine->start();
        ASSERT_TRUE(wait_until([&] { return state().initial_upload_done && idle(); }));
        push();
    }
    // One push of what is pending, waited for until nothing is.
    void push() {
        ASSERT_TRUE(wait_until([&] { return idle(); }));
        engine->queue()->async([self = engine] { self->push(VDLCloudScheduler::Reason::local_change); });
        ASSERT_TRUE(wait_until([&] { return state().pending.isEmpty() && idle(); }));
    }

    // Another device of the user saves the note as a document holding
    // `text`, written `modified`, its clock ahead of what this one synced;
    // with `lock_pass`, the note is locked there with that stored password.
    void write_elsewhere(const QString& zguid, const QString& text, plat::Date modified,
                         const QString& lock_pass = {}) {
        // A document package of its own, outside the notes folder.
        const QString path = dir.filePath("elsewhere/" + plat::new_uuid_string() + ".kelpin");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(QFile::copy(document_of(zguid), path));
        {
            plat::Error error;
            auto document = KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(path),
                                                               KLPNotePackage::DocumentType, &error);
            ASSERT_TRUE(document) << error.description.toStdString();
            const auto& controller = document->document_controller();
            controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
            controller->rebuild_datasets(controller->doc_text_storage());
            if (!lock_pass.isEmpty()) {
                controller->doc_info()->setLock_pass(lock_pass);
                controller->doc_info()->setLocked(true);
                controller->doc_updated_info();
            }
            controller->document_update_last_edit();
            ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
            document->force_close();
        }
        std::optional<CloudRecord> record = call<std::optional<CloudRecord>>([&](auto done) {
            plat::CloudFetchRecordsOperation op;
            op.record_ids = {CloudRecordID{zguid, kNotes}};
            auto found = std::make_shared<std::optional<CloudRecord>>();
            op.record_fetched = [found](const CloudRecordID&, const plat::CloudResult<CloudRecord>& r) {
                if (r.ok())
                    *found = r.value();
            };
            op.finished = [found, done](std::optional<CloudError>) { done(*found); };
            other->add(std::move(op));
        });
        ASSERT_TRUE(record);
        const QString title = text.section(u'\n', 0, 0);
        record->set("title", title);
        record->set("snippet", text.section(u'\n', 1, 1));
        record->set("modified", modified);
        record->set("date", modified);
        record->set("deviceId", QStringLiteral("DEV-B"));
        record->set("deviceName", QStringLiteral("Device B"));
        const VDLCloudVClock synced = state().notes.at(zguid).vclock;
        record->set("vclock", cloud_vclock_text(cloud_vclock_increment(synced, "DEV-B")));
        record->set("document", plat::CloudAsset{path, 0});
        const auto saved = call<std::optional<CloudError>>([&](auto done) {
            plat::CloudModifyRecordsOperation op;
            op.records_to_save = {*record};
            op.finished = [done](std::optional<CloudError> e) { done(e); };
            other->add(std::move(op));
        });
        ASSERT_FALSE(saved) << saved->description.toStdString();
    }
    template <class T> static T call(const std::function<void(std::function<void(T)>)>& start) {
        auto promise = std::make_shared<std::promise<T>>();
        start([promise](T value) { promise->set_value(std::move(value)); });
        return promise->get_future().get();
    }
    void pull() {
        engine->queue()->async([self = engine] { self->pull(VDLCloudScheduler::Reason::manual); });
    }
    QStringList titles() {
        QStringList out;
        auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : plat::objects_as<VDLNote>(notes.value_or({})))
            out << note->title();
        return out;
    }
    // The conflict copies of notes titled `title`.
    QStringList conflict_copies(const QString& title) {
        QStringList zguids;
        auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : plat::objects_as<VDLNote>(notes.value_or({})))
            if (note->title().startsWith(title + " (Conflicted"))
                zguids << note->zguid();
        return zguids;
    }

    std::shared_ptr<plat::MemoryCloudServer> server = plat::MemoryCloudServer::make();
    std::shared_ptr<VDLCloudSync> engine;
    std::shared_ptr<plat::CloudContainer> other;
};

TEST_F(SyncEditorPaneTest, AnotherDevicesVersionReachesTheOpenEditor) {
    const QString zguid = note_with("Plan\nfirst version");
    start_synced();
    select(zguid);
    ASSERT_EQ(editor_text(), "Plan\nfirst version");

    write_elsewhere(zguid, "Plan\nsecond version from B", plat::Date::now().adding(60));
    pull();
    ASSERT_TRUE(wait_until([&] { return editor_text() == "Plan\nsecond version from B" && idle(); }))
        << editor_text().toStdString();
    EXPECT_FALSE(pane()->current_document()->isDocumentEdited());
    EXPECT_EQ(text_of(zguid), "Plan\nsecond version from B");
    EXPECT_EQ(stored_note(zguid)->title(), "Plan");
    EXPECT_TRUE(conflict_copies("Plan").isEmpty());
    EXPECT_TRUE(state().pending.isEmpty()) << "the reload is no local change";

    // The editor goes on from the new version, and what is typed next goes up.
    type_at_end(" and more");
    advance(QVRDetailViewController::delay_to_update_note);
    ASSERT_TRUE(wait_until([&] { return text_of(zguid) == "Plan\nsecond version from B and more"; }));
    ASSERT_TRUE(wait_until([&] {
        const auto pending = state().pending;
        return pending.size() == 1 && pending.first().identifier == zguid;
    }));
}

// Regression: a note locked on another device stayed readable in the
// editor that showed it when the locked version arrived.
TEST_F(SyncEditorPaneTest, ALockSetOnAnotherDeviceCoversTheOpenEditor) {
    KLPLockPassword::set_iterations_for_testing(1000);
    KLPDocumentInterfaceHooks::shared().make_lock_controller = KLPLockDocumentController::make;
    const QString zguid = note_with("Diary\nfirst entry");
    start_synced();
    select(zguid);
    ASSERT_FALSE(pane()->main_view_controller()->main_is_covered());

    const std::optional<QString> stored = KLPLockPassword::stored_form("pw");
    ASSERT_TRUE(stored);
    write_elsewhere(zguid, "Diary\nfirst entry", plat::Date::now().adding(60), *stored);
    pull();
    EXPECT_TRUE(wait_until([&] { return pane()->main_view_controller()->main_is_covered() && idle(); }))
        << "the locked note stays readable";
    EXPECT_TRUE(pane()->document_controller()->doc_info()->locked());
    KLPLockPassword::set_iterations_for_testing(0);
}

TEST_F(SyncEditorPaneTest, TextTypedBeforeAnotherDevicesVersionIsKept) {
    struct Row {
        const char* title;
        double remote_offset; // the other device's edit, against now
        bool remote_wins;
    };
    start_synced();
    for (const Row& row :
         {Row{"Written later elsewhere", 3600.0, true}, Row{"Typed here later", -3600.0, false}}) {
        SCOPED_TRACE(row.title);
        const QString title = row.title;
        const QString zguid = note_with(title + "\nfirst version");
        in_transaction(
            [&](plat::Transaction& t) { VDLNoteUtility::fetch_note(zguid, t).value()->set_title(title); });
        push();
        select(zguid);
        ASSERT_EQ(editor_text(), title + "\nfirst version");
        // Typed, and not saved yet: the save waits for a pause in typing.
        type_at_end(" typed here");
        ASSERT_TRUE(pane()->current_document()->isDocumentEdited());

        write_elsewhere(zguid, title + "\nversion from B", plat::Date::now().adding(row.remote_offset));
        pull();
        ASSERT_TRUE(wait_until([&] { return conflict_copies(title).size() == 1 && idle(); }))
            << "one side is kept in a copy" << titles().join("|").toStdString();
        const QString copy = conflict_copies(title).first();
        const QString typed = title + "\nfirst version typed here";
        const QString theirs = title + "\nversion from B";
        EXPECT_EQ(text_of(zguid), row.remote_wins ? theirs : typed);
        EXPECT_EQ(text_of(copy), row.remote_wins ? typed : theirs) << "the other side lives on in the copy";
        ASSERT_TRUE(wait_until([&] { return editor_text() == text_of(zguid); }))
            << "the editor shows the note as it is now: " << editor_text().toStdString();
        EXPECT_FALSE(pane()->current_document()->isDocumentEdited());
        // Both go up with the push that follows the pull.
        ASSERT_TRUE(wait_until([&] {
            const auto now = state();
            return now.pending.isEmpty() && now.notes.count(copy) == 1 && idle();
        }));
    }
}

} // namespace
