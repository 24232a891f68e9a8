/*
 * Fetches the notes for the selected label or search, shows them in a table and keeps the table's
 * selection in step with the shared VDLState. A label, search or sort change is stored first and
 * then refetch hands the monitor a new request; reload_table fills the rows again and settles
 * which notes are selected. Selections made in the table go out to the state with an origin, and
 * changes of the state come back through selection_changed, which uses that origin and the table's
 * present selection to stop the round trip. Work put off to the main queue holds the list weakly
 * and checks again when it runs. Set-up has a fixed order: the view loads and installs the table
 * before configure_table adds the state, search and thumbnail callbacks.
 */
#include "Vardelle/NoteList/QVRNoteViewController.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Layers/Animation.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarView.h"
#include "Vardelle/NoteList/QVRAppMenu.h"
#include "Vardelle/NoteList/VDLNoteCellView.h"
#include "Vardelle/NoteList/VDLNoteDragSource.h"
#include "Vardelle/NoteList/VDLNoteListSort.h"
#include "Vardelle/NoteList/VDLNoteListUndo.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/ViewKit/QVRTNDTableMonitorUpdater.h"
#include "Vardelle/ViewKit/QVRViewController.h"
#include "Vardelle/ViewKit/TNDLeafViews.h"

#include <algorithm>

namespace {

const QString kRowAnimationKey = QStringLiteral("message_animation_group");

// The pane the main window places: its view holds the list's view. It
// holds nothing of the list, so the list and its pane own no cycle.
class VDLNoteListPane : public QVRViewController {
public:
    QString class_name() const override { return QStringLiteral("VDLNoteListPane"); }
};

// Compares by zguid rather than by pointer, so two objects for one note match. A null note reads
// as an empty zguid, so it equals another null and also a note that has no zguid yet.
bool same_zguid(const std::shared_ptr<VDLNote>& a, const std::shared_ptr<VDLNote>& b) {
    const QString left = a ? a->zguid() : QString();
    const QString right = b ? b->zguid() : QString();
    // Two missing zguids count as equal.
    if (left.isEmpty() && right.isEmpty())
        return true;
    return left == right;
}

// An empty result covers several cases that callers cannot tell apart: no state, no selection, a
// null first note, or a first note without a zguid.
QString first_zguid_of_state() {
    auto state = VDLState::shared();
    if (!state || state->my_selected_notes().isEmpty())
        return {};
    const auto& first = state->my_selected_notes().first();
    return first ? first->zguid() : QString();
}

// The origin matters on the way back: selection_changed leaves the table alone for user, and for
// programmatically it moves the table to the first of these notes.
void tell_state_notes(const QList<std::shared_ptr<VDLNote>>& notes, change_event_type origin) {
    if (auto state = VDLState::shared())
        state->set_selected_notes(notes, origin);
}

// Null means no state or no chosen label. Both read as the plain list: the header then falls back
// to "Notes" and updater_name to an empty string.
std::shared_ptr<VDLLabel> selected_label() {
    auto state = VDLState::shared();
    return state ? state->my_selected_label() : nullptr;
}

} // namespace

// ---------------------------------------------------------------- generic

VDLGenericNoteViewController::VDLGenericNoteViewController() {
    add_action(QStringLiteral("doc_preference_color:"),
               [this](plat::UserInterfaceItem* sender) { doc_preference_color(sender); });
}

// All or nothing: one selected row that yields no VDLNote makes the whole result nullopt, so no
// action runs on part of a selection. With no row selected the result is an empty list, not
// nullopt.
std::optional<QList<std::shared_ptr<VDLNote>>> VDLGenericNoteViewController::selected_notes() {
    QList<std::shared_ptr<VDLNote>> notes;
    for (int row : table_view()->selected_rows) {
        auto note = std::dynamic_pointer_cast<VDLNote>(object_at_row(row));
        if (!note)
            return std::nullopt;
        notes.append(note);
    }
    return notes;
}

void VDLGenericNoteViewController::doc_preference_color(plat::UserInterfaceItem* sender) {
    auto* item = dynamic_cast<plat::MenuItem*>(sender);
    if (!item)
        return;
    // The pointer form of any_cast gives null on a mismatch instead of throwing. The type must
    // match exactly, const included: an item that holds a shared_ptr to a non-const KLPColorName
    // would be ignored here.
    const auto* color = std::any_cast<std::shared_ptr<const KLPColorName>>(&item->representedObject());
    if (!color || !*color)
        return;
    auto notes = selected_notes();
    if (!notes)
        return;
    VDLNoteListUndo::shared().color(*notes, *color);
}

// Besides answering whether the item is enabled, this sets the check mark on the colour item that
// matches the selection. Items it does not know are enabled.
bool VDLGenericNoteViewController::validateUserInterfaceItem(plat::UserInterfaceItem& item) {
    // The comparisons use the normalised action name, written here without the trailing colon that
    // the add_action registrations carry.
    const QString action = plat::normalized_action(item.action());
    if (action == u"undo")
        return VDLNoteListUndo::shared().undo_manager().canUndo();
    if (action == u"redo")
        return VDLNoteListUndo::shared().undo_manager().canRedo();
    auto* menu_item = dynamic_cast<plat::MenuItem*>(&item);
    if (!menu_item)
        return true;
    const auto* color = std::any_cast<std::shared_ptr<const KLPColorName>>(&menu_item->representedObject());
    if (!color || !*color)
        return true;
    auto table = table_view();
    if (table->selected_rows.empty())
        return true;
    // With several notes selected, the first selected row alone decides which colour is checked.
    auto note = std::dynamic_pointer_cast<VDLNote>(object_at_row(*table->selected_rows.begin()));
    if (!note)
        return true;
    // A note without a colour label gets an empty code, which matches the colour item whose own
    // code is empty, so an uncoloured note still has one item checked.
    auto label = VDLNoteUtility::color_label_of_note(*note);
    const QString code = label ? label->code() : QString();
    if (code == (*color)->code() || (code.isEmpty() && (*color)->code().isEmpty()))
        menu_item->setState(plat::ControlStateValue::On);
    return true;
}

