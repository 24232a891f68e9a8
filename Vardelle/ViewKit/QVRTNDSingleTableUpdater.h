#pragma once

#include "Platform/Store/ListMonitor.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QVRTNDSingleTableUpdater;
class QVRTNDTableMonitorUpdater;
class QVRTNDUpdaterMonitorDelegate;

// One change a list monitor reported: the object and its place. For an
// insertion the place in the list after the change; for a deletion, an
// update or the start of a move, the place before it; a move also carries
// its place after the change. Sections are those of the monitor link.
class QVRTNDIndexPathObject {
public:
    plat::ObjectPtr object;
    plat::IndexPath index_path;
    std::optional<plat::IndexPath> to_index_path;

    friend bool operator<(const QVRTNDIndexPathObject& a, const QVRTNDIndexPathObject& b) {
        if (a.index_path.section != b.index_path.section)
            return a.index_path.section < b.index_path.section;
        return a.index_path.item < b.index_path.item;
    }
    // Records of one object at one place are equal, wherever they move to.
    friend bool operator==(const QVRTNDIndexPathObject& a, const QVRTNDIndexPathObject& b) {
        return a.object == b.object && a.index_path == b.index_path;
    }
};

// The owner of a list monitor updater (in practice a table view
// controller), held weakly by the updater and its batches.
class QVRTNDTableMonitorUpdaterProtocol {
public:
    virtual ~QVRTNDTableMonitorUpdaterProtocol() = default;
    // The name a batch is filed under; a batch is applied only while its
    // owner still answers the name it was opened under.
    virtual QString updater_name() = 0;
    virtual void batch_began(QVRTNDTableMonitorUpdater&) {}
    // At the end of a change, before the batch is applied.
    virtual void object_inserted(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater&) {}
    // The batch has been applied (its animation has ended), or there was
    // nothing to apply.
    virtual void changes_applied(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater&) {}
    // The monitor ran its query again: the whole table must be reloaded.
    virtual void reload() {}
};

// One batch of changes of one monitor, from its will-change report to its
// did-change report, in the order the reports came.
class QVRTNDSingleTableUpdater {
public:
    virtual ~QVRTNDSingleTableUpdater() = default;

    // The owner's name when the batch was opened.
    std::optional<QString> guid;
    int section = 0;
    std::vector<QVRTNDIndexPathObject> to_insert;
    std::vector<QVRTNDIndexPathObject> to_delete;
    std::vector<QVRTNDIndexPathObject> to_reload;
    std::vector<QVRTNDIndexPathObject> to_move;
    std::weak_ptr<QVRTNDTableMonitorUpdaterProtocol> updater_single_delegatex;
    // The monitor link that opened the batch, compared by identity only:
    // the updater finds a link's batch again through it.
    const QVRTNDUpdaterMonitorDelegate* monitor_link = nullptr;

    // Whether the owner still goes by the batch's name (a gone owner counts
    // as no name).
    virtual bool is_current() const;
    std::size_t total() const {
        return to_insert.size() + to_delete.size() + to_reload.size() + to_move.size();
    }

    friend bool operator==(const QVRTNDSingleTableUpdater& a, const QVRTNDSingleTableUpdater& b) {
        return a.guid == b.guid;
    }
};
