/*
 * Keeps a table in step with a list from the data store. An observer passes the monitor's reports
 * on: list_will_change opens the table's update block, list_changed_object collects rows and
 * objects, and list_did_change applies them and closes the block. A refetch takes another path,
 * reload, which redraws the whole table from the main queue.
 */
#include "Vardelle/ViewKit/QVRCoreTableViewController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ListMonitor.h"

namespace {

enum change_kind { inserted, deleted, moved, updated };

// Passes the monitor's reports to its controller, held weakly.
class CoreTableObserver : public plat::ListObserver {
public:
    explicit CoreTableObserver(std::weak_ptr<QVRCoreTableViewController> owner) : m_owner(std::move(owner)) {}
    void list_will_change(plat::ListMonitor&) override {
        if (auto owner = m_owner.lock())
            owner->list_will_change();
    }
    void list_inserted(plat::ListMonitor&, const plat::ObjectPtr& o, plat::IndexPath at) override {
        tell(inserted, o, at.item, -1);
    }
    void list_deleted(plat::ListMonitor&, const plat::ObjectPtr& o, plat::IndexPath at) override {
        tell(deleted, o, at.item, -1);
    }
    void list_moved(plat::ListMonitor&, const plat::ObjectPtr& o, plat::IndexPath from,
                    plat::IndexPath to) override {
        tell(moved, o, from.item, to.item);
    }
    void list_updated(plat::ListMonitor&, const plat::ObjectPtr& o, plat::IndexPath at) override {
        tell(updated, o, at.item, -1);
    }
    void list_did_change(plat::ListMonitor&) override {
        if (auto owner = m_owner.lock())
            owner->list_did_change();
    }
    void list_did_refetch(plat::ListMonitor&) override {
        if (auto owner = m_owner.lock())
            owner->reload();
    }

private:
    void tell(int kind, const plat::ObjectPtr& object, qsizetype row, qsizetype to) {
        // `to` is -1 for every kind but moved, the only one for which the controller reads it.
        if (auto owner = m_owner.lock())
            owner->list_changed_object(kind, object, int(row), int(to));
    }
    // Weak because the controller owns this observer through m_observer; a strong pointer back
    // would keep both alive for good.
    std::weak_ptr<QVRCoreTableViewController> m_owner;
};

} // namespace

QVRCoreTableViewController::~QVRCoreTableViewController() {
    if (m_monitor && m_observer)
        m_monitor->remove_observer(m_observer.get());
}

plat::FetchRequest QVRCoreTableViewController::monitor_request() {
    // No entity: nothing is listed until a subclass names its query.
    return {};
}

std::shared_ptr<plat::ListMonitor> QVRCoreTableViewController::monitor() {
    if (!m_monitor_made) {
        // Set before the attempt, so a missing default stack is remembered too: later calls return
        // null without trying again.
        m_monitor_made = true;
        if (auto stack = plat::DataStack::default_stack())
            m_monitor = stack->monitor_list(monitor_request());
    }
    return m_monitor;
}

void QVRCoreTableViewController::start_monitoring() {
    auto listed = monitor();
    // A second call stops here, so one change is not reported to the table twice.
    if (!listed || m_observer)
        return;
    m_observer =
        std::make_shared<CoreTableObserver>(std::static_pointer_cast<QVRCoreTableViewController>(shared()));
    listed->add_observer(m_observer);
}

QList<plat::ObjectPtr> QVRCoreTableViewController::all_objects() {
    auto listed = monitor();
    return listed ? listed->objects() : QList<plat::ObjectPtr>{};
}

plat::ObjectPtr QVRCoreTableViewController::object_at_row(int row) {
    auto listed = monitor();
    return listed ? listed->object_at(row) : nullptr;
}

int QVRCoreTableViewController::object_count() {
    auto listed = monitor();
    return listed ? int(listed->count()) : 0;
}

void QVRCoreTableViewController::reload() {
    // The selected object is the one its row shows now: after a refetch the
    // monitor's list at that row may already hold another.
    plat::ObjectPtr selected;
    // `selected` stays null when the row has no cell view of this type or its value holds no
    // object.
    if (auto cell = std::dynamic_pointer_cast<plat::TableCellView>(
            table_view()->viewAtRow(table_view()->selectedRow())))
        if (const auto* shown = std::any_cast<plat::ObjectPtr>(&cell->objectValue()))
            selected = *shown;
    // Held weakly so that a queued reload does not prolong the controller's life; if it is gone by
    // then, nothing happens.
    std::weak_ptr<QVRCoreTableViewController> weak =
        std::static_pointer_cast<QVRCoreTableViewController>(shared());
    plat::MainQueue::shared().async([weak, selected] {
        auto self = weak.lock();
        if (!self)
            return;
        self->table_view()->reloadData();
        self->fit_table();
        // Comes last, once the table has taken in the new rows.
        self->select_object(selected);
    });
}

void QVRCoreTableViewController::list_will_change() {
    table_view()->beginUpdates();
}

void QVRCoreTableViewController::list_changed_object(int kind, const plat::ObjectPtr& object, int row,
                                                     int to_row) {
    switch (kind) {
    case inserted:
        to_insert.insert(row);
        break;
    case deleted:
        to_delete.insert(row);
        break;
    case moved: // leaves its old row and comes to its new one
        // A move from row 4 to row 1 puts 4 into to_delete and 1 into to_insert.
        to_delete.insert(row);
        to_insert.insert(to_row);
        break;
    default:
        // Objects are kept instead of rows, since insertions and deletions in the same change can
        // shift them. Each is listed once, however often it is reported.
        if (!to_reload.contains(object))
            to_reload.push_back(object);
        break;
    }
}

void QVRCoreTableViewController::list_did_change() {
    apply_changes();
}

void QVRCoreTableViewController::apply_changes() {
    auto table = table_view();
    // Rows of the old list go first, then the new list's rows come, so that
    // each set is read in the numbering it was given in.
    if (!to_delete.empty())
        table->removeRowsAtIndexes(to_delete, plat::TableViewAnimation::Fade);
    // With rows A B C, deleting row 0 and inserting D at row 2 first leaves B C, then gives B C D.
    if (!to_insert.empty())
        table->insertRowsAtIndexes(to_insert, plat::TableViewAnimation::Fade);
    if (!to_reload.isEmpty()) {
        std::set<int> rows;
        auto listed = monitor();
        // Looked up in the list as it is now, so the rows are in the new numbering and the reload
        // must follow the removals and insertions. An object no longer listed gives -1 and is
        // skipped.
        for (const auto& object : to_reload)
            if (const qsizetype row = listed ? listed->index_of(object) : -1; row >= 0)
                rows.insert(int(row));
        table->reloadDataForRowIndexes(rows, {0});
    }
    // Closes the block that list_will_change opened; a subclass that replaces this method has to
    // do so as well.
    table->endUpdates();
    fit_table();
    // Rows left here would be applied again with the next change.
    to_insert.clear();
    to_delete.clear();
    to_reload.clear();
}