// ---------------------------------------------------------------- set-up

QVRNoteViewController::QVRNoteViewController()
    : header(std::make_shared<VDLNotesHeaderView>()), drag_source(std::make_shared<VDLNoteDragSource>()),
      m_pane(std::make_shared<VDLNoteListPane>()) {
    add_action(QStringLiteral("klp_action:"),
               [this](plat::UserInterfaceItem* sender) { klp_action(sender); });
    add_action(QStringLiteral("focus_editor:"),
               [this](plat::UserInterfaceItem* sender) { focus_editor(sender); });
    // Trash, star and colour changes made from the list undo while it has
    // the focus (the editor keeps its own undo for the text).
    add_action(QStringLiteral("undo:"),
               [](plat::UserInterfaceItem*) { VDLNoteListUndo::shared().undo_manager().undo(); });
    add_action(QStringLiteral("redo:"),
               [](plat::UserInterfaceItem*) { VDLNoteListUndo::shared().undo_manager().redo(); });
}

// Pairs with add_observer in configure_table, where this is the key of the registration. Without
// the removal the centre would keep an entry for a list that is gone.
QVRNoteViewController::~QVRNoteViewController() {
    plat::NotificationCenter::shared().remove_observers(this);
}

// One hook for the whole process, made on first use and empty until it is assigned through the
// returned reference. pull_to_refresh tests it, so a pull without a hook does nothing.
std::function<void()>& QVRNoteViewController::sync_now_hook() {
    static std::function<void()> hook;
    return hook;
}

// Narrows the base class's shared pointer without a run-time check. It is mostly turned into a
// weak pointer, so that callbacks and queued work do not keep the list alive.
std::shared_ptr<QVRNoteViewController> QVRNoteViewController::self() {
    return std::static_pointer_cast<QVRNoteViewController>(shared());
}

void QVRNoteViewController::install_table_view() {
    // The base goes first, as the lines below need the table it installs.
    VDLGenericNoteViewController::install_table_view();
    if (my_host_layer)
        my_host_layer->setName(QStringLiteral("note_host_view"));
    auto table = table_view();
    table->setName(QStringLiteral("note_table_view"));
    // One height serves the whole list: did_render_rows works out each row's resting place from
    // it, so rows of differing heights would slide to the wrong spot.
    table->row_height = kNoteRowHeight;
    table->allow_multiple_selection = true;
    table->use_cells = true;
    table->use_horizontal_swipe = true;
    table->margin_after_first_display = true;
    if (table->scroll_view)
        table->scroll_view->trackpad_swipe_enabled = true;
    // The list owns the header, so the header points back weakly; a strong pointer would make a
    // cycle. The drag source's callback below is weak for the same reason.
    header->delegate = std::weak_ptr<VDLNotesHeaderViewProtocol>(self());
    std::weak_ptr<QVRNoteViewController> weak = self();
    // Gives the editor a chance to queue unsaved text of a note that is about to be dragged.
    drag_source->will_begin = [weak](const QList<std::shared_ptr<VDLNote>>& notes) {
        if (auto list = weak.lock())
            list->save_shown_note_if_edited(notes);
    };
    // The pane the main window places holds the list's view.
    m_pane->view()->addSubview(view());
    // The frame is set once by hand to fill the pane; from then on the resizing mask keeps the
    // list's view as large as the pane.
    view()->setFrame(m_pane->view()->bounds());
    view()->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
}

void QVRNoteViewController::configure_table() {
    if (m_configured)
        return;
    // Set before the work starts, so a call that comes back in during set-up returns at once
    // instead of adding the callbacks twice.
    m_configured = true;
    (void)view();                                    // loads the view, which installs the table
    VDLGenericNoteViewController::configure_table(); // monitor, table delegate, first reload
    auto table = table_view();
    if (table->scroll_view) {
        auto pull = pull_to_refresh_view();
        // The strip is 60 high, the same 60 that pull_to_refresh_view lays its label and
        // background out against. Change both together.
        pull->setBounds({0, 0, table->frame().width(), 60});
        table->scroll_view->add_pull_to_refresh_view(pull);
    }
    if (auto updater = monitor_updater())
        updater->name = QStringLiteral("notes");
    // Added after the base set-up because these callbacks end in refetch, which does nothing while
    // there is no monitor.
    if (auto state = VDLState::shared())
        state->multi_delegate.add(std::static_pointer_cast<VDLStateProtocol>(self()));
    if (auto search = VDLInterfaceManager::shared().search_controller())
        search->multi_delegate.add(std::static_pointer_cast<VDLSearchControllerProtocol>(self()));
    // Later titles follow label changes in selection_changed; the first one has to be set here.
    update_header_title();
    std::weak_ptr<QVRNoteViewController> weak = self();
    plat::NotificationCenter::shared().add_observer(this, VDLNoteThumbChanged,
                                                    [weak](const plat::Notification& n) {
                                                        // The notification's object carries the note's zguid
                                                        // as text, which is what the rows are matched
                                                        // against.
                                                        if (auto list = weak.lock())
                                                            list->note_thumb_changed(n.object.to_string());
                                                    });
}

