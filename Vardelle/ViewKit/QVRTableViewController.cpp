/*
 * Shows a list of objects in a one-column platform table inside a scroll view, and passes clicks
 * on its rows to the controller. The views are made on first use, and making the scroll view makes
 * the table as well. load_interface places them in the root view; post_load_interface later starts
 * monitoring, connects the data source and delegate, loads the rows and sizes the table. Rows are
 * filled from all_objects and object_at_row, and the table's frame is fitted by hand after each
 * reload made here.
 */
#include "Vardelle/ViewKit/QVRTableViewController.h"

#include "Vardelle/ViewKit/ViewPinning.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ScrollView.h"

#include <algorithm>

// ---------------------------------------------------------------- QVRTableView

int QVRTableView::reported_row(const plat::Event& e) const {
    // The event's location is in window coordinates, which the null source view stands for.
    const plat::Point p = convertPoint_fromView(e.locationInWindow(), nullptr);
    const int column = columnAtPoint(p);
    const int row = rowAtPoint(p);
    // A missing delegate gives the same -1 as a click off the rows, so the callers need only test
    // the sign. A click on row 2 in a second column would give -1 too.
    if (column != 0 || row < 0 || row >= numberOfRows() || table_view_delegatex.expired())
        return -1;
    return row;
}

void QVRTableView::mouseDown(const plat::Event& e) {
    // The platform's handling runs first, so the delegate hears of the click after the table has
    // dealt with it.
    plat::TableView::mouseDown(e);
    const int row = reported_row(e);
    // The second press of a double click has a count of 2 and is not reported here. A double click
    // therefore gives one table_view_clicked for its first press, and the double action set in
    // make_table_view does the rest.
    if (row >= 0 && e.clickCount() == 1)
        if (auto delegate = table_view_delegatex.lock())
            delegate->table_view_clicked(row, e);
}

void QVRTableView::rightMouseDown(const plat::Event& e) {
    plat::TableView::rightMouseDown(e);
    const int row = reported_row(e);
    if (row >= 0 && e.clickCount() == 1)
        if (auto delegate = table_view_delegatex.lock())
            delegate->table_view_right_clicked(row, e);
}

std::shared_ptr<plat::Menu> QVRTableView::menuForEvent(const plat::Event& e) {
    const int row = reported_row(e);
    // The base class is not asked, so a click off the rows gives no menu at all.
    if (row < 0 || e.clickCount() != 1)
        return nullptr;
    auto delegate = table_view_delegatex.lock();
    return delegate ? delegate->table_view_menu(row, e) : nullptr;
}

// ---------------------------------------------------------------- controller

std::shared_ptr<plat::ScrollView> QVRTableViewController::scroll_view() {
    if (!m_scroll_view)
        m_scroll_view = make_scroll_view();
    return m_scroll_view;
}

std::shared_ptr<plat::ScrollView> QVRTableViewController::make_scroll_view() {
    auto scroll = std::make_shared<plat::ScrollView>();
    scroll->setHasVerticalScroller(true);
    scroll->setHasHorizontalScroller(false);
    scroll->setAutohidesScrollers(true);
    scroll->setDocumentView(table_view());
    return scroll;
}

std::shared_ptr<QVRTableView> QVRTableViewController::table_view() {
    if (!m_table_view)
        m_table_view = make_table_view();
    return m_table_view;
}

std::shared_ptr<QVRTableView> QVRTableViewController::make_table_view() {
    auto table = std::make_shared<QVRTableView>();
    auto self = std::static_pointer_cast<QVRTableViewController>(shared());
    table->table_view_delegatex = std::weak_ptr<QVRTableViewProtocol>(self);
    table->setUsesAlternatingRowBackgroundColors(true);
    // The table keeps this action and the controller keeps the table, so a strong capture would be
    // a cycle that frees neither.
    std::weak_ptr<QVRTableViewController> weak = self;
    table->setDoubleAction([weak] {
        if (auto controller = weak.lock())
            controller->double_click();
    });
    table->setRowHeight(kRowHeight);
    auto column = std::make_shared<plat::TableColumn>();
    column->setEditable(false);
    column->setResizesWithTable(true);
    column->setTitle(QStringLiteral("ff"));
    table->addTableColumn(column);
    return table;
}

