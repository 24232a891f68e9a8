/*
 * Brings a SQLite file up to an object model, then derives in memory the SQL and column positions
 * for reading and writing its records. prepare runs create_or_migrate in one transaction and calls
 * lay_out once that is committed. Entities with the same root share the root's table and are told
 * apart by z_ent, whose numbers number_entities puts in m_file_ids before any step uses them. The
 * index steps collect names in m_declared_indexes, which the dropping step compares with the file.
 * Relationships are kept in join tables, and join_of names them both for creation and for lay_out.
 */
#include "Platform/Store/StoreSchema.h"

#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreError.h"

#include <QSet>

namespace plat {

namespace {

// Numbers written to z_attributes; fixed, whatever the enum's order.
int type_code(AttributeType type) {
    // migrate_attribute compares these numbers with the ones stored in the file. Giving a type
    // another number would make it refuse existing files as if the attribute's type had changed.
    switch (type) {
    case AttributeType::String:
        return 1;
    case AttributeType::Date:
        return 2;
    case AttributeType::Integer32:
        return 3;
    case AttributeType::Boolean:
        return 4;
    }
    return 0;
}

const char* column_type(AttributeType type) {
    switch (type) {
    case AttributeType::String:
        return "TEXT";
    case AttributeType::Date:
        return "REAL";
    // Both types share one column type, so a change from one to the other shows only in the codes
    // of z_attributes, not in the table's definition.
    case AttributeType::Integer32:
    case AttributeType::Boolean:
        return "INTEGER";
    }
    return "";
}

// The side of a many-to-many pair that names its join table.
struct PairSide {
    QString entity;
    QString relationship;
};

// Takes the entity name from the inverse's destination rather than from `e`, because `e` may have
// inherited the relationship. If Photo inherits `tags` from Item and the inverse points to Item,
// this gives Item and `tags` for both entities, so both arrive at the same join table.
PairSide declaring_side(const EntityDescription& e, int r) {
    const RelationshipDescription& rel = e.relationships()[r];
    const EntityDescription* dest = e.destination(r);
    const RelationshipDescription& back = dest->relationships()[e.inverse_index(r)];
    return {back.destination, rel.name};
}

// The join table of a relationship (unquoted), and whether this side's
// record goes in z_a: the side whose "Entity.relationship" sorts first names
// the table and fills z_a.
std::pair<QString, bool> join_of(const EntityDescription& e, int r) {
    // For Note.tags with the inverse Tag.notes, "Note" sorts before "Tag": both sides get the
    // table z_rel_Note.tags, with true for Note and false for Tag. When both ends are the same
    // entity, the relationship names decide. The name is stored in the file, so another ordering
    // rule would look for other tables and leave the existing links behind.
    const PairSide mine = declaring_side(e, r);
    const RelationshipDescription& rel = e.relationships()[r];
    const PairSide theirs{rel.destination, rel.inverse};
    const bool mine_first =
        std::pair(mine.entity, mine.relationship) < std::pair(theirs.entity, theirs.relationship);
    const PairSide& named = mine_first ? mine : theirs;
    return {QStringLiteral("z_rel_%1.%2").arg(named.entity, named.relationship), mine_first};
}

// Runs one statement with its values bound in order: values[0] goes to the first `?`, since SQLite
// numbers parameters from 1. The first failure to prepare or bind is returned and the statement is
// not run.
Result<void> run(SqlDatabase& db, const QString& sql, const ValueList& values = {}) {
    auto stmt = db.prepare(sql);
    if (!stmt)
        return stmt.error();
    for (int i = 0; i < values.size(); ++i) {
        if (auto bound = stmt.value().bind(i + 1, values[i]); !bound)
            return bound.error();
    }
    return stmt.value().run();
}

// Steps the statement to its end, handing each row to `each`.
template <typename Each> Result<void> for_each_row(SqlStatement& stmt, Each&& each) {
    // An error can come after some rows were already handed over, so callers must drop what they
    // collected when this fails. `each` has no way to stop the loop early.
    for (;;) {
        auto row = stmt.step();
        if (!row)
            return row.error();
        if (!row.value())
            return {};
        each(stmt);
    }
}

// The file's z_attributes, by "entity.attribute".
Result<void> read_file_attributes(SqlDatabase& db, QHash<QString, std::int64_t>& out) {
    auto stmt = db.prepare(QStringLiteral("SELECT entity, name, type FROM z_attributes"));
    if (!stmt)
        return stmt.error();
    return for_each_row(stmt.value(), [&](SqlStatement& row) {
        // migrate_attribute builds the same key, the entity's name, a dot and the attribute's
        // name, to look the type code up. The two must stay alike, or known attributes would be
        // taken for new ones.
        out.insert(row.column_text(0) + QLatin1Char('.') + row.column_text(1), row.column_int64(2));
    });
}

} // namespace

// Makes a name usable as an SQL identifier, whatever characters it holds: a"b becomes "a""b".
// Names such as z_idx.Note.title need it too, because an unquoted dot would separate a schema from
// a table.
QString StoreSchema::quoted(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

Result<std::shared_ptr<const StoreSchema>>
StoreSchema::prepare(SqlDatabase& db, std::shared_ptr<const ObjectModel> model, bool allow_migration) {
    std::shared_ptr<StoreSchema> schema(new StoreSchema);
    schema->m_model = std::move(model);
    // IMMEDIATE takes the write lock before anything is read. Two connections preparing the same
    // file therefore cannot both find a table missing and both go on to create it.
    if (auto begun = db.exec(QStringLiteral("BEGIN IMMEDIATE")); !begun)
        return begun.error();
    auto done = schema->create_or_migrate(db, allow_migration);
    if (done)
        done = db.exec(QStringLiteral("COMMIT"));
    // Reached by a failed step and by a failed COMMIT alike. `done` keeps the first error, and the
    // outcome of ROLLBACK is ignored so that it cannot hide the cause.
    if (!done) {
        (void)db.exec(QStringLiteral("ROLLBACK"));
        return done.error();
    }
    // Works only on the model and the numbers in m_file_ids, so it needs no database and cannot
    // fail. After it the schema is handed out as const.
    schema->lay_out();
    return std::shared_ptr<const StoreSchema>(std::move(schema));
}

// One step per part of the file, in order: each adds what the model has and
// the file lacks, and fails on what the model changed.
Result<void> StoreSchema::create_or_migrate(SqlDatabase& db, bool allow_migration) {
    auto exists =
        db.query_value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'z_metadata'"));
    if (!exists)
        return exists.error();
    const bool is_new = exists.value().to_integer() == 0;
    // Either branch sets m_store_uuid, from a fresh value or from the file. Only an existing file
    // has a version to compare; in a new one the version is written by the last statement of this
    // method.
    if (auto r = is_new ? create_metadata(db) : check_version(db, allow_migration); !r)
        return r;
    // Must come before the tables: filling a new attribute with its default selects records by
    // these numbers.
    if (auto r = number_entities(db); !r)
        return r;
    if (auto r = read_file_attributes(db, m_file_attributes); !r)
        return r;
    for (const EntityDescription* root : m_model->entities()) {
        // Only roots have tables; migrate_table covers the descendants of each.
        if (root->root() != root)
            continue;
        if (auto r = migrate_table(db, *root); !r)
            return r;
    }
    if (auto r = add_compound_indexes(db); !r)
        return r;
    if (auto r = add_sorted_indexes(db); !r)
        return r;
    // Must follow every step that declares an index. An index not yet in m_declared_indexes would
    // be dropped here, though the model wants it.
    if (auto r = drop_undeclared_indexes(db); !r)
        return r;
    // Both sets serve only the steps above, and the finished schema has no need to keep them.
    m_file_attributes.clear();
    m_declared_indexes.clear();
    if (auto r = add_join_tables(db); !r)
        return r;
    // Written only when it changes: rewriting the same number made every
    // open of the store a write, with its syncs, before any note was read.
    return run(db,
               QStringLiteral("INSERT INTO z_metadata VALUES ('version', ?) ON CONFLICT (key) "
                              "DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value"),
               {m_model->version()});
}

Result<void> StoreSchema::create_metadata(SqlDatabase& db) {
    for (const char* sql : {
             "CREATE TABLE z_metadata (key TEXT PRIMARY KEY, value)",
             "CREATE TABLE z_entities (name TEXT PRIMARY KEY, id INTEGER NOT NULL UNIQUE, parent TEXT)",
             "CREATE TABLE z_attributes (entity TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT "
             "NULL, "
             "PRIMARY KEY (entity, name))",
             "CREATE TABLE z_primary_keys (name TEXT PRIMARY KEY, max INTEGER NOT NULL)",
         }) {
        if (auto r = db.exec(QLatin1StringView(sql)); !r)
            return r.error();
    }
    m_store_uuid = new_uuid_string();
    return run(db, QStringLiteral("INSERT INTO z_metadata VALUES ('uuid', ?), ('model', ?)"),
               {m_store_uuid, m_model->name()});
}

Result<void> StoreSchema::check_version(SqlDatabase& db, bool allow_migration) {
    const ObjectModel& model = *m_model;
    auto version = db.query_value(QStringLiteral("SELECT value FROM z_metadata WHERE key = 'version'"));
    if (!version)
        return version.error();
    // A file newer than the model is refused even when migration is allowed. With a model at
    // version 4, a file at 5 fails here, a file at 3 passes only with allow_migration, and a file
    // at 4 always passes. The later steps run in that last case too, and add whatever is lacking.
    if (version.value().to_integer() > model.version())
        return store_error(
            StoreError::Migration,
            QStringLiteral("the store was written by version %1 of the model; this is version %2")
                .arg(version.value().to_integer())
                .arg(model.version()));
    if (version.value().to_integer() < model.version() && !allow_migration)
        return store_error(
            StoreError::Migration,
            QStringLiteral("the store was written by version %1 of the model and may not be migrated")
                .arg(version.value().to_integer()));
    auto uuid = db.query_value(QStringLiteral("SELECT value FROM z_metadata WHERE key = 'uuid'"));
    if (!uuid)
        return uuid.error();
    m_store_uuid = uuid.value().to_string();
    return {};
}

// Keeps the numbers the file already gave its entities and numbers new ones
// after the highest.
Result<void> StoreSchema::number_entities(SqlDatabase& db) {
    const ObjectModel& model = *m_model;
    struct FileEntity {
        std::int64_t id;
        QString parent;
    };
    QHash<QString, FileEntity> file_entities;
    std::int64_t max_id = 0;
    {
        auto stmt = db.prepare(QStringLiteral("SELECT name, id, parent FROM z_entities"));
        if (!stmt)
            return stmt.error();
        const Result<void> read = for_each_row(stmt.value(), [&](SqlStatement& row) {
            const std::int64_t id = row.column_int64(1);
            file_entities.insert(row.column_text(0), {id, row.column_text(2)});
            // Counts every row, including entities the model no longer has, so their numbers are
            // not given to a new entity while old records may still carry them.
            max_id = std::max(max_id, id);
        });
        if (!read)
            return read;
    }
    // Indexed by the entity's place in the model, not by its number in the file. Numbers handed
    // out below start at 1, so 0 here means not yet numbered.
    m_file_ids.assign(model.entities().size(), 0);
    for (const EntityDescription* e : model.entities()) {
        const QString parent = e->parent() ? e->parent()->name() : QString();
        auto it = file_entities.find(e->name());
        if (it != file_entities.end()) {
            // A different parent can mean a different root, and so another table for records
            // already stored. Nothing here moves records, so the change is refused. For a root,
            // `parent` is a null QString, which compares equal to an empty one.
            if (it->parent != parent)
                return store_error(StoreError::Migration,
                                   QStringLiteral("the parent of %1 changed from \"%2\" to \"%3\"")
                                       .arg(e->name(), it->parent, parent));
            m_file_ids[e->index()] = it->id;
            continue;
        }
        // With 1 and 3 in the file, the first new entity gets 3 + 1 = 4 and the next one 5. The
        // number is kept in z_entities, so the next open finds it again whatever the order of the
        // model's entities.
        m_file_ids[e->index()] = ++max_id;
        if (auto r = run(db, QStringLiteral("INSERT INTO z_entities VALUES (?, ?, ?)"),
                         {e->name(), Value(static_cast<long long>(max_id)),
                          parent.isEmpty() ? Value() : Value(parent)});
            !r)
            return r.error();
    }
    // The way back from a stored z_ent to its entity. Numbers of entities found only in the file
    // get no entry.
    for (const EntityDescription* e : model.entities())
        m_by_file_id.insert(m_file_ids[e->index()], e);
    return {};
}

// The table of one inheritance chain: created when missing, then every
// attribute of every entity of the chain added that it lacks.
Result<void> StoreSchema::migrate_table(SqlDatabase& db, const EntityDescription& root) {
    const QString table = quoted(root.name());
    QSet<QString> columns;
    {
        auto info = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
        if (!info)
            return info.error();
        info.value().bind_text(1, root.name());
        // SQLite compares column names without regard to ASCII case, so the set holds them in
        // lower case and each lookup lowers its name as well. Otherwise a name differing only in
        // case would be added again and refused as a duplicate.
        const Result<void> read = for_each_row(
            info.value(), [&](SqlStatement& row) { columns.insert(row.column_text(0).toLower()); });
        if (!read)
            return read;
    }
    const bool table_existed = !columns.isEmpty();
    if (!table_existed) {
        if (auto r =
                db.exec(QStringLiteral("CREATE TABLE %1 (z_pk INTEGER PRIMARY KEY, z_ent INTEGER NOT NULL)")
                            .arg(table));
            !r)
            return r.error();
    }
    // Fetches of one entity of a chain select by z_ent.
    if (!root.sub_entities().isEmpty()) {
        if (auto r = db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (z_ent)")
                                 .arg(quoted(QStringLiteral("z_ent.") + root.name()), table));
            !r)
            return r.error();
    }
    // One counter per table, as the entities of a chain share its z_pk values. OR IGNORE leaves
    // the maximum an existing file has reached; resetting it to 0 would lose count of the keys
    // already given out.
    if (auto r = run(db, QStringLiteral("INSERT OR IGNORE INTO z_primary_keys VALUES (?, 0)"), {root.name()});
        !r)
        return r.error();
    for (const EntityDescription* e : root.self_and_descendants()) {
        for (const AttributeDescription& a : e->attributes()) {
            // Inherited attributes are the parent's to add.
            if (e->parent() && e->parent()->attribute_index(a.name) >= 0)
                continue;
            if (auto r = migrate_attribute(db, *e, a, columns, table_existed); !r)
                return r;
        }
    }
    return {};
}

// One attribute of an entity: its column (filled with its default value in
// the records a file already holds), its entry in z_attributes, and its index.
// `columns` holds the lower-case names of the table's columns.
Result<void> StoreSchema::migrate_attribute(SqlDatabase& db, const EntityDescription& e,
                                            const AttributeDescription& a, QSet<QString>& columns,
                                            bool table_existed) {
    const EntityDescription* root = e.root();
    const QString table = quoted(root->name());
    const auto known = m_file_attributes.constFind(e.name() + QLatin1Char('.') + a.name);
    if (known != m_file_attributes.cend()) {
        if (known.value() != type_code(a.type))
            return store_error(StoreError::Migration,
                               QStringLiteral("the type of %1.%2 changed").arg(e.name(), a.name));
    } else {
        // The column may exist although the attribute is new: two sibling entities with an
        // attribute of the same name share one column in the root's table, and the second finds
        // the first one's in `columns`.
        if (!columns.contains(a.name.toLower())) {
            if (auto r = db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                     .arg(table, quoted(a.name), QLatin1StringView(column_type(a.type))));
                !r)
                return r.error();
            columns.insert(a.name.toLower());
        }
        // A table made just now has no records to fill. In an older one the update is limited to
        // this entity and its descendants, because a sibling may already keep its own values in
        // the same column.
        if (table_existed && !a.default_value.is_null()) {
            QStringList ids;
            for (const EntityDescription* d : e.self_and_descendants())
                ids << QString::number(m_file_ids[d->index()]);
            if (auto r = run(db,
                             QStringLiteral("UPDATE %1 SET %2 = ? WHERE z_ent IN (%3)")
                                 .arg(table, quoted(a.name), ids.join(QLatin1Char(','))),
                             {a.default_value});
                !r)
                return r.error();
        }
        if (auto r = run(db, QStringLiteral("INSERT INTO z_attributes VALUES (?, ?, ?)"),
                         {e.name(), a.name, type_code(a.type)});
            !r)
            return r.error();
    }
    // Done for known attributes as well, so one that becomes indexed in a later model gets its
    // index in an existing file. The name uses the root, so siblings sharing a column also share
    // the index.
    if (a.indexed)
        return add_index(db, QStringLiteral("z_idx.%1.%2").arg(root->name(), a.name), table,
                         {quoted(a.name)});
    return {};
}

