#pragma once

#include "Vardelle/ViewKit/TNDRowView.h"
#include "Vardelle/ViewKit/TNDScrollView.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace plat {
class Menu;
}

class TNDTableView;

// Row indices in ascending order.
using TNDIndexSet = std::set<int>;

// The delegate and data source of a TNDTableView, held weakly. Each default
// body is the answer the table takes when there is no delegate.
class TNDTableViewProtocol {
public:
    virtual ~TNDTableViewProtocol() = default;
    // The context menu for a secondary click at `row`; the table asks only
    // for rows that exist.
    virtual std::shared_ptr<plat::Menu> menu_for_row(TNDTableView&, int /*row*/, const TNDEvent&) {
        return nullptr;
    }
    virtual void right_mouse_up_on_row(TNDTableView&, int /*row*/, const TNDEvent&) {}
    // A row was clicked or reached by an arrow key, before the selection changes.
    virtual void row_clicked(TNDTableView&, int /*row*/, const TNDEvent* /*event*/) {}
    // One row entered or left the selection; row -1 with selected false: the
    // selection became empty.
    virtual void row_selection_changed(TNDTableView&, int /*row*/, bool /*selected*/, bool /*by_user*/) {}
    // Many rows changed at once (select all).
    virtual void rows_selection_changed(TNDTableView&, const std::vector<int>& /*rows*/, bool /*selected*/,
                                        bool /*by_user*/) {}
    // Asked before every single-row selection or deselection.
    virtual bool may_select_row(TNDTableView&, int /*row*/, bool /*selecting*/) { return true; }
    virtual int number_of_rows(TNDTableView&) { return 0; }
    // The view to show `row`, ready for placing.
    virtual std::shared_ptr<TNDRowView> row_view_for_row(TNDTableView& table, int row);
    virtual std::shared_ptr<TNDRowView> new_row_view(TNDTableView&);
    virtual std::shared_ptr<TNDCellView> make_cell_view(TNDTableView&) { return nullptr; }
    virtual std::shared_ptr<TNDRowActionView> make_action_view(TNDTableView&) { return nullptr; }
    virtual std::shared_ptr<QVRTNDTableSwipeActions>
    swipe_actions_for_rows(TNDTableView&, const std::vector<std::shared_ptr<TNDRowView>>&) {
        return std::make_shared<QVRTNDTableSwipeActions>();
    }
    // An animated update renumbered the row views: a data source that hands
    // views their objects gives each placed view (row >= 0) whose object is
    // not its row's the right one, and has it drawn again.
    virtual void rows_renumbered(TNDTableView&) {}
    // After a rendering that asked for it.
    virtual void rows_rendered(TNDTableView&, const std::vector<std::shared_ptr<TNDRowView>>&) {}
    virtual std::shared_ptr<QVRTNDTableAnimation>
    animation_for_row(TNDTableView&, TNDRowView&, const std::shared_ptr<QVRTNDTableSwipeActions>&) {
        return std::make_shared<QVRTNDTableAnimation>();
    }
    virtual void swipe_completed(TNDTableView&, const std::vector<std::shared_ptr<TNDRowView>>& /*rows*/,
                                 bool /*toward_left*/) {}
    // true: the row's swipe is done (it comes back); false: leave the row
    // where the swipe left it; none: let the table complete it.
    virtual std::optional<bool> swipe_decision(TNDTableView&, TNDRowView&, bool /*toward_left*/) {
        return false;
    }
    virtual void table_did_scroll(TNDTableView&, tnd_scroll, bool /*finished*/, plat::Point /*offset*/) {}
    virtual void pull_to_refresh(TNDTableView&) {}
    // Whether a drag of `rows` out of the table starts; a delegate that
    // answers true has begun the drag itself.
    virtual bool begin_external_drag(TNDTableView&, const TNDIndexSet& /*rows*/, const TNDEvent&) {
        return false;
    }
};

// Who owns the current mouse drag over the table.
enum class external_drag_state : std::uint8_t { undecided, dragging, declined };

// Which way an arrow key moved the selection.
enum class tnd_direction : std::uint8_t { none, down, up };

// The kit's list: one column of rows of one fixed height inside a scroll view
// of its own. It holds no data: the delegate gives the row count and a row
// view for each row. Only rows within 20 rows of the visible part have views;
// views whose rows fell out of that window are pooled and reused, so the
// number of views follows the window, never the number of rows. The
// selection is a set of row indices, changed by clicks and keys; rows can be
// swiped sideways and dragged out of the table. Main thread only.
class TNDTableView : public TNDView, public TNDScrollViewProtocol {
public:
    TNDTableView();
    ~TNDTableView() override;

    // Rows within this many rows of the visible part keep their views.
    static constexpr int kRenderMargin = 20;

