#pragma once

#include "Vardelle/ViewKit/QVRTNDSingleTableUpdater.h"
#include "Vardelle/ViewKit/QVRViewController.h"
#include "Vardelle/ViewKit/TNDNSViewController.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include "Platform/Store/ManagedObject.h"

#include <QList>
#include <QString>

#include <memory>

class QVRTNDTableMonitorUpdater;

// What the application's table controllers answer about their rows.
class QVRTableDataProtocol {
public:
    virtual ~QVRTableDataProtocol() = default;
    // Every object the table lists, in row order. Makes the objects of
    // every row: long lists read rows (object_at_row).
    virtual QList<plat::ObjectPtr> all_objects() = 0;
    // The object at `row`, null when the row does not exist.
    virtual plat::ObjectPtr object_at_row(int row);
};

// The base controller of a layer table that lists the objects of a store
// query: it owns the table (in its host layer), a list monitor and the
// updater that applies each change of the monitor's list to the table as one
// row animation (a refetch reloads the table). It is the table's delegate
// and data source, and answers every requirement through an overridable
// operation with a neutral default. Subclasses give their query
// (make_list_monitor), their row parts and their reactions.
class QVRTNDTableViewController : public TNDNSViewController,
                                  public TNDTableViewProtocol,
                                  public QVRTableDataProtocol,
                                  public QVRViewControllerProtocol,
                                  public QVRTNDTableMonitorUpdaterProtocol {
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
    // A new monitor and a new updater observing it, replacing the old ones.
    virtual void start_monitoring();
    void reload() override;
    // The context menu for a row (only rows that exist are asked for).
    virtual std::shared_ptr<plat::Menu> menu_for_rows(TNDTableView& table, int row, const TNDEvent& event);
    // The store query of the table; none lists nothing. Subclasses return
    // their own query.
    virtual std::shared_ptr<plat::ListMonitor> make_list_monitor();
    virtual std::shared_ptr<plat::ListMonitor> monitor();
    // The name a batch of the monitor is filed under: by default one UUID
    // made for this controller, so that its batches are always its own.
    QString updater_name() override;
    // Told before and after a batch is applied; nothing by default.
    void object_inserted(QVRTNDTableMonitorUpdater& updater, QVRTNDSingleTableUpdater& batch) override;
    void changes_applied(QVRTNDTableMonitorUpdater& updater, QVRTNDSingleTableUpdater& batch) override;
    std::shared_ptr<QVRTNDTableMonitorUpdater> monitor_updater() const { return m_monitor_updater; }

    // --- QVRTableDataProtocol
    QList<plat::ObjectPtr> all_objects() override;
    // Makes only that row's batch of objects.
    plat::ObjectPtr object_at_row(int row) override;

    // --- TNDTableViewProtocol
    std::shared_ptr<plat::Menu> menu_for_row(TNDTableView& table, int row, const TNDEvent& event) override;
    int number_of_rows(TNDTableView& table) override;
    std::shared_ptr<TNDRowView> row_view_for_row(TNDTableView& table, int row) override;
    std::shared_ptr<TNDRowView> new_row_view(TNDTableView& table) override;
    std::shared_ptr<QVRTNDTableAnimation>
    animation_for_row(TNDTableView& table, TNDRowView& view,
                      const std::shared_ptr<QVRTNDTableSwipeActions>& actions) override;
    std::optional<bool> swipe_decision(TNDTableView& table, TNDRowView& view, bool toward_left) override;
    void rows_renumbered(TNDTableView& table) override;

    // --- QVRViewControllerProtocol: the store has loaded.
    void post_load_interface() override;

    // --- TNDNSViewController
    void viewDidLoad() override;
    // A change of appearance rebuilds every row on the next turn of the main queue.
    void dark_mode_changed() override;

private:
    std::shared_ptr<TNDTableView> m_table_view;
    std::shared_ptr<plat::ListMonitor> m_monitor;
    bool m_monitor_made = false;
    std::shared_ptr<QVRTNDTableMonitorUpdater> m_monitor_updater;
    QString m_updater_name;
};
