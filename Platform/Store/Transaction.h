#pragma once

#include "Platform/Store/ObjectContext.h"

#include <functional>
#include <vector>

namespace plat {

// The context of one store transaction, on the store queue. Records created,
// edited and deleted here are saved together when the transaction's body
// succeeds, and none of them when it fails. See DataStack::perform.
class Transaction : public ObjectContext {
public:
    // A new record of a concrete entity, stamped by its awakeFromInsert.
    ObjectPtr create(const QString& entity);
    template <class T> std::shared_ptr<T> create_as(const QString& entity) {
        return std::dynamic_pointer_cast<T>(create(entity));
    }
    // This transaction's object for a record from another context (the main
    // context, a monitor, an earlier transaction), to change it here; nullptr
    // when the record no longer exists.
    ObjectPtr edit(const ObjectPtr& object) { return existing(object); }
    template <class T> std::shared_ptr<T> edit_as(const ObjectPtr& object) {
        return std::dynamic_pointer_cast<T>(edit(object));
    }
    // Deletes a record of this transaction; its links to other records are
    // removed on both sides.
    void delete_object(const ObjectPtr& object);

    // Work outside the store that must follow the transaction's outcome: a
    // file removed only once the records that point at it are gone, a file
    // put back when the records that describe its change are not saved.
    // Each runs once, on the store queue, after COMMIT (after_commit) or
    // after ROLLBACK (after_rollback), in the order registered; the other
    // kind is dropped. Nothing thrown by them leaves the store queue.
    void after_commit(std::function<void()> work) { m_after_commit.push_back(std::move(work)); }
    void after_rollback(std::function<void()> work) { m_after_rollback.push_back(std::move(work)); }

private:
    friend class DataStack;
    explicit Transaction(std::shared_ptr<StoreConnection> connection);
    // Runs the work of the outcome and forgets both lists.
    void finish(bool committed);

    std::vector<std::function<void()>> m_after_commit;
    std::vector<std::function<void()>> m_after_rollback;
};

} // namespace plat