// Built on first use and kept, so later calls return the same view. Its width is the table's width
// at that first call; after that the resizing masks adapt the children.
std::shared_ptr<TNDView> QVRNoteViewController::pull_to_refresh_view() {
    if (m_pull_to_refresh_view)
        return m_pull_to_refresh_view;
    auto container = TNDView::make<TNDView>();
    const double width = table_view()->frame().width();
    auto background = TNDView::make<TNDView>();
    background->setBackgroundColor(plat::Color::named(plat::NamedColor::LightGray));
    background->setOpacity(0.1f);
    // Runs from y = 60 - 400 = -340 to y = 60, so it ends with the 60-high strip and reaches 340
    // beyond its other edge. A long pull therefore still shows the tinted background.
    background->setFrame({0, 60 - 400, width, 400});
    background->setAutoresizingMask(plat::LayerWidthSizable);
    auto label = TNDView::make<TNDLabelView>();
    label->setName(QStringLiteral("pull"));
    label->custom_color = true;
    label->text_layer->setString(KLPLocalizedString(QStringLiteral("Refresh")));
    label->text_layer->setAlignmentMode(plat::TextLayerAlignment::Center);
    label->text_layer->setForegroundColor(plat::Color::named(plat::NamedColor::LightGray));
    // Starts at y = 25 and ends at 55, which leaves 5 to the strip's edge. In a table 400 wide it
    // spans x = 100 to 300; the flexible margins on both sides keep it centred when the width
    // changes.
    label->setFrame({width / 2 - 100, 60 - 5 - 30, 200, 30});
    label->setAutoresizingMask(plat::LayerMinXMargin | plat::LayerMaxXMargin);
    for (const auto& child :
         {std::static_pointer_cast<TNDView>(background), std::static_pointer_cast<TNDView>(label)}) {
        container->addSublayer(child);
        // The container is not yet in the scroll view on this first call, so the children get the
        // table's host view and their scale by hand.
        child->propagate_host_view(table_view()->nsview.lock());
        child->update_scale_and_appearance();
    }
    m_pull_to_refresh_view = container;
    return container;
}

// ---------------------------------------------------------------- the fetch

std::shared_ptr<plat::ListMonitor> QVRNoteViewController::make_list_monitor() {
    // Without a default stack there is no monitor, which is why refetch, index_of_note and
    // select_newest_new_note each test monitor() for null.
    auto stack = plat::DataStack::default_stack();
    if (!stack)
        return nullptr;
    return stack->monitor_list(list_request());
}

// Keeps the same monitor and gives it a request built from the label and search of this moment.
// Callers must store the new search or label before calling, or the old list is fetched again.
void QVRNoteViewController::refetch() {
    auto listed = monitor();
    if (!listed)
        return;
    listed->refetch(list_request());
}

// Each row shows its note's colour, read from the note's labels: the labels
// of a batch of rows are read with the batch, in one query, not one query
// per row drawn.
plat::FetchRequest QVRNoteViewController::list_request() {
    // Held in a local for the whole method because the fetch clauses take a raw pointer to it.
    auto label = selected_label();
    plat::FetchRequest request =
        VDLNoteListSort::note_list_fetch_clauses(label.get(), current_search_info.get());
    // This assignment replaces the list of prefetched relationships, so a further one belongs
    // inside these braces.
    request.prefetch_relationships = {QStringLiteral("labels")};
    return request;
}

QString QVRNoteViewController::updater_name() {
    auto label = selected_label();
    return label ? label->name() : QString();
}

// ---------------------------------------------------------------- reloads

bool QVRNoteViewController::note_created_recently() const {
    // Tells whether the last new note is younger than kNewNoteWindow, in seconds. reload_table
    // asks twice: to open the new note instead of the former one, and to leave the keyboard where
    // it is.
    const auto last = VDLActionManager::shared().last_new_note_for_list();
    if (!last)
        return false;
    return plat::Date::now().seconds_since(*last) < kNewNoteWindow;
}

void QVRNoteViewController::reload_table() {
    // With no former row, the next row_selection_changed reports the direction none: after a
    // reload the old row number says nothing about where the selection moved.
    last_note_selected_row = -1;
    last_note_selection_direction_value = note_selection_direction::down;
    table_view()->reload_data();
    if (reselect_after_reload) {
        // The exchange empties the member before the notes are used, so they count for this reload
        // alone and the next one goes back to the usual choice.
        const auto notes = *std::exchange(reselect_after_reload, std::nullopt);
        reselect_notes(notes);
    } else if (note_created_recently()) {
        select_newest_new_note();
    } else {
        reselect_last_note();
    }
    // The sidebar keeps the focus while its rows are chosen by key.
    plat::Window* window = view()->window();
    const bool sidebar_focused = window && dynamic_cast<VDLSidebarView*>(window->firstResponder());
    // The list takes the keyboard only when nobody else plausibly needs it. Without these tests, a
    // reload while the person types a search, starts a new note or walks the sidebar by key would
    // pull the focus away.
    if (!current_search_info && header->search_container->isHidden() && !header->is_search_editing() &&
        !note_created_recently() && !sidebar_focused)
        take_first_responder(QStringLiteral("reload_table()"));
}

void QVRNoteViewController::rows_rendered(TNDTableView& table,
                                          const std::vector<std::shared_ptr<TNDRowView>>& rows) {
    did_render_rows(table, rows);
}

// Lets freshly rendered rows slide down 200 points into place while they fade in. The start values
// go on first, then each row gets its end values together with the animation that leads up to
// them.
void QVRNoteViewController::did_render_rows(TNDTableView& table,
                                            const std::vector<std::shared_ptr<TNDRowView>>& rows) {
    // A one-time skip: search and sort changes clear the flag, the next render consumes it here,
    // and the one after that is animated again.
    if (!animate_next_reload) {
        animate_next_reload = true;
        return;
    }
    const TNDIndexSet near = table.visible_rows(10);
    std::vector<std::shared_ptr<TNDRowView>> animated;
    // Views with a negative row show no row, and rows outside the near set stay as they are, so a
    // long list does not animate rows far from view.
    for (const auto& view : rows)
        if (view->row >= 0 && near.count(view->row))
            animated.push_back(view);
    const double h = table.row_height;
    plat::LayerTransaction::begin();
    // With actions disabled the jump to the start position is not itself animated.
    plat::LayerTransaction::setDisableActions(true);
    for (const auto& view : animated) {
        // With a row height of 60, row 2 starts at 2 * 60 - 200 + 30 = -50 and comes to rest at 2
        // * 60 + 30 = 150.
        view->setPosition({view->frame().width() / 2, view->row * h - 200 + h / 2});
        view->setOpacity(0.5f);
    }
    plat::LayerTransaction::commit();
    for (const auto& view : animated) {
        const double target_y = view->row * h + h / 2;
        auto slide = plat::BasicAnimation::animationWithKeyPath(QStringLiteral("position.y"));
        // Reads the start value set in the loop above, so both loops must stay in this order.
        slide->setFromValue(plat::LayerValue(view->position().y));
        slide->setToValue(plat::LayerValue(target_y));
        slide->setTimingFunction(
            plat::TimingFunction::functionWithName(plat::TimingFunction::Name::EaseInEaseOut));
        auto fade = plat::BasicAnimation::animationWithKeyPath(QStringLiteral("opacity"));
        fade->setFromValue(plat::LayerValue(double(view->opacity())));
        fade->setToValue(plat::LayerValue(1.0));
        fade->setTimingFunction(plat::TimingFunction::functionWithName(plat::TimingFunction::Name::Linear));
        auto group = plat::AnimationGroup::animation();
        group->setDuration(0.4);
        group->setAnimations({slide, fade});
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setDisableActions(true);
        // The layer itself takes the end values at once and the animation only covers the way
        // there. Otherwise the row would fall back to its raised, half-transparent start when the
        // group ends.
        view->setPosition({view->position().x, target_y});
        view->setOpacity(1.0f);
        view->addAnimation(*group, kRowAnimationKey);
        plat::LayerTransaction::commit();
    }
}

