#pragma once

// How a model's entities lie in an SQLite file. Private to Platform/Store.
//
// Each inheritance chain shares one table, named after its root entity, with
// the columns z_pk (the record's number, never reused), z_ent (the file's
// number of the record's entity) and one column per attribute of any entity
// of the chain. Each many-to-many relationship has a join table
// z_rel_<Entity>_<relationship> (z_a, z_b) named after the side whose
// "Entity.relationship" sorts first; that side's record number is z_a.
// z_metadata, z_entities and z_attributes describe the file; z_primary_keys
// holds the highest record number given out per table.

#include "Platform/Foundation/Error.h"
#include "Platform/Store/ObjectModel.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace plat {

class SqlDatabase;

class StoreSchema {
public:
    struct Table {
        QString name;           // quoted, ready for SQL
        QString key;            // the root entity's name, for z_primary_keys
        QStringList columns;    // quoted attribute columns, in select order
        QString select_columns; // "t.z_pk, t.z_ent, t.\"a\", ..." for alias t
        QString delete_sql;     // one record by z_pk
    };
    struct Join {
        QString table;      // quoted
        QString link_sql;   // adds the link (z_a, z_b) unless it exists
        QString unlink_sql; // removes the link (z_a, z_b)
        bool this_side_is_a = true;
        const char* this_column() const { return this_side_is_a ? "z_a" : "z_b"; }
        const char* other_column() const { return this_side_is_a ? "z_b" : "z_a"; }
    };

    // Creates the tables of a new (empty) file, or brings an existing file up
    // to the model by adding entities, attributes, join tables and indexes.
    // Fails when the file was written by a newer model version, by an older
    // one without `allow_migration`, or when the model changed what already
    // exists (an attribute's type, a parent).
    [[nodiscard]] static Result<std::shared_ptr<const StoreSchema>>
    prepare(SqlDatabase& db, std::shared_ptr<const ObjectModel> model, bool allow_migration);

    const ObjectModel& model() const { return *m_model; }
    const std::shared_ptr<const ObjectModel>& model_ptr() const { return m_model; }
    const QString& store_uuid() const { return m_store_uuid; }

    std::int64_t file_id(const EntityDescription& entity) const { return m_file_ids[entity.index()]; }
    const EntityDescription* entity_for_file_id(std::int64_t id) const {
        return m_by_file_id.value(id, nullptr);
    }
    // "z_ent IN (...)" for the entity (and its sub-entities), or an empty
    // text when that is the whole table; the ids are the model's own numbers.
    QString entity_filter(const EntityDescription& entity, bool include_subentities,
                          const QString& alias) const;

    const Table& table(const EntityDescription& entity) const { return m_tables[m_table_of[entity.index()]]; }
    // The select-list position of an attribute (counting z_pk and z_ent).
    int column(const EntityDescription& entity, int attribute_index) const {
        return m_columns[entity.index()][attribute_index];
    }
    // INSERT of one record of the entity: z_pk, z_ent, then its attributes
    // in the entity's order.
    const QString& insert_sql(const EntityDescription& entity) const { return m_insert_sql[entity.index()]; }
    const Join& join(const EntityDescription& entity, int relationship_index) const {
        return m_joins[entity.index()][relationship_index];
    }

    // Quotes a checked name as an SQL identifier.
    static QString quoted(const QString& name);

private:
    StoreSchema() = default;
    Result<void> create_or_migrate(SqlDatabase& db, bool allow_migration);
    // The steps of create_or_migrate, in their order.
    Result<void> create_metadata(SqlDatabase& db);
    Result<void> check_version(SqlDatabase& db, bool allow_migration);
    Result<void> number_entities(SqlDatabase& db);
    Result<void> migrate_table(SqlDatabase& db, const EntityDescription& root);
    Result<void> migrate_attribute(SqlDatabase& db, const EntityDescription& entity,
                                   const AttributeDescription& attribute, QSet<QString>& columns,
                                   bool table_existed);
    Result<void> add_index(SqlDatabase& db, const QString& name, const QString& table,
                           const QStringList& columns);
    Result<void> add_compound_indexes(SqlDatabase& db);
    Result<void> add_sorted_indexes(SqlDatabase& db);
    Result<void> drop_undeclared_indexes(SqlDatabase& db);
    Result<void> add_join_tables(SqlDatabase& db);
    void lay_out();

    std::shared_ptr<const ObjectModel> m_model;
    QString m_store_uuid;
    std::vector<std::int64_t> m_file_ids;
    QHash<std::int64_t, const EntityDescription*> m_by_file_id;
    std::vector<Table> m_tables;
    std::vector<int> m_table_of;
    std::vector<std::vector<int>> m_columns;
    std::vector<QString> m_insert_sql;
    std::vector<std::vector<Join>> m_joins;
    // While migrating: the file's z_attributes ("entity.attribute" to type
    // code), read once, and the names of the attribute indexes the model
    // declares.
    QHash<QString, std::int64_t> m_file_attributes;
    QSet<QString> m_declared_indexes;
};

} // namespace plat