// An index the model declares, made when the file lacks it.
Result<void> StoreSchema::add_index(SqlDatabase& db, const QString& name, const QString& table,
                                    const QStringList& columns) {
    // Recorded even when the index already exists, or drop_undeclared_indexes would remove it. IF
    // NOT EXISTS compares names only: an index whose columns change must also change its name, or
    // the file keeps the old one.
    m_declared_indexes.insert(name);
    return db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                       .arg(quoted(name), table, columns.join(QStringLiteral(", "))));
}

// Indexes over several columns. Sharing a table with other entities, an
// entity's fetches also test the entity number, which goes last so the index
// alone can answer them.
Result<void> StoreSchema::add_compound_indexes(SqlDatabase& db) {
    for (const EntityDescription* e : m_model->entities()) {
        const EntityDescription* root = e->root();
        for (const QStringList& attributes : e->compound_indexes()) {
            QStringList columns;
            for (const QString& a : attributes)
                columns << quoted(a);
            if (!root->sub_entities().isEmpty())
                columns << QStringLiteral("z_ent");
            // For attributes a and b of an entity under the root Item, the name is z_idx.Item.a+b
            // and the columns are a, b and z_ent.
            const QString name =
                QStringLiteral("z_idx.%1.%2").arg(root->name(), attributes.join(QLatin1Char('+')));
            if (auto r = add_index(db, name, quoted(root->name()), columns); !r)
                return r.error();
        }
    }
    return {};
}