void QVRTableViewController::load_interface() {
    auto scroll = scroll_view();
    // Added before pinning, because pin_fill is given only the scroll view and reaches the root
    // through it.
    view()->addSubview(scroll);
    pin_fill(*scroll);
}

void QVRTableViewController::fit_table() {
    auto table = table_view();
    auto scroll = scroll_view();
    // Layout is brought up to date first; otherwise contentSize could still be the size from
    // before the constraints took effect.
    scroll->layoutSubtreeIfNeeded();
    const plat::Size visible = scroll->contentSize();
    // With rows of 40 and a visible height of 300, 5 rows need 200 and the table gets 300, so it
    // fills the view; 10 rows give 400 and the table scrolls.
    table->setFrame(
        {0, 0, visible.width, std::max(table->numberOfRows() * table->rowHeight(), visible.height)});
}

void QVRTableViewController::post_load_interface() {
    QVRViewController::post_load_interface();
    // Runs before the data source is set, so that a subclass has its query ready when the table
    // first asks for rows.
    start_monitoring();
    auto self = std::static_pointer_cast<QVRTableViewController>(shared());
    // The aliasing form shares the controller's existing reference count and only points at its
    // delegate base; no second count is made for the same object.
    table_view()->setDelegate(std::shared_ptr<plat::TableViewDelegate>(self, self.get()));
    table_view()->setDataSource(std::shared_ptr<plat::TableViewDataSource>(self, self.get()));
    table_view()->reloadData();
    // Must follow reloadData, since the height is worked out from the table's own row count.
    fit_table();
}

void QVRTableViewController::dark_mode_changed() {
    std::weak_ptr<QVRTableViewController> weak = std::static_pointer_cast<QVRTableViewController>(shared());
    // The weak capture lets the controller go before the next turn; the reload is then skipped.
    plat::MainQueue::shared().async([weak] {
        if (auto controller = weak.lock()) {
            controller->table_view()->reloadData();
            controller->fit_table();
        }
    });
}

std::shared_ptr<plat::View> QVRTableViewController::cell_view(plat::TableView& table,
                                                              const plat::TableColumn* column, int row) {
    // The class name keeps the cells of different controllers apart. Without a column, or with one
    // that has no identifier, the result is just "QVRTableViewController_" for this class.
    const QString identifier = class_name() + QLatin1Char('_') + (column ? column->identifier() : QString());
    auto cell = std::dynamic_pointer_cast<QVRTableCellView>(table.makeViewWithIdentifier(identifier));
    if (!cell) {
        cell = std::make_shared<QVRTableCellView>();
        cell->setIdentifier(identifier);
    }
    if (plat::ObjectPtr object = object_at_row(row))
        cell->setObjectValue(object);
    return cell;
}

int QVRTableViewController::row_of_object(const plat::ObjectPtr& object) {
    const QList<plat::ObjectPtr> objects = all_objects();
    // Searches from the top, so the first match wins if an object is listed twice. The whole list
    // is built for it, which is costly for long ones.
    for (int row = 0; row < objects.size(); ++row)
        if (objects.at(row) == object)
            return row;
    return -1;
}

void QVRTableViewController::select_object(const plat::ObjectPtr& object) {
    auto table = table_view();
    if (!object) {
        table->deselectAll();
        return;
    }
    const int row = row_of_object(object);
    // The list can be ahead of the table: an object at row 3 cannot be selected while the table
    // still has 3 rows, numbered 0 to 2.
    if (row < 0 || table->numberOfRows() == 0 || row >= table->numberOfRows())
        return;
    table->selectRow(row, false);
    table->scrollRowToVisible(row);
}

int QVRTableViewController::numberOfRowsInTableView(plat::TableView&) {
    return object_count();
}

std::shared_ptr<plat::View> QVRTableViewController::tableView_viewForRow(plat::TableView& table, int row) {
    const auto& columns = table.tableColumns();
    return cell_view(table, columns.empty() ? nullptr : columns.front().get(), row);
}
