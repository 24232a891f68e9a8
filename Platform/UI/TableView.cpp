#include "Platform/UI/TableView.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextField.h"

#include <cmath>

namespace plat {

TableCellView::TableCellView(Rect frame) : View(frame) {}
TableCellView::~TableCellView() = default;

TableView::TableView(Rect frame) : View(frame) {}
TableView::~TableView() = default;

void TableView::setRowHeight(double height) {
    m_row_height = std::max(1.0, height);
    reloadData();
}

void TableView::reloadData() {
    for (const auto& view : m_row_views)
        if (view)
            view->removeFromSuperview();
    m_row_views.clear();
    TableViewDataSource* source = dataSource();
    m_rows = source ? std::max(0, source->numberOfRowsInTableView(*this)) : 0;
    for (int row = 0; row < m_rows; ++row) {
        auto view = source->tableView_viewForRow(*this, row);
        if (view) {
            view->setFrame(rectOfRow(row));
            view->setAutoresizingMask(ViewWidthSizable);
            addSubview(view);
        }
        m_row_views.push_back(view);
    }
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
}

void TableView::drawRect(GraphicsContext& context, const Rect& dirty) {
    (void)dirty;
    if (m_selected < 0)
        return;
    context.setFillColor(Color::system(SystemColor::SelectedTextBackground));
    context.fillRect(rectOfRow(m_selected));
}

} // namespace plat