// Sorted indexes: the equal attributes, the order's attributes in their
// directions, the record number for ties, then the entity number where the
// table is shared. Last, it is only read from the index, never looked up:
// placed after the equal attributes, it made the index look so selective
// to SQLite without statistics that it took it for fetches in any order
// (the notes of a tag by creation date: every listed note's row read).
Result<void> StoreSchema::add_sorted_indexes(SqlDatabase& db) {
    for (const EntityDescription* e : m_model->entities()) {
        const EntityDescription* root = e->root();
        for (const SortedIndex& index : e->sorted_indexes()) {
            QStringList columns;
            for (const QString& a : index.equal)
                columns << quoted(a);
            QStringList order;
            for (const SortedIndex::Key& key : index.order) {
                // The direction goes into the name as well as the SQL, so reversing an order gives
                // another index instead of matching the old one. With `folder` as the equal
                // attribute and `date` descending on Note, the name is z_idx.Note.folder by date
                // desc and the columns are folder, date DESC, z_pk.
                const QString direction = key.ascending ? QStringLiteral("asc") : QStringLiteral("desc");
                columns << quoted(key.attribute) + QLatin1Char(' ') + direction.toUpper();
                order << key.attribute + QLatin1Char(' ') + direction;
            }
            columns << QStringLiteral("z_pk");
            if (!root->sub_entities().isEmpty())
                columns << QStringLiteral("z_ent");
            const QString name =
                QStringLiteral("z_idx.%1.%2 by %3")
                    .arg(root->name(), index.equal.join(QLatin1Char('+')), order.join(QStringLiteral(", ")));
            if (auto r = add_index(db, name, quoted(root->name()), columns); !r)
                return r.error();
        }
    }
    return {};
}

