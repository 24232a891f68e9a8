/*
 * Shows a long list with a small set of row views, moving views from rows that scrolled away to
 * rows that come near. Scrolling, a reload and the first drawing of the window all lead to
 * render_rows, which asks the delegate for the row count, sizes the document, pools the views
 * outside the window of rows to keep and fills the gaps. A pooled view stays in row_views and in
 * the document until dequeue_row_view takes it for another row; render_rows then lists it again.
 * The geometry helpers and render_rows use the scroll view unchecked, so setup_table has to run
 * first.
 */
#include "Vardelle/ViewKit/TNDTableView.h"

#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/ViewKit/TNDTableViewInternal.h"

#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <algorithm>
#include <cmath>
#include <optional>

using tnd_table_detail::ImmediateTransaction;

// Takes a pooled view or, when the pool is empty, ends in make_row_view, which comes back to the
// delegate's new_row_view. A delegate that overrides this can still call dequeue_row_view itself
// to keep the reuse.
std::shared_ptr<TNDRowView> TNDTableViewProtocol::row_view_for_row(TNDTableView& table, int row) {
    return table.dequeue_row_view(row);
}

std::shared_ptr<TNDRowView> TNDTableViewProtocol::new_row_view(TNDTableView&) {
    return TNDView::make<TNDRowView>();
}

TNDTableView::TNDTableView() = default;
TNDTableView::~TNDTableView() = default;

void TNDTableView::setup() {
    TNDView::setup();
    setup_table();
}

// The host is handed down before the dark mode is read, and appearance_changed comes last so that
// it finds the new dark_mode in place.
void TNDTableView::adopt(TNDView& layer) const {
    auto host = nsview.lock();
    layer.nsview = host;
    layer.propagate_host_view(host);
    layer.setContentsScale(host_backing_scale());
    layer.dark_mode = layer.is_dark_appearance();
    layer.appearance_changed();
}

void TNDTableView::setup_table() {
    disable_implicit_animations();
    ImmediateTransaction immediate;
    scroll_view = TNDView::make<TNDScrollView>();
    scroll_view->setFrame(bounds());
    scroll_view->knob_visibility = ::knob_visibility::vertical;
    scroll_view->document->setAutoresizingMask(plat::LayerWidthSizable);
    scroll_view->refresh_knobs();
    // Held weakly: the table owns the scroll view, and a strong pointer back would keep both alive
    // for good.
    scroll_view->scroll_delegatex = std::weak_ptr<TNDScrollViewProtocol>(self());
    scroll_view->setAutoresizingMask(plat::LayerWidthSizable | plat::LayerHeightSizable);
    adopt(*scroll_view);
    // Needs the dark_mode that adopt has just set.
    scroll_view->vertical_knob->setBackgroundColor(
        plat::Color::white(scroll_view->dark_mode ? 1.0 : 0.0, 0.35));
    addSublayer(scroll_view);
    listen_bounds_changes();
}

// ---------------------------------------------------------------- geometry

void TNDTableView::bounds_changed() {
    if (!scroll_view)
        return; // still building
    ImmediateTransaction immediate;
    if (scroll_view->frame() != bounds())
        scroll_view->setFrame(bounds());
    update_table_height();
    const double width = frame().width();
    // Only the width follows the table. A row's position is its centre, so x becomes half the new
    // width (400 wide gives 200), while y and the height depend on row_height alone.
    for (const auto& view : row_views) {
        const plat::Rect b = view->bounds();
        if (b.width() == width)
            continue;
        view->setBounds({b.x(), b.y(), width, b.height()});
        view->setPosition({width / 2, view->position().y});
    }
}

void TNDTableView::update_table_height() {
    ImmediateTransaction immediate;
    const double height = row_height * number_of_rows;
    // An infinite, NaN or negative height becomes 0, so the document never gets an unusable frame.
    table_height = std::isfinite(height) && height > 0 ? height : 0;
    const double width = frame().width();
    scroll_view->content_size = {width, table_height};
    scroll_view->document->setFrame({0, 0, width, table_height});
    scroll_view->refresh_knobs();
    scroll_view->document->setFrame({0, 0, width, table_height});
}

