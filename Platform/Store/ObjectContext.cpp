/*
 * Turns rows of an SQLite store into ManagedObjects, one living object per record, and writes
 * their changes back. Fetches compile the request, flush unwritten changes so that the query sees
 * them, and pass each row through the registry, which holds objects weakly; m_pending holds
 * changed objects strongly. save runs the willSave hooks, validates, flushes and only then builds
 * its ChangeSet, an order that lets the later steps cover what the hooks changed. merge takes such
 * a set and brings the objects registered here up to date, and detach_all cuts them loose from the
 * context.
 */
#include "Platform/Store/ObjectContext.h"

#include "Platform/Foundation/MainThread.h"
#include "Platform/Store/ChangeSet.h"
#include "Platform/Store/FetchCompiler.h"
#include "Platform/Store/StoreConnection.h"
#include "Platform/Store/StoreError.h"
#include "Platform/Store/StoreSchema.h"
#include "Platform/Store/ValueListTable.h"

#include <algorithm>
#include <cassert>

namespace plat {

namespace {

// The main context (the stack's only read-only one) belongs to the main
// thread; a transaction's context to the store queue that runs it.
void check_context_thread(bool is_main_context) {
    if (is_main_context)
        PLAT_ASSERT_MAIN_THREAD("the store's main context is used on the main thread only");
}

} // namespace

namespace {

// Willsave hooks that change records make the save run them again; a hook
// that changes something on every run would never end.
constexpr int MaxWillSavePasses = 100;

// A NULL column gives the null Value for any type. Dates are read as a double, and a Boolean is
// true for any number but 0.
Value read_column(AttributeType type, const SqlStatement& row, int column) {
    if (row.column_is_null(column))
        return {};
    switch (type) {
    case AttributeType::String:
        return row.column_text(column);
    case AttributeType::Date:
        return Date(row.column_double(column));
    case AttributeType::Integer32:
        return Value(static_cast<long long>(row.column_int64(column)));
    case AttributeType::Boolean:
        return Value(row.column_int64(column) != 0);
    }
    return {};
}

// Keeps the list in the order load_members reads it, and free of duplicates: 5 put into 3, 7 gives
// 3, 5, 7, and putting 7 in again changes nothing. Comparing numbers alone is enough because the
// members of one relationship share a destination.
void insert_sorted(QList<ObjectID>& ids, ObjectID id) {
    auto it = std::lower_bound(ids.begin(), ids.end(), id,
                               [](const ObjectID& a, const ObjectID& b) { return a.pk < b.pk; });
    if (it == ids.end() || it->pk != id.pk)
        ids.insert(it, id);
}

// An id that is not in the list is no error; the list stays as it is.
void remove_id(QList<ObjectID>& ids, ObjectID id) {
    ids.removeIf([&](const ObjectID& x) { return x.pk == id.pk; });
}

// A list among a compiled fetch's values is a long IN list, read through
// lk_values (FetchCompiler).
Result<void> bind_all(SqlStatement& stmt, const ValueList& values, int first = 1) {
    for (int i = 0; i < values.size(); ++i) {
        if (const ValueList* list = values[i].array_if()) {
            // The whole list takes one parameter, so those after it do not shift: 5, a list of
            // three and 7 bind to parameters 1, 2 and 3.
            bind_value_list(stmt, first + i, *list);
            continue;
        }
        if (auto bound = stmt.bind(first + i, values[i]); !bound)
            return bound;
    }
    return {};
}

// Binds `binds` to `stmt` and steps it to its end, handing each row to
// `each`.
template <typename Each> Result<void> each_row(SqlStatement& stmt, const ValueList& binds, Each&& each) {
    if (auto bound = bind_all(stmt, binds); !bound)
        return bound.error();
    // A failed step ends the loop with its error, a step without a row ends it with success.
    // `each` has to read its columns before it returns, since the next step replaces the row.
    for (;;) {
        auto row = stmt.step();
        if (!row)
            return row.error();
        if (!row.value())
            return {};
        each(stmt);
    }
}

// The common answer of fetches on a context without a connection, which is also its state after
// detach_all.
Error no_storage() {
    return store_error(StoreError::NoStorage, QStringLiteral("no store has been added"));
}

} // namespace

ObjectContext::ObjectContext(std::shared_ptr<StoreConnection> connection, bool read_only)
    : m_connection(std::move(connection)), m_read_only(read_only) {}

ObjectContext::~ObjectContext() = default;

// Dereferences the connection, so callers check m_connection first; after detach_all there is
// none.
const StoreSchema& ObjectContext::schema() const {
    return *m_connection->schema;
}

const ObjectModel& ObjectContext::model() const {
    return schema().model();
}

Result<const EntityDescription*> ObjectContext::entity_named(const QString& name) const {
    if (const EntityDescription* e = model().entity(name))
        return e;
    return store_error(StoreError::UnknownKey, QStringLiteral("the model has no entity %1").arg(name));
}

// Gives the registered object for a record, or makes one that is still a fault. The key uses the
// root entity, so a record is found by its number whichever entity of its family the id names. A
// new object takes its class from id.entity, which is why rows supply the entity from their own
// z_ent.
ObjectPtr ObjectContext::object_for(ObjectID id) {
    // One look-up whether the record is registered or not.
    std::weak_ptr<ManagedObject>& slot = m_registry[RowKey{id.entity->root(), id.pk}];
    if (ObjectPtr live = slot.lock())
        return live;
    ObjectPtr object = id.entity->make_object();
    object->m_id = id;
    object->m_context = weak_from_this();
    slot = object;
    // Sweeping comes last because it may move or drop entries and `slot` refers to one. The new
    // entry itself survives, as `object` keeps it alive.
    if (m_registry.size() > m_sweep_at)
        sweep_registry();
    return object;
}

void ObjectContext::sweep_registry() {
    m_registry.removeIf([](const auto& entry) { return entry.value().expired(); });
    // Doubling the limit keeps sweeps rare as the registry grows: with 3000 living objects the
    // next sweep comes after 6000 entries, with 100 after 1024.
    m_sweep_at = std::max<qsizetype>(1024, m_registry.size() * 2);
}

// Expects a row that starts with the table's select_columns. The schema supplies each column's
// position, since an attribute's index within its entity need not be its place in the table.
// Values already in the object are overwritten.
void ObjectContext::fill_values(ManagedObject& object, const SqlStatement& row) const {
    const EntityDescription& entity = object.entity();
    const auto& attributes = entity.attributes();
    object.m_values.resize(attributes.size());
    for (int i = 0; i < attributes.size(); ++i)
        object.m_values[i] = read_column(attributes[i].type, row, schema().column(entity, i));
    object.m_loaded = true;
}

// Column 0 must be z_pk and column 1 z_ent in any query whose rows come here. The row's z_ent
// decides the entity, so a fetch on a parent entity yields objects of the right child class.
ObjectPtr ObjectContext::object_from_row(SqlStatement& row, bool with_values) {
    const EntityDescription* entity = schema().entity_for_file_id(row.column_int64(1));
    if (!entity)
        return nullptr; // a record of an entity this model no longer has
    ObjectPtr object = object_for({entity, row.column_int64(0)});
    // A transaction's own objects are never older than its database; the
    // main context's may be, until the commit that changed them is merged.
    if (with_values && (!object->m_loaded || m_read_only))
        fill_values(*object, row);
    return object;
}

// Returns false without touching the object when there is no connection, the query fails or the
// row is gone. ensure_loaded then fills in nulls, while existing takes it to mean that there is no
// such record. No flush is needed first: write loads a record before changing it, so a fault has
// no unwritten attributes.
bool ObjectContext::load_values(ManagedObject& object) {
    if (!m_connection)
        return false;
    const StoreSchema::Table& table = schema().table(object.entity());
    auto stmt = m_connection->db.cached(
        QStringLiteral("SELECT %1 FROM %2 t WHERE t.z_pk = ?").arg(table.select_columns, table.name));
    if (!stmt)
        return false;
    stmt.value()->bind_int64(1, object.m_id.pk);
    auto row = stmt.value()->step();
    if (!row || !row.value())
        return false;
    fill_values(object, *stmt.value());
    return true;
}

void ObjectContext::load_members(ManagedObject& object, int relationship) {
    ManagedObject::Members& members = object.members_at(relationship);
    // Marked as loaded before anything can fail, so each early return below leaves an empty list
    // that is not asked for again.
    members = {true, {}};
    if (!m_connection)
        return;
    // Unwritten links must be in the database before it is asked.
    if (auto flushed = flush(); !flushed)
        return;
    const EntityDescription& destination = *object.entity().destination(relationship);
    const StoreSchema::Join& join = schema().join(object.entity(), relationship);
    const StoreSchema::Table& table = schema().table(destination);
    // The join table has one column for each side. The owner's number selects the links, the other
    // column leads to the members' rows, and ordering by z_pk gives the order that insert_sorted
    // relies on.
    auto stmt = m_connection->db.cached(QStringLiteral("SELECT %1 FROM %2 t JOIN %3 j ON t.z_pk = j.%4 "
                                                       "WHERE j.%5 = ? ORDER BY t.z_pk")
                                            .arg(table.select_columns, table.name, join.table,
                                                 QLatin1StringView(join.other_column()),
                                                 QLatin1StringView(join.this_column())));
    if (!stmt)
        return;
    stmt.value()->bind_int64(1, object.m_id.pk);
    // Collected apart and stored at the end. Only identities are kept, so a member list does not
    // keep its members alive.
    QList<ObjectID> ids;
    for (;;) {
        auto row = stmt.value()->step();
        if (!row || !row.value())
            break;
        if (ObjectPtr member = object_from_row(*stmt.value(), true))
            ids.append(member->m_id);
    }
    // object_from_row may have swept the registry; the caller's object is
    // alive, so its slot is still the one being filled.
    object.members_at(relationship) = {true, std::move(ids)};
}

// Loads one relationship for many records with one query per entity, instead of one query per
// record through load_members. It is only a head start: after a failure the lists not yet filled
// stay unloaded and load when they are read.
void ObjectContext::prefetch_members(const QList<ObjectPtr>& objects, const QString& relationship) {
    if (!m_connection || objects.isEmpty())
        return;
    // Unwritten links must be in the database before it is asked.
    if (auto flushed = flush(); !flushed)
        return;
    // By entity, since a relationship's index and join belong to one.
    QHash<const EntityDescription*, QList<ManagedObject*>> waiting;
    for (const ObjectPtr& object : objects) {
        const int r = object->entity().relationship_index(relationship);
        // Lists that are already loaded are left alone; relate keeps them up to date.
        if (r >= 0 && !object->members_at(r).loaded)
            waiting[&object->entity()].append(object.get());
    }
    for (auto group = waiting.cbegin(); group != waiting.cend(); ++group) {
        const EntityDescription& entity = *group.key();
        const int r = entity.relationship_index(relationship);
        const EntityDescription& destination = *entity.destination(r);
        const StoreSchema::Join& join = schema().join(entity, r);
        const StoreSchema::Table& table = schema().table(destination);
        // The same members in the same order as load_members finds them.
        auto stmt = m_connection->db.cached(
            QStringLiteral("SELECT %1, j.%4 FROM %2 t JOIN %3 j ON t.z_pk = j.%5 "
                           "WHERE j.%4 IN (SELECT value FROM json_each(?)) ORDER BY j.%4, t.z_pk")
                .arg(table.select_columns, table.name, join.table, QLatin1StringView(join.this_column()),
                     QLatin1StringView(join.other_column())));
        if (!stmt)
            return;
        QString pks;
        // Builds a JSON array such as [3,8,12], bound as one text parameter. The statement's text
        // is therefore the same for any number of records, and the cached one can be used again.
        for (const ManagedObject* object : group.value())
            pks += (pks.isEmpty() ? QStringLiteral("[") : QStringLiteral(",")) +
                   QString::number(object->m_id.pk);
        stmt.value()->bind_text(1, pks + u']');
        // The owner's number was selected after select_columns, which are z_pk, z_ent and then the
        // table's columns: with 5 columns it stands at index 7.
        const int owner_column = 2 + int(table.columns.size());
        QHash<std::int64_t, QList<ObjectID>> found;
        for (;;) {
            auto row = stmt.value()->step();
            if (!row)
                return; // each record loads its own members when read
            if (!row.value())
                break;
            const std::int64_t owner = stmt.value()->column_int64(owner_column);
            if (ObjectPtr member = object_from_row(*stmt.value(), true))
                found[owner].append(member->m_id);
        }
        stmt.value()->reset();
        // The objects are held by the caller's list, so sweeping the registry
        // above left them alone.
        for (ManagedObject* object : group.value())
            object->members_at(r) = {true, found.value(object->m_id.pk)};
    }
}

// The common start of the fetches: resolves the entity, compiles the request and flushes. `entity`
// is set only once the name has been found, so callers may use it only after success.
Result<CompiledFetch> ObjectContext::prepare_fetch(const FetchRequest& request,
                                                   const EntityDescription*& entity, bool few_records) {
    if (!m_connection)
        return no_storage();
    auto named = entity_named(request.entity);
    if (!named)
        return named.error();
    entity = named.value();
    auto compiled =
        compile_fetch(schema(), *entity, request, few_records ? MemberTest::PerRecord : MemberTest::Listed);
    if (!compiled)
        return compiled.error();
    // Has to precede choose_way and the caller's query, as both read the database and would miss
    // changes still held in memory.
    if (auto flushed = flush(); !flushed)
        return flushed.error();
    // Only the speed depends on the way chosen: if the count fails, the
    // fetch keeps the sorted index.
    (void)choose_way(m_connection->db, schema(), *entity, compiled.value());
    return compiled;
}

// Gives the matching objects in the request's order, with their values filled in unless a batch
// size is set. Rows whose entity the model lacks are dropped after the window was applied, so a
// page can hold fewer objects than its limit.
Result<QList<ObjectPtr>> ObjectContext::fetch_all(const FetchRequest& request) {
    check_context_thread(m_read_only);
    const EntityDescription* entity = nullptr;
    auto compiled = prepare_fetch(request, entity);
    if (!compiled)
        return compiled.error();
    const CompiledFetch& sql = compiled.value();
    // With a batch size only the number and the entity are read. Objects not loaded before come
    // back as faults, to be filled in groups by objects_with_values or singly on first read.
    const bool with_values = request.batch_size <= 0;
    const QString columns =
        with_values ? schema().table(*entity).select_columns : QStringLiteral("t.z_pk, t.z_ent");
    QString text = QStringLiteral("SELECT ") + columns + sql.from + sql.where + sql.order_by + sql.window;
    // The first record alone (a lookup by kind, by name, by zguid) is read
    // as it is: a sorter keeps one row, and the form below costs SQLite a
    // temporary table for the record numbers each time, opened and freed
    // (its pages allocated and given back), several times the lookup itself.
    const bool first_only = request.limit == 1 && request.offset <= 0;
    if (with_values && !sql.window.isEmpty() && !first_only) {
        // A page of a longer list: sorting and cutting on the record numbers
        // first reads whole rows only for the page (SQLite's sorter would
        // carry every column of every match), and lets an index that holds
        // the predicate's and the order's columns answer without the table.
        text = QStringLiteral("SELECT ") + columns + sql.from +
               QStringLiteral(" WHERE t.z_pk IN (SELECT t.z_pk") + sql.from + sql.where + sql.order_by +
               sql.window + QLatin1Char(')') + sql.order_by;
    }
    auto stmt = m_connection->db.cached(text);
    if (!stmt)
        return stmt.error();
    QList<ObjectPtr> out;
    const Result<void> read = each_row(*stmt.value(), sql.binds, [&](SqlStatement& row) {
        if (ObjectPtr object = object_from_row(row, with_values))
            out.append(std::move(object));
    });
    if (!read)
        return read.error();
    // The statement goes back to the cache (and ends its read) before more
    // queries run.
    stmt.value()->reset();
    for (const QString& relationship : request.prefetch_relationships)
        prefetch_members(out, relationship);
    return out;
}

// The same query as a fetch without values, but no objects are made or registered, so a long
// result costs only its identities.
Result<QList<ObjectID>> ObjectContext::fetch_ids(const FetchRequest& request) {
    check_context_thread(m_read_only);
    const EntityDescription* entity = nullptr;
    auto compiled = prepare_fetch(request, entity);
    if (!compiled)
        return compiled.error();
    const CompiledFetch& sql = compiled.value();
    auto stmt = m_connection->db.cached(QStringLiteral("SELECT t.z_pk, t.z_ent") + sql.from + sql.where +
                                        sql.order_by + sql.window);
    if (!stmt)
        return stmt.error();
    QList<ObjectID> out;
    const Result<void> read = each_row(*stmt.value(), sql.binds, [&](SqlStatement& row) {
        // Records of an entity this model no longer has are left out.
        if (const EntityDescription* e = schema().entity_for_file_id(row.column_int64(1)))
            out.append(ObjectID{e, row.column_int64(0)});
    });
    if (!read)
        return read.error();
    stmt.value()->reset();
    return out;
}

// Returns one object per id, in the order of `ids`, and fills those that are still faults in
// groups. A record whose row is not found stays a fault in the result.
QList<ObjectPtr> ObjectContext::objects_with_values(const QList<ObjectID>& ids) {
    check_context_thread(m_read_only);
    QList<ObjectPtr> out;
    out.reserve(ids.size());
    // The faults among them, by table.
    QHash<const EntityDescription*, QList<std::int64_t>> faults;
    for (const ObjectID& id : ids) {
        ObjectPtr object = object_for(id);
        // Deleted and inserted objects are passed over because their values live in memory and
        // their rows may be gone or not yet written.
        if (!object->m_loaded && !object->m_deleted && !object->m_inserted)
            faults[id.entity->root()].append(id.pk);
        out.append(std::move(object));
    }
    if (!m_connection)
        return out;
    // Few enough numbers per query to stay far below SQLite's limit on
    // parameters.
    constexpr qsizetype kChunk = 200;
    for (auto it = faults.cbegin(); it != faults.cend(); ++it) {
        const StoreSchema::Table& table = schema().table(*it.key());
        const QList<std::int64_t>& pks = it.value();
        for (qsizetype first = 0; first < pks.size(); first += kChunk) {
            // 450 faults make queries of 200, 200 and 50. Full chunks share one text, so the
            // cached statement serves them all.
            const qsizetype n = std::min(kChunk, pks.size() - first);
            QString text = QStringLiteral("SELECT %1 FROM %2 t WHERE t.z_pk IN (?")
                               .arg(table.select_columns, table.name);
            // The first question mark is already in the text: for n = 3 this adds two more and the
            // bracket, giving (?,?,?).
            text += QStringLiteral(",?").repeated(n - 1) + QLatin1Char(')');
            auto stmt = m_connection->db.cached(text);
            if (!stmt)
                break; // the faults load one by one when read
            for (qsizetype k = 0; k < n; ++k)
                stmt.value()->bind_int64(int(k + 1), pks[first + k]);
            for (;;) {
                auto row = stmt.value()->step();
                if (!row || !row.value())
                    break;
                // Fills only objects still faults: the listed ones are alive
                // in `out`, so these are the same objects.
                if (const EntityDescription* e = schema().entity_for_file_id(stmt.value()->column_int64(1))) {
                    ObjectPtr object = object_for({e, stmt.value()->column_int64(0)});
                    if (!object->m_loaded)
                        fill_values(*object, *stmt.value());
                }
            }
            // Ends the read before the next chunk, which may get this very statement from the
            // cache and bind it anew.
            stmt.value()->reset();
        }
    }
    return out;
}

// Finds the object to report for a deleted record. The one merge kept is preferred, so that
// callers holding it see the same object; otherwise one is built from the values in the change
// set. Null means the set does not list the record.
ObjectPtr ObjectContext::deleted_object(const ChangeSet& changes, ObjectID id) {
    if (ObjectPtr held = m_merged_deletions.value(id))
        return held;
    for (const ChangeSet::Deletion& deletion : changes.deleted) {
        if (deletion.id != id)
            continue;
        // Built outside the registry and without a context, so it can load nothing more: its
        // attributes come from the deletion and its relationships read as empty.
        ObjectPtr object = id.entity->make_object();
        object->m_id = id;
        object->m_values = deletion.values;
        object->m_loaded = true;
        object->m_deleted = true;
        return object;
    }
    return nullptr;
}

// Tells which of the given records match the request's predicate. The result follows neither the
// request's order nor that of `pks`, and objects that were not loaded come back as faults.
Result<QList<ObjectPtr>> ObjectContext::fetch_among(const FetchRequest& request,
                                                    const QList<std::int64_t>& pks) {
    check_context_thread(m_read_only);
    FetchRequest unordered = request;
    // Sort and window are dropped because the question is whether each record matches; a limit
    // could cut off some that do.
    unordered.sort.clear();
    unordered.limit = 0;
    unordered.offset = 0;
    const EntityDescription* entity = nullptr;
    // A few records: their relationships are looked up for each of them,
    // never by listing every member that matches.
    auto compiled = prepare_fetch(unordered, entity, /*few_records=*/true);
    if (!compiled)
        return compiled.error();
    const CompiledFetch& sql = compiled.value();
    // Adds the number test to the predicate, or starts the WHERE itself when there is none.
    QString text = QStringLiteral("SELECT t.z_pk, t.z_ent") + sql.from +
                   (sql.where.isEmpty() ? QStringLiteral(" WHERE") : sql.where + QStringLiteral(" AND")) +
                   QStringLiteral(" t.z_pk IN (");
    // Parameters bind by position: the predicate's come first in the text, so the record numbers
    // have to follow them.
    ValueList binds = sql.binds;
    for (qsizetype i = 0; i < pks.size(); ++i) {
        text += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
        binds << Value(static_cast<long long>(pks[i]));
    }
    text += QLatin1Char(')');
    // Prepared for this call alone, not taken from the cache, as the text differs with each number
    // of records.
    auto stmt = m_connection->db.prepare(text);
    if (!stmt)
        return stmt.error();
    QList<ObjectPtr> out;
    const Result<void> read = each_row(stmt.value(), binds, [&](SqlStatement& row) {
        if (ObjectPtr object = object_from_row(row, false))
            out.append(std::move(object));
    });
    if (!read)
        return read.error();
    return out;
}

// A null pointer in a successful result means that nothing matched; an error means the fetch
// failed. The request's offset still counts, so offset 3 gives the fourth match.
Result<ObjectPtr> ObjectContext::fetch_one(const FetchRequest& request) {
    FetchRequest first = request;
    first.limit = 1;
    auto all = fetch_all(first);
    if (!all)
        return all.error();
    return all.value().isEmpty() ? ObjectPtr() : all.value().first();
}

// Counts in the database without making objects. The request's limit holds for the count too: 250
// matches with a limit of 10 count as 10.
Result<std::int64_t> ObjectContext::fetch_count(const FetchRequest& request) {
    check_context_thread(m_read_only);
    FetchRequest counted = request;
    // Order cannot change how many rows there are, so the sorting is saved.
    counted.sort.clear();
    const EntityDescription* entity = nullptr;
    auto compiled = prepare_fetch(counted, entity);
    if (!compiled)
        return compiled.error();
    const CompiledFetch& sql = compiled.value();
    // The window applies to the rows, not to the one row of count(*).
    auto stmt = m_connection->db.cached(QStringLiteral("SELECT count(*) FROM (SELECT t.z_pk") + sql.from +
                                        sql.where + sql.order_by + sql.window + QStringLiteral(")"));
    if (!stmt)
        return stmt.error();
    if (auto bound = bind_all(*stmt.value(), sql.binds); !bound)
        return bound.error();
    auto row = stmt.value()->step();
    if (!row)
        return row.error();
    return row.value() ? stmt.value()->column_int64(0) : 0;
}

// Counts the members that match a predicate without loading the list. prepare_fetch flushes first,
// so links made in this transaction and not yet written are counted as well.
Result<std::int64_t> ObjectContext::count_members(const ObjectPtr& object, const QString& relationship,
                                                  const Predicate& member) {
    check_context_thread(m_read_only);
    if (!object)
        return store_error(StoreError::InvalidValue, QStringLiteral("no object to count the members of"));
    const int r = object->entity().relationship_index(relationship);
    if (r < 0)
        return store_error(
            StoreError::UnknownKey,
            QStringLiteral("%1 has no relationship %2").arg(object->entity().name(), relationship));
    const EntityDescription& destination = *object->entity().destination(r);
    FetchRequest request(destination.name());
    request.predicate = member;
    const EntityDescription* entity = nullptr;
    auto compiled = prepare_fetch(request, entity);
    if (!compiled)
        return compiled.error();
    const CompiledFetch& sql = compiled.value();
    // Read from the object's links, each member looked up by its number, so
    // that the count costs what the relationship holds rather than what the
    // table holds. (Asked as "member IN (links)", SQLite walked an index of
    // the members' table: every note for a tag of three.)
    const StoreSchema::Join& join = schema().join(object->entity(), r);
    const QString linked =
        QStringLiteral(" FROM %1 j JOIN %2 t ON t.z_pk = j.%3 WHERE j.%4 = ?")
            .arg(join.table, schema().table(destination).name, QLatin1StringView(join.other_column()),
                 QLatin1StringView(join.this_column()));
    QString condition = sql.where;
    // The seven characters of the leading WHERE give way to AND, and the brackets keep an OR
    // inside the predicate from reaching past the link test: a = ? OR b = ? becomes AND (a = ? OR
    // b = ?).
    if (condition.startsWith(QLatin1String(" WHERE ")))
        condition = QStringLiteral(" AND (") + condition.mid(7) + u')';
    auto stmt = m_connection->db.cached(QStringLiteral("SELECT count(*)") + linked + condition);
    if (!stmt)
        return stmt.error();
    // The owner's number goes first because its placeholder stands in the join's condition, ahead
    // of the predicate's.
    ValueList binds{Value(static_cast<long long>(object->object_id().pk))};
    binds << sql.binds;
    if (auto bound = bind_all(*stmt.value(), binds); !bound)
        return bound.error();
    auto row = stmt.value()->step();
    if (!row)
        return row.error();
    return row.value() ? stmt.value()->column_int64(0) : 0;
}

// Takes an object of any context and gives this context's object for the same record.
ObjectPtr ObjectContext::existing(const ObjectPtr& object) {
    return object ? existing(object->object_id()) : nullptr;
}

// Gives the object only if its record can be found. A loaded object is answered without a query,
// which also covers new records not yet written; a fault must find its row first.
ObjectPtr ObjectContext::existing(ObjectID id) {
    check_context_thread(m_read_only);
    if (id.is_null() || !m_connection)
        return nullptr;
    const auto& entities = model().entities();
    // The index is checked against the list's size before it is used, as another model may have
    // more entities than this one.
    if (id.entity->index() >= entities.size() || entities[id.entity->index()] != id.entity)
        return nullptr; // another model's record
    ObjectPtr object = object_for(id);
    // Deleted in this context but perhaps not flushed: the row may still be there, so the flag has
    // to decide.
    if (object->m_deleted)
        return nullptr;
    if (!object->m_loaded && !load_values(*object))
        return nullptr;
    return object;
}

// Writing ------------------------------------------------------------------

void ObjectContext::note_pending(ManagedObject& object) {
    // Set on each call, even for a record already listed, because an earlier flush may have
    // cleared it.
    m_needs_flush = true;
    if (!object.m_pending) {
        object.m_pending = true;
        // The list holds a strong reference. The registry's is weak, so a changed record that
        // nobody else holds would otherwise be lost before it is written.
        m_pending.append(object.shared_from_this());
    }
}

// Gives out record numbers per root entity, as child entities share the root's numbering. The
// counter is read once per context and then kept in memory; flush writes it back.
std::int64_t ObjectContext::next_pk(const EntityDescription& root) {
    auto it = m_next_pk.find(&root);
    if (it == m_next_pk.end()) {
        // The counter, not max(z_pk): numbers of deleted records are not given
        // out again, so an object seen before always means the same record.
        std::int64_t max = 0;
        if (auto stmt =
                m_connection->db.cached(QStringLiteral("SELECT max FROM z_primary_keys WHERE name = ?"))) {
            stmt.value()->bind_text(1, root.name());
            if (auto row = stmt.value()->step(); row && row.value())
                max = stmt.value()->column_int64(0);
        }
        // With a stored counter of 41 the first new record gets 42, and 43 is kept for the next.
        // Without a stored counter numbering starts at 1.
        it = m_next_pk.insert(&root, max + 1);
    }
    return (*it)++;
}

// Makes a new record that exists only in memory until the next flush. Gives null in a read-only
// context, for an abstract entity and without a connection.
ObjectPtr ObjectContext::insert_object(const EntityDescription& entity) {
    assert(!m_read_only && !entity.is_abstract() &&
           "records are inserted in transactions, of concrete entities");
    if (m_read_only || entity.is_abstract() || !m_connection)
        return nullptr;
    ObjectPtr object = object_for({&entity, next_pk(*entity.root())});
    object->m_values.clear();
    // Defaults go in without setting change bits: flush writes all attributes of a new row anyway,
    // and changed_keys names only what is set afterwards.
    for (const AttributeDescription& a : entity.attributes())
        object->m_values.push_back(a.default_value);
    object->m_loaded = true;
    // A new record has no members yet, and knows it.
    object->m_members.assign(entity.relationships().size(), {true, {}});
    object->m_inserted = true;
    object->m_in_database = false;
    // The record is complete and listed before the hook runs, so awakeFromInsert can set values,
    // add members or fetch, which may already flush the row.
    note_pending(*object);
    object->awakeFromInsert();
    return object;
}

// Links or unlinks two records: queues the change to the join table, then updates both objects in
// memory. add_object and remove_object check their arguments before calling this.
void ObjectContext::relate(ManagedObject& object, int relationship, ManagedObject& member, bool add) {
    const StoreSchema::Join& join = schema().join(object.entity(), relationship);
    // One link is one row, whichever side it is changed from: record 7 on side a and record 3 on
    // side b give the pair 7, 3 in both directions.
    const std::int64_t a = join.this_side_is_a ? object.m_id.pk : member.m_id.pk;
    const std::int64_t b = join.this_side_is_a ? member.m_id.pk : object.m_id.pk;
    m_join_ops.push_back({add ? &join.link_sql : &join.unlink_sql, a, b});

    const int inverse = object.entity().inverse_index(relationship);
    auto update = [add](ManagedObject& owner, int r, ObjectID other) {
        ManagedObject::Members& members = owner.members_at(r);
        // A list not yet loaded is left so. When it is read, load_members flushes the queued link
        // first and finds it in the database.
        if (members.loaded) {
            if (add)
                insert_sorted(members.ids, other);
            else
                remove_id(members.ids, other);
        }
        // Relationship bits follow the attribute bits: with 5 attributes, relationship 1 has bit
        // 6. These bits are not put into m_dirty, since links are written from m_join_ops and not
        // with the row.
        const auto b = ManagedObject::bit(int(owner.entity().attributes().size()) + r);
        owner.m_tracked |= b;
        owner.m_written |= b;
        ++owner.m_change_count;
    };
    update(object, relationship, member.m_id);
    update(member, inverse, object.m_id);
    note_pending(object);
    note_pending(member);
}

// Unlinks the record from all its members and marks it as deleted; the row itself goes with the
// next flush. Calling it again for the same record does nothing.
void ObjectContext::remove_object_and_links(const ObjectPtr& object) {
    if (!object || object->m_deleted || m_read_only)
        return;
    // Read now: the deletion is reported with the record's last values.
    object->ensure_loaded();
    // Deleting nullifies both sides of every link, so the members change too.
    for (int r = 0; r < object->entity().relationships().size(); ++r) {
        // objects_for_key returns a list of its own, so relate can take ids out of the loaded one
        // while this loop runs.
        for (const ObjectPtr& member : object->objects_for_key(object->entity().relationships()[r].name))
            relate(*object, r, *member, false);
    }
    // Marked only after the links have been dealt with: reading members may flush, and a flush
    // deletes the rows of pending records that carry this mark.
    object->m_deleted = true;
    note_pending(*object);
}

// Writes what is held in memory: new and changed rows, then links, then deletions, then the number
// counters. It may run many times before a save, so each part notes what is done. m_pending is
// kept, because save still needs it for the hooks and the change set.
Result<void> ObjectContext::flush() {
    if (!m_needs_flush || m_read_only)
        return {};
    SqlDatabase& db = m_connection->db;
    const StoreSchema& s = schema();
    for (const ObjectPtr& object : m_pending) {
        // Deleted records are left to the loop further down. One that was inserted and deleted
        // between two flushes never gets a row.
        if (object->m_deleted)
            continue;
        const EntityDescription& entity = object->entity();
        const StoreSchema::Table& table = s.table(entity);
        const auto& attributes = entity.attributes();
        if (!object->m_in_database) {
            auto stmt = db.cached(s.insert_sql(entity));
            if (!stmt)
                return stmt.error();
            // The insert statement takes the record number, the entity's file id and then all
            // attributes in order, so attribute 0 binds to parameter 3.
            stmt.value()->bind_int64(1, object->m_id.pk);
            stmt.value()->bind_int64(2, s.file_id(entity));
            for (int i = 0; i < attributes.size(); ++i) {
                if (auto bound = stmt.value()->bind(i + 3, object->m_values[i]); !bound)
                    return bound;
            }
            if (auto done = stmt.value()->run(); !done)
                return done;
            object->m_in_database = true;
        } else if (object->m_dirty) {
            // The text is kept per entity and set of dirty attributes, and built only the first
            // time that set occurs.
            QString& sql = m_update_sql[{&entity, object->m_dirty}];
            if (sql.isEmpty()) {
                QStringList sets;
                for (int i = 0; i < attributes.size(); ++i) {
                    if (object->m_dirty & ManagedObject::bit(i))
                        sets << table.columns[s.column(entity, i) - 2] + QStringLiteral(" = ?");
                }
                sql = QStringLiteral("UPDATE %1 SET %2 WHERE z_pk = ?")
                          .arg(table.name, sets.join(QStringLiteral(", ")));
            }
            auto stmt = db.cached(sql);
            if (!stmt)
                return stmt.error();
            // Binds in the same ascending order in which the SET list was built: with attributes 0
            // and 2 dirty they take parameters 1 and 2, and the record number takes 3.
            int parameter = 1;
            for (int i = 0; i < attributes.size(); ++i) {
                if (object->m_dirty & ManagedObject::bit(i)) {
                    if (auto bound = stmt.value()->bind(parameter++, object->m_values[i]); !bound)
                        return bound;
                }
            }
            stmt.value()->bind_int64(parameter, object->m_id.pk);
            if (auto done = stmt.value()->run(); !done)
                return done;
        }
        // The row now matches memory, so the next flush passes over this record unless it is
        // written again. After an insert this holds too, as that wrote all attributes.
        object->m_dirty = 0;
    }

    // Run in the order they were made, so a pair linked and then unlinked ends up unlinked.
    for (const JoinOp& op : m_join_ops) {
        auto stmt = db.cached(*op.sql);
        if (!stmt)
            return stmt.error();
        stmt.value()->bind_int64(1, op.a);
        stmt.value()->bind_int64(2, op.b);
        if (auto done = stmt.value()->run(); !done)
            return done;
    }
    m_join_ops.clear();

    // Rows go last, after the unlinking that remove_object_and_links queued for them. Clearing
    // m_in_database keeps a later flush from deleting the row again.
    for (const ObjectPtr& object : m_pending) {
        if (!object->m_deleted || !object->m_in_database)
            continue;
        const EntityDescription& entity = object->entity();
        auto stmt = db.cached(s.table(entity).delete_sql);
        if (!stmt)
            return stmt.error();
        stmt.value()->bind_int64(1, object->m_id.pk);
        if (auto done = stmt.value()->run(); !done)
            return done;
        object->m_in_database = false;
    }

    for (auto it = m_next_pk.cbegin(); it != m_next_pk.cend(); ++it) {
        auto stmt = db.cached(QStringLiteral("UPDATE z_primary_keys SET max = ? WHERE name = ?"));
        if (!stmt)
            return stmt.error();
        // The map holds the next number to give out and the table the last one given: 43 in memory
        // is stored as 42.
        stmt.value()->bind_int64(1, it.value() - 1);
        stmt.value()->bind_text(2, it.key()->name());
        if (auto done = stmt.value()->run(); !done)
            return done;
    }
    // Reached only when all of it was written; after an error the flag stays set and the next
    // flush tries again.
    m_needs_flush = false;
    return {};
}

// Calls willSave on the pending records until a whole pass finds none to call. The usual end is
// that quiet pass; the limit turns hooks that keep changing things into an error.
Result<void> ObjectContext::run_will_save() {
    for (int pass = 0; pass < MaxWillSavePasses; ++pass) {
        bool ran = false;
        // willSave may change or insert other records, which join the list.
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            // Loops by index and with a pointer of its own, since the hook can append to m_pending
            // and move its elements.
            ObjectPtr object = m_pending[i];
            // Left out are records that came and went in this transaction, and those pending only
            // through setPrimitiveValue, which does not count as a change.
            if ((object->m_inserted && object->m_deleted) || !object->hasChanges())
                continue;
            if (object->m_will_saved && object->m_change_count == object->m_change_count_at_will_save)
                continue;
            object->m_will_saved = true;
            // Noted before the call, so that changes the hook makes to its own record stand out.
            // If the count is 1 and the hook sets a value, it becomes 2 and the next pass calls
            // the hook again; if that call changes nothing, the pass after it is quiet.
            object->m_change_count_at_will_save = object->m_change_count;
            object->willSave();
            ran = true;
        }
        if (!ran)
            return {};
    }
    return store_error(StoreError::WillSaveLoop, QStringLiteral("willSave kept changing records"));
}

