/*
 * Gives table tests a ready table and a log of its conversation with its data source. A test may
 * first set fields of the source, then make_table builds window, controller and table, connects
 * the source and reloads, so the table starts asking for rows. Input helpers send events through
 * the window, and the test then reads the source's logs and the table's own state. The logs are
 * not cleared between steps or by a second make_table, so a test that wants only later entries
 * clears them itself.
 */
#pragma once

// A table filling a hosting window, fed by a data source that records what
// the table asks and tells.

#include "Vardelle/ViewKit/TNDTableView.h"

#include "tests/Vardelle/ViewKit/ViewKitTestSupport.h"

#include <Qt>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

namespace viewkit_test {

// A row whose drawing shows its row: rendering it changes its layer, as the
// application's rows do with their texts.
class PaintedRow : public TNDRowView {
public:
    void render() override {
        TNDRowView::render();
        // Blue follows the last digit of the row: row 6 gives 0.6 and row 7 gives 0.7. Neighbours
        // therefore differ, but rows ten apart look alike.
        setBackgroundColor(plat::Color::device_rgb(0.5, 0.5, (row % 10) / 10.0));
    }
};

class TableSource : public TNDTableViewProtocol {
public:
    int rows = 0;
    bool with_parts = false;
    bool painted_rows = false;
    int made = 0;           // new row views
    // Grows with every request, while made grows only when a new view is built, so the difference
    // between them shows how many requests reused a view.
    std::vector<int> asked; // rows of row_view_for_row, in order
    std::set<int> refused;  // may_select_row answers false
    // A sign for selected or not, the row, then "p" if the user did not cause it: "+3" for a click
    // on row 3, "-3p" when code deselects it.
    QStringList told;       // selection notices
    std::vector<int> clicked;
    std::vector<std::vector<int>> many;
    int rendered = 0;
    std::shared_ptr<QVRTNDTableSwipeActions> offered;
    std::vector<std::vector<int>> completed; // rows of swipe_completed
    // Same index as completed: one entry in each list for every finished swipe.
    std::vector<bool> completed_left;
    std::vector<TNDIndexSet> drags;
    // Left empty, the source answers false and the table is told that no external drag began.
    std::function<bool(TNDTableView&, const TNDIndexSet&, const TNDEvent&)> on_drag;
    std::vector<int> menus;

    int number_of_rows(TNDTableView&) override { return rows; }
    std::shared_ptr<TNDRowView> row_view_for_row(TNDTableView& table, int row) override {
        asked.push_back(row);
        return TNDTableViewProtocol::row_view_for_row(table, row);
    }
    std::shared_ptr<TNDRowView> new_row_view(TNDTableView& table) override {
        ++made;
        if (painted_rows)
            return TNDView::make<PaintedRow>();
        return TNDTableViewProtocol::new_row_view(table);
    }
    std::shared_ptr<TNDCellView> make_cell_view(TNDTableView&) override {
        // A null result means the row has no such part.
        return with_parts ? TNDView::make<TNDCellView>() : nullptr;
    }
    std::shared_ptr<TNDRowActionView> make_action_view(TNDTableView&) override {
        return with_parts ? TNDView::make<TNDRowActionView>() : nullptr;
    }
    bool may_select_row(TNDTableView&, int row, bool) override { return !refused.contains(row); }
    void row_clicked(TNDTableView&, int row, const TNDEvent*) override { clicked.push_back(row); }
    void row_selection_changed(TNDTableView&, int row, bool selected, bool by_user) override {
        told << QStringLiteral("%1%2%3").arg(selected ? "+" : "-").arg(row).arg(by_user ? "" : "p");
    }
    void rows_selection_changed(TNDTableView&, const std::vector<int>& r, bool, bool) override {
        many.push_back(r);
    }
    void rows_rendered(TNDTableView&, const std::vector<std::shared_ptr<TNDRowView>>&) override {
        // Counts notices, not rows.
        ++rendered;
    }
    std::shared_ptr<QVRTNDTableSwipeActions>
    swipe_actions_for_rows(TNDTableView& t, const std::vector<std::shared_ptr<TNDRowView>>& v) override {
        return offered ? offered : TNDTableViewProtocol::swipe_actions_for_rows(t, v);
    }
    std::optional<bool> swipe_decision(TNDTableView&, TNDRowView&, bool) override { return std::nullopt; }
    void swipe_completed(TNDTableView&, const std::vector<std::shared_ptr<TNDRowView>>& views,
                         bool toward_left) override {
        // Row numbers are copied out at once because row views are reused, and a view kept here
        // could later stand for another row.
        std::vector<int> r;
        for (const auto& v : views)
            r.push_back(v->row);
        completed.push_back(r);
        completed_left.push_back(toward_left);
    }
    bool begin_external_drag(TNDTableView& table, const TNDIndexSet& r, const TNDEvent& e) override {
        drags.push_back(r);
        return on_drag ? on_drag(table, r, e) : false;
    }
    std::shared_ptr<plat::Menu> menu_for_row(TNDTableView&, int row, const TNDEvent&) override {
        menus.push_back(row);
        return nullptr;
    }
};

// A `size` window whose host layer holds one table of `rows` rows of
// `row_height` points.
class TableTest : public KitTest {
protected:
    // The source must have painted_rows set before this call, since the reload already makes the
    // views. The table's height decides how many rows are visible: 200 points at 20 a row are ten.
    void make_table(int rows, double row_height, plat::Size size = {300, 200}, bool with_parts = false) {
        if (window)
            window->close();
        host(std::make_shared<TNDNSViewController>(), size);
        source->rows = rows;
        source->with_parts = with_parts;
        table = TNDView::make<TNDTableView>();
        // Row height, the part switches and the source are all in place before reload_data, which
        // builds rows from them.
        table->row_height = row_height;
        table->use_cells = with_parts;
        table->use_horizontal_swipe = with_parts;
        table->table_delegatex = source;
        immediately([&] {
            table->setFrame({0, 0, size.width, size.height});
            controller->my_host_layer->attach_kit_layer(table);
        });
        table->reload_data();
        drain();
    }

    // The middle of a row, in window coordinates (the table is not scrolled).
    plat::Point at_row(int row, double x = 150) const {
        // Row 3 at height 20 gives y = 70. After scrolling, the same point hits a different row.
        return {x, table->row_height * row + table->row_height / 2};
    }
    void key(int qt_key, std::uint32_t qt_modifiers = 0, const QString& text = {}) {
        send(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, qt_key, qt_modifiers, text));
    }
    std::vector<int> selection() const { return {table->selected_rows.begin(), table->selected_rows.end()}; }
    // Views not in the pool, by row.
    std::vector<std::shared_ptr<TNDRowView>> placed() const {
        // Pooled views stay in row_views too, so they are filtered out by looking each one up in
        // unused_row_views.
        std::vector<std::shared_ptr<TNDRowView>> out;
        for (const auto& v : table->row_views)
            if (std::find(table->unused_row_views.begin(), table->unused_row_views.end(), v) ==
                table->unused_row_views.end())
                out.push_back(v);
        return out;
    }
    // Not animated, so tests can read the new offset and the placed rows right after the call.
    void scroll_to(double y) { table->scroll_view->scroll_to(0, y, tnd_scroll::programmatic, false); }

    std::shared_ptr<TableSource> source = std::make_shared<TableSource>();
    // Null until make_table has run; a second call replaces it.
    std::shared_ptr<TNDTableView> table;
};

} // namespace viewkit_test
