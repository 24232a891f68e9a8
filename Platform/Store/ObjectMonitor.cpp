/*
 * Reports one record's changes to its observers, an update in two passes and a deletion in one.
 */
#include "Platform/Store/ObjectMonitor.h"

namespace plat {

ObjectObserver::~ObjectObserver() = default;

ObjectMonitor::~ObjectMonitor() = default;

void ObjectMonitor::add_observer(const std::shared_ptr<ObjectObserver>& observer) {
    m_observers.add(observer);
}

void ObjectMonitor::remove_observer(const ObjectObserver* observer) {
    m_observers.remove(observer);
}

void ObjectMonitor::updated(const QSet<QString>& keys) {
    // An observer added during this pass gets object_did_update without object_will_update.
    m_observers.for_each([&](ObjectObserver& o) { o.object_will_update(*this, m_object); });
    m_observers.for_each([&](ObjectObserver& o) { o.object_did_update(*this, m_object, keys); });
}

void ObjectMonitor::deleted() {
    // Set before the report, so an observer that asks is_deleted() during it gets true.
    m_deleted = true;
    m_observers.for_each([&](ObjectObserver& o) { o.object_did_delete(*this, m_object); });
}

} // namespace plat
