#pragma once

#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/VDLNotesHeaderView.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/ViewKit/QVRTNDTableViewController.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVRViewController;
class VDLNote;
class VDLNoteDragSource;

namespace plat {
struct FetchRequest;
class Menu;
class UserInterfaceItem;
} // namespace plat

// Which way the selection moved last; the editor-pane container picks the
// direction of its page animation from it.
enum class note_selection_direction : std::uint8_t { none = 0, up = 1, down = 2 };

// What every list of notes adds to the kit's table controller: double click
// and Space open notes in windows of their own, and the colour items of the
// menu bar reach the selected notes while the list has the focus.
class VDLGenericNoteViewController : public QVRTNDTableViewController {
public:
    VDLGenericNoteViewController();

    // The notes at the selected rows in row order; none unless every one is a note.
    std::optional<QList<std::shared_ptr<VDLNote>>> selected_notes();
    // The colour items' action: the selected notes take the item's colour.
    void doc_preference_color(plat::UserInterfaceItem* sender);
    // Ticks a colour item when it is the first selected note's colour; never
    // unticks, always enables.
    bool validateUserInterfaceItem(plat::UserInterfaceItem& item) override;
};

// The note list: the middle pane of the main window. It lists the notes of
// the label selected in VDLState (narrowed to a running search) in the
// stored order, keeps its selection and VDLState in step both ways, hands
// the focus between list and editor, offers the note menu on a right click,
// runs the header's search and sort and starts note drags. Main thread only.
class QVRNoteViewController : public VDLGenericNoteViewController,
                              public QVRNoteListPaneProtocol,
                              public VDLStateProtocol,
                              public VDLSearchControllerProtocol,
                              public VDLNotesHeaderViewProtocol {
public:
    QVRNoteViewController();
    ~QVRNoteViewController() override;
    QString class_name() const override { return QStringLiteral("QVRNoteViewController"); }

    static constexpr double kNoteRowHeight = 100.0;
    // How long after a new note a reload selects it rather than the last note.
    static constexpr double kNewNoteWindow = 2.0;

    // Asked when the list is pulled down past its threshold: starts a manual
    // sync. Installed at start-up once sync exists; empty does nothing.
    static std::function<void()>& sync_now_hook();

    std::shared_ptr<VDLNote> last_note;
    change_event_type last_event_type = change_event_type::user;
    std::weak_ptr<VDLRollDetailPaneProtocol> detail_roll_controller;
    int last_note_selected_row = -1;
    note_selection_direction last_note_selection_direction_value = note_selection_direction::down;
    std::optional<QList<std::shared_ptr<VDLNote>>> reselect_after_reload;
    bool animate_next_reload = true;
    std::shared_ptr<VDLNotesHeaderView> header;
    std::shared_ptr<VDLNoteDragSource> drag_source;
    std::shared_ptr<TNDView> pull_to_refresh_view();
    std::shared_ptr<VDLSearchInfo> current_search_info;

    // --- the kit's table controller
    void install_table_view() override;
    void configure_table() override;
    std::shared_ptr<plat::ListMonitor> make_list_monitor() override;
    QString updater_name() override;
    void reload() override { reload_table(); }
    void reload_table();
    void object_inserted(QVRTNDTableMonitorUpdater& updater, QVRTNDSingleTableUpdater& batch) override;
    void changes_applied(QVRTNDTableMonitorUpdater& updater, QVRTNDSingleTableUpdater& batch) override;
    void rows_rendered(TNDTableView& table, const std::vector<std::shared_ptr<TNDRowView>>& rows) override;
    void did_render_rows(TNDTableView& table, const std::vector<std::shared_ptr<TNDRowView>>& rows);
    std::shared_ptr<TNDCellView> make_cell_view(TNDTableView& table) override;
    std::shared_ptr<TNDRowActionView> make_action_view(TNDTableView& table) override;
    void row_selection_changed(TNDTableView& table, int row, bool selected, bool by_user) override;
    void rows_selection_changed(TNDTableView& table, const std::vector<int>& rows, bool selected,
                                bool by_user) override;
    void row_clicked(TNDTableView& table, int row, const TNDEvent* event) override;
    void show_clicked_note_again(TNDTableView& table, int row);
    // Keys that move the focus on or trash the selection; true when used.
    bool handle_focus_and_trash_keys(const plat::Event& e);
    std::shared_ptr<plat::Menu> menu_for_row(TNDTableView& table, int row, const TNDEvent& event) override;
    bool begin_external_drag(TNDTableView& table, const TNDIndexSet& rows, const TNDEvent& event) override;
    void pull_to_refresh(TNDTableView& table) override;
    void dark_mode_changed() override;
    // The main view controller configures the list itself; a second
    // configuration is ignored either way.
    void post_load_interface() override { configure_table(); }
    void keyDown(const plat::Event& e) override;
    // The list itself holds the window's focus and hands keys to its table.
    bool acceptsFirstResponder() const override { return true; }
    // The main window marks the pane that has the focus: gaining or losing
    // it redraws the list's column.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // --- the selection state
    void selection_changed(const std::shared_ptr<VDLLabel>& label,
                           const QList<std::shared_ptr<VDLNote>>& notes, bool notes_changed,
                           change_event_type event_type) override;

    void note_thumb_changed(const QString& zguid);
    void refresh_note_thumbnail(const QString& zguid);
    void update_header_title();
    void reselect_last_note();
    void select_newest_new_note();
    void reselect_notes(const QList<std::shared_ptr<VDLNote>>& notes);
    void take_first_responder(const QString& reason);
    // An editor command that reached the list goes to the editor, which
    // takes the focus first.
    void klp_action(plat::UserInterfaceItem* sender);
    void focus_editor(plat::UserInterfaceItem* sender);
    // Saves the note the editor shows at once when it is among `notes` and
    // has unsaved changes (before a drag copies its file).
    void save_shown_note_if_edited(const QList<std::shared_ptr<VDLNote>>& notes);

    // --- the search controller
    void search_started() override {}
    void search_cleared() override;
    void search_results(const std::shared_ptr<VDLSearchInfo>& info) override;

    // --- the header
    void header_search_opened(VDLNotesHeaderView& header) override;
    void header_search_changed(VDLNotesHeaderView& header, const QString& text) override;
    void header_search_closed(VDLNotesHeaderView& header) override;
    void header_new_note(VDLNotesHeaderView& header) override;
    int header_note_count(VDLNotesHeaderView& header) override;
    bool header_sort_enabled(VDLNotesHeaderView& header) override;
    void header_sort_changed(VDLNotesHeaderView& header) override;

    // --- the main window's view of the list
    QVRViewController& pane_controller() override;
    std::shared_ptr<plat::View> header_view() override;
    bool search_shown() const override;
    void show_search(bool animated) override;
    void hide_search(bool animated) override;
    int last_note_selection_direction() const override { return int(last_note_selection_direction_value); }
    void set_detail_roll_controller(std::weak_ptr<VDLRollDetailPaneProtocol> container) override;
    void take_keyboard_focus() override { take_first_responder(QStringLiteral("focus_note_list:")); }

    // Selects `row` without a click and without telling anyone (see the
    // quiet selection in the source); false when refused or already selected.
    bool quiet_select(int row);
    // The index of that note record in the list, -1 when not listed.
    int index_of_note(const std::shared_ptr<VDLNote>& note);

private:
    void refetch();
    // The fetch of the list's notes for the selected row and search.
    plat::FetchRequest list_request();
    std::optional<QList<std::shared_ptr<VDLNote>>> notes_at_rows(const std::vector<int>& rows);
    std::shared_ptr<VDLNote> single_new_note(const QVRTNDSingleTableUpdater& batch) const;
    bool note_created_recently() const;
    std::shared_ptr<QVRDetailPaneProtocol> detail_pane() const;
    std::shared_ptr<QVRNoteViewController> self();

    // Selects the row of `note` quietly when VDLState still holds it first
    // and the table's selection shows another note.
    void select_row_of_state_note(const std::shared_ptr<VDLNote>& note);

    bool m_configured = false;
    bool m_batch_opening = false;
    std::shared_ptr<TNDView> m_pull_to_refresh_view;
    std::shared_ptr<QVRViewController> m_pane;
};
