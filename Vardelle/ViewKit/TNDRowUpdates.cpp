#include "Vardelle/ViewKit/TNDRowUpdates.h"

#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/ViewKit/QVRTNDSingleTableUpdater.h"
#include "Vardelle/ViewKit/TNDTableView.h"
#include "Vardelle/ViewKit/TNDTableViewInternal.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Layers/LayerTransaction.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

using tnd_table_detail::ImmediateTransaction;

namespace tnd_row_updates {

namespace {

// How the rows of one batch are numbered after it, computed from the whole
// batch so that every row (with a view or not, near the visible part or far
// from it) gets its exact new number. Rows that stay (neither deleted nor
// moved) keep their order; they fill, in that order, the new rows that are
// neither inserted nor the end of a move.
class RowMapping {
public:
    RowMapping(const TNDIndexSet& deleted, const TNDIndexSet& inserted,
               const std::vector<std::pair<int, int>>& moves)
        : m_deleted(deleted.begin(), deleted.end()) {
        TNDIndexSet removed = deleted;
        TNDIndexSet added = inserted;
        for (const auto& [from, to] : moves) {
            removed.insert(from);
            added.insert(to);
            m_moved[from] = to;
        }
        m_removed.assign(removed.begin(), removed.end());
        // added[m] - m grows with m, so the number of added rows in front of
        // the p-th staying row is found by a binary search on it.
        m_added_less_rank.reserve(added.size());
        int m = 0;
        for (const int row : added)
            m_added_less_rank.push_back(row - m++);
        m_added_count = int(added.size());
    }

    int removed_count() const { return int(m_removed.size()); }
    int added_count() const { return m_added_count; }
    bool is_deleted(int old_row) const {
        return std::binary_search(m_deleted.begin(), m_deleted.end(), old_row);
    }
    bool is_moved(int old_row) const { return m_moved.contains(old_row); }

    // The new number of an old row; -1 when it was deleted.
    int map(int old_row) const {
        if (old_row < 0)
            return -1;
        if (const auto moved = m_moved.find(old_row); moved != m_moved.end())
            return moved->second;
        if (is_deleted(old_row))
            return -1;
        const int rank =
            old_row - int(std::lower_bound(m_removed.begin(), m_removed.end(), old_row) - m_removed.begin());
        const int ahead = int(std::upper_bound(m_added_less_rank.begin(), m_added_less_rank.end(), rank) -
                              m_added_less_rank.begin());
        return rank + ahead;
    }

private:
    std::vector<int> m_deleted;
    std::vector<int> m_removed;
    std::vector<int> m_added_less_rank;
    int m_added_count = 0;
    std::unordered_map<int, int> m_moved;
};

void set_row_count(TNDTableView& table) {
    auto delegate = table.table_delegatex.lock();
    table.number_of_rows = delegate ? std::max(delegate->number_of_rows(table), 0) : 0;
    table.update_table_height();
}

// The rows within `margin` rows of the visible part, as a range not bound
// by the row count: deleted rows are numbers of the longer list before the
// batch.
struct RowRange {
    int low = 0;
    int high = -1;
    bool contains(int row) const { return row >= low && row <= high; }
};

RowRange rows_near(const TNDTableView& table, int margin) {
    if (!(table.row_height > 0) || !std::isfinite(table.row_height))
        return {};
    const plat::Rect visible = table.scroll_view->visible_rect();
    // Clamped in floating point before conversion, so no offset can overflow.
    const double limit = 1e9;
    const double first = std::clamp(std::trunc(visible.y() / table.row_height), 0.0, limit);
    const double last =
        std::clamp(std::trunc((visible.y() + visible.height()) / table.row_height) - 1, -1.0, limit);
    return {int(std::max(first - margin, 0.0)), int(last + margin)};
}

void set_row(TNDRowView& view, int row) {
    view.row = row;
    view.propagate_row();
}

bool contains(const RowViews& views, const TNDRowView* view) {
    return std::any_of(views.begin(), views.end(), [&](const auto& v) { return v.get() == view; });
}

// Placed views take their objects from the data source again where they
// show another object than their row's.
void rebind(TNDTableView& table) {
    if (auto delegate = table.table_delegatex.lock())
        delegate->rows_renumbered(table);
}

// The row to select when deletions emptied the selection: the first row
// that stays at or after the last selected one, else the last that stays
// before it.
int replacement_row(const RowMapping& mapping, int last_selected, int old_count, int new_count) {
    for (int r = std::max(last_selected, 0); r < old_count; ++r)
        if (!mapping.is_deleted(r))
            return mapping.map(r);
    for (int r = std::min(last_selected, old_count) - 1; r >= 0; --r)
        if (!mapping.is_deleted(r))
            return mapping.map(r);
    return new_count > 0 ? 0 : -1;
}

// The document's sublayers in row order, so that a later row draws above an
// earlier one as they slide.
void order_layers(TNDTableView& table) {
    RowViews ordered;
    for (const auto& view : table.row_views)
        if (view->row >= 0)
            ordered.push_back(view);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a->row < b->row; });
    auto& document = *table.scroll_view->document;
    std::optional<std::uint32_t> placed;
    for (const auto& view : ordered) {
        const auto& layers = document.sublayers();
        const auto found = std::find_if(layers.begin(), layers.end(),
                                        [&](const auto& layer) { return layer.get() == view.get(); });
        if (found == layers.end())
            continue;
        const auto index = std::uint32_t(found - layers.begin());
        if (!placed || *placed < index) {
            placed = index;
            continue;
        }
        // It stands at or before the previous row's view: right after it.
        // Taking it out moves that view one place up, so it goes in at
        // `placed`; it stays in the same document, with the same host.
        document.insertSublayer(view, *placed);
    }
}

