#pragma once

#include "Vardelle/ViewKit/QVRViewController.h"
#include "Vardelle/ViewKit/TNDNSViewController.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include "Platform/Store/ManagedObject.h"

#include <QList>
#include <QString>

#include <memory>

namespace plat {
class ListMonitor;
class ListObserver;
} // namespace plat

// What the application's table controllers answer about their rows.
class QVRTableDataProtocol {
public:
    virtual ~QVRTableDataProtocol() = default;
    // Every object the table lists, in row order.
    virtual QList<plat::ObjectPtr> all_objects() = 0;
    // The object at `row`, null when the row does not exist.
    plat::ObjectPtr object_at_row(int row);
};

// The base controller of a layer table that lists the objects of a store
// query: it owns the table (in its host layer) and a list monitor, is the
// table's delegate and data source, and answers every requirement through
// an overridable operation with a neutral default. Subclasses give their
// query (make_list_monitor), their row parts and their reactions.
//
// Until the batch updater of animated row updates is connected, a change of
// the monitor's list re-renders the rows in place with their new objects and
// a refetch reloads the table.
class QVRTNDTableViewController : public TNDNSViewController,
                                  public TNDTableViewProtocol,
                                  public QVRTableDataProtocol,
                                  public QVRViewControllerProtocol {
public:
    QVRTNDTableViewController();
    ~QVRTNDTableViewController() override;
    QString class_name() const override { return QStringLiteral("QVRTNDTableViewController"); }

    // The row height the controller gives its table.
    static constexpr double kRowHeight = 60.0;

    // --- overridable operations
    // Puts the table into the host layer (the view must have loaded).
    virtual void install_table_view();
    // Starts monitoring, becomes the table's delegate and reloads.
    virtual void configure_table();
    // Made on first use: named "table", following the host layer's size.
    virtual std::shared_ptr<TNDTableView> table_view();
    // A new monitor (replacing the old) and its observer.
    virtual void start_monitoring();
    virtual void reload();
    // The context menu for a row (only rows that exist are asked for).
    virtual std::shared_ptr<plat::Menu> menu_for_rows(TNDTableView& table, int row, const TNDEvent& event);
    // The store query of the table; none lists nothing. Subclasses return
    // their own query.
    virtual std::shared_ptr<plat::ListMonitor> make_list_monitor();
    virtual std::shared_ptr<plat::ListMonitor> monitor();
    // The name that matches batches of the monitor to this controller: a new
    // UUID at every call unless a subclass gives a stable one.
    virtual QString updater_name();

    // --- QVRTableDataProtocol
    QList<plat::ObjectPtr> all_objects() override;

    // --- TNDTableViewProtocol
    std::shared_ptr<plat::Menu> menu_for_row(TNDTableView& table, int row, const TNDEvent& event) override;
    int number_of_rows(TNDTableView& table) override;
    std::shared_ptr<TNDRowView> row_view_for_row(TNDTableView& table, int row) override;
    std::shared_ptr<TNDRowView> new_row_view(TNDTableView& table) override;
    std::shared_ptr<QVRTNDTableAnimation>
    animation_for_row(TNDTableView& table, TNDRowView& view,
                      const std::shared_ptr<QVRTNDTableSwipeActions>& actions) override;
    std::optional<bool> swipe_decision(TNDTableView& table, TNDRowView& view, bool toward_left) override;

    // --- QVRViewControllerProtocol: the store has loaded.
    void post_load_interface() override;

    // --- TNDNSViewController
    void viewDidLoad() override;
    // A change of appearance rebuilds every row on the next turn of the main queue.
    void dark_mode_changed() override;

    // The monitor's list changed: placed rows show the objects now at their rows.
    void monitor_changed();

private:
    std::shared_ptr<TNDTableView> m_table_view;
    std::shared_ptr<plat::ListMonitor> m_monitor;
    bool m_monitor_made = false;
    std::shared_ptr<plat::ListObserver> m_monitor_observer;
};