// Stops at the first required attribute that is null. It runs after the hooks, so willSave can
// still fill in a missing value, and before save's own flush.
Result<void> ObjectContext::validate() const {
    for (const ObjectPtr& object : m_pending) {
        // A record whose values were never loaded was not changed here.
        if (object->m_deleted || !object->m_loaded)
            continue;
        const auto& attributes = object->entity().attributes();
        for (int i = 0; i < attributes.size(); ++i) {
            if (!attributes[i].optional && object->m_values[i].is_null())
                return store_error(StoreError::Validation,
                                   QStringLiteral("%1.%2 must not be empty")
                                       .arg(object->entity().name(), attributes[i].name));
        }
    }
    return {};
}

// Prepares the transaction's changes for commit and returns them for merge. It returns at the
// first step that fails, so an error from a hook loop or the validation comes before this method's
// flush.
Result<ChangeSet> ObjectContext::save() {
    if (auto r = run_will_save(); !r)
        return r.error();
    if (auto r = validate(); !r)
        return r.error();
    if (auto r = flush(); !r)
        return r.error();
    ChangeSet changes;
    for (const ObjectPtr& object : m_pending) {
        // Such a record was never visible outside the transaction, so nobody needs to hear of it.
        if (object->m_inserted && object->m_deleted)
            continue;
        if (object->m_inserted) {
            changes.inserted.append(object->m_id);
        } else if (object->m_deleted) {
            // The values travel with the deletion because the row can no longer be read;
            // remove_object_and_links made sure they were loaded.
            changes.deleted.append({object->m_id, object->m_values});
        } else {
            ChangeSet::Update update{object->m_id, {}};
            const EntityDescription& entity = object->entity();
            const int attributes = int(entity.attributes().size());
            const int properties = attributes + int(entity.relationships().size());
            for (int i = 0; i < properties; ++i) {
                // Uses m_written and not m_tracked, so keys set through setPrimitiveValue are
                // named as well and other contexts reload them.
                if (object->m_written & ManagedObject::bit(i))
                    update.keys.insert(i < attributes ? entity.attributes()[i].name
                                                      : entity.relationships()[i - attributes].name);
            }
            if (!update.keys.isEmpty())
                changes.updated.append(std::move(update));
        }
    }
    return changes;
}