TNDIndexSet TNDTableView::visible_rows(int margin) const {
    return rows_near(scroll_view->visible_rect(), margin);
}

// Counts the row cut by the top edge but not the one cut by the bottom edge. With 30-point rows, a
// rect at y 45 and 300 high gives first 1 and last trunc(11.5) - 1 = 10; row 11, partly in view,
// comes in only with a margin of 1, which gives rows 0 to 11 in a longer list.
TNDIndexSet TNDTableView::rows_near(const plat::Rect& visible, int margin) const {
    TNDIndexSet rows;
    if (!(row_height > 0) || !std::isfinite(row_height) || number_of_rows <= 0)
        return rows;
    const double n = number_of_rows;
    // Clamped in floating point before conversion, so no offset can overflow.
    const double first = std::clamp(std::trunc(visible.y() / row_height), 0.0, n);
    const double low = std::max(first - margin, 0.0);
    double last = std::trunc((visible.y() + visible.height()) / row_height) - 1;
    last = std::clamp(last, -1.0, n - 1);
    const double high = std::min(last + margin, n - 1);
    // Empty when low lies above high, as for a rect past the last row with margin 0: first is then
    // n and last n - 1.
    for (int r = int(low); r <= int(high); ++r)
        rows.insert(rows.end(), r);
    return rows;
}

int TNDTableView::row_at(plat::Point p) const {
    if (!(row_height > 0) || !std::isfinite(p.y) || p.y < 0 || p.y >= scroll_view->content_size.height)
        return -1;
    // With 30-point rows y 59.9 is row 1 and y 60 is row 2.
    const double r = std::trunc(p.y / row_height);
    return r < number_of_rows ? int(r) : -1;
}

plat::Point TNDTableView::content_point(const TNDEvent& event) const {
    return event.location_in(*scroll_view->scroller);
}

// ---------------------------------------------------------------- rows

void TNDTableView::remove_all_rows() {
    auto drop = [this](const std::shared_ptr<TNDRowView>& view) {
        view->nsview.reset();
        view->setContentsScale(host_backing_scale());
        view->dark_mode = view->is_dark_appearance();
        view->removeFromSuperlayer();
    };
    for (const auto& view : row_views)
        drop(view);
    // Pooled views are normally in row_views too, so this loop matters for one that is in the pool
    // alone.
    for (const auto& view : unused_row_views)
        drop(view);
    row_views.clear();
    selected_rows.clear();
    update_selection_extremes();
    unused_row_views.clear();
}

void TNDTableView::scroll_to_top_immediately() {
    const auto top = scroll_view->clamped_offset(0, 0);
    if (!top)
        return;
    ImmediateTransaction immediate;
    scroll_view->set_scroll_offset(tnd_scroll::programmatic, false, top->x, top->y);
    scroll_view->knobs_did_scroll();
}

// The old rows go before the delegate is asked anything, so no view of the former data is reused.
// The selection goes with them. render_rows asks for the count a second time.
void TNDTableView::reload_data() {
    {
        ImmediateTransaction immediate;
        remove_all_rows();
        scroll_to_top_immediately();
        auto delegate = table_delegatex.lock();
        number_of_rows = delegate ? std::max(delegate->number_of_rows(*this), 0) : 0;
        update_table_height();
    }
    render_rows(true, false);
}

