#pragma once

#include "Vardelle/ViewKit/QVRTableViewController.h"

#include "Platform/Store/Predicate.h"

#include <memory>
#include <set>

namespace plat {
class ListMonitor;
class ListObserver;
} // namespace plat

// A plain list fed by a list monitor: each change of the monitor's list is
// applied to the table row by row, and a refetch reloads it keeping the
// selected object selected. Subclasses give their query (monitor_request).
class QVRCoreTableViewController : public QVRTableViewController {
public:
    ~QVRCoreTableViewController() override;
    QString class_name() const override { return QStringLiteral("QVRCoreTableViewController"); }

    // Rows changed since the monitor announced a change: deletions are rows
    // of the list before it, insertions rows of the list after it.
    std::set<int> to_insert;
    std::set<int> to_delete;
    // Updated objects, drawn again at their rows after the change.
    QList<plat::ObjectPtr> to_reload;

    // --- overridable operations
    // The query; the base asks for none, so subclasses give their own.
    virtual plat::FetchRequest monitor_request();
    // Made on first use, on the default data stack; none without one.
    virtual std::shared_ptr<plat::ListMonitor> monitor();
    // On the next turn: the table reloads and the selected object stays
    // selected where it now stands.
    virtual void reload();
    virtual void apply_changes();

    void start_monitoring() override;
    QList<plat::ObjectPtr> all_objects() override;
    // From the monitor, making only the rows read.
    plat::ObjectPtr object_at_row(int row) override;
    int object_count() override;

    // --- the monitor's reports
    void list_will_change();
    void list_changed_object(int kind, const plat::ObjectPtr& object, int row, int to_row);
    void list_did_change();

private:
    std::shared_ptr<plat::ListMonitor> m_monitor;
    bool m_monitor_made = false;
    std::shared_ptr<plat::ListObserver> m_observer;
};