// Brings the living objects of this context in line with changes saved elsewhere. Records without
// an object here need nothing, as they are read afresh when first asked for.
void ObjectContext::merge(const ChangeSet& changes) {
    check_context_thread(m_read_only);
    auto registered = [this](ObjectID id) -> ObjectPtr {
        // Looks up with find, because operator[] as used in object_for would add an empty entry
        // for each record not registered.
        auto it = m_registry.find(RowKey{id.entity->root(), id.pk});
        return it == m_registry.end() ? nullptr : it->lock();
    };
    for (const ChangeSet::Update& update : changes.updated) {
        if (ObjectPtr object = registered(update.id)) {
            // Turns the object back into a fault: values and member lists are dropped together and
            // read again on the next use. The object itself stays the same, so those who hold it
            // see the new state.
            object->m_loaded = false;
            object->m_values.clear();
            for (auto& members : object->m_members)
                members = {};
        }
    }
    // Only the deletions of the latest merge are kept; objects from the one before are let go
    // here.
    m_merged_deletions.clear();
    for (const ChangeSet::Deletion& deletion : changes.deleted) {
        if (ObjectPtr object = registered(deletion.id)) {
            // Takes the last values from the change set, since the row is gone, and then cuts the
            // object off from the context. It can still be read by those who hold it, but loads
            // nothing more.
            object->m_values = deletion.values;
            object->m_loaded = true;
            object->m_deleted = true;
            object->m_context.reset();
            m_registry.remove(RowKey{deletion.id.entity->root(), deletion.id.pk});
            // Monitors that never made this record's object tell of its
            // deletion with the very object others hold.
            m_merged_deletions.insert(deletion.id, std::move(object));
        }
    }
}

} // namespace plat

namespace plat {

// Ends the context's use. Living objects lose their context before the registry that finds them is
// cleared; they keep the values they have loaded and can load no more. The connection is released
// last, after which fetches return the no-storage error.
void ObjectContext::detach_all() {
    for (const auto& entry : std::as_const(m_registry)) {
        if (ObjectPtr object = entry.lock())
            object->m_context.reset();
    }
    m_registry.clear();
    m_merged_deletions.clear();
    m_pending.clear();
    m_connection.reset();
}

} // namespace plat