std::shared_ptr<TNDCellView> QVRNoteViewController::make_cell_view(TNDTableView&) {
    return TNDView::make<VDLNoteCellView>();
}

std::shared_ptr<TNDRowActionView> QVRNoteViewController::make_action_view(TNDTableView&) {
    return TNDView::make<VDLRowActionCellView>();
}

// ---------------------------------------------------------------- new notes

std::shared_ptr<VDLNote> QVRNoteViewController::single_new_note(const QVRTNDSingleTableUpdater& batch) const {
    if (batch.to_insert.size() != 1)
        return nullptr;
    auto note = std::dynamic_pointer_cast<VDLNote>(batch.to_insert.front().object);
    return note && note->is_new() ? note : nullptr;
}

void QVRNoteViewController::object_inserted(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater& batch) {
    auto note = single_new_note(batch);
    if (!note)
        return;
    table_view()->instant_insert = true;
    last_note = note;
    // The monitor already lists the note while the table has not inserted
    // its row yet: a row found now would be the one the note pushes down.
    // The table's selection follows once the row is in.
    m_batch_opening = true;
    // Say the note goes in at row 0: the monitor already answers 0, while the table's row 0 is
    // still the old first note. The flag makes selection_changed return for the length of this
    // call, so that old row is not selected.
    tell_state_notes({note}, change_event_type::programmatically);
    m_batch_opening = false;
    std::weak_ptr<QVRNoteViewController> weak = self();
    // Runs once the current work on the main queue is done. The note is held strongly and the list
    // weakly, so a list closed in the meantime is simply skipped.
    plat::MainQueue::shared().async([weak, note] {
        if (auto list = weak.lock())
            list->select_row_of_state_note(note);
    });
}

// Brings the table to a note that the state already holds, so the state is not told again. Notes
// are compared by pointer here.
void QVRNoteViewController::select_row_of_state_note(const std::shared_ptr<VDLNote>& note) {
    auto state = VDLState::shared();
    // The selection may have moved on while this call was queued. Then the later choice stands and
    // the table is left alone.
    if (!state || state->my_selected_notes().isEmpty() || state->my_selected_notes().first() != note)
        return;
    auto table = table_view();
    if (!table->selected_rows.empty() && object_at_row(*table->selected_rows.begin()) == note)
        return;
    const int row = index_of_note(note);
    if (row < 0)
        return;
    // No row is numbered -1, so nothing is spared and the old selection goes completely.
    // quiet_select only adds a row, so without this both would stay selected.
    table->deselect_all_except(-1, true, false);
    quiet_select(row);
    // Set by hand because quiet_select bypasses row_selection_changed, which otherwise keeps this
    // number for the next direction.
    last_note_selected_row = row;
}

void QVRNoteViewController::changes_applied(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater& batch) {
    table_view()->render_rows(false, true);
    auto note = single_new_note(batch);
    if (!note)
        return;
    auto state = VDLState::shared();
    // object_inserted has normally given the state this note already, and only the row is left to
    // select. The match is by zguid, but the state's own object is passed on, as
    // select_row_of_state_note compares pointers.
    if (state && !state->my_selected_notes().isEmpty() &&
        same_zguid(state->my_selected_notes().first(), note)) {
        select_row_of_state_note(state->my_selected_notes().first());
        return;
    }
    // The state holds another note, so it is told now. m_batch_opening is no longer set, so
    // selection_changed may look up the row and select it.
    last_note = note;
    tell_state_notes({note}, change_event_type::programmatically);
}

// ---------------------------------------------------------------- selection

int QVRNoteViewController::index_of_note(const std::shared_ptr<VDLNote>& note) {
    auto listed = monitor();
    return note && listed ? int(listed->index_of(note)) : -1;
}

// Selects a row without telling the state and without clearing other rows. True means the row was
// newly selected, so a caller that announces the change only on true does not announce the same
// row twice.
bool QVRNoteViewController::quiet_select(int row) {
    auto table = table_view();
    if (!may_select_row(*table, row, true))
        return false;
    if (table->selected_rows.count(row))
        return false;
    table->selected_rows.insert(row);
    table->lastx_selected_row = row;
    // The row was inserted straight into the set, so the table's stored extremes have to be worked
    // out again.
    table->update_selection_extremes();
    // A row without a view has nothing to redraw; its selection lives in selected_rows.
    if (auto view = table->view_for_row(row))
        view->selection_changed(true);
    return true;
}

std::optional<QList<std::shared_ptr<VDLNote>>>
QVRNoteViewController::notes_at_rows(const std::vector<int>& rows) {
    // One row without a note spoils the whole result, so callers leave the state untouched rather
    // than pass on part of a selection. No rows give an empty list.
    QList<std::shared_ptr<VDLNote>> notes;
    for (int row : rows) {
        auto note = std::dynamic_pointer_cast<VDLNote>(object_at_row(row));
        if (!note)
            return std::nullopt;
        notes.append(note);
    }
    return notes;
}