void TNDTableView::render_rows(bool notify, bool refresh) {
    auto delegate = table_delegatex.lock();
    number_of_rows = delegate ? std::max(delegate->number_of_rows(*this), 0) : 0;
    update_table_height();
    // An empty table also loses its selection and its pool, and rows_rendered is not sent even
    // when notify is set.
    if (number_of_rows == 0) {
        ImmediateTransaction immediate;
        remove_all_rows();
        scroll_to_top_immediately();
        return;
    }
    // While a scroll animates, the screen passes every row between where it
    // is and where the scroll ends.
    const TNDIndexSet keep = rows_near(scroll_view->passing_rect(), render_margin());
    // The rows the screen passes: rows_near counts a row the bottom edge
    // cuts only in a margin, and one row takes it in (with the row above).
    const TNDIndexSet on_screen = rows_near(scroll_view->passing_rect(), 1);
    // Has to come before the loop, which draws on the pool; since no pooled view has a row in
    // keep, view_for_row below finds only views that stay.
    mark_reusable_rows(keep);
    {
        ImmediateTransaction immediate;
        const double width = frame().width();
        for (const int r : keep) {
            if (auto shown = view_for_row(r)) {
                // A plain scroll passes false for both and leaves views that stay untouched.
                if (notify || refresh)
                    shown->render();
                continue;
            }
            // A row given a view away from the screen is drawn from its
            // layers when it scrolls in: making it redraws nothing now (the
            // rows below a first screen used to redraw the whole list).
            std::optional<plat::Layer::UnseenChanges> unseen;
            // Lives to the end of this pass of the loop, so it covers making, placing, attaching
            // and rendering the view.
            if (!on_screen.contains(r))
                unseen.emplace();
            auto view = delegate ? delegate->row_view_for_row(*this, r) : TNDView::make<TNDRowView>();
            // A row without a view is asked for again at the next rendering, because view_for_row
            // still finds nothing.
            if (!view)
                continue;
            // The centre of the row: row 3 at 30 points gets y 105.
            view->setPosition({width / 2, row_height * r + row_height / 2});
            row_views.push_back(view);
            // A reused view is still in the document from its former row; only a view without a
            // kit parent is attached.
            if (!dynamic_cast<TNDView*>(view->superlayer()))
                scroll_view->document->attach_kit_layer(view);
            view->render();
        }
    }
    // The delegate is locked afresh, and the list it gets can hold leftover pooled views whose
    // rows are outside the window.
    if (notify)
        if (auto still = table_delegatex.lock())
            still->rows_rendered(*this, row_views);
}

int TNDTableView::render_margin() {
    if (!margin_after_first_display || m_first_display_done)
        return kRenderMargin;
    const auto host = nsview.lock();
    plat::Window* window = host ? host->window() : nullptr;
    // Without a window on screen no drawing would come to wait for.
    if (!window || !window->isVisible())
        return kRenderMargin;
    // Scrolling can render many times before the window draws, but the callback is registered
    // once.
    if (!m_first_display_awaited) {
        m_first_display_awaited = true;
        const std::weak_ptr<TNDTableView> weak = self();
        window->performAfterNextDisplay([weak] {
            const auto table = weak.lock();
            if (!table)
                return;
            // Set before rendering, or render_margin would answer 1 again and the rows further out
            // would not be filled in.
            table->m_first_display_done = true;
            table->render_rows(false, false);
        });
    }
    // One row more than the screen shows: a margin of 0 leaves out the row
    // the bottom edge cuts.
    return 1;
}

// Rebuilds the pool from nothing each time, so a view whose row came back into the window leaves
// it. The pointers are copied: row_views keeps its entries.
void TNDTableView::mark_reusable_rows(const TNDIndexSet& keep) {
    unused_row_views.clear();
    for (const auto& view : row_views)
        if (!keep.contains(view->row))
            unused_row_views.push_back(view);
}

// Can also return a pooled view, as long as no other row has taken it.
std::shared_ptr<TNDRowView> TNDTableView::view_for_row(int row) const {
    for (const auto& view : row_views)
        if (view->row == row)
            return view;
    return nullptr;
}

// The view leaves both the pool and row_views, so the caller has to list it again, as render_rows
// does; otherwise later renderings would not find it.
std::shared_ptr<TNDRowView> TNDTableView::dequeue_row_view(int row) {
    if (unused_row_views.empty())
        return make_row_view(row);
    auto view = unused_row_views.back();
    unused_row_views.pop_back();
    const auto found = std::find(row_views.begin(), row_views.end(), view);
    if (found != row_views.end())
        row_views.erase(found);
    else
        QVRLogger::app_log().verbose(QStringLiteral("cannot find ") + view->description());
    ImmediateTransaction immediate;
    // A slide or fade of its former row still running would show the view
    // there, away from its new row, until it ended.
    view->removeAllAnimations();
    view->setOpacity(1);
    // The view still carries the selected look of its former row, so it is told either way, not
    // only when the new row is selected.
    view->selection_changed(selected_rows.contains(row));
    view->row = row;
    view->propagate_row();
    view->layout();
    return view;
}

