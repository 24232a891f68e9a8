#pragma once

// The main window's three panes as the main view controller and the other
// panes see them. The sidebar (VDLLeftController), the editor-pane container
// (VDLRollDetailViewController) with its editor pane (QVRDetailViewController)
// and the note list (QVRNoteViewController, in the NoteList folder above
// this one) implement these; the main view controller gets its panes from
// the makers installed at start-up, so that it reaches the note list without
// an include cycle and tests can hand it panes of their own.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class KLPContentViewController;
class KLPMacDocumentController;
class QVRViewController;

namespace plat {
class View;
}

// The sidebar's style: wide rows with names, or narrow icon tiles (60 pt).
enum class VDLLeftDisplayStyle : int { extended = 0, minimal = 1 };

// What a swipe on the sidebar reaches in the split layout: whether the
// sidebar is shown now, and showing or hiding it as the user's choice.
struct VDLSidebarSwipeHooks {
    std::function<bool()> sidebar_enabled;
    std::function<void(bool enabled)> set_sidebar_enabled;
};

// The sidebar as the main view controller drives it.
class VDLLeftPaneProtocol {
public:
    virtual ~VDLLeftPaneProtocol() = default;
    // The pane's controller; the main view controller adds it as a child.
    virtual QVRViewController& pane_controller() = 0;
    virtual VDLLeftDisplayStyle display_style() const = 0;
    // Re-lays out the sidebar when the style differs from the current one.
    virtual void set_display_style(VDLLeftDisplayStyle style) = 0;
    // How far below the window's top the rows start (the title bar's height).
    virtual void set_top_inset(double inset) = 0;
    // Installed by the main view controller once its split layout exists.
    virtual void set_swipe_hooks(VDLSidebarSwipeHooks hooks) { (void)hooks; }
};

// The editor pane shown now (QVRDetailViewController).
class QVRDetailPaneProtocol {
public:
    virtual ~QVRDetailPaneProtocol() = default;
    // The zguid of the note the pane shows; none without a note or zguid.
    virtual std::optional<QString> shown_note_zguid() const = 0;
    // The editor of the open note; none while nothing is open.
    virtual std::shared_ptr<KLPContentViewController> content_controller() const = 0;
    // The open document's controller; none while nothing is open.
    virtual std::shared_ptr<KLPMacDocumentController> document_controller() const = 0;
    virtual bool document_has_unsaved_changes() const = 0;
    // Saves the shown note: at once, or after the usual pause after typing.
    virtual void queue_note_update(bool delayed) = 0;
    virtual void set_editor_top_inset(double inset) = 0;
};

class QVRNoteListPaneProtocol;

// The editor-pane container (VDLRollDetailViewController).
class VDLRollDetailPaneProtocol {
public:
    virtual ~VDLRollDetailPaneProtocol() = default;
    virtual QVRViewController& pane_controller() = 0;
    // The note list, held weakly: read for the direction of the last move.
    virtual void set_note_controller(std::weak_ptr<QVRNoteListPaneProtocol> list) = 0;
    // The title bar's height: handed to every new pane and to the one shown.
    virtual void set_top_inset(double inset) = 0;
    // The pane made last (it may have been closed since), or none.
    virtual std::shared_ptr<QVRDetailPaneProtocol> current_detail_pane() const = 0;
};

// The note list (QVRNoteViewController) as the main window sees it.
class QVRNoteListPaneProtocol {
public:
    virtual ~QVRNoteListPaneProtocol() = default;
    virtual QVRViewController& pane_controller() = 0;
    // The list's header; the main window puts it above the list, 52 pt plus
    // the title bar high.
    virtual std::shared_ptr<plat::View> header_view() = 0;
    // Sets the list up and starts following the selection state; run once
    // the store has loaded.
    virtual void configure_table() = 0;
    virtual bool search_shown() const = 0;
    // Shows the search field and focuses it.
    virtual void show_search(bool animated) = 0;
    // Hides the search field and gives the focus back.
    virtual void hide_search(bool animated) = 0;
    // 1 when the newly selected row lies above the previous one, 2 when it
    // lies below or the program selected it, 0 when there was no previous row.
    virtual int last_note_selection_direction() const = 0;
    // The editor-pane container, held weakly: gives the note shown in the editor.
    virtual void set_detail_roll_controller(std::weak_ptr<VDLRollDetailPaneProtocol> container) = 0;
    // Takes the keyboard focus (Tab from the sidebar).
    virtual void take_keyboard_focus() {}
};

// The makers of the three panes. Start-up installs them; tests may install
// their own. An empty maker leaves its pane out.
struct QVRMainPaneMakers {
    std::function<std::shared_ptr<VDLLeftPaneProtocol>()> make_sidebar;
    std::function<std::shared_ptr<QVRNoteListPaneProtocol>()> make_note_list;
    std::function<std::shared_ptr<VDLRollDetailPaneProtocol>()> make_detail_container;
    // The last step of building the main window: floats the feedback button
    // over the content view given, above the panes.
    std::function<void(plat::View& content)> install_feedback_button;

    static QVRMainPaneMakers& installed();
};