// Passes a change of the table's selection on to the state and notes which way it moved. The row
// argument is used only to recognise -1, which means that nothing is selected any more.
void QVRNoteViewController::row_selection_changed(TNDTableView& table, int row, bool, bool by_user) {
    const auto origin = by_user ? change_event_type::user : change_event_type::programmatically;
    if (row == -1) {
        tell_state_notes({}, origin);
        return;
    }
    // Reads the table's whole selection, not just the row that changed: with row 3 selected and
    // row 5 added, the state gets both notes.
    auto notes = notes_at_rows({table.selected_rows.begin(), table.selected_rows.end()});
    if (!notes || table.selected_rows.empty())
        return;
    const int first = *table.selected_rows.begin();
    // The first selected row is compared with the former one: from 4 to 2 is up, from 4 to 6 is
    // down, and an unchanged first row counts as down as well.
    if (last_note_selected_row == -1)
        last_note_selection_direction_value = note_selection_direction::none;
    else if (first < last_note_selected_row)
        last_note_selection_direction_value = note_selection_direction::up;
    else
        last_note_selection_direction_value = note_selection_direction::down;
    last_note_selected_row = first;
    tell_state_notes(*notes, origin);
}

// The form for several rows at once. Unlike row_selection_changed it passes an empty selection on
// as an empty list, and it does not work out a direction but sets down.
void QVRNoteViewController::rows_selection_changed(TNDTableView& table, const std::vector<int>&, bool,
                                                   bool by_user) {
    auto notes = notes_at_rows({table.selected_rows.begin(), table.selected_rows.end()});
    if (!notes)
        return;
    last_note_selection_direction_value = note_selection_direction::down;
    last_note_selected_row = table.selected_rows.empty() ? -1 : *table.selected_rows.begin();
    tell_state_notes(*notes, by_user ? change_event_type::user : change_event_type::programmatically);
}

// Answers two kinds of change from the state. When the notes changed, the table follows; otherwise
// the label did, and the list is fetched anew.
void QVRNoteViewController::selection_changed(const std::shared_ptr<VDLLabel>&,
                                              const QList<std::shared_ptr<VDLNote>>& notes,
                                              bool notes_changed, change_event_type event_type) {
    auto table = table_view();
    if (notes_changed) {
        // A user change made in the table may hold several notes; following it here would cut the
        // selection down to the row of the first one.
        if (event_type == change_event_type::user || notes.isEmpty() || m_batch_opening)
            return;
        const auto& note = notes.first();
        // Ends the round trip: row_selection_changed tells the state, the state calls back here,
        // and by then the first selected row already holds the note.
        if (!table->selected_rows.empty() && object_at_row(*table->selected_rows.begin()) == note)
            return;
        const int row = index_of_note(note);
        if (row < 0)
            return;
        table->deselect_all_except(-1, true, false);
        quiet_select(row);
        // quiet_select told nobody, so this brings the direction and the last row up to date and
        // reports the selection to the state.
        row_selection_changed(*table, row, true, false);
        return;
    }
    // Kept for the reload that follows, where reselect_last_note decides by it whether to stay in
    // this label.
    last_event_type = event_type;
    // Must come before refetch: the selected rows still belong to the old list here, and the note
    // is what can be looked up again in the new one.
    if (!table->selected_rows.empty())
        if (auto note = std::dynamic_pointer_cast<VDLNote>(object_at_row(*table->selected_rows.begin())))
            last_note = note;
    update_header_title();
    refetch();
}

// Settles the selection after a reload when nothing more specific asks for one. It tries the last
// note first, then the first row, and tells the state of an empty selection when the list has no
// rows.
void QVRNoteViewController::reselect_last_note() {
    auto table = table_view();
    if (last_note) {
        if (last_event_type == change_event_type::programmatically) {
            auto note = last_note;
            // Queued so that the change of label does not run inside the reload that led here. The
            // block holds its own copy of the note and nothing of the list, so it does not matter
            // if last_note changes or the list goes away before it runs.
            plat::MainQueue::shared().async([note] {
                if (auto state = VDLState::shared()) {
                    state->select_all_notes_label();
                    state->set_selected_notes({note}, change_event_type::programmatically);
                }
            });
            return;
        }
        const int row = index_of_note(last_note);
        // Once the note is found this returns even if quiet_select refused, for instance because
        // the row is already selected. Falling through would select row 0 in addition.
        if (row >= 0) {
            if (quiet_select(row))
                row_selection_changed(*table, row, true, false);
            return;
        }
    }
    if (table->number_of_rows == 0) {
        tell_state_notes({}, change_event_type::programmatically);
        return;
    }
    if (quiet_select(0))
        row_selection_changed(*table, 0, true, false);
}

void QVRNoteViewController::select_newest_new_note() {
    // The list's new notes alone, in its order: a few among many.
    auto listed = monitor();
    auto stack = plat::DataStack::default_stack();
    if (!listed || !stack)
        return;
    // Starts from a copy of the monitor's request, so the label, search and sort clauses still
    // hold and the monitor's own request is not changed.
    plat::FetchRequest request = listed->request();
    // Here && joins two predicates into one for the query; it is not a test made on this line.
    request.predicate = request.predicate && plat::Key(QStringLiteral("is_new")) == true;
    const auto fresh = stack->main_context().fetch_all(request);
    if (!fresh)
        return;
    std::shared_ptr<VDLNote> newest;
    for (const auto& object : fresh.value()) {
        auto note = std::dynamic_pointer_cast<VDLNote>(object);
        if (!note || !note->is_new())
            continue;
        if (!newest) {
            newest = note;
            continue;
        }
        const auto a = note->date();
        const auto b = newest->date();
        // The latest date wins, a dated note beats an undated one, and a tie keeps the one met
        // first. For the dates none, 10, 12, 12 the third note is chosen.
        if (a && (!b || *a > *b))
            newest = note;
    }
    if (!newest)
        return;
    // Remembered even if the note has no row yet, so that a later reselect_last_note can still
    // find it.
    last_note = newest;
    const int row = index_of_note(newest);
    if (row >= 0) {
        table_view()->deselect_all_except(-1, true, false);
        quiet_select(row);
        last_note_selected_row = row;
    }
    // The state is told only when its first note is a different one, so a new note that is already
    // open is not announced a second time.
    if (first_zguid_of_state() != newest->zguid() &&
        !(first_zguid_of_state().isEmpty() && newest->zguid().isEmpty()))
        tell_state_notes({newest}, change_event_type::programmatically);
}

