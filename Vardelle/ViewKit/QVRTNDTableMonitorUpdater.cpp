/*
 * Turns the reports of list monitors into batches of row changes for one table. Each report is
 * matched to its monitor's link; a will-change report opens a batch for that link, the reports
 * that follow append to the batch's lists, and the did-change report takes it out of the open
 * batches and hands it to tnd_row_updates. Reports outside such a pair are dropped, except a
 * refetch, which goes straight to the owner as a reload. Owners and monitors are held weakly, so
 * each use locks them first and copes with their absence.
 */
#include "Vardelle/ViewKit/QVRTNDTableMonitorUpdater.h"

#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/ViewKit/TNDRowUpdates.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include "Platform/Foundation/Uuid.h"

#include <algorithm>

void remove_element(const std::shared_ptr<QVRTNDSingleTableUpdater>& element,
                    std::vector<std::shared_ptr<QVRTNDSingleTableUpdater>>& list) {
    // Compares the pointers, not the batches: batch equality looks at the name alone, and two
    // links of one owner open batches with the same name.
    const auto found = std::find(list.begin(), list.end(), element);
    if (found != list.end()) {
        list.erase(found);
        return;
    }
    QVRLogger::app_log().verbose(
        QStringLiteral("cannot find batch %1").arg(element ? element->guid.value_or(QString()) : QString()));
}

QVRTNDTableMonitorUpdater::QVRTNDTableMonitorUpdater(std::shared_ptr<TNDTableView> table)
    : table_view(std::move(table)) {}

// Monitors that are already gone are passed over; the others are told by plain address, since no
// shared pointer to this object can be had any more during destruction.
QVRTNDTableMonitorUpdater::~QVRTNDTableMonitorUpdater() {
    for (const auto& link : monitors)
        if (auto monitor = link->monitorx.lock())
            monitor->remove_observer(this);
}

void QVRTNDTableMonitorUpdater::add_monitor(const std::shared_ptr<plat::ListMonitor>& monitor,
                                            const std::weak_ptr<QVRTNDTableMonitorUpdaterProtocol>& owner,
                                            int section) {
    auto link = std::make_shared<QVRTNDUpdaterMonitorDelegate>();
    link->sectionx = section;
    link->monitorx = monitor;
    link->updater_delegatex = owner;
    monitors.push_back(link);
    // Needs the updater to be owned by a shared pointer already, so monitors cannot be added from
    // a constructor. The link is in place by now, so a report sent from here on can be matched.
    if (monitor)
        monitor->add_observer(shared_from_this());
}

// A link whose monitor is gone or was null matches nothing. If one monitor was added twice, its
// reports go to the first link.
QVRTNDUpdaterMonitorDelegate* QVRTNDTableMonitorUpdater::link_for(const plat::ListMonitor& monitor) const {
    for (const auto& link : monitors) {
        auto linked = link->monitorx.lock();
        if (linked && linked.get() == &monitor)
            return link.get();
    }
    return nullptr;
}

std::shared_ptr<QVRTNDSingleTableUpdater>
QVRTNDTableMonitorUpdater::batch_for(const QVRTNDUpdaterMonitorDelegate* link) const {
    // Searches from the newest batch back; begin_batch keeps it to one per link.
    for (auto it = updaters.rbegin(); it != updaters.rend(); ++it)
        if ((*it)->monitor_link == link)
            return *it;
    return nullptr;
}

// ---------------------------------------------------------------- reports

void QVRTNDTableMonitorUpdater::list_will_change(plat::ListMonitor& monitor) {
    // This and the reports below go through the virtual operations, so a subclass can change how a
    // batch is opened, filled or applied.
    begin_batch(link_for(monitor));
}

void QVRTNDTableMonitorUpdater::list_did_change(plat::ListMonitor& monitor) {
    apply_batch(link_for(monitor));
}

void QVRTNDTableMonitorUpdater::list_did_refetch(plat::ListMonitor& monitor) {
    auto* link = link_for(monitor);
    if (!link)
        return;
    // No batch is involved: the owner is asked to reload at once.
    if (auto owner = link->updater_delegatex.lock())
        owner->reload();
}

void QVRTNDTableMonitorUpdater::list_inserted(plat::ListMonitor& monitor, const plat::ObjectPtr& object,
                                              plat::IndexPath at) {
    record_insert(object, at, link_for(monitor));
}

void QVRTNDTableMonitorUpdater::list_deleted(plat::ListMonitor& monitor, const plat::ObjectPtr& object,
                                             plat::IndexPath at) {
    record_delete(object, at, link_for(monitor));
}

void QVRTNDTableMonitorUpdater::list_updated(plat::ListMonitor& monitor, const plat::ObjectPtr& object,
                                             plat::IndexPath at) {
    record_update(object, at, link_for(monitor));
}

void QVRTNDTableMonitorUpdater::list_moved(plat::ListMonitor& monitor, const plat::ObjectPtr& object,
                                           plat::IndexPath from, plat::IndexPath to) {
    record_move(object, from, to, link_for(monitor));
}

