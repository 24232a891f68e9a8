/*
 * Extends an object context with checked creation and deletion, and with follow-up work that
 * finish() runs once the outcome is known.
 */
#include "Platform/Store/Transaction.h"

#include "Platform/Store/ObjectModel.h"

#include <cassert>

namespace plat {

Transaction::Transaction(std::shared_ptr<StoreConnection> connection)
    : ObjectContext(std::move(connection), false) {}

ObjectPtr Transaction::create(const QString& entity) {
    const EntityDescription* e = model().entity(entity);
    assert(e && "create: no entity of that name");
    return e ? insert_object(*e) : nullptr;
}

void Transaction::delete_object(const ObjectPtr& object) {
    if (!object || object->isDeleted())
        return;
    // existing() gives this context's own object for the record, so the pointers differ when the
    // object belongs to another context.
    const bool mine = existing(object) == object;
    assert(mine && "delete_object: a record of another context; use edit() first");
    if (mine)
        remove_object_and_links(object);
}

void Transaction::finish(bool committed) {
    // The chosen list moves to a local before both members are cleared, so work registered by a
    // running follow-up can't disturb the loop.
    auto work = std::move(committed ? m_after_commit : m_after_rollback);
    m_after_commit.clear();
    m_after_rollback.clear();
    for (auto& w : work) {
        try {
            w();
        } catch (...) {
            // The outcome is decided; one failing follow-up must not keep the
            // others from running.
        }
    }
}

} // namespace plat
