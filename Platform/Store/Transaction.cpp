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
    const bool mine = existing(object) == object;
    assert(mine && "delete_object: a record of another context; use edit() first");
    if (mine)
        remove_object_and_links(object);
}

} // namespace plat
