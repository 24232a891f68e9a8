// The selection and keyboard half of TNDTableView: clicks with and without
// modifiers, arrow keys, select all, and the keys that scroll the table.
#include "Vardelle/ViewKit/TNDTableView.h"

#include "Vardelle/ViewKit/TNDTableViewInternal.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"

#include <algorithm>
#include <cmath>

// To be called after a change of `selected_rows`, which is ordered, so its ends are the extremes.
// An empty set gives 0, the same as row 0 alone, so emptiness has to be read from the set. If the
// latest row has left the selection, the highest one takes its place: {2, 5} with latest 7 gives
// 5.
void TNDTableView::update_selection_extremes() {
    min_selected_row = selected_rows.empty() ? 0 : *selected_rows.begin();
    max_selected_row = selected_rows.empty() ? 0 : *selected_rows.rbegin();
    if (!selected_rows.contains(lastx_selected_row))
        lastx_selected_row = max_selected_row;
}

// Changes the look of a row that has a view now; for other rows there is nothing to update.
void TNDTableView::mark_row(int row, bool is_selected) const {
    if (auto view = view_for_row(row))
        view->selection_changed(is_selected);
}

// The set, the latest row, the extremes and the view are all up to date before the delegate hears
// of the change, so it can query the table from its handler. A refused or already selected row
// changes nothing.
void TNDTableView::select_one(int row) {
    auto delegate = table_delegatex.lock();
    if (delegate && !delegate->may_select_row(*this, row, true))
        return;
    if (selected_rows.contains(row))
        return;
    selected_rows.insert(row);
    lastx_selected_row = row;
    update_selection_extremes();
    mark_row(row, true);
    if (auto still = table_delegatex.lock())
        still->row_selection_changed(*this, row, true, true);
}

void TNDTableView::deselect_one(int row) {
    auto delegate = table_delegatex.lock();
    if (delegate && !delegate->may_select_row(*this, row, true))
        return;
    if (!selected_rows.contains(row))
        return;
    selected_rows.erase(row);
    update_selection_extremes();
    mark_row(row, false);
    // The weak pointer is read again because the calls above may have replaced or released the
    // delegate.
    if (auto still = table_delegatex.lock())
        still->row_selection_changed(*this, row, false, true);
}

void TNDTableView::mouse_down(const TNDEvent& event) {
    if (event.ns_event.modifierFlags() & plat::Option)
        return;
    const plat::Point p = content_point(event);
    const int row = row_at(p);
    if (row >= 0) {
        select_with_event(row, &event, tnd_direction::none);
        return;
    }
    // Above the first row (a pulled list) there is no row and nothing happens.
    if (p.y < 0 || !allow_empty_selection)
        return;
    // Below the last row, its bottom edge included: the selection empties.
    deselect_all_except(0, true, true);
    if (auto delegate = table_delegatex.lock())
        delegate->row_selection_changed(*this, -1, false, false);
}

void TNDTableView::select_with_event(int row, const TNDEvent* event, tnd_direction direction) {
    if (row < 0 || row > number_of_rows - 1)
        return;
    // The click is reported before any change of selection, and also when none follows. The
    // selected state is read afterwards, so it takes in whatever the delegate did.
    if (auto delegate = table_delegatex.lock())
        delegate->row_clicked(*this, row, event);
    const bool was_selected = selected_rows.contains(row);
    // Without an event of its own, the call takes its modifiers from the event the application is
    // handling.
    const plat::Event* ns_event = event ? &event->ns_event : plat::Application::shared().currentEvent();
    const plat::ModifierFlags flags = ns_event ? ns_event->modifierFlags() : 0;
    if (ns_event && (flags & plat::Shift) && allow_multiple_selection) {
        apply_shift_rule(row, event, ns_event, direction, was_selected);
    } else if (ns_event && (flags & plat::Command) && allow_multiple_selection &&
               ns_event->type() == plat::EventType::LeftMouseDown) {
        if (was_selected)
            deselect_one(row);
        else
            select_one(row);
    } else if (!was_selected) {
        // A click on a selected row keeps the whole selection.
        deselect_all_except(row, false, false);
        select_one(row);
    }
}

