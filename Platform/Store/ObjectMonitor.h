#pragma once

#include "Platform/Store/ManagedObject.h"
#include "Platform/Store/ObserverList.h"

#include <QSet>
#include <QString>

#include <memory>

namespace plat {

class ObjectMonitor;

// Told of one record's changes after each commit, on the main thread.
class ObjectObserver {
public:
    virtual ~ObjectObserver();
    virtual void object_will_update(ObjectMonitor&, const ObjectPtr&) {}
    // `changed_keys`: the attributes and relationships the commit wrote.
    virtual void object_did_update(ObjectMonitor&, const ObjectPtr&, const QSet<QString>& /*changed_keys*/) {}
    virtual void object_did_delete(ObjectMonitor&, const ObjectPtr&) {}
};

// One record of the main context, watched. Made by DataStack::monitor_object;
// used on the main thread. Observers are held weakly.
class ObjectMonitor {
public:
    ~ObjectMonitor();
    ObjectMonitor(const ObjectMonitor&) = delete;
    ObjectMonitor& operator=(const ObjectMonitor&) = delete;

    // The record (still readable after its deletion was reported).
    const ObjectPtr& object() const { return m_object; }
    bool is_deleted() const { return m_deleted; }

    void add_observer(const std::shared_ptr<ObjectObserver>& observer);
    void remove_observer(const ObjectObserver* observer);

private:
    friend class DataStack;
    explicit ObjectMonitor(ObjectPtr object) : m_object(std::move(object)) {}
    void updated(const QSet<QString>& keys);
    void deleted();

    ObjectPtr m_object;
    bool m_deleted = false;
    ObserverList<ObjectObserver> m_observers;
};

} // namespace plat