// Why an apply falls back to a reload: the batch does not turn the table's
// row count into the data source's.
void reload_mismatch(const std::shared_ptr<TNDTableView>& table, int old_count, int removed, int added,
                     const std::function<void()>& completion) {
    QVRLogger::app_log().warn(
        QStringLiteral("row changes do not match the rows: %1 - %2 + %3 != %4, reloading")
            .arg(old_count)
            .arg(removed)
            .arg(added)
            .arg(table->number_of_rows));
    table->reload_data();
    if (completion)
        completion();
}

// The row changes of a batch, by row number.
struct BatchRows {
    TNDIndexSet deleted;
    TNDIndexSet inserted;
    std::vector<std::pair<int, int>> moves;
};

BatchRows rows_of(const QVRTNDSingleTableUpdater& batch) {
    BatchRows rows;
    for (const auto& record : batch.to_delete)
        rows.deleted.insert(int(record.index_path.item));
    for (const auto& record : batch.to_insert)
        rows.inserted.insert(int(record.index_path.item));
    for (const auto& record : batch.to_move)
        if (record.to_index_path)
            rows.moves.emplace_back(int(record.index_path.item), int(record.to_index_path->item));
    return rows;
}

// The views that slide or go in one apply: N, D and the renumbered ones.
struct AppliedViews {
    RowViews added;   // N
    RowViews removed; // D
    RowViews touched;
};

// Every view is renumbered, wherever its row is. Views of deleted rows near
// the visible part are kept to slide out.
void renumber_views(TNDTableView& table, const RowMapping& mapping, const RowRange& near,
                    AppliedViews& views) {
    for (const auto& view : table.row_views) {
        const int old_row = view->row;
        if (old_row < 0)
            continue; // removed by an earlier batch
        const int new_row = mapping.map(old_row);
        if (new_row < 0) {
            if (near.contains(old_row))
                views.removed.push_back(view);
            set_row(*view, -1);
            continue;
        }
        if (new_row != old_row || mapping.is_moved(old_row)) {
            set_row(*view, new_row);
            views.touched.push_back(view);
        }
    }
}

// So is the selection: it keeps its objects. When deletions emptied it, a
// row that stays is selected in their place; that row is the answer, or -1
// when none can be. A table with nothing selected stays so: rows deleted
// elsewhere in the list choose nothing.
std::optional<int> renumber_selection(TNDTableView& table, const RowMapping& mapping, bool deleted_rows,
                                      int old_count, int new_count,
                                      const std::shared_ptr<TNDTableViewProtocol>& delegate) {
    table.update_selection_extremes();
    const int last_selected = table.max_selected_row;
    const bool had_selection = !table.selected_rows.empty();
    TNDIndexSet selection;
    for (const int row : table.selected_rows)
        if (const int now = mapping.map(row); now >= 0)
            selection.insert(now);
    const int anchor = mapping.map(table.lastx_selected_row);
    table.selected_rows = std::move(selection);
    if (anchor >= 0)
        table.lastx_selected_row = anchor;
    table.update_selection_extremes();
    if (!deleted_rows || !had_selection || !table.selected_rows.empty())
        return std::nullopt;
    const int x = replacement_row(mapping, last_selected, old_count, new_count);
    if (x < 0 || (delegate && !delegate->may_select_row(table, x, true)))
        return -1;
    table.selected_rows.insert(x);
    table.lastx_selected_row = x;
    table.update_selection_extremes();
    return x;
}

