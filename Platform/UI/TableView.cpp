/*
 * Keeps one view slot per row, the row count and the selected index in step with a data source.
 * reloadData rebuilds all the slots, while the insert and remove calls shift slots, count and
 * selection one row at a time and then let placeRows set the frames. Views that leave pass through
 * retire into a pool, from which the data source can take them back through makeViewWithIdentifier
 * while it answers for a row. The pool is emptied at the end of a reload or of the outermost
 * update.
 */
#include "Platform/UI/TableView.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"

#include <algorithm>
#include <cmath>

namespace plat {

TableCellView::TableCellView(Rect frame) : View(frame) {}
TableCellView::~TableCellView() = default;

TableView::TableView(Rect frame) : View(frame) {}
TableView::~TableView() = default;

void TableView::setRowHeight(double height) {
    // A height of at least 1 keeps the division in rowAtPoint away from zero.
    m_row_height = std::max(1.0, height);
    reloadData();
}

void TableView::reloadData() {
    // Retired before the data source is asked, so it can reuse these views for the new rows.
    for (const auto& view : m_row_views)
        retire(view);
    m_row_views.clear();
    TableViewDataSource* source = dataSource();
    m_rows = source ? std::max(0, source->numberOfRowsInTableView(*this)) : 0;
    for (int row = 0; row < m_rows; ++row)
        m_row_views.push_back(viewForNewRow(row));
    m_reusable.clear();
    // With 3 rows left, a selection of 2 stays and one of 3 is cleared, which also tells the
    // delegate.
    if (m_selected >= m_rows)
        deselectAll();
    setNeedsDisplay(true);
}

std::shared_ptr<View> TableView::viewAtRow(int row) const {
    if (row < 0 || row >= int(m_row_views.size()))
        return nullptr;
    return m_row_views[std::size_t(row)];
}

Rect TableView::rectOfRow(int row) const {
    return {0, row * m_row_height, bounds().width(), m_row_height};
}

int TableView::rowAtPoint(Point point) const {
    if (point.x < 0 || point.x >= bounds().width() || point.y < 0)
        return -1;
    // At a height of 22, y 43 falls in row 1 and y 44 in row 2; a point below the last row gives
    // -1.
    const int row = int(std::floor(point.y / m_row_height));
    return row < m_rows ? row : -1;
}

void TableView::selectRow(int row, bool byExtendingSelection) {
    (void)byExtendingSelection; // one row at most
    const int next = (row >= 0 && row < m_rows) ? row : -1;
    if (next == m_selected)
        return;
    m_selected = next;
    setNeedsDisplay(true);
    if (TableViewDelegate* d = delegate())
        d->tableViewSelectionDidChange(*this);
}

void TableView::deselectAll() {
    selectRow(-1);
}

void TableView::mouseDown(const Event& e) {
    const int row = rowAtPoint(convertPoint_fromView(e.locationInWindow(), nullptr));
    if (row >= 0)
        selectRow(row);
    if (row >= 0 && e.clickCount() == 2 && m_double_action)
        m_double_action();
}

void TableView::scrollRowToVisible(int row) {
    if (row < 0 || row >= m_rows)
        return;
    // The table may sit deeper inside the document view, so the row is converted to the
    // coordinates scrollRectToVisible expects.
    if (ScrollView* scroll = enclosingScrollView())
        scroll->scrollRectToVisible(convertRect_toView(rectOfRow(row), scroll->documentView().get()));
}

int TableView::columnAtPoint(Point point) const {
    if (m_columns.empty() || point.x < 0 || point.x >= bounds().width() || point.y < 0 ||
        point.y >= bounds().height())
        return -1;
    return 0;
}

std::shared_ptr<View> TableView::viewForNewRow(int row) {
    TableViewDataSource* source = dataSource();
    auto view = source ? source->tableView_viewForRow(*this, row) : nullptr;
    if (view) {
        // A view in use must leave the pool, or a later request could hand it to a second row.
        std::erase(m_reusable, view);
        view->setFrame(rectOfRow(row));
        view->setAutoresizingMask(ViewWidthSizable);
        if (view->superview() != this)
            addSubview(view);
    }
    return view;
}

void TableView::retire(const std::shared_ptr<View>& view) {
    if (!view)
        return;
    view->removeFromSuperview();
    m_reusable.push_back(view);
}

std::shared_ptr<View> TableView::makeViewWithIdentifier(const QString& identifier) {
    for (auto it = m_reusable.rbegin(); it != m_reusable.rend(); ++it) {
        if ((*it)->identifier() == identifier) {
            auto view = *it;
            // A reverse iterator's base is one past its element, so the next one's base is the
            // element found.
            m_reusable.erase(std::next(it).base());
            return view;
        }
    }
    return nullptr;
}

void TableView::placeRows() {
    for (int row = 0; row < int(m_row_views.size()); ++row)
        if (const auto& view = m_row_views[std::size_t(row)])
            view->setFrame(rectOfRow(row));
    setNeedsDisplay(true);
}

void TableView::beginUpdates() {
    ++m_updating;
}

void TableView::endUpdates() {
    // An end without a begin is ignored, and a nested one just lowers the count: after two begins
    // the first end returns here.
    if (m_updating == 0 || --m_updating > 0)
        return;
    m_reusable.clear();
    // Changes that do not add up to the data source's rows: start again from it.
    TableViewDataSource* source = dataSource();
    if (source && source->numberOfRowsInTableView(*this) != m_rows)
        reloadData();
}

void TableView::insertRowsAtIndexes(const std::set<int>& rows, TableViewAnimation) {
    // The set runs upwards, so each index is a position in the finished list: {1, 2} put into A, B
    // gives A, new, new, B. An index equal to the row count appends.
    for (const int row : rows) {
        if (row < 0 || row > m_rows)
            continue;
        // The slot and the count exist before the data source is asked, so it sees a table that
        // already has the row.
        m_row_views.insert(m_row_views.begin() + row, nullptr);
        ++m_rows;
        if (m_selected >= row)
            ++m_selected;
        m_row_views[std::size_t(row)] = viewForNewRow(row);
    }
    placeRows();
}

void TableView::removeRowsAtIndexes(const std::set<int>& rows, TableViewAnimation) {
    bool lost_selection = false;
    // Highest first, so an erased row does not shift the ones still to go: {1, 3} removes 3, then
    // 1, both as numbered before the call.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        if (row < 0 || row >= m_rows)
            continue;
        retire(m_row_views[std::size_t(row)]);
        m_row_views.erase(m_row_views.begin() + row);
        --m_rows;
        if (m_selected == row) {
            m_selected = -1;
            lost_selection = true;
        } else if (m_selected > row) {
            --m_selected;
        }
    }
    placeRows();
    // Told once the rows are in place, and not when the selected row merely changed its number.
    if (lost_selection)
        if (TableViewDelegate* d = delegate())
            d->tableViewSelectionDidChange(*this);
}

void TableView::reloadDataForRowIndexes(const std::set<int>& rows, const std::set<int>&) {
    for (const int row : rows) {
        if (row < 0 || row >= m_rows)
            continue;
        auto& slot = m_row_views[std::size_t(row)];
        retire(slot);
        slot = viewForNewRow(row);
    }
    // Inside an update the pool is kept for later calls, and endUpdates empties it.
    if (m_updating == 0)
        m_reusable.clear();
}

void TableView::setUsesAlternatingRowBackgroundColors(bool on) {
    m_alternating = on;
    setNeedsDisplay(true);
}

void TableView::drawRect(GraphicsContext& context, const Rect& dirty) {
    (void)dirty;
    if (m_alternating) {
        context.setFillColor(Color::white(0.96));
        for (int row = 1; row < m_rows; row += 2)
            context.fillRect(rectOfRow(row));
    }
    if (m_selected < 0)
        return;
    // Filled after the stripes so that the selection covers the one on its row.
    context.setFillColor(Color::system(SystemColor::SelectedTextBackground));
    context.fillRect(rectOfRow(m_selected));
}

} // namespace plat
