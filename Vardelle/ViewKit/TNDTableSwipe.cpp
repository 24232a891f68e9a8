// The swipe and drag-out half of TNDTableView: a mouse drag that starts on a
// selected row either becomes a drag of the selection out of the table (when
// the delegate takes it) or moves the selected rows sideways; two-finger
// horizontal swipes of a touchpad move them too. A swipe released far enough
// completes toward its side, otherwise the rows come back.
#include "Vardelle/ViewKit/TNDTableView.h"

#include "Vardelle/ViewKit/TNDTableViewInternal.h"

#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/Event.h"

#include <cmath>

using tnd_table_detail::AnimatedTransaction;
using tnd_table_detail::ImmediateTransaction;

namespace {

// The distance a drag must travel before it is a drag out or a swipe.
constexpr double kDragDecisionDistance = 4.0;
// A move shorter than this, or more vertical than horizontal, starts no swipe.
constexpr double kSwipeStartDistance = 10.0;
// Below this distance the rows follow the pointer exactly.
constexpr double kUndampedDistance = 20.0;

bool offers_side(const TNDRowActionView& action, bool toward_left) {
    if (!action.swipe_actions)
        return false;
    return toward_left ? bool(action.swipe_actions->swipe_action_info_toward_left)
                       : bool(action.swipe_actions->swipe_action_info_toward_right);
}

} // namespace

double TNDTableView::damped(double d) const {
    if (std::abs(d) < kUndampedDistance)
        return d;
    const double q = frame().width() / 4;
    // The damped distance shrinks to nothing with the width; a table without
    // width moves nothing instead of dividing by zero.
    if (!(q > 0) || !std::isfinite(q))
        return 0;
    const double sign = d < 0 ? -1.0 : 1.0;
    return sign * q * (std::log10(std::abs(d) / q) + 1) * 0.7;
}

void TNDTableView::drag_began(const TNDEvent& event) {
    my_is_dragging = true;
    const plat::Point p = content_point(event);
    start_drag_point = p;
    previous_drag_point = p;
    external_drag = external_drag_state::undecided;
    drag_start_row = row_at(p);
}

void TNDTableView::mouse_dragged(const TNDEvent& event) {
    horizontal_swipe(event, false, content_point(event));
}

void TNDTableView::drag_ended(const TNDEvent& event) {
    my_is_dragging = false;
    if (horizontal_swiping)
        swipe_end(content_point(event).x);
}

void TNDTableView::horizontal_swipe(const TNDEvent& event, bool from_trackpad, plat::Point point) {
    double dx = point.x - start_drag_point.x;
    const double dy = point.y - start_drag_point.y;
    const double prev_x = previous_drag_point.x;
    previous_drag_point = point;

    if (!from_trackpad && !horizontal_swiping) {
        switch (external_drag) {
        case external_drag_state::dragging:
            return; // the delegate owns the drag
        case external_drag_state::undecided: {
            if (std::hypot(dx, dy) < kDragDecisionDistance)
                return;
            external_drag = external_drag_state::declined;
            auto delegate = table_delegatex.lock();
            if (drag_start_row >= 0 && selected_rows.contains(drag_start_row) && delegate) {
                const TNDIndexSet rows = selected_rows;
                if (delegate->begin_external_drag(*this, rows, event)) {
                    external_drag = external_drag_state::dragging;
                    return;
                }
            }
            break;
        }
        case external_drag_state::declined:
            break;
        }
    }

    if (!use_horizontal_swipe || dx == 0)
        return;
    if (!horizontal_swiping && (std::abs(dx) < kSwipeStartDistance || std::abs(dx) < std::abs(dy)))
        return;
    dx = damped(dx);

    if (!horizontal_swiping) {
        horizontal_swiping = true;
        if (!from_trackpad)
            scroll_view->scroll_enabled = false;
        horizontal_swipe_rows.clear();
        for (const auto& view : row_views)
            if (selected_rows.contains(view->row))
                horizontal_swipe_rows.push_back(view);
        if (!horizontal_swipe_rows.empty()) {
            bulk_row_numbers.clear();
            is_bulk = false;
        }
        // Rows learn what they offer from the delegate's answer; an answer
        // without any action leaves what a row already had.
        std::shared_ptr<QVRTNDTableSwipeActions> offered;
        if (auto delegate = table_delegatex.lock())
            offered = delegate->swipe_actions_for_rows(*this, horizontal_swipe_rows);
        if (offered && (offered->swipe_action_info_toward_left || offered->swipe_action_info_toward_right))
            for (const auto& view : horizontal_swipe_rows)
                if (view->action_view)
                    view->action_view->swipe_actions = offered;
    }

    const double w = frame().width();
    const bool moving_left = point.x < prev_x;
    ImmediateTransaction immediate;
    for (const auto& view : horizontal_swipe_rows) {
        if (!view->cell_view || !view->action_view)
            continue;
        TNDCellView& content = *view->cell_view;
        const double y = content.position().y;
        if (offers_side(*view->action_view, dx < 0)) {
            view->action_view->reveal(dx < 0);
            content.setPosition({w / 2 + dx, y});
            continue;
        }
        // Without an action for this side the row never leaves the centre;
        // it can only come back to it.
        const double offset = content.position().x - w / 2;
        const bool toward_centre = (!moving_left && offset >= 0) || (moving_left && offset <= 0);
        content.setPosition({toward_centre ? w / 2 : w / 2 + dx, y});
    }
}