// The result is neither placed nor listed: its frame starts at the origin, and render_rows moves
// it to its row.
std::shared_ptr<TNDRowView> TNDTableView::make_row_view(int row) {
    ImmediateTransaction immediate;
    auto delegate = table_delegatex.lock();
    auto view = delegate ? delegate->new_row_view(*this) : nullptr;
    if (!view)
        view = TNDView::make<TNDRowView>();
    auto join = [&](const std::shared_ptr<TNDBaseRowView>& part) {
        part->nsview = view->nsview;
        part->propagate_host_view(view->nsview.lock());
        part->setContentsScale(host_backing_scale());
        part->dark_mode = part->is_dark_appearance();
        view->addSublayer(part);
        constrain_edges(*part);
    };
    // The action part is added before the cell part and so lies beneath it; a swipe moves the cell
    // aside to uncover it.
    if (use_horizontal_swipe && delegate)
        if (auto action = delegate->make_action_view(*this)) {
            join(action);
            action->row_view = view;
            view->action_view = action;
        }
    if (use_cells && delegate)
        if (auto cell = delegate->make_cell_view(*this)) {
            join(cell);
            cell->row_view = view;
            view->cell_view = cell;
        }
    view->setFrame({0, 0, frame().width(), row_height});
    view->row = row;
    view->propagate_row();
    view->set_table(self());
    // A new view for a selected row shows it selected, as a reused one does.
    if (selected_rows.contains(row))
        view->selection_changed(true);
    // Last, once the cell has its row, table, frame and selection state to build from.
    if (view->cell_view)
        view->cell_view->setup_layers();
    return view;
}

void TNDTableView::scroll_to_row(int row) {
    // A row cut by the top edge counts as visible and stays put, while one cut by the bottom edge
    // is scrolled to the top.
    if (row < 0 || row >= number_of_rows || visible_rows(0).contains(row))
        return;
    const auto target = scroll_view->clamped_offset(0, std::max(row_height * row, 0.0));
    if (!target)
        return;
    ImmediateTransaction immediate;
    scroll_view->set_scroll_offset(tnd_scroll::programmatic, false, target->x, target->y);
    scroll_view->knobs_did_scroll();
}

// ---------------------------------------------------------------- menus

std::shared_ptr<plat::Menu> TNDTableView::menu_for_event(const TNDEvent& event) {
    // A point on or below the bottom edge of the last row is no row, and
    // nothing is asked for it.
    const int row = row_at(content_point(event));
    if (row < 0)
        return nullptr;
    auto delegate = table_delegatex.lock();
    return delegate ? delegate->menu_for_row(*this, row, event) : nullptr;
}

void TNDTableView::right_mouse_up(const TNDEvent& event) {
    const int row = row_at(content_point(event));
    if (row < 0)
        return;
    if (auto delegate = table_delegatex.lock())
        delegate->right_mouse_up_on_row(*this, row, event);
}

// ---------------------------------------------------------------- scroll view

void TNDTableView::scroll_view_did_scroll(double x, double y, tnd_scroll source, bool animated) {
    // The delegate hears of the scroll before the rows are brought up to date, so during this call
    // row_views still matches the earlier position.
    if (auto delegate = table_delegatex.lock())
        delegate->table_did_scroll(*this, source, animated, {x, y});
    render_rows(false, false);
}

// Fills the rows along the whole way before the animation runs; the target arguments are unused
// because render_rows reads the scroll view's passing_rect.
void TNDTableView::scroll_view_will_animate(double, double, tnd_scroll) {
    render_rows(false, false);
}

void TNDTableView::scroll_view_pull_to_refresh() {
    if (auto delegate = table_delegatex.lock())
        delegate->pull_to_refresh(*this);
}