    std::weak_ptr<TNDTableViewProtocol> table_delegatex;
    std::shared_ptr<TNDScrollView> scroll_view;
    // Placed views, in no particular order; pooled views are among them.
    std::vector<std::shared_ptr<TNDRowView>> row_views;
    // The pool: views of row_views whose rows lie outside the last window
    // kept; the last one is reused first.
    std::vector<std::shared_ptr<TNDRowView>> unused_row_views;
    int min_selected_row = 0;
    int max_selected_row = 0;
    // The latest selected row: the anchor of keyboard and Shift selection.
    int lastx_selected_row = 0;
    double table_height = 0;
    TNDIndexSet selected_rows;
    int number_of_rows = 0;
    double row_height = 30.0;
    bool allow_multiple_selection = false;
    bool allow_empty_selection = true;
    // New row views get a content part from the delegate.
    bool use_cells = false;
    plat::Point previous_drag_point;
    plat::Point start_drag_point;
    bool horizontal_swiping = false;
    std::vector<std::shared_ptr<TNDRowView>> horizontal_swipe_rows;
    double horizontal_swipe_last_diff = -1.0;
    external_drag_state external_drag = external_drag_state::undecided;
    int drag_start_row = -1;
    double external_drag_threshold = 4.0;
    bool is_bulk = false;
    TNDIndexSet bulk_row_numbers;
    // Set by the note list when an object was inserted; read by animated updates.
    bool instant_insert = false;
    // New row views get an action part and horizontal swipes move rows.
    bool use_horizontal_swipe = false;
    // A swipe released beyond this many (damped) points completes.
    double horizontal_swipe_enabled_action_limit = 100.0;
    TNDThrottler throttler;
    // Running horizontal delta of a trackpad swipe.
    double progressive_swipe = 0;
    // Set by a list that is part of its window's first screen: until the
    // window has been drawn after the table's first rows, only the rows on
    // screen (and one below) get views; those within kRenderMargin follow
    // right after that drawing, so the first screen waits for none of them.
    bool margin_after_first_display = false;

    // --- own operations
    void setup_table();
    void horizontal_swipe(const TNDEvent& event, bool from_trackpad, plat::Point point);
    void swipe_end(double x);
    void swipe_finish(bool toward_left);
    void swipe_delta(const TNDEvent& event);
    // Drops every row view and the selection (the delegate is not told).
    void remove_all_rows();
    // Back to the top, asks the delegate again and renders from scratch.
    void reload_data();
    // Places views for the rows near what the screen shows until the running
    // scroll ends (the scroll view's passing_rect). notify: tell the delegate
    // rows_rendered; notify or refresh: re-render views that stay.
    void render_rows(bool notify, bool refresh);
    void mark_reusable_rows(const TNDIndexSet& keep);
    // The rows within `margin` rows of the visible part.
    TNDIndexSet visible_rows(int margin) const;
    // The rows within `margin` rows of `rect` (content coordinates).
    TNDIndexSet rows_near(const plat::Rect& rect, int margin) const;
    void update_table_height();
    // A pooled view made ready for `row`, or a new one.
    std::shared_ptr<TNDRowView> dequeue_row_view(int row);
    std::shared_ptr<TNDRowView> make_row_view(int row);
    // Scrolls so that `row` sits at the top edge, unless it is visible.
    void scroll_to_row(int row);
    void select_with_event(int row, const TNDEvent* event, tnd_direction direction);
    // The programmatic form used by animated updates.
    void set_row_selected(int row, bool selected, bool notify, bool set_latest, bool by_user);
    void select_all();
    void deselect_all_except(int keep, bool all, bool notify);
    void move_down(const TNDEvent* event);
    void move_up(const TNDEvent* event);
    void update_selection_extremes();

    // The placed view that shows `row`, if any.
    std::shared_ptr<TNDRowView> view_for_row(int row) const;
    // The row under a content point (y from the top of row 0), -1 for none:
    // above the first row, at or below the bottom edge of the last, or
    // without a row height.
    int row_at(plat::Point content_point) const;
    // A horizontal distance from the start of a swipe, damped as rows follow it.
    double damped(double distance) const;

    // --- TNDView
    void setup() override;
    bool accepts_first_responder(const TNDEvent&) override { return true; }
    bool accepts_mouse_down(const TNDEvent&) override { return true; }
    bool accepts_menu(const TNDEvent&) override { return true; }
    bool accepts_key_events(const TNDEvent&) override { return true; }
    bool accepts_drag(const TNDEvent&) override { return true; }
    bool accepts_touches(const TNDEvent&) override { return false; }
    bool touches_moved(const TNDEvent&) override { return false; }
    void bounds_changed() override;
    std::shared_ptr<plat::Menu> menu_for_event(const TNDEvent& event) override;
    void right_mouse_up(const TNDEvent& event) override;
    void mouse_down(const TNDEvent& event) override;
    bool key_down(const TNDEvent& event) override;
    void drag_began(const TNDEvent& event) override;
    void mouse_dragged(const TNDEvent& event) override;
    void drag_ended(const TNDEvent& event) override;

    // --- TNDScrollViewProtocol
    void scroll_view_did_scroll(double x, double y, tnd_scroll source, bool animated) override;
    void scroll_view_will_animate(double x, double y, tnd_scroll source) override;
    void scroll_view_pull_to_refresh() override;
    void scroll_view_swipe_began(const TNDEvent& e) override;
    void scroll_view_swipe_changed(const TNDEvent& e) override;
    void scroll_view_swipe_ended(const TNDEvent& e) override;

private:
    std::shared_ptr<TNDTableView> self() { return std::static_pointer_cast<TNDTableView>(shared_view()); }
    // A kit layer joins this table: hosting view, scale and dark mode.
    void adopt(TNDView& layer) const;
    void mark_row(int row, bool selected) const;
    void select_one(int row);
    void deselect_one(int row);
    void apply_shift_rule(int row, const TNDEvent* event, const plat::Event* ns_event,
                          tnd_direction direction, bool was_selected);
    void scroll_row_to_bottom(int row);
    void scroll_to_top_immediately();
    void scroll_by_key(int key_code);
    plat::Point content_point(const TNDEvent& event) const;
    // The margin render_rows keeps: kRenderMargin, or a small one while the
    // first drawing of a margin_after_first_display table is awaited.
    int render_margin();

    bool m_first_display_awaited = false;
    bool m_first_display_done = false;
};
