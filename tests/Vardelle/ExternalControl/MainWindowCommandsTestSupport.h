#pragma once

// The whole main window as the program runs it, offscreen: the sidebar, the
// note list and the editor-pane container in the main view controller, over
// a real note store with notes on disk, the selection state, the action
// queue and the search index; the command channel on a private bus. Time is
// the store fixture's manual clock, moved on while a command waits, so the
// channel's timers (the wait for the editor, the deferred drawing) run
// without a test ever sleeping.

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Scripting/ScriptService.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/ExternalControl/VDLDoScriptCommand.h"
#include "Vardelle/ExternalControl/VDLShowNote.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarListLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarRowLayer.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/NoteList/VDLNoteThumbs.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Vardelle/ExternalControl/BusCommandsTestSupport.h"
#include "tests/Vardelle/MainWindow/SettleTestSupport.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>

namespace window_command_test {

// A command's fields, as the bus carries them.
inline plat::ValueMap cmd(std::initializer_list<std::pair<QString, plat::Value>> entries) {
    return plat::ValueMap(entries);
}

class MainWindowCommandsTest : public vardelle_test::NoteFixture, protected command_test::BusCommands {
protected:
    static void SetUpTestSuite() { start_bus(); }
    static void TearDownTestSuite() { stop_bus(); }

    void SetUp() override {
        if (bus->address().isEmpty())
            GTEST_SKIP() << "no private bus could be started: " << bus->error().toStdString();
        ASSERT_NE(service, nullptr);
        NoteFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        KLPActions::shared().InitializeActions();
        saved_hooks = KLPDocumentInterfaceHooks::shared();
        KLPDocumentInterfaceHooks::shared().make_main_view_controller = [] {
            return std::make_shared<KLPMainViewController>();
        };
        KLPDocumentInterfaceHooks::shared().make_document_window_controller =
            KLPDocumentWindowController::make_for_document;
        QVRDetailSaveHooks::installed().refresh_thumbnail = &VDLNoteThumbs::refresh_after_save;
        QVRDetailSaveHooks::installed().write_thumbnail = &VDLNoteThumbs::write_after_save;
        plat::Alert::setModalHandler([](const plat::Alert&) { return 0; });

        VDLState::set_shared(state);
        VDLActionManager::shared().set_selection_state(state);
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Search"))));
        VDLSearchEngine::shared().create_search_index(dir.filePath(QStringLiteral("Search")));
        ASSERT_TRUE(VDLSearchEngine::shared().search_db());
        VDLInterfaceManager::shared().set_search_controller(VDLSearchController::create());

        auto& makers = QVRMainPaneMakers::installed();
        makers.make_sidebar = [] { return std::make_shared<VDLLeftController>(); };
        makers.make_note_list = [] { return std::make_shared<QVRNoteViewController>(); };
        makers.make_detail_container = [] { return std::make_shared<VDLRollDetailViewController>(); };

        VDLCommandDispatcher::shared()->set_environment(
            {.data_loaded = [] { return true; }, .control_allowed = [this] { return control; }});
    }

    void TearDown() override {
        if (window) {
            if (const auto container = detail_container())
                container->close_current_pane();
            settle();
            // A row animation's completion holds its table until the
            // animation ends: the manual clock moves past the last one, so
            // that the window and its panes can go.
            advance(1);
            window->close();
        }
        window.reset();
        main.reset();
        plat::MainQueue::shared().pump();
        QVRMainPaneMakers::installed() = {};
        VDLInterfaceManager::shared().set_search_controller(nullptr);
        VDLActionManager::shared().set_selection_state({});
        VDLState::set_shared(nullptr);
        QVRDetailSaveHooks::installed() = {};
        plat::Alert::setModalHandler(nullptr);
        KLPDocumentInterfaceHooks::shared() = saved_hooks;
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
        NoteFixture::TearDown();
    }

