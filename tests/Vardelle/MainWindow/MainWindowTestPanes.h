/*
 * Test doubles whose public fields a test sets beforehand or reads afterwards; what they answer
 * comes from these fields or is fixed. Counters start at 0, but insets and heard_notes start at
 * -1, so that a call passing 0 can be told from no call. The note list and the container refer to
 * each other weakly, so neither keeps the other alive and something else must own both.
 */
#pragma once

// Small panes that stand in for the sidebar, the note list and the
// editor-pane container in tests of the main window: they implement the
// panes' protocols and record what the main window asks of them.

#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/ViewKit/QVRViewController.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace main_window_test {

class TestSidebar final : public QVRViewController, public VDLLeftPaneProtocol {
public:
    QVRViewController& pane_controller() override { return *this; }
    VDLLeftDisplayStyle display_style() const override { return style; }
    void set_display_style(VDLLeftDisplayStyle s) override {
        // Only a real change counts: setting extended on a new sidebar leaves the counter at 0,
        // and a different style then makes it 1.
        if (s != style)
            ++style_changes;
        style = s;
    }
    void set_top_inset(double inset) override { top_inset = inset; }
    void post_load_interface() override { ++post_loads; }
    // The hooks are kept so that a test can call them itself, without a real swipe.
    void set_swipe_hooks(VDLSidebarSwipeHooks hooks) override { swipe = std::move(hooks); }

    VDLSidebarSwipeHooks swipe;
    VDLLeftDisplayStyle style = VDLLeftDisplayStyle::extended;
    int style_changes = 0;
    double top_inset = -1;
    int post_loads = 0;
};

class TestNoteList final : public QVRViewController, public QVRNoteListPaneProtocol {
public:
    QVRViewController& pane_controller() override { return *this; }
    std::shared_ptr<plat::View> header_view() override { return header; }
    void configure_table() override { ++configured; }
    bool search_shown() const override { return searching; }
    // The argument is ignored: search_shown() answers true at once, whichever value was passed.
    void show_search(bool) override { searching = true; }
    void hide_search(bool) override { searching = false; }
    int last_note_selection_direction() const override { return 0; }
    void set_detail_roll_controller(std::weak_ptr<VDLRollDetailPaneProtocol> c) override { container = c; }
    bool acceptsFirstResponder() const override { return true; }

    std::shared_ptr<plat::View> header = std::make_shared<QVRView>();
    int configured = 0;
    bool searching = false;
    std::weak_ptr<VDLRollDetailPaneProtocol> container;
};

// Unlike the other panes here, this one is no view controller. It reports no unsaved changes and
// ignores requests to update the note, so it starts no save. An empty zguid means that no note is
// shown.
class TestDetailPane final : public QVRDetailPaneProtocol {
public:
    std::optional<QString> shown_note_zguid() const override { return zguid; }
    std::shared_ptr<KLPContentViewController> content_controller() const override { return nullptr; }
    std::shared_ptr<KLPMacDocumentController> document_controller() const override { return document; }
    bool document_has_unsaved_changes() const override { return false; }
    void queue_note_update(bool) override {}
    void set_editor_top_inset(double inset) override { editor_top_inset = inset; }

    std::optional<QString> zguid;
    std::shared_ptr<KLPMacDocumentController> document;
    double editor_top_inset = -1;
};

class TestContainer final : public QVRViewController,
                            public VDLRollDetailPaneProtocol,
                            public VDLStateProtocol {
public:
    QVRViewController& pane_controller() override { return *this; }
    void set_note_controller(std::weak_ptr<QVRNoteListPaneProtocol> list) override { note_list = list; }
    void set_top_inset(double inset) override { top_inset = inset; }
    std::shared_ptr<QVRDetailPaneProtocol> current_detail_pane() const override { return pane; }
    void post_load_interface() override { ++post_loads; }
    void selection_changed(const std::shared_ptr<VDLLabel>&, const QList<std::shared_ptr<VDLNote>>& notes,
                           bool, change_event_type) override {
        // Only the number is kept, not the notes: 0 says that an empty selection was announced, -1
        // that none was.
        heard_notes = notes.size();
    }

    std::weak_ptr<QVRNoteListPaneProtocol> note_list;
    // Null until a test sets it, so a new container answers that it has no current detail pane.
    std::shared_ptr<TestDetailPane> pane;
    double top_inset = -1;
    int post_loads = 0;
    qsizetype heard_notes = -1;
};

} // namespace main_window_test