// ---------------------------------------------------------------- batches

void QVRTNDTableMonitorUpdater::begin_batch(QVRTNDUpdaterMonitorDelegate* link) {
    if (!link)
        return;
    if (auto stale = batch_for(link)) {
        // Its did-change report never came: its changes are lost to the
        // table, which the owner's next reload puts right.
        QVRLogger::app_log().warn(
            QStringLiteral("dropping an unfinished batch of %1 changes").arg(stale->total()));
        remove_element(stale, updaters);
    }
    auto owner = link->updater_delegatex.lock();
    auto batch = std::make_shared<QVRTNDSingleTableUpdater>();
    // With the owner gone, a fresh identifier is used; is_current then compares it with no name
    // and answers false.
    batch->guid = owner ? owner->updater_name() : plat::new_uuid_string();
    batch->section = link->sectionx;
    batch->updater_single_delegatex = link->updater_delegatex;
    // The links are held by shared pointers, so this address stays valid when the list of monitors
    // grows. A link must not be removed while its batch is open.
    batch->monitor_link = link;
    updaters.push_back(batch);
    // Told last, so the owner finds the new batch complete and already among the open ones.
    if (owner)
        owner->batch_began(*this);
}

// The member pointer selects which of the batch's lists receives the change, so all four kinds
// share the same checks and the same mapping of places.
void QVRTNDTableMonitorUpdater::record(std::vector<QVRTNDIndexPathObject> QVRTNDSingleTableUpdater::*list,
                                       const plat::ObjectPtr& object, plat::IndexPath at,
                                       std::optional<plat::IndexPath> to,
                                       QVRTNDUpdaterMonitorDelegate* link) {
    if (!link)
        return;
    auto batch = batch_for(link);
    if (!batch)
        return; // no will-change report came first
    QVRTNDIndexPathObject change;
    change.object = object;
    // The monitor's own section is replaced by the link's: under a link for section 2, a move from
    // section 0, item 5 to item 1 is kept as 2/5 to 2/1.
    change.index_path = {link->sectionx, at.item};
    if (to)
        change.to_index_path = plat::IndexPath{link->sectionx, to->item};
    ((*batch).*list).push_back(std::move(change));
}

void QVRTNDTableMonitorUpdater::record_insert(const plat::ObjectPtr& object, plat::IndexPath at,
                                              QVRTNDUpdaterMonitorDelegate* link) {
    record(&QVRTNDSingleTableUpdater::to_insert, object, at, std::nullopt, link);
}

void QVRTNDTableMonitorUpdater::record_delete(const plat::ObjectPtr& object, plat::IndexPath at,
                                              QVRTNDUpdaterMonitorDelegate* link) {
    record(&QVRTNDSingleTableUpdater::to_delete, object, at, std::nullopt, link);
}

void QVRTNDTableMonitorUpdater::record_move(const plat::ObjectPtr& object, plat::IndexPath from,
                                            plat::IndexPath to, QVRTNDUpdaterMonitorDelegate* link) {
    // The old place becomes the record's main place, by which records are ordered and compared;
    // the new one is only carried along.
    record(&QVRTNDSingleTableUpdater::to_move, object, from, to, link);
}

void QVRTNDTableMonitorUpdater::record_update(const plat::ObjectPtr& object, plat::IndexPath at,
                                              QVRTNDUpdaterMonitorDelegate* link) {
    // Every update is kept, not only those of visible rows: views placed
    // beyond the visible rows must not go on showing the old content.
    record(&QVRTNDSingleTableUpdater::to_reload, object, at, std::nullopt, link);
}

void QVRTNDTableMonitorUpdater::apply_batch(QVRTNDUpdaterMonitorDelegate* link) {
    if (!link)
        return;
    // This local pointer keeps the batch alive once it has left the open batches.
    auto batch = batch_for(link);
    if (!batch)
        return;
    // Out of the open batches before anything is told, so that an owner
    // that reacts by changing the list again starts from a clean state.
    remove_element(batch, updaters);
    auto owner = link->updater_delegatex.lock();
    // The owner gets the batch itself and may still change it, which is why the count below is
    // taken only afterwards.
    if (owner)
        owner->object_inserted(*this, *batch);
    // The updater stays until its batch's animation has ended, so the
    // owner always hears of it.
    auto told = [self = weak_from_this().lock(), batch] {
        // The owner is locked again when this runs, as it may have gone during the animation.
        auto still = batch->updater_single_delegatex.lock();
        if (self && still)
            still->changes_applied(*self, *batch);
    };
    // A will-change directly followed by a did-change gives a total of 0. The owner is then told
    // at once, before this call returns, so it must not count on a delay.
    if (batch->total() == 0 || !table_view) {
        told();
        return;
    }
    tnd_row_updates::apply_changes(batch, table_view, told);
}
