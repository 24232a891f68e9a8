#pragma once

#include "Vardelle/ViewKit/QVRTNDSingleTableUpdater.h"

#include "Platform/Store/ListMonitor.h"

#include <QString>

#include <memory>
#include <vector>

class TNDTableView;

// The link between one observed monitor and the owner of the updater.
class QVRTNDUpdaterMonitorDelegate {
public:
    // The section written into every recorded place.
    int sectionx = 0;
    std::weak_ptr<plat::ListMonitor> monitorx;
    std::weak_ptr<QVRTNDTableMonitorUpdaterProtocol> updater_delegatex;
};

// Observes list monitors for one table: the reports of each change, from
// its will-change to its did-change report, are collected into one batch,
// which is then applied to the table with one row animation; a refetch
// makes the owner reload the table. Each monitor link has at most one open
// batch. Made as a shared object (monitors hold their observers weakly).
// Main thread only.
class QVRTNDTableMonitorUpdater : public plat::ListObserver,
                                  public std::enable_shared_from_this<QVRTNDTableMonitorUpdater> {
public:
    explicit QVRTNDTableMonitorUpdater(std::shared_ptr<TNDTableView> table);
    ~QVRTNDTableMonitorUpdater() override;

    QString name = QStringLiteral("none");
    std::shared_ptr<TNDTableView> table_view;
    std::vector<std::shared_ptr<QVRTNDUpdaterMonitorDelegate>> monitors;
    // The open batches, oldest first.
    std::vector<std::shared_ptr<QVRTNDSingleTableUpdater>> updaters;

    // Links `monitor` for `owner`, recording places under `section`, and
    // observes it.
    void add_monitor(const std::shared_ptr<plat::ListMonitor>& monitor,
                     const std::weak_ptr<QVRTNDTableMonitorUpdaterProtocol>& owner, int section = 0);

    // --- the monitor's reports
    void list_will_change(plat::ListMonitor& monitor) override;
    void list_did_change(plat::ListMonitor& monitor) override;
    void list_did_refetch(plat::ListMonitor& monitor) override;
    void list_inserted(plat::ListMonitor& monitor, const plat::ObjectPtr& object,
                       plat::IndexPath at) override;
    void list_deleted(plat::ListMonitor& monitor, const plat::ObjectPtr& object, plat::IndexPath at) override;
    void list_updated(plat::ListMonitor& monitor, const plat::ObjectPtr& object, plat::IndexPath at) override;
    void list_moved(plat::ListMonitor& monitor, const plat::ObjectPtr& object, plat::IndexPath from,
                    plat::IndexPath to) override;

    // --- overridable operations; a null link drops the report
    virtual void begin_batch(QVRTNDUpdaterMonitorDelegate* link);
    virtual void apply_batch(QVRTNDUpdaterMonitorDelegate* link);
    virtual void record_insert(const plat::ObjectPtr& object, plat::IndexPath at,
                               QVRTNDUpdaterMonitorDelegate* link);
    virtual void record_delete(const plat::ObjectPtr& object, plat::IndexPath at,
                               QVRTNDUpdaterMonitorDelegate* link);
    virtual void record_move(const plat::ObjectPtr& object, plat::IndexPath from, plat::IndexPath to,
                             QVRTNDUpdaterMonitorDelegate* link);
    virtual void record_update(const plat::ObjectPtr& object, plat::IndexPath at,
                               QVRTNDUpdaterMonitorDelegate* link);

    // The link of a monitor, or null.
    QVRTNDUpdaterMonitorDelegate* link_for(const plat::ListMonitor& monitor) const;
    // The open batch of a link, or null.
    std::shared_ptr<QVRTNDSingleTableUpdater> batch_for(const QVRTNDUpdaterMonitorDelegate* link) const;

private:
    void record(std::vector<QVRTNDIndexPathObject> QVRTNDSingleTableUpdater::*list,
                const plat::ObjectPtr& object, plat::IndexPath at, std::optional<plat::IndexPath> to,
                QVRTNDUpdaterMonitorDelegate* link);
};

// Removes the first element that is that very object; logs "cannot find"
// and leaves the list as it is when none is.
void remove_element(const std::shared_ptr<QVRTNDSingleTableUpdater>& element,
                    std::vector<std::shared_ptr<QVRTNDSingleTableUpdater>>& list);