// Views for inserted rows near the visible part, 20 points above their place.
void insert_views(TNDTableView& table, const TNDIndexSet& inserted, const RowRange& near,
                  const std::shared_ptr<TNDTableViewProtocol>& delegate, AppliedViews& views) {
    const double width = table.frame().width();
    const double height = table.row_height;
    for (const int row : inserted) {
        if (!near.contains(row))
            continue;
        auto view = delegate ? delegate->row_view_for_row(table, row) : TNDView::make<TNDRowView>();
        if (!view)
            continue;
        set_row(*view, row);
        view->setPosition({width * 0.5, height * row + height * 0.5 - 20});
        view->setBounds({0, 0, width, height});
        views.added.push_back(view);
        table.row_views.push_back(view);
        if (!dynamic_cast<TNDView*>(view->superlayer()))
            table.scroll_view->document->attach_kit_layer(view);
        view->render();
    }
    std::erase_if(views.touched, [&](const auto& view) { return contains(views.added, view.get()); });
}

// Every view shows whether its row is selected.
void show_selection(TNDTableView& table) {
    for (const auto& view : table.row_views) {
        if (view->row < 0)
            continue;
        const bool selected = table.selected_rows.contains(view->row);
        if (view->selected != selected)
            view->selection_changed(selected);
    }
    table.update_selection_extremes();
}

// Renumbers views and selection, makes the views of inserted rows and puts
// the layers in row order, all without animation.
AppliedViews place_rows(TNDTableView& table, const BatchRows& rows, const RowMapping& mapping, int old_count,
                        const std::shared_ptr<TNDTableViewProtocol>& delegate,
                        std::optional<int>& replaced_selection) {
    ImmediateTransaction immediate;
    AppliedViews views;
    const RowRange near = rows_near(table, kApplyMargin);
    renumber_views(table, mapping, near, views);
    replaced_selection =
        renumber_selection(table, mapping, !rows.deleted.empty(), old_count, table.number_of_rows, delegate);
    // The pool: views outside the rows kept, but not those that slide out.
    table.mark_reusable_rows(table.visible_rows(kApplyMargin));
    std::erase_if(table.unused_row_views,
                  [&](const auto& view) { return contains(views.removed, view.get()); });
    insert_views(table, rows.inserted, near, delegate, views);
    show_selection(table);
    order_layers(table);
    std::stable_sort(views.touched.begin(), views.touched.end(),
                     [](const auto& a, const auto& b) { return a->row < b->row; });
    rebind(table);
    return views;
}

// Slides the rows to their places on the next turn of the main queue: the
// removed rows whose delegate asks for it slide out whole (A) or by their
// content part (B).
void animate_applied(const AppliedViews& views, const std::shared_ptr<TNDTableView>& table,
                     const std::shared_ptr<TNDTableViewProtocol>& delegate,
                     const std::function<void()>& completion) {
    RowViews slide_out;            // A
    std::vector<CellSlide> slides; // B
    const auto actions = delegate->swipe_actions_for_rows(*table, views.removed);
    for (const auto& view : views.removed) {
        const auto animation = delegate->animation_for_row(*table, *view, actions);
        if (!animation || !animation->should_animate)
            continue;
        if (animation->should_animate_cell && view->action_view)
            slides.push_back({view, animation->toward_left});
        else
            slide_out.push_back(view);
    }
    plat::MainQueue::shared().async([=] {
        animate_rows(views.added, views.removed, slide_out, slides, views.touched, table,
                     [table, completion] {
                         table->render_rows(false, false);
                         if (completion)
                             completion();
                     });
    });
}

