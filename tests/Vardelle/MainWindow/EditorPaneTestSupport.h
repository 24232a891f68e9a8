#pragma once

// The main window's editor column as the program runs it, offscreen: a real
// note store with notes on disk, the selection state, the search index, the
// editor-pane container as the content of a window of its own, and a small
// note list that says which way the selection moved. Time is the store
// fixture's manual clock; keys go in as events through the window.

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/VDLNoteThumbs.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Vardelle/MainWindow/SettleTestSupport.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <chrono>
#include <thread>

namespace pane_test {

using vardelle_test::app_log;

// The note list as far as the container asks it.
class TestNoteList : public QVRNoteListPaneProtocol {
public:
    int direction = 2;
    QVRViewController& pane_controller() override { return m_controller; }
    std::shared_ptr<plat::View> header_view() override { return nullptr; }
    void configure_table() override {}
    bool search_shown() const override { return false; }
    void show_search(bool) override {}
    void hide_search(bool) override {}
    int last_note_selection_direction() const override { return direction; }
    void set_detail_roll_controller(std::weak_ptr<VDLRollDetailPaneProtocol>) override {}

private:
    QVRViewController m_controller;
};

class EditorPaneTest : public vardelle_test::NoteFixture {
protected:
    std::shared_ptr<VDLState> state = std::make_shared<VDLState>();
    std::shared_ptr<VDLRollDetailViewController> container;
    std::shared_ptr<TestNoteList> list = std::make_shared<TestNoteList>();
    std::shared_ptr<plat::Window> window;
    KLPDocumentInterfaceHooks saved_hooks;
    QStringList alerts;

    void SetUp() override {
        NoteFixture::SetUp();
        KLPActions::shared().InitializeActions();
        saved_hooks = KLPDocumentInterfaceHooks::shared();
        KLPDocumentInterfaceHooks::shared().make_main_view_controller = [] {
            return std::make_shared<KLPMainViewController>();
        };
        KLPDocumentInterfaceHooks::shared().make_document_window_controller =
            KLPDocumentWindowController::make_for_document;
        VDLState::set_shared(state);
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Search"))));
        VDLSearchEngine::shared().create_search_index(dir.filePath(QStringLiteral("Search")));
        ASSERT_TRUE(VDLSearchEngine::shared().search_db());
        QVRDetailSaveHooks::installed().refresh_thumbnail = &VDLNoteThumbs::refresh_after_save;
        QVRDetailSaveHooks::installed().write_thumbnail = &VDLNoteThumbs::write_after_save;
        plat::Alert::setModalHandler([this](const plat::Alert& alert) {
            alerts << alert.messageText();
            return 0;
        });
        container = std::make_shared<VDLRollDetailViewController>();
        container->set_note_controller(list);
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 700, 500});
        window->setContentViewController(container);
        container->post_load_interface();
        window->makeKeyAndOrderFront();
    }
    void TearDown() override {
        container->close_current_pane();
        settle();
        window->close();
        container.reset();
        window.reset();
        plat::MainQueue::shared().pump();
        QVRDetailSaveHooks::installed() = {};
        plat::Alert::setModalHandler(nullptr);
        VDLState::set_shared(nullptr);
        KLPDocumentInterfaceHooks::shared() = saved_hooks;
        NoteFixture::TearDown();
    }

    // A stored note whose document holds `text`, no longer new.
    QString note_with(const QString& text) {
        const QString zguid = create_note();
        write_tagged_text(zguid, text);
        in_transaction([&](plat::Transaction& t) {
            auto note = VDLNoteUtility::fetch_note(zguid, t);
            ASSERT_OK(note);
            note.value()->set_is_new(false);
        });
        queues->drain();
        return zguid;
    }

    // The note selected in the list, as a click does, and its roll finished.
    void select(const QStringList& zguids) {
        QList<std::shared_ptr<VDLNote>> notes;
        for (const QString& zguid : zguids)
            notes << stored_note(zguid);
        state->set_selected_notes(notes, change_event_type::user);
        plat::MainQueue::shared().pump();
        advance(VDLRollDetailViewController::roll_seconds);
        focus_editor();
    }
    void select(const QString& zguid) { select(QStringList{zguid}); }

    // Runs the clock on, then lets every queued store change land.
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        plat::MainQueue::shared().pump();
        settle();
    }
    // Runs the panes' record updates and the action queue to their end.
    void settle() { settle_background_work(*queues); }

    std::shared_ptr<QVRDetailViewController> pane() const {
        return container->my_current_detail_controller();
    }
    KLPTextView& view() const { return *pane()->content_controller()->my_textview(); }
    QString editor_text() const { return view().textStorage()->string(); }
    void focus_editor() {
        if (pane() && pane()->content_controller())
            window->makeFirstResponder(&view());
    }

    void key(int code, const QString& characters) {
        window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, code, characters, 0, characters,
                                                false, window.get()));
        plat::MainQueue::shared().pump();
    }
    // Typed key by key at the caret; "\n" is Return.
    void type(const QString& text) {
        for (QChar c : text) {
            if (c == u'\n')
                key(plat::KeyCode::Return, QStringLiteral("\r"));
            else
                key(c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown, QString(c));
        }
    }
    void type_at_end(const QString& text) {
        view().setSelectedRange({editor_text().size(), 0});
        type(text);
    }
    // A click on the character at `index`, through the window.
    void click_character(plat::Index index) {
        const plat::Rect rect = view().klp_layoutManager()->klp_boundingRectForCharRange({index, 1});
        const plat::Point at = view().convertPoint_toView(rect.center(), nullptr);
        for (const auto type : {plat::EventType::LeftMouseDown, plat::EventType::LeftMouseUp})
            window->sendEvent(plat::Event::mouseEvent(type, at, 0, 1, window.get()));
        plat::MainQueue::shared().pump();
    }

    // The zguids the index finds for `text`, upper case as records hold them.
    static QStringList indexed(const QString& text) {
        QStringList found;
        VDLSearchEngine::shared().search_into_index(
            text, [&](const QStringList& zguids, const std::optional<plat::Error>&) {
                for (const QString& zguid : zguids)
                    found << zguid.toUpper();
            });
        return found;
    }
};

} // namespace pane_test