// Selects again those of the notes that are still listed and scrolls to the topmost: for rows 7, 2
// and 9 that is row 2. The state is not told, as re-sorting moves the notes without changing which
// are selected.
void QVRNoteViewController::reselect_notes(const QList<std::shared_ptr<VDLNote>>& notes) {
    int smallest = -1;
    for (const auto& note : notes) {
        const int row = index_of_note(note);
        if (row < 0)
            continue;
        quiet_select(row);
        if (smallest < 0 || row < smallest)
            smallest = row;
    }
    // None of the notes is in the list any more, so the usual choice after a reload applies.
    if (smallest < 0) {
        reselect_last_note();
        return;
    }
    table_view()->scroll_to_row(smallest);
}

// ---------------------------------------------------------------- pictures and header

void QVRNoteViewController::note_thumb_changed(const QString& zguid) {
    refresh_note_thumbnail(zguid);
}

void QVRNoteViewController::refresh_note_thumbnail(const QString& zguid) {
    // Only rows on screen have a picture to redraw.
    for (const auto& view : table_view()->row_views) {
        // A view may be waiting without a row or have no cell yet; neither has a note to compare.
        if (view->row < 0 || !view->cell_view)
            continue;
        auto note = std::dynamic_pointer_cast<VDLNote>(object_at_row(view->row));
        if (!note || note->zguid() != zguid)
            continue;
        view->cell_view->render();
        return;
    }
}

// The star label gets the localised "Starred" whatever its own name is. Other labels show their
// name as stored, and a label with an empty name reads like no label at all.
void QVRNoteViewController::update_header_title() {
    auto label = selected_label();
    QString title;
    if (label && label->label_typex() == int(label_type::star))
        title = KLPLocalizedString(QStringLiteral("Starred"));
    else if (label && !label->name().isEmpty())
        title = label->name();
    else
        title = KLPLocalizedString(QStringLiteral("Notes"));
    header->set_title(title);
}

// ---------------------------------------------------------------- focus and keys

void QVRNoteViewController::take_first_responder(const QString& reason) {
    auto* window = view()->window();
    if (window && window->firstResponder() != this)
        QVRLogger::app_log().verbose(QStringLiteral("first responder: ") + reason +
                                     QStringLiteral(" -> note list"));
    // Focus has two levels: the window's first responder is this controller, and within it the
    // table is the one that receives it. Without a window only the inner level is set.
    if (window)
        window->makeFirstResponder(this);
    set_first_responder(table_view());
}

bool QVRNoteViewController::becomeFirstResponder() {
    // Gaining and losing the focus both redraw the column around the pane. isViewLoaded is asked
    // first so that a mere change of focus does not load the view.
    if (plat::View* column = m_pane && m_pane->isViewLoaded() ? m_pane->view()->superview() : nullptr)
        column->setNeedsDisplay(true);
    return true;
}

bool QVRNoteViewController::resignFirstResponder() {
    if (plat::View* column = m_pane && m_pane->isViewLoaded() ? m_pane->view()->superview() : nullptr)
        column->setNeedsDisplay(true);
    return true;
}

// Focus and trash keys come first, then Space, and what is left goes to the base class.
void QVRNoteViewController::keyDown(const plat::Event& e) {
    if (handle_focus_and_trash_keys(e))
        return;
    // Opens the first selected note. Repeats are left out, so holding Space down does not ask for
    // the note again and again.
    if (e.keyCode() == plat::KeyCode::Space && !e.isARepeat()) {
        const auto flags = e.modifierFlags() & plat::DeviceIndependentFlagsMask;
        const bool one_modifier =
            flags == plat::Shift || flags == plat::Control || flags == plat::Option || flags == plat::Command;
        auto table = table_view();
        if (!one_modifier && !table->selected_rows.empty()) {
            if (auto note =
                    std::dynamic_pointer_cast<VDLNote>(object_at_row(*table->selected_rows.begin()))) {
                VDLActionManager::shared().open_notes({note->zguid()});
                return;
            }
        }
    }
    VDLGenericNoteViewController::keyDown(e);
}

// Returns true when the key is used up, which keeps keyDown from passing it on to the base class.
bool QVRNoteViewController::handle_focus_and_trash_keys(const plat::Event& e) {
    // Narrowed to the four real modifiers, so that other flags such as Caps Lock do not make a
    // plain key look modified.
    const auto flags = e.modifierFlags() & plat::DeviceIndependentFlagsMask &
                       (plat::Shift | plat::Control | plat::Option | plat::Command);
    const int code = e.keyCode();
    // Return, Tab and Right go on into the editor of the selected note;
    // Shift+Tab and Left back to the sidebar.
    if (!flags &&
        (code == plat::KeyCode::Return || code == plat::KeyCode::Tab || code == plat::KeyCode::RightArrow)) {
        focus_editor(nullptr);
        return true;
    }
    if ((flags == plat::Shift && code == plat::KeyCode::Tab) ||
        (!flags && code == plat::KeyCode::LeftArrow)) {
        // Sent by name and without a target, so the list needs no pointer to the sidebar.
        plat::Application::shared().sendAction(QStringLiteral("focus_sidebar:"), nullptr, nullptr);
        return true;
    }
    // Delete, Forward Delete and Ctrl+Backspace move the selected notes to
    // the Trash (one undo step); in the Trash they stay.
    const bool delete_key = (code == plat::KeyCode::Delete && (!flags || flags == plat::Control)) ||
                            (code == plat::KeyCode::ForwardDelete && !flags);
    if (!delete_key)
        return false;
    const auto notes = selected_notes();
    // The key still counts as handled when there is nothing to delete, so it does not reach the
    // base class.
    if (!notes || notes->isEmpty())
        return true;
    QList<std::shared_ptr<VDLNote>> outside;
    for (const auto& note : *notes)
        if (note->is_trash() < 1)
            outside << note;
    VDLNoteListUndo::shared().trash(outside, true);
    return true;
}