// Shift with an arrow key grows the selection onto a new row, or shrinks it when the target is
// already selected. Shift with a click replaces the selection by a range.
void TNDTableView::apply_shift_rule(int row, const TNDEvent*, const plat::Event* ns_event,
                                    tnd_direction direction, bool was_selected) {
    if (selected_rows.empty()) {
        select_one(row);
        return;
    }
    if (ns_event->type() == plat::EventType::KeyDown) {
        switch (direction) {
        case tnd_direction::up:
            if (!was_selected)
                select_one(row);
            else
                deselect_one(row + 1);
            return;
        case tnd_direction::down: {
            if (!was_selected) {
                select_one(row);
                return;
            }
            // Down into the selection gives up the latest row, the upper end after moving up. {3,
            // 4, 5} with latest 3 becomes {4, 5}.
            const int anchor = lastx_selected_row;
            if (!selected_rows.contains(anchor))
                return;
            auto delegate = table_delegatex.lock();
            if (delegate && !delegate->may_select_row(*this, anchor, true)) {
                lastx_selected_row = min_selected_row;
                return;
            }
            selected_rows.erase(anchor);
            update_selection_extremes();
            mark_row(anchor, false);
            if (auto still = table_delegatex.lock())
                still->row_selection_changed(*this, anchor, false, true);
            // The update above moved the latest row to the highest one, 5 in {4, 5}. Setting it to
            // 4 makes the next Down aim at 5 and go on shrinking instead of growing to 6.
            lastx_selected_row = min_selected_row;
            return;
        }
        case tnd_direction::none:
            return;
        }
        return;
    }
    if (ns_event->type() != plat::EventType::LeftMouseDown || was_selected)
        return;
    // A Shift-click selects the range from the anchor, which stays where it
    // was so that the next Shift-click extends from the same row.
    const int anchor = lastx_selected_row;
    const int low = std::min(anchor, row);
    const int high = std::max(anchor, row);
    deselect_all_except(0, true, false);
    auto delegate = table_delegatex.lock();
    for (int r = low; r <= high; ++r) {
        if (delegate && !delegate->may_select_row(*this, r, true))
            continue;
        if (selected_rows.contains(r))
            continue;
        selected_rows.insert(r);
        update_selection_extremes();
        mark_row(r, true);
    }
    // One notice, for the clicked row, stands for the whole range.
    if (auto still = table_delegatex.lock())
        still->row_selection_changed(*this, row, true, true);
    lastx_selected_row = anchor;
}

void TNDTableView::deselect_all_except(int keep, bool all, bool notify) {
    // Works on a copy, since the loop erases from the set and a delegate called on the way may
    // change it too. For the same reason each row is looked up again before it is erased.
    const TNDIndexSet rows = selected_rows;
    for (const int r : rows) {
        if (!all && r == keep)
            continue;
        auto delegate = table_delegatex.lock();
        if (delegate && !delegate->may_select_row(*this, r, true))
            continue;
        if (!selected_rows.contains(r))
            continue;
        selected_rows.erase(r);
        update_selection_extremes();
        mark_row(r, false);
        if (notify)
            if (auto still = table_delegatex.lock())
                still->row_selection_changed(*this, r, false, false);
    }
}

// Changes one row and leaves the others alone, whatever `allow_multiple_selection` says. A row
// already in the wanted state causes neither a change nor a notice.
void TNDTableView::set_row_selected(int row, bool is_selected, bool notify, bool set_latest, bool by_user) {
    auto delegate = table_delegatex.lock();
    if (delegate && !delegate->may_select_row(*this, row, true))
        return;
    if (is_selected) {
        if (selected_rows.contains(row))
            return;
        selected_rows.insert(row);
    } else {
        if (!selected_rows.contains(row))
            return;
        selected_rows.erase(row);
        // A deselected row must not become the latest. With {2, 5, 8} and latest 2, deselecting 5
        // leaves 2 in place; storing 5 would make the update below move on to 8.
        set_latest = false;
    }
    if (set_latest)
        lastx_selected_row = row;
    update_selection_extremes();
    mark_row(row, is_selected);
    if (notify)
        if (auto still = table_delegatex.lock())
            still->row_selection_changed(*this, row, is_selected, by_user);
}

