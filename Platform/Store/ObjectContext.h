#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Store/ManagedObject.h"
#include "Platform/Store/Predicate.h"

#include <QHash>
#include <QList>

#include <memory>
#include <vector>

namespace plat {

class ObjectModel;
class StoreSchema;
struct ChangeSet;
struct CompiledFetch;
struct StoreConnection;

// A view of the store through one SQLite connection, holding one object per
// record it has met. The main context (DataStack::main_context()) reads on
// the main thread and sees committed data; each transaction has its own
// context on the store queue (see Transaction). A context is used by one
// thread only.
class ObjectContext : public std::enable_shared_from_this<ObjectContext> {
public:
    virtual ~ObjectContext();
    ObjectContext(const ObjectContext&) = delete;
    ObjectContext& operator=(const ObjectContext&) = delete;

    bool is_read_only() const { return m_read_only; }
    // False until the stack's store has been added (and after it is closed);
    // fetches then fail with StoreError::NoStorage.
    bool has_storage() const { return m_connection != nullptr; }
    // Valid while has_storage().
    const ObjectModel& model() const;

    // Records of the request's entity that match its predicate, in its order.
    // A transaction's fetch sees the transaction's own changes.
    [[nodiscard]] Result<QList<ObjectPtr>> fetch_all(const FetchRequest& request);
    // The first such record, or nullptr.
    [[nodiscard]] Result<ObjectPtr> fetch_one(const FetchRequest& request);
    [[nodiscard]] Result<std::int64_t> fetch_count(const FetchRequest& request);
    // How many members of the object's to-many relationship match `member`
    // (every member without one), counted in SQL with this context's
    // changes: reading a long relationship's objects to count them would
    // make an object per member.
    [[nodiscard]] Result<std::int64_t> count_members(const ObjectPtr& object, const QString& relationship,
                                                     const Predicate& member = {});

    // This context's object for a record met elsewhere (another context of
    // the same stack), or nullptr when the record no longer exists.
    ObjectPtr existing(const ObjectPtr& object);
    ObjectPtr existing(ObjectID id);

protected:
    ObjectContext(std::shared_ptr<StoreConnection> connection, bool read_only);

    // Writing, for transactions.
    ObjectPtr insert_object(const EntityDescription& entity);
    void remove_object_and_links(const ObjectPtr& object);
    // Runs willSave, validates, writes everything and commits the write
    // transaction the caller opened; answers what was committed.
    [[nodiscard]] Result<ChangeSet> save();
    StoreConnection& connection() { return *m_connection; }

private:
    friend class ManagedObject;
    friend class DataStack;
    friend class ListMonitor;

    struct RowKey {
        const EntityDescription* root;
        std::int64_t pk;
        friend bool operator==(const RowKey&, const RowKey&) = default;
        friend size_t qHash(const RowKey& k, size_t seed = 0) { return qHashMulti(seed, k.root, k.pk); }
    };
    struct JoinOp {
        const QString* sql; // the join's link or unlink statement
        std::int64_t a;
        std::int64_t b;
    };

    const StoreSchema& schema() const;
    Result<const EntityDescription*> entity_named(const QString& name) const;
    // The request compiled for this context, after writing the transaction's
    // changes so that the query sees them; with `few_records`, for a fetch
    // of a few known records (FetchCompiler's MemberTest::PerRecord).
    Result<CompiledFetch> prepare_fetch(const FetchRequest& request, const EntityDescription*& entity,
                                        bool few_records = false);
    // The records among `pks` (rows of the request's table) that the request
    // selects, unordered: how a list monitor places a commit's few changed
    // records without fetching its whole list again.
    Result<QList<ObjectPtr>> fetch_among(const FetchRequest& request, const QList<std::int64_t>& pks);
    // The records a fetch selects, in its order, without making their
    // objects: what a list monitor keeps of a long list.
    Result<QList<ObjectID>> fetch_ids(const FetchRequest& request);
    // The objects of these records, the values of those not loaded yet read
    // together (a query per few hundred records rather than one each).
    QList<ObjectPtr> objects_with_values(const QList<ObjectID>& ids);
    // The object to hand those told of a record's deletion: the one this
    // context held (detached by merge), or one made from its last values.
    ObjectPtr deleted_object(const ChangeSet& changes, ObjectID id);
    // The registered object for a record, made as a fault when new.
    ObjectPtr object_for(ObjectID id);
    // The object of the current row of a statement whose columns are the
    // table's select list; fills its values unless it has newer ones.
    ObjectPtr object_from_row(class SqlStatement& row, bool with_values);
    void fill_values(ManagedObject& object, const SqlStatement& row) const;
    // Loads a fault's values; false when its row no longer exists.
    bool load_values(ManagedObject& object);
    void load_members(ManagedObject& object, int relationship);
    // load_members for many records at once, for those not loaded yet.
    void prefetch_members(const QList<ObjectPtr>& objects, const QString& relationship);
    void note_pending(ManagedObject& object);
    void relate(ManagedObject& object, int relationship, ManagedObject& member, bool add);
    std::int64_t next_pk(const EntityDescription& root);
    [[nodiscard]] Result<void> flush();
    [[nodiscard]] Result<void> run_will_save();
    [[nodiscard]] Result<void> validate() const;
    // The main context: forgets values of updated records and detaches
    // deleted ones.
    void merge(const ChangeSet& changes);
    // The store is closing: every object is detached, nothing loads anymore.
    void detach_all();
    void sweep_registry();

    std::shared_ptr<StoreConnection> m_connection;
    bool m_read_only;
    QHash<RowKey, std::weak_ptr<ManagedObject>> m_registry;
    // The objects the last merge detached for their records' deletion.
    QHash<ObjectID, ObjectPtr> m_merged_deletions;
    qsizetype m_sweep_at = 1024;
    // Objects with changes, kept alive until the save; in order of first change.
    QList<ObjectPtr> m_pending;
    std::vector<JoinOp> m_join_ops;
    bool m_needs_flush = false;
    QHash<const EntityDescription*, std::int64_t> m_next_pk;
    // UPDATE texts by entity and set of columns written.
    QHash<QPair<const EntityDescription*, std::uint64_t>, QString> m_update_sql;
    std::uint32_t m_save_generation = 1;
};

} // namespace plat