    // The main window up, its panes started on the Notes row, as the
    // launch leaves it once the notes are loaded.
    void open_main_window(double width = 1200, double height = 700) {
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, width, height});
        main = std::make_shared<QVRMainViewController>();
        window->setContentViewController(main);
        window->setDelegate(main);
        window->makeKeyAndOrderFront();
        window->layoutIfNeeded();
        state->set_selected_label(label(label_type::all), change_event_type::programmatically);
        main->post_load_interface();
        settle();
        window->layoutIfNeeded();
    }

    // A stored note whose document holds `text` (its first line the title),
    // in the search index, no longer new.
    QString note_with(const QString& text) {
        const QString zguid = create_note();
        write_tagged_text(zguid, text);
        in_transaction([&](plat::Transaction& t) {
            auto note = VDLNoteUtility::fetch_note(zguid, t);
            ASSERT_OK(note);
            note.value()->set_is_new(false);
            note.value()->set_title(text.section(u'\n', 0, 0));
        });
        VDLSearchEngine::shared().add_to_search_index(
            NoteSearchIndexed(zguid, text.section(u'\n', 0, 0), {}, text));
        settle();
        return zguid;
    }

    std::shared_ptr<VDLLabel> label(label_type kind) {
        auto found = VDLLabelUtility::fetch_label(kind, stack->main_context());
        EXPECT_OK(found);
        return found.value_or(nullptr);
    }

    // --- the channel

    // The clock moves on in small steps while a command is out.
    void turn_while_waiting() override {
        plat::MainQueue::shared().pump();
        queues->drain();
        if (VDLCommandDispatcher::shared()->busy())
            clock.advance_seconds(0.01);
    }
    void settle_after_answer() override { settle(); }

    // Runs the action queue, the store and the main queue until all rest.
    void settle() {
        pane_test::settle_background_work(*queues);
        if (window)
            window->layoutIfNeeded();
    }
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        settle();
    }

    // --- the panes

    std::shared_ptr<VDLLeftController> sidebar() const {
        return std::dynamic_pointer_cast<VDLLeftController>(main->left_view_controller());
    }
    std::shared_ptr<QVRNoteViewController> note_list() const {
        return std::dynamic_pointer_cast<QVRNoteViewController>(main->message_view_controller());
    }
    std::shared_ptr<VDLRollDetailViewController> detail_container() const {
        return main ? std::dynamic_pointer_cast<VDLRollDetailViewController>(
                          main->detail_roll_view_controller())
                    : nullptr;
    }
    // The zguids the note list shows, in row order.
    QStringList listed() const {
        QStringList zguids;
        for (const auto& object : note_list()->all_objects())
            zguids << std::static_pointer_cast<VDLNote>(object)->zguid().toUpper();
        return zguids;
    }
    // The zguids of the list's selected rows.
    QStringList selected_rows() const {
        QStringList zguids;
        const auto objects = note_list()->all_objects();
        for (int row : note_list()->table_view()->selected_rows)
            if (row >= 0 && row < objects.size())
                zguids << std::static_pointer_cast<VDLNote>(objects[row])->zguid().toUpper();
        return zguids;
    }
    // The counter a sidebar row shows ("" for none); "missing" without the row.
    QString sidebar_counter(const QString& title) const {
        auto& list = sidebar()->list_layer();
        for (const auto* rows : {&list.label_rows, &list.starred_rows})
            for (const auto& row : *rows)
                if (row->item.title == title)
                    return row->item.counter;
        return QStringLiteral("missing");
    }
    // The zguid the main window's editor pane shows, upper case.
    QString editor_zguid() const {
        const auto pane = main_detail_controller();
        const auto zguid = pane ? pane->current_note_zguid() : std::nullopt;
        return zguid ? zguid->toUpper() : QString();
    }
    QString editor_text() const {
        const auto pane = main_detail_controller();
        const auto content = pane ? pane->content_controller() : nullptr;
        return content && content->my_textview() ? content->my_textview()->textStorage()->string()
                                                 : QString();
    }

    QTemporaryDir home;
    std::shared_ptr<VDLState> state = std::make_shared<VDLState>();
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<QVRMainViewController> main;
    KLPDocumentInterfaceHooks saved_hooks;
    bool control = true;
};

} // namespace window_command_test