void TNDTableView::select_all() {
    if (!allow_multiple_selection)
        return;
    const TNDIndexSet before = selected_rows;
    selected_rows.clear();
    auto delegate = table_delegatex.lock();
    std::vector<int> reported;
    for (int r = 0; r < number_of_rows; ++r) {
        if (delegate && !delegate->may_select_row(*this, r, true))
            continue;
        // Rows come in ascending order, so the end is the right hint for the insertion.
        selected_rows.insert(selected_rows.end(), r);
        reported.push_back(r);
        lastx_selected_row = r;
        update_selection_extremes();
        mark_row(r, true);
    }
    // A refused row that was selected before has left the selection: its
    // view must not go on looking selected.
    for (const int r : before)
        if (!selected_rows.contains(r))
            mark_row(r, false);
    // Only the rows that are now selected are reported.
    if (auto still = table_delegatex.lock())
        still->rows_selection_changed(*this, reported, true, false);
}

// Does nothing for a row already visible. With rows 50 high and a view of 300, row 9 gives 450 -
// 250 = 200, which puts its lower edge, 500, at the view's. For row 2 the result would be negative
// and becomes 0.
void TNDTableView::scroll_row_to_bottom(int row) {
    if (visible_rows(0).contains(row))
        return;
    const double y = std::max(0.0, row_height * row - (scroll_view->frame().height() - row_height));
    scroll_view->scroll_to(0, y, tnd_scroll::programmatic, true);
}

void TNDTableView::move_down(const TNDEvent* event) {
    int target = lastx_selected_row + 1;
    // On the last row the target stays there. An empty table gives -1, then 0, which
    // select_with_event turns away.
    if (target >= number_of_rows)
        target = number_of_rows - 1;
    if (target < 0)
        target = 0;
    select_with_event(target, event, tnd_direction::down);
    scroll_row_to_bottom(target);
}

void TNDTableView::move_up(const TNDEvent* event) {
    const int target = std::max(lastx_selected_row - 1, 0);
    select_with_event(target, event, tnd_direction::up);
    // Moving up also brings the row to the bottom edge.
    scroll_row_to_bottom(target);
}

// Moves the view and leaves the selection alone. Home and End also return to the left edge, while
// the page keys keep the horizontal offset. PageDown may ask for too much: from 800 with a view of
// 300 and content of 1200, scroll_to stops at 900.
void TNDTableView::scroll_by_key(int key_code) {
    const plat::Point origin = scroll_view->current_offset();
    const double h = scroll_view->frame().height();
    switch (key_code) {
    case plat::KeyCode::Home:
        scroll_view->scroll_to(0, 0, tnd_scroll::programmatic, true);
        break;
    case plat::KeyCode::PageUp:
        scroll_view->scroll_to(origin.x, origin.y - h, tnd_scroll::programmatic, true);
        break;
    case plat::KeyCode::End:
        scroll_view->scroll_to(0, std::max(0.0, scroll_view->content_size.height - h),
                               tnd_scroll::programmatic, true);
        break;
    case plat::KeyCode::PageDown:
        scroll_view->scroll_to(origin.x, origin.y + h, tnd_scroll::programmatic, true);
        break;
    default:
        break;
    }
}

bool TNDTableView::key_down(const TNDEvent& event) {
    const plat::Event& e = event.ns_event;
    const plat::ModifierFlags flags = e.modifierFlags() & plat::DeviceIndependentFlagsMask;
    // Tested ahead of the modifier check, which would turn Command away.
    if (e.characters() == QStringLiteral("a") && (flags & plat::Command)) {
        select_all();
        return true;
    }
    // Compared for equality, so one of these modifiers alone is refused, while a combination such
    // as Command with Shift goes on to the switch.
    if (flags == plat::Shift || flags == plat::Control || flags == plat::Option || flags == plat::Command)
        return false;
    switch (e.keyCode()) {
    case plat::KeyCode::J:
    case plat::KeyCode::UpArrow:
        move_up(&event);
        return true;
    case plat::KeyCode::K:
    case plat::KeyCode::DownArrow:
        move_down(&event);
        return true;
    case plat::KeyCode::Home:
    case plat::KeyCode::PageUp:
    case plat::KeyCode::End:
    case plat::KeyCode::PageDown:
        scroll_by_key(e.keyCode());
        return true;
    default:
        return false;
    }
}
