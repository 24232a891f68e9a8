#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Store/EntityDescription.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace plat {

// A store's schema, declared in code: entities with their attributes,
// relationships and parents, and a version number. Declare everything by
// name, then finish(); a finished model is immutable and may be shared
// between threads and stacks.
//
//   ObjectModel model(QStringLiteral("Notes"), 1);
//   model.add_entity(QStringLiteral("Base"), {}, true);
//   model.add_attribute(QStringLiteral("Base"), {QStringLiteral("zguid"), AttributeType::String});
//   model.add_entity(QStringLiteral("Note"), QStringLiteral("Base"));
//   ...
//   auto finished = ObjectModel::finish(std::move(model));
class ObjectModel {
public:
    ObjectModel(QString name, int version);
    ~ObjectModel();
    ObjectModel(ObjectModel&&) noexcept;
    ObjectModel& operator=(ObjectModel&&) noexcept;

    const QString& name() const { return m_name; }
    // Files written with a higher version are refused; files with a lower one
    // are brought up to this one by adding what is missing.
    int version() const { return m_version; }

    // Declaring. Mistakes (unknown names, duplicates) are reported by finish().
    void add_entity(const QString& name, const QString& parent = {}, bool abstract = false);
    void add_attribute(const QString& entity, AttributeDescription attribute);
    // Declares both sides of a many-to-many relationship at once.
    void add_relationship(const QString& entity, const QString& name, const QString& destination,
                          const QString& inverse);
    // An index over several attributes of the entity (its own or inherited),
    // in this column order. Where the entity shares its table with other
    // entities the record's entity number is appended, so that a fetch of
    // the entity can be answered from the index alone when it reads only
    // these attributes. Existing files gain the index when they are opened.
    void add_index(const QString& entity, const QStringList& attributes);
    // An index for the fetches of the entity that compare each of `equal`
    // with one value and sort by `order` (then by record number): its
    // columns are those attributes, the order's attributes in their
    // directions, the record number and the entity number where the table is
    // shared, so SQLite reads such a fetch's records in their order from the
    // index, without sorting them. Such fetches test a relationship's
    // members on the records as the index lists them, unless the members are
    // few (FetchCompiler).
    void add_sorted_index(const QString& entity, const QStringList& equal,
                          const QList<SortedIndex::Key>& order);
    // The record class of an entity (and of its sub-entities that have none).
    void set_factory(const QString& entity, EntityDescription::Factory factory);

    // Checks and links everything; the error names what is wrong.
    [[nodiscard]] static Result<std::shared_ptr<const ObjectModel>> finish(ObjectModel model);

    // Lookup, once finished.
    const EntityDescription* entity(const QString& name) const;
    const QList<const EntityDescription*>& entities() const { return m_entity_list; }

private:
    EntityDescription* draft(const QString& name);
    Result<void> link();

    QString m_name;
    int m_version = 1;
    std::vector<std::unique_ptr<EntityDescription>> m_entities;
    QList<const EntityDescription*> m_entity_list;
    QStringList m_problems;
};

// Names the model, the file schema and SQL identifiers can carry: a letter or
// "_" then letters, digits or "_", not starting with "z_" in any case (the
// store's own tables and columns use that prefix).
bool is_valid_store_name(const QString& name);

} // namespace plat