// Looked up at each use because the container is held weakly. Null covers both a container that is
// gone and one without a current pane, and callers then do nothing.
std::shared_ptr<QVRDetailPaneProtocol> QVRNoteViewController::detail_pane() const {
    auto container = detail_roll_controller.lock();
    return container ? container->current_detail_pane() : nullptr;
}

// Moves the focus into the editor first and repeats the action there 0.2 seconds after the editor
// reports the focus.
void QVRNoteViewController::klp_action(plat::UserInterfaceItem* sender) {
    auto pane = detail_pane();
    auto content = pane ? pane->content_controller() : nullptr;
    if (!content)
        return;
    QVRLogger::app_log().verbose(
        QStringLiteral("first responder: note list klp_action -> editor (deferred)"));
    // The sender is a menu item or control that outlives the short wait;
    // it is held through a weak pointer where it is shared.
    std::weak_ptr<KLPContentViewController> weak = content;
    std::weak_ptr<plat::MenuItem> item;
    if (auto* menu_item = dynamic_cast<plat::MenuItem*>(sender))
        item = menu_item->weak_from_this();
    // Remembers whether there was a menu item at all. Without it, an item freed during the wait
    // would look the same as none, and the action would run with a null sender.
    const bool had_item = !item.expired();
    content->focus_controller([weak, item, had_item] {
        plat::MainQueue::shared().after_seconds(0.2, [weak, item, had_item] {
            auto target = weak.lock();
            if (!target)
                return;
            // The lock keeps the item alive for the length of the call below.
            auto held = item.lock();
            if (had_item && !held)
                return;
            target->klp_action(held.get());
        });
    });
}

// The sender is not read, which is why handle_focus_and_trash_keys may pass null.
void QVRNoteViewController::focus_editor(plat::UserInterfaceItem*) {
    auto pane = detail_pane();
    auto content = pane ? pane->content_controller() : nullptr;
    if (!content)
        return;
    QVRLogger::app_log().verbose(QStringLiteral("first responder: note list focus_editor -> editor"));
    content->focus_controller({});
}

// Queues an update only if the note in the editor is among the dragged ones and has unsaved
// changes; other drags leave the editor alone.
void QVRNoteViewController::save_shown_note_if_edited(const QList<std::shared_ptr<VDLNote>>& notes) {
    auto pane = detail_pane();
    if (!pane)
        return;
    const auto shown = pane->shown_note_zguid();
    if (!shown)
        return;
    const bool dragged = std::any_of(notes.begin(), notes.end(), [&](const std::shared_ptr<VDLNote>& note) {
        const QString zguid = note ? note->zguid() : QString();
        // A shown note without a zguid matches a dragged one that has none either, so a note not
        // yet given one is covered too.
        return zguid == *shown || (zguid.isEmpty() && shown->isEmpty());
    });
    if (dragged && pane->document_has_unsaved_changes())
        pane->queue_note_update(false);
}

// ---------------------------------------------------------------- clicks, menus, drags

void QVRNoteViewController::row_clicked(TNDTableView& table, int row, const TNDEvent* event) {
    if (!event)
        return;
    const auto& e = event->ns_event;
    // A plain single click. Shift and Command are left out because they extend or change the
    // selection instead of choosing one note.
    if (e.type() == plat::EventType::LeftMouseDown && e.clickCount() == 1 &&
        !(e.modifierFlags() & (plat::Shift | plat::Command))) {
        show_clicked_note_again(table, row);
        return;
    }
    if (e.type() != plat::EventType::LeftMouseDown || e.clickCount() != 2)
        return;
    // A double click opens every selected note, not only the one under the pointer.
    auto notes = notes_at_rows({table.selected_rows.begin(), table.selected_rows.end()});
    if (!notes || notes->isEmpty())
        return;
    QStringList zguids;
    for (const auto& note : *notes)
        zguids << note->zguid();
    VDLActionManager::shared().open_notes(zguids);
}

void QVRNoteViewController::show_clicked_note_again(TNDTableView& table, int row) {
    // A click on the one row already selected changes no selection (the
    // table calls this before it selects), yet the editor pane may show
    // nothing: the note was opened in a window of its own, which has since
    // closed. The pane is asked again; it brings a note's own window forward.
    if (table.selected_rows.size() != 1 || !table.selected_rows.contains(row))
        return;
    const auto notes = notes_at_rows({row});
    const auto roll = detail_roll_controller.lock();
    const auto pane = roll ? roll->current_detail_pane() : nullptr;
    const auto state = VDLState::shared();
    if (!notes || notes->size() != 1 || !state)
        return;
    // shown_note_zguid is optional: when the pane shows nothing it holds no value, which is
    // unequal to any zguid, so the note is sent again.
    if (pane && pane->shown_note_zguid() == notes->front()->zguid())
        return;
    // The origin user keeps selection_changed from touching the table, whose row is already
    // selected.
    state->set_selected_notes(*notes, change_event_type::user);
}

std::shared_ptr<plat::Menu> QVRNoteViewController::menu_for_row(TNDTableView& table, int row,
                                                                const TNDEvent&) {
    std::optional<QList<std::shared_ptr<VDLNote>>> notes;
    // A menu opened on a selected row acts on the whole selection, one opened elsewhere on that
    // row alone, and the selection itself stays as it is. With rows 2 and 3 selected, row 3 gives
    // both notes and row 5 just its own.
    if (table.selected_rows.count(row)) {
        notes = notes_at_rows({table.selected_rows.begin(), table.selected_rows.end()});
    } else if (auto note = std::dynamic_pointer_cast<VDLNote>(object_at_row(row))) {
        notes = QList<std::shared_ptr<VDLNote>>{note};
    }
    if (!notes)
        return nullptr;
    auto menu = std::make_shared<plat::Menu>();
    for (const auto& item : QVRAppMenu::shared()->note_menu_items(*notes, &pane_controller()))
        menu->addItem(item);
    return menu;
}

