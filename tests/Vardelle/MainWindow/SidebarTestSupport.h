#pragma once

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarListLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarView.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sidebar_test {

using namespace vardelle_test;

// A drag that starts in this program (the note list's, as far as the
// sidebar can tell).
class NoteListSource : public plat::DraggingSource {
public:
    plat::DragOperations sourceOperationMaskForDraggingContext(bool) override {
        return plat::DragOperationEvery;
    }
};

// The selection changes the sidebar made, as a listener saw them.
class SelectionLog : public VDLStateProtocol {
public:
    struct Call {
        std::shared_ptr<VDLLabel> label;
        bool notes_changed;
        change_event_type type;
    };
    std::vector<Call> calls;
    void selection_changed(const std::shared_ptr<VDLLabel>& label, const QList<std::shared_ptr<VDLNote>>&,
                           bool notes_changed, change_event_type type) override {
        calls.push_back({label, notes_changed, type});
    }
};

// The sidebar controller in a window of its own over a real store with the
// system labels, a real selection state and the action manager's queue.
class SidebarFixture : public NoteFixture {
protected:
    void SetUp() override {
        NoteFixture::SetUp();
        VDLState::set_shared(state);
        state->multi_delegate.add(selection_log);
        controller = std::make_shared<VDLLeftController>();
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 220, 700});
        window->setContentViewController(controller);
        window->layoutIfNeeded();
        controller->post_load_interface();
        pump();
    }
    void TearDown() override {
        plat::Menu::setPopUpHandler(nullptr);
        window->close();
        window.reset();
        controller.reset();
        plat::MainQueue::shared().pump();
        VDLState::set_shared(nullptr);
        NoteFixture::TearDown();
    }

    void pump() {
        queues->drain();
        plat::MainQueue::shared().pump();
        window->layoutIfNeeded();
    }
    // Lets the action queue run everything queued.
    void settle() {
        auto& manager = VDLActionManager::shared();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (manager.action_queue.operation_count() > 0 && std::chrono::steady_clock::now() < deadline) {
            queues->drain();
            plat::MainQueue::shared().pump();
            std::this_thread::yield();
        }
        pump();
        ASSERT_EQ(manager.action_queue.operation_count(), 0u);
    }

    // A note made by the new-note command; its zguid.
    QString new_note() {
        std::shared_ptr<VDLNote> made;
        VDLActionManager::shared().create_note(
            [&](std::shared_ptr<VDLNote> note, std::optional<plat::Error>) { made = note; });
        settle();
        clock.advance_seconds(1);
        return made ? made->zguid() : QString();
    }
    void tag(const QStringList& zguids, const QString& tag_name) {
        QList<std::shared_ptr<VDLNote>> notes;
        for (const auto& zguid : zguids)
            notes << stored_note(zguid);
        VDLActionManager::shared().add_tag_to_notes(notes, tag_name);
        settle();
    }

    VDLSidebarListLayer& list() { return controller->list_layer(); }
    // The titles of the label rows shown now, top to bottom, with counters.
    QStringList shown_label_rows() {
        QStringList rows;
        for (const auto& row : list().label_rows)
            if (!row->ca_layer()->isHidden())
                rows << (row->item.counter.isEmpty() ? row->item.title
                                                     : row->item.title + u' ' + row->item.counter);
        return rows;
    }
    std::shared_ptr<VDLSidebarRowLayer> row_titled(const QString& title) {
        for (const auto* rows : {&list().label_rows, &list().starred_rows})
            for (const auto& row : *rows)
                if (row->item.title == title)
                    return row;
        return nullptr;
    }
    // The centre of a row or tile in window coordinates.
    plat::Point centre_of(const VDLSidebarRowLayer& row) {
        const plat::Rect frame = row.ca_layer()->frame();
        return controller->sidebar_view()->convertPoint_toView({frame.mid_x(), frame.mid_y()}, nullptr);
    }
    void send(const plat::Event& e) {
        plat::Application::shared().sendEvent(plat::Event(e).setWindow(window.get()));
    }
    void click(plat::Point p, int count = 1) {
        send(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, p, 0, count));
        send(plat::Event::mouseEvent(plat::EventType::LeftMouseUp, p, 0, count));
    }

    // A drag pasteboard with one note guid item per text.
    static std::shared_ptr<plat::Pasteboard> guid_pasteboard(const QStringList& texts) {
        auto pasteboard = plat::Pasteboard::pasteboardWithUniqueName();
        std::vector<std::shared_ptr<plat::PasteboardItem>> items;
        for (const auto& text : texts) {
            auto item = std::make_shared<plat::PasteboardItem>();
            item->setString(text, plat::PasteboardType::NoteGuid);
            items.push_back(item);
        }
        pasteboard->writeObjects(items);
        return pasteboard;
    }
    // Drags the pasteboard onto the row and drops it there; whether the drop
    // was taken.
    bool drop_on(const VDLSidebarRowLayer& row, const std::shared_ptr<plat::Pasteboard>& pasteboard,
                 plat::DraggingSource* source) {
        plat::DraggingInfo info(pasteboard, centre_of(row), plat::DragOperationEvery, source, window.get());
        last_drag_answer = window->draggingEntered(info);
        return window->performDragOperation(info);
    }

    std::shared_ptr<VDLState> state = std::make_shared<VDLState>();
    std::shared_ptr<SelectionLog> selection_log = std::make_shared<SelectionLog>();
    std::shared_ptr<VDLLeftController> controller;
    std::shared_ptr<plat::Window> window;
    NoteListSource note_list;
    plat::DragOperations last_drag_answer = plat::DragOperationNone;
};

} // namespace sidebar_test