void TNDTableView::swipe_end(double x) {
    if (!horizontal_swiping)
        return;
    const double d = std::abs(damped(x - start_drag_point.x));
    if (d <= horizontal_swipe_enabled_action_limit) {
        const double w = frame().width();
        AnimatedTransaction animated;
        for (const auto& view : horizontal_swipe_rows) {
            if (!view->cell_view)
                continue;
            view->cell_view->setPosition({w / 2, view->cell_view->position().y});
            if (view->action_view)
                view->action_view->row_action = row_action_type::cancel;
        }
    } else {
        swipe_finish(x - start_drag_point.x < 0);
    }
    horizontal_swiping = false;
    scroll_view->scroll_enabled = true;
}

void TNDTableView::swipe_finish(bool toward_left) {
    std::vector<std::shared_ptr<TNDRowView>> yes, open;
    for (const auto& view : horizontal_swipe_rows) {
        auto delegate = table_delegatex.lock();
        const std::optional<bool> decision =
            delegate ? delegate->swipe_decision(*this, *view, toward_left) : std::optional<bool>(false);
        if (!decision)
            open.push_back(view);
        else if (*decision)
            yes.push_back(view);
    }
    const double w = frame().width();
    if (!yes.empty() || !open.empty()) {
        AnimatedTransaction animated;
        for (const auto* group : {&yes, &open})
            for (const auto& view : *group) {
                if (!view->cell_view)
                    continue;
                view->cell_view->setPosition({w / 2, view->cell_view->position().y});
                if (view->action_view)
                    view->action_view->row_action = row_action_type::cancel;
            }
    }
    if (yes.empty() && open.empty())
        return;

    std::vector<std::shared_ptr<TNDRowView>> slide;
    for (const auto& view : open)
        if (view->action_view && offers_side(*view->action_view, toward_left))
            slide.push_back(view);
    std::vector<std::shared_ptr<TNDRowView>> report = yes;
    report.insert(report.end(), slide.begin(), slide.end());

    AnimatedTransaction animated;
    std::weak_ptr<TNDTableView> weak = self();
    plat::LayerTransaction::setCompletionBlock([weak, report, toward_left] {
        auto table = weak.lock();
        if (!table)
            return;
        if (auto delegate = table->table_delegatex.lock())
            delegate->swipe_completed(*table, report, toward_left);
    });
    for (const auto& view : slide) {
        view->action_view->row_action = toward_left ? row_action_type::left : row_action_type::right;
        if (view->cell_view)
            view->cell_view->setPosition({toward_left ? -2 * w : 2 * w, view->cell_view->position().y});
    }
}

// ---------------------------------------------------------------- touchpad

void TNDTableView::swipe_delta(const TNDEvent& event) {
    const plat::Event& e = event.ns_event;
    const double delta = e.isDirectionInvertedFromDevice() ? e.scrollingDeltaX() : -e.scrollingDeltaX();
    progressive_swipe += delta;
    horizontal_swipe(event, true, {start_drag_point.x + progressive_swipe, start_drag_point.y});
}

void TNDTableView::scroll_view_swipe_began(const TNDEvent& e) {
    if (!use_horizontal_swipe)
        return;
    progressive_swipe = 0;
    mouse_down(e);
}

void TNDTableView::scroll_view_swipe_changed(const TNDEvent& e) {
    swipe_delta(e);
}

void TNDTableView::scroll_view_swipe_ended(const TNDEvent&) {
    swipe_end(start_drag_point.x + progressive_swipe);
    progressive_swipe = 0;
}