bool QVRNoteViewController::begin_external_drag(TNDTableView& table, const TNDIndexSet& rows,
                                                const TNDEvent& event) {
    // False tells the caller that no drag began. That is the answer too when one of the rows has
    // no note.
    auto notes = notes_at_rows({rows.begin(), rows.end()});
    if (!notes || notes->isEmpty())
        return false;
    // Copied at each drag, since dark_mode_changed updates the header but not the drag source.
    drag_source->dark_mode = dark_mode;
    return drag_source->begin_drag(*notes, std::static_pointer_cast<TNDTableView>(table.shared_view()),
                                   event);
}

void QVRNoteViewController::pull_to_refresh(TNDTableView&) {
    if (const auto& hook = sync_now_hook())
        hook();
}

void QVRNoteViewController::dark_mode_changed() {
    const double brightness = dark_mode ? 0.18 : 0.98;
    table_view()->setBackgroundColor(plat::Color::hsb(0, 0, brightness, 1));
    header->dark_mode = dark_mode;
    header->apply_colors();
    std::weak_ptr<QVRNoteViewController> weak = self();
    // The rows are reloaded after the current call has returned, and by then the list may be gone,
    // hence the weak pointer.
    plat::MainQueue::shared().async([weak] {
        if (auto list = weak.lock())
            list->reload_table();
    });
}

// ---------------------------------------------------------------- search and header

void QVRNoteViewController::search_cleared() {
    // Cleared before anything else, as the request built by refetch and the focus test in
    // reload_table both read it.
    current_search_info.reset();
    // A search ended by other means than emptying its field (a new note
    // ends it) closes the field, so the list's title and sort menu are
    // back. A field the person has just emptied stays open for the next
    // words.
    if (!header->search_container->isHidden() &&
        (!header->search_text().isEmpty() || !header->is_search_editing()))
        header->dismiss_search();
    // The list changes in place as the search goes: rows sliding in would
    // hide the first results under the header for a moment and hold back
    // the whole list when the search ends.
    animate_next_reload = false;
    refetch();
}

void QVRNoteViewController::search_results(const std::shared_ptr<VDLSearchInfo>& info) {
    // Stored before refetch, which builds its request from it. A set value also keeps reload_table
    // from taking the focus while results come in.
    current_search_info = info;
    animate_next_reload = false;
    refetch();
}

void QVRNoteViewController::header_search_opened(VDLNotesHeaderView&) {
    if (auto search = VDLInterfaceManager::shared().search_controller())
        search->notify_search_started();
}

void QVRNoteViewController::header_search_changed(VDLNotesHeaderView&, const QString& text) {
    auto search = VDLInterfaceManager::shared().search_controller();
    if (!search)
        return;
    // Emptied (the clear button, the last letter erased): the whole list
    // comes back at once rather than after the pause that gathers typing.
    if (text.trimmed().isEmpty())
        search->search_field_cleared();
    else
        search->search_field_changed(text);
}

void QVRNoteViewController::header_search_closed(VDLNotesHeaderView&) {
    if (auto search = VDLInterfaceManager::shared().search_controller())
        search->search_field_cleared();
    // The search field no longer needs the keyboard, so the list takes it back and the arrow keys
    // work on the rows.
    take_first_responder(QStringLiteral("header_search_closed(_:)"));
}

void QVRNoteViewController::header_new_note(VDLNotesHeaderView&) {
    VDLActionManager::shared().create_note();
}

int QVRNoteViewController::header_note_count(VDLNotesHeaderView&) {
    // Counts the table's rows and not the monitor's objects, so the number agrees with what is
    // shown even in the middle of a batch.
    return table_view()->number_of_rows;
}

bool QVRNoteViewController::header_sort_enabled(VDLNotesHeaderView&) {
    auto label = selected_label();
    // False in one case only: the recents label without a search. A search within recents can be
    // sorted, and so can a list without a label.
    return !(label && label->label_typex() == int(label_type::recents) && !current_search_info);
}

void QVRNoteViewController::header_sort_changed(VDLNotesHeaderView&) {
    QVRLogger::app_log().verbose(
        QStringLiteral("notes sort: ") + raw_value(VDLNoteListSort::stored_notes_sort()) +
        QStringLiteral(", starred first ") +
        (VDLNoteListSort::stored_starred_first() ? QStringLiteral("true") : QStringLiteral("false")));
    // Taken before refetch while the row numbers still fit the old order. The notes themselves
    // outlast the new order, and reload_table finds their new rows.
    reselect_after_reload = selected_notes();
    animate_next_reload = false;
    refetch();
}

// ---------------------------------------------------------------- the main window's view

QVRViewController& QVRNoteViewController::pane_controller() {
    (void)view();
    // Handed out only after the view has loaded: that runs install_table_view, which puts the
    // list's view into the pane. Without it the window could be given an empty pane.
    return *m_pane;
}

std::shared_ptr<plat::View> QVRNoteViewController::header_view() {
    // Given out separately, because install_table_view places the list's view in the pane but not
    // the header.
    return header;
}

bool QVRNoteViewController::search_shown() const {
    // Read from the container itself rather than from a flag of its own, so it cannot disagree
    // with what the header shows.
    return !header->search_container->isHidden();
}

void QVRNoteViewController::show_search(bool animated) {
    header->show_search(animated);
}

void QVRNoteViewController::hide_search(bool animated) {
    header->hide_search(animated);
}

void QVRNoteViewController::set_detail_roll_controller(std::weak_ptr<VDLRollDetailPaneProtocol> container) {
    // Held weakly, so the list does not keep the detail panes alive.
    detail_roll_controller = std::move(container);
}