void apply_rows(const std::shared_ptr<QVRTNDSingleTableUpdater>& batch,
                const std::shared_ptr<TNDTableView>& table, const std::function<void()>& completion,
                int old_count) {
    if (!batch->is_current()) {
        // The owner moved on to another list; its views must still show
        // their rows' objects.
        rebind(*table);
        if (completion)
            completion();
        return;
    }
    set_row_count(*table);
    const BatchRows rows = rows_of(*batch);
    const RowMapping mapping(rows.deleted, rows.inserted, rows.moves);
    if (old_count - mapping.removed_count() + mapping.added_count() != table->number_of_rows) {
        reload_mismatch(table, old_count, mapping.removed_count(), mapping.added_count(), completion);
        return;
    }

    auto delegate = table->table_delegatex.lock();
    std::optional<int> replaced_selection;
    const AppliedViews views = place_rows(*table, rows, mapping, old_count, delegate, replaced_selection);
    if (replaced_selection)
        if (auto still = table->table_delegatex.lock())
            still->row_selection_changed(*table, *replaced_selection, *replaced_selection >= 0, false);

    if ((views.added.empty() && views.removed.empty() && views.touched.empty()) || !delegate) {
        table->render_rows(false, false);
        if (completion)
            completion();
        return;
    }
    animate_applied(views, table, delegate, completion);
}

} // namespace

void apply_changes(const std::shared_ptr<QVRTNDSingleTableUpdater>& batch,
                   const std::shared_ptr<TNDTableView>& table, std::function<void()> completion) {
    const int old_count = table->number_of_rows;
    set_row_count(*table);
    if (!batch->to_reload.empty()) {
        TNDIndexSet reloaded;
        for (const auto& record : batch->to_reload)
            reloaded.insert(int(record.index_path.item));
        // Updates are rows before the batch: the views still carry those numbers.
        for (const auto& view : table->row_views)
            if (view->row >= 0 && reloaded.contains(view->row))
                view->render();
    }
    if (batch->to_insert.empty() && batch->to_delete.empty() && batch->to_move.empty()) {
        if (completion)
            completion();
        return;
    }
    apply_rows(batch, table, completion, old_count);
}

void apply_row_changes(const std::shared_ptr<QVRTNDSingleTableUpdater>& batch,
                       const std::shared_ptr<TNDTableView>& table, std::function<void()> completion) {
    apply_rows(batch, table, completion, table->number_of_rows);
}

void animate_rows(const RowViews& inserted, const RowViews&, const RowViews& slide_out,
                  const std::vector<CellSlide>& cell_slides, const RowViews& touched,
                  const std::shared_ptr<TNDTableView>& table, std::function<void()> completion) {
    using plat::LayerTransaction;
    const double width = table->frame().width();
    const double height = table->row_height;
    const double out_x = -(width * 0.5);
    auto place = [&](const RowViews& views) {
        LayerTransaction::begin();
        LayerTransaction::setCompletionBlock([] {});
        for (const auto& view : views)
            if (view->row >= 0) // a later batch may have removed it since
                view->setPosition({view->position().x, height * view->row + height * 0.5});
        LayerTransaction::commit();
    };

    LayerTransaction::begin();
    LayerTransaction::setDisableActions(false);
    LayerTransaction::setAnimationDuration(table->instant_insert ? 0.0 : 0.5);
    table->instant_insert = false;
    LayerTransaction::setCompletionBlock(std::move(completion));
    if (!slide_out.empty() || !cell_slides.empty()) {
        LayerTransaction::begin();
        // A view that a later batch reused for a row no longer slides.
        for (const auto& view : slide_out)
            if (view->row < 0)
                view->setPosition({out_x, view->position().y});
        for (const auto& [view, toward_left] : cell_slides) {
            if (!view->cell_view || view->row >= 0)
                continue;
            LayerTransaction::begin();
            LayerTransaction::setCompletionBlock([view = view, out_x] {
                ImmediateTransaction immediate;
                view->setPosition({out_x, view->position().y});
            });
            const auto& cell = view->cell_view;
            cell->setPosition({toward_left ? -2 * width : 2 * width, cell->position().y});
            LayerTransaction::commit();
        }
        LayerTransaction::commit();
    }
    if (!inserted.empty())
        place(inserted);
    if (!touched.empty())
        place(touched);
    LayerTransaction::commit();
}

} // namespace tnd_row_updates
