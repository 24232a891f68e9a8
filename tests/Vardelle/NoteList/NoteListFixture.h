#pragma once

// The note list over a real store in a temporary folder, with the selection
// state, the full-text index and the search controller of the main window,
// hosted in an offscreen window on a manual clock: the header on top, the
// list below it.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/ViewKit/TNDTableView.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <chrono>
#include <thread>

namespace notelist_test {

class NoteListFixture : public vardelle_test::NoteFixture {
protected:
    static constexpr double kHeaderHeight = 52;

    void SetUp() override {
        NoteFixture::SetUp();
        (void)plat::UserDefaults::standard().remove(QStringLiteral("LarkspanNotesSort"));
        (void)plat::UserDefaults::standard().remove(QStringLiteral("LarkspanNotesSortStarredFirst"));
        state = std::make_shared<VDLState>();
        VDLState::set_shared(state);
        VDLActionManager::shared().set_selection_state(state);
        // The list selects the newest note for a while after a new-note
        // command, whichever earlier test of this process gave it.
        VDLActionManager::shared().forget_new_notes_for_testing();
        engine.create_search_index(dir.path());
        search = VDLSearchController::create(engine);
        VDLInterfaceManager::shared().set_search_controller(search);
    }
    void TearDown() override {
        if (window)
            window->close();
        list.reset();
        pump();
        VDLInterfaceManager::shared().set_search_controller(nullptr);
        VDLActionManager::shared().set_selection_state({});
        VDLState::set_shared(nullptr);
        NoteFixture::TearDown();
    }

    static void pump() { plat::MainQueue::shared().pump(); }
    // Store commits, main-queue work and the action queue, until all rest.
    void settle() {
        auto& manager = VDLActionManager::shared();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            queues->drain();
            pump();
            std::this_thread::yield();
        } while (manager.action_queue.operation_count() > 0 && std::chrono::steady_clock::now() < deadline);
        queues->drain();
        pump();
        ASSERT_EQ(manager.action_queue.operation_count(), 0u);
    }
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        settle();
    }

    // A stored note with that title and body, dated `date`, in the index.
    QString note(const QString& title, const QString& body, double date) {
        const QString zguid = create_note(title + QStringLiteral("\n") + body);
        in_transaction([&](plat::Transaction& t) {
            auto found = VDLNoteUtility::fetch_note(zguid, t);
            ASSERT_TRUE(found.ok() && found.value());
            found.value()->set_date(plat::Date(date));
            found.value()->set_title(title);
            found.value()->set_is_new(false);
        });
        engine.add_to_search_index(NoteSearchIndexed(zguid, title, {}, body));
        queues->drain();
        return zguid;
    }

    // The list in a window, following the Notes row.
    void show(plat::Size list_size = {320, 400}) {
        state->set_selected_label(stored_label(QStringLiteral("Notes")), change_event_type::user);
        list = std::make_shared<QVRNoteViewController>();
        window = std::make_shared<plat::Window>(
            plat::Rect{0, 0, list_size.width, list_size.height + kHeaderHeight});
        auto content =
            std::make_shared<plat::View>(plat::Rect{0, 0, list_size.width, list_size.height + kHeaderHeight});
        window->setContentView(content);
        list->header_view()->setFrame({0, 0, list_size.width, kHeaderHeight});
        content->addSubview(list->header_view());
        auto pane = list->pane_controller().view();
        pane->setFrame({0, kHeaderHeight, list_size.width, list_size.height});
        content->addSubview(pane);
        window->makeKeyWindow();
        window->layoutIfNeeded();
        list->configure_table();
        settle();
    }

    std::shared_ptr<TNDTableView> table() { return list->table_view(); }
    // The zguids the list shows, in row order.
    QStringList listed() {
        QStringList zguids;
        for (const auto& object : list->all_objects())
            zguids << std::static_pointer_cast<VDLNote>(object)->zguid();
        return zguids;
    }
    QStringList selected_in_state() {
        QStringList zguids;
        for (const auto& note : state->my_selected_notes())
            zguids << (note ? note->zguid() : QString());
        return zguids;
    }

    void send(const plat::Event& e) {
        plat::Application::shared().sendEvent(plat::Event(e).setWindow(window.get()));
    }
    // A point of the window over the list, `y` from the list's top edge.
    static plat::Point in_list(double x, double y) { return {x, kHeaderHeight + y}; }
    void click(plat::Point p, int count = 1) {
        send(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, p, 0, count));
        send(plat::Event::mouseEvent(plat::EventType::LeftMouseUp, p, 0, count));
    }

    std::shared_ptr<VDLState> state;
    VDLSearchEngine engine;
    std::shared_ptr<VDLSearchController> search;
    std::shared_ptr<QVRNoteViewController> list;
    std::shared_ptr<plat::Window> window;
};

} // namespace notelist_test
