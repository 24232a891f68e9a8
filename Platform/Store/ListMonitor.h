#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Store/ManagedObject.h"
#include "Platform/Store/ObserverList.h"
#include "Platform/Store/Predicate.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plat {

class ListMonitor;
class ObjectContext;
struct ChangeSet;

// A position in a monitor's list. Monitors have one section (0).
struct IndexPath {
    qsizetype section = 0;
    qsizetype item = 0;
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

// Told of a list monitor's changes, on the main thread. After each commit
// that changes the list, one batch:
//   list_will_change, then per object list_deleted, list_inserted,
//   list_moved, list_updated, then list_did_change.
// Index convention: deletions, updates and the "from" of moves are indexes in
// the list before the batch; insertions and the "to" of moves are indexes in
// the list after it. To apply a batch to the old list, remove the deleted and
// moved-from rows, then insert the inserted and moved-to objects at their new
// indexes in ascending order. Updates change no positions; an object that
// changed and moved is reported both as moved and as updated.
// The monitor's list (count, object_at, objects) is the old list until
// list_did_change, the new one from then on. A refetch is reported as
// list_will_refetch/list_did_refetch alone.
class ListObserver {
public:
    virtual ~ListObserver();
    virtual void list_will_change(ListMonitor&) {}
    virtual void list_deleted(ListMonitor&, const ObjectPtr&, IndexPath) {}
    virtual void list_inserted(ListMonitor&, const ObjectPtr&, IndexPath) {}
    virtual void list_moved(ListMonitor&, const ObjectPtr&, IndexPath, IndexPath) {}
    virtual void list_updated(ListMonitor&, const ObjectPtr&, IndexPath) {}
    virtual void list_did_change(ListMonitor&) {}
    virtual void list_will_refetch(ListMonitor&) {}
    virtual void list_did_refetch(ListMonitor&) {}
};

// A fetch on the main context kept current after every commit. Made by
// DataStack::monitor_list; used on the main thread. Observers are held weakly
// and may be added or removed at any time, also while being told.
//
// The monitor keeps the identities of its records; it makes a record's object
// when a row is read, together with the rest of that row's batch (the
// request's batch_size rows, the whole list without one), their values read
// in one query. A long list then costs what its rows on screen cost. Objects
// once made stay with the monitor while their records stay in the list.
class ListMonitor {
public:
    ~ListMonitor();
    ListMonitor(const ListMonitor&) = delete;
    ListMonitor& operator=(const ListMonitor&) = delete;

    qsizetype count() const { return m_ids.size(); }
    // The list's records, without making their objects.
    const QList<ObjectID>& ids() const { return m_ids; }
    // The object at `index` (nullptr outside the list).
    ObjectPtr object_at(qsizetype index) const;
    // Every object of the list: makes the ones not made yet. For short lists
    // and callers that need them all; long lists read rows.
    QList<ObjectPtr> objects() const;
    // The index of that very object (this monitor's context's), or -1.
    qsizetype index_of(const ObjectPtr& object) const;
    const FetchRequest& request() const { return m_request; }
    // Why the last fetch failed, if it did (the list then stays as it was).
    const std::optional<Error>& error() const { return m_error; }

    // Runs a new fetch in place of the old one.
    void refetch(const FetchRequest& request);

    void add_observer(const std::shared_ptr<ListObserver>& observer);
    void remove_observer(const ListObserver* observer);

private:
    friend class DataStack;
    ListMonitor(std::shared_ptr<ObjectContext> context, FetchRequest request);
    Result<QList<ObjectID>> run_fetch();
    void fetch_now();
    // After a commit: places the commit's few changed records in the list
    // when it can (update_in_place), else fetches again; reports the
    // difference.
    void commit(const ChangeSet& changes);
    void refetch_and_report(const ChangeSet& changes);
    void report(QList<ObjectID> after, const ChangeSet& changes);
    // One commit's difference, in the observers' index convention.
    struct Batch {
        struct Move {
            qsizetype from;
            qsizetype to;
        };
        std::vector<qsizetype> deleted;  // old indexes, ascending
        std::vector<qsizetype> inserted; // new indexes, ascending
        std::vector<Move> moves;
        std::vector<qsizetype> updates; // old indexes, ascending
    };
    // The list after a batch: a whole new list, or the old one edited, the
    // rows at `vacated` taken out, then the `placed` records put in at their
    // new indexes (both ascending), which moves the rows after each rather
    // than copying the list.
    struct NewList {
        std::optional<QList<ObjectID>> whole;
        std::vector<qsizetype> vacated;
        std::vector<std::pair<qsizetype, ObjectID>> placed;
        ObjectID at(qsizetype index) const;
    };
    // Tells the observers, when anything changed, and makes the new list
    // the monitor's before list_did_change.
    void publish(const Batch& batch, const ChangeSet& changes, NewList new_list);
    void become(NewList& new_list);
    // The objects of these rows not made yet, made together.
    void make_rows(qsizetype first, qsizetype end) const;
    void make_objects(const QList<ObjectID>& ids) const;
    // The object of a record in the list, made alone when it was not yet.
    ObjectPtr made(const ObjectID& id) const;
    // Forgets objects whose records left the list.
    void forget_unlisted();
    // What a commit's changes mean for the list without a whole fetch.
    void plan_updates();
    bool update_in_place(const ChangeSet& changes);
    // The index of a record in the list, or -1; `inserted` when the commit
    // being placed inserted it.
    qsizetype listed_index(const ObjectID& id, bool inserted) const;

    std::shared_ptr<ObjectContext> m_context;
    FetchRequest m_request;
    QSet<const EntityDescription*> m_roots;
    // The list's entity, and for each entity the predicate reaches through a
    // relationship, the keys it reads there and the relationship back to the
    // list's entity (whose changes show on the list's records as well).
    // Without a plan (a window, nested relationships) every relevant commit
    // fetches again.
    struct Reached {
        QSet<QString> keys;
        QString inverse;
    };
    const EntityDescription* m_entity = nullptr;
    bool m_in_place = false;
    QHash<const EntityDescription*, Reached> m_reached;
    QList<ObjectID> m_ids;
    // The highest record number in the list, worked out when first needed
    // after a fetch.
    mutable std::optional<std::int64_t> m_max_listed_pk;
    // The objects made so far, by record.
    mutable QHash<ObjectID, ObjectPtr> m_made;
    std::optional<Error> m_error;
    ObserverList<ListObserver> m_observers;
};

} // namespace plat