// Attribute indexes a file has and the model no longer declares (replaced
// by a better one, or their attribute no longer indexed): each costs every
// write of its table and may mislead SQLite's choice of index.
Result<void> StoreSchema::drop_undeclared_indexes(SqlDatabase& db) {
    // Names are collected first and dropped after the reading statement is gone, since SQLite
    // refuses to drop an index while a query is still being read on the connection. The prefix
    // test leaves alone the z_ent and z_b indexes, which are not recorded as declared.
    QStringList undeclared;
    {
        auto stmt = db.prepare(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND substr(name, 1, 6) = 'z_idx.'"));
        if (!stmt)
            return stmt.error();
        const Result<void> read = for_each_row(stmt.value(), [&](SqlStatement& row) {
            if (const QString name = row.column_text(0); !m_declared_indexes.contains(name))
                undeclared << name;
        });
        if (!read)
            return read;
    }
    for (const QString& name : undeclared) {
        if (auto r = db.exec(QStringLiteral("DROP INDEX %1").arg(quoted(name))); !r)
            return r.error();
    }
    return {};
}

Result<void> StoreSchema::add_join_tables(SqlDatabase& db) {
    // Each table once, though both sides and their sub-entities name it.
    QSet<QString> done;
    for (const EntityDescription* e : m_model->entities()) {
        for (int r = 0; r < e->relationships().size(); ++r) {
            const QString name = join_of(*e, r).first;
            if (done.contains(name))
                continue;
            done.insert(name);
            // The primary key finds the links from the z_a side, and the second index finds them
            // from the z_b side; each holds both columns, so neither needs a further lookup.
            // WITHOUT ROWID keeps the rows in the primary key itself rather than in a table beside
            // it.
            const QString table = quoted(name);
            for (const QString& sql :
                 {QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (z_a INTEGER NOT NULL, z_b INTEGER NOT NULL, "
                                 "PRIMARY KEY (z_a, z_b)) WITHOUT ROWID")
                      .arg(table),
                  QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (z_b, z_a)")
                      .arg(quoted(QStringLiteral("z_b.") + name), table)}) {
                if (auto done = db.exec(sql); !done)
                    return done.error();
            }
        }
    }
    return {};
}

void StoreSchema::lay_out() {
    const ObjectModel& model = *m_model;
    const auto& entities = model.entities();
    // The three lists are indexed by the entity's place in the model. The -1 is replaced for each
    // entity when the loop reaches its root.
    m_table_of.assign(entities.size(), -1);
    m_columns.assign(entities.size(), {});
    m_joins.assign(entities.size(), {});
    for (const EntityDescription* root : entities) {
        if (root->root() != root)
            continue;
        Table table;
        table.name = quoted(root->name());
        table.key = root->name();
        QHash<QString, int> position;
        for (const EntityDescription* e : root->self_and_descendants()) {
            m_table_of[e->index()] = int(m_tables.size());
            for (const AttributeDescription& a : e->attributes()) {
                if (!position.contains(a.name.toLower())) {
                    // Positions count within select_columns, where z_pk is 0 and z_ent is 1, hence
                    // the 2. With title and body as the first attributes, they get 2 and 3. A
                    // sibling's attribute of the same name finds its entry here and reuses the
                    // position.
                    position.insert(a.name.toLower(), int(table.columns.size()) + 2);
                    table.columns << quoted(a.name);
                }
                m_columns[e->index()].push_back(position.value(a.name.toLower()));
            }
        }
        // The `t.` prefix obliges a query using this list to give the table the alias t. The order
        // must match the positions above, z_pk and z_ent first, or values would be read from the
        // wrong columns.
        table.select_columns = QStringLiteral("t.z_pk, t.z_ent");
        for (const QString& c : table.columns)
            table.select_columns += QStringLiteral(", t.") + c;
        table.delete_sql = QStringLiteral("DELETE FROM %1 WHERE z_pk = ?").arg(table.name);
        m_tables.push_back(std::move(table));
    }
    m_insert_sql.assign(entities.size(), {});
    for (const EntityDescription* e : entities) {
        const Table& t = table(*e);
        QString columns = QStringLiteral("z_pk, z_ent");
        QString marks = QStringLiteral("?, ?");
        for (int i = 0; i < e->attributes().size(); ++i) {
            // Subtracting 2 turns the position in the select list back into an index into
            // t.columns. Values are bound as key, entity number, then the attributes in the
            // entity's own order. Columns belonging only to other entities of the chain are left
            // out and so stay NULL.
            columns += QStringLiteral(", ") + t.columns[column(*e, i) - 2];
            marks += QStringLiteral(", ?");
        }
        m_insert_sql[e->index()] =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(t.name, columns, marks);
    }
    for (const EntityDescription* e : entities) {
        for (int r = 0; r < e->relationships().size(); ++r) {
            const auto [name, this_side_is_a] = join_of(*e, r);
            Join join;
            join.table = quoted(name);
            // Both statements take the z_a record first. The caller must use this_side_is_a to
            // decide which of the two keys that is; swapped keys would link the wrong pair of
            // records. OR IGNORE makes linking a pair that is already linked do nothing, thanks to
            // the primary key.
            join.link_sql =
                QStringLiteral("INSERT OR IGNORE INTO %1 (z_a, z_b) VALUES (?, ?)").arg(join.table);
            join.unlink_sql = QStringLiteral("DELETE FROM %1 WHERE z_a = ? AND z_b = ?").arg(join.table);
            join.this_side_is_a = this_side_is_a;
            m_joins[e->index()].push_back(std::move(join));
        }
    }
}

// Builds the condition that picks an entity's records from a shared table. For the number 3 and
// the alias t it gives t.z_ent = 3, and with a descendant numbered 5 it gives t.z_ent IN (3,5).
QString StoreSchema::entity_filter(const EntityDescription& entity, bool include_subentities,
                                   const QString& alias) const {
    // A root with all its descendants covers the whole table, so there is nothing to test. Callers
    // must expect the empty string and leave out the AND or WHERE that would go with it.
    if (include_subentities && entity.root() == &entity)
        return {};
    QStringList ids;
    const auto entities =
        include_subentities ? entity.self_and_descendants() : QList<const EntityDescription*>{&entity};
    for (const EntityDescription* e : entities)
        ids << QString::number(m_file_ids[e->index()]);
    if (ids.size() == 1)
        return QStringLiteral("%1.z_ent = %2").arg(alias, ids.first());
    return QStringLiteral("%1.z_ent IN (%2)").arg(alias, ids.join(QLatin1Char(',')));
}

} // namespace plat
