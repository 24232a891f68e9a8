#pragma once

#include "Vardelle/ViewKit/QVRTNDTableViewController.h"
#include "Vardelle/ViewKit/QVRViewController.h"

#include "Platform/UI/TableView.h"

#include <memory>

namespace plat {
class Menu;
class ScrollView;
} // namespace plat

// Told of single clicks and context menus on the rows of a QVRTableView.
class QVRTableViewProtocol {
public:
    virtual ~QVRTableViewProtocol() = default;
    virtual void table_view_clicked(int /*row*/, const plat::Event&) {}
    virtual void table_view_right_clicked(int /*row*/, const plat::Event&) {}
    virtual std::shared_ptr<plat::Menu> table_view_menu(int /*row*/, const plat::Event&) { return nullptr; }
};

// A plain one-column table that reports single clicks, right clicks and
// menus on its rows (in its first column) to its delegate.
class QVRTableView : public plat::TableView {
public:
    using plat::TableView::TableView;
    QString class_name() const override { return QStringLiteral("QVRTableView"); }

    std::weak_ptr<QVRTableViewProtocol> table_view_delegatex;

    void mouseDown(const plat::Event& e) override;
    void rightMouseDown(const plat::Event& e) override;
    std::shared_ptr<plat::Menu> menuForEvent(const plat::Event& e) override;

private:
    // The row of an event that the delegate hears of: in the first column,
    // on a row, and with a delegate; -1 otherwise.
    int reported_row(const plat::Event& e) const;
};

class QVRTableCellView : public plat::TableCellView {
public:
    using plat::TableCellView::TableCellView;
    QString class_name() const override { return QStringLiteral("QVRTableCellView"); }
};

// The base of the plain lists: a QVRTableView in a scroll view filling the
// root view, one row per object of all_objects, cells reused by identifier.
// Subclasses give the objects and fill the cells.
class QVRTableViewController : public QVRViewController,
                               public QVRTableViewProtocol,
                               public QVRTableDataProtocol,
                               public plat::TableViewDataSource,
                               public plat::TableViewDelegate {
public:
    QString class_name() const override { return QStringLiteral("QVRTableViewController"); }

    static constexpr double kRowHeight = 40;

    // --- overridable operations
    virtual std::shared_ptr<plat::ScrollView> scroll_view();
    virtual std::shared_ptr<plat::ScrollView> make_scroll_view();
    virtual std::shared_ptr<QVRTableView> table_view();
    virtual std::shared_ptr<QVRTableView> make_table_view();
    virtual void start_monitoring() {}
    QList<plat::ObjectPtr> all_objects() override { return {}; }
    // The number of rows; subclasses with a long list count without making
    // its objects.
    virtual int object_count() { return int(all_objects().size()); }
    // The cell of a row, reused by identifier ("<class name>_<column>"),
    // given the row's object.
    virtual std::shared_ptr<plat::View> cell_view(plat::TableView& table, const plat::TableColumn* column,
                                                  int row);
    // Selects exactly the row of that very object and scrolls to it; none
    // deselects every row; an object not listed changes nothing.
    virtual void select_object(const plat::ObjectPtr& object);
    // Double clicks on rows arrive here.
    virtual void double_click() {}

    // --- QVRViewController
    void load_interface() override;
    void post_load_interface() override;
    // The table's data is loaded again on the next turn.
    void dark_mode_changed() override;

    // --- the table's data source
    int numberOfRowsInTableView(plat::TableView& table) override;
    std::shared_ptr<plat::View> tableView_viewForRow(plat::TableView& table, int row) override;

protected:
    // The table as high as its rows (at least as the scroll view) and as
    // wide as the scroll view, after its rows changed.
    void fit_table();
    // The row of that very object, or -1.
    int row_of_object(const plat::ObjectPtr& object);

private:
    std::shared_ptr<plat::ScrollView> m_scroll_view;
    std::shared_ptr<QVRTableView> m_table_view;
};
