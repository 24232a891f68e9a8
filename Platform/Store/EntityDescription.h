#pragma once

#include "Platform/Foundation/Value.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace plat {

class ManagedObject;

// The stored types of attributes. Dates are kept as seconds since 1970,
// Booleans as 0 and 1.
enum class AttributeType { String, Date, Integer32, Boolean };

struct AttributeDescription {
    AttributeDescription() = default;
    AttributeDescription(QString name_, AttributeType type_, bool optional_ = true, Value default_value_ = {},
                         bool indexed_ = false)
        : name(std::move(name_)), type(type_), optional(optional_), default_value(std::move(default_value_)),
          indexed(indexed_) {}

    QString name;
    AttributeType type = AttributeType::String;
    bool optional = true;
    // Given to every inserted record before awakeFromInsert, and to existing
    // rows when a later model version adds the attribute. Null for none.
    Value default_value;
    // Adds an index on this attribute's column.
    bool indexed = false;
};

// An index that lists the records with given values of a few attributes in
// one order (ObjectModel::add_sorted_index).
struct SortedIndex {
    struct Key {
        QString attribute;
        bool ascending = true;
    };
    QStringList equal; // compared with one value each by the fetches it serves
    QList<Key> order;  // then the record number, ascending
};

// A to-many relationship. Its inverse (on the destination entity) is a
// to-many relationship back, so every relationship is many-to-many and both
// sides change together.
struct RelationshipDescription {
    QString name;
    QString destination;
    QString inverse;
};

// One entity: a named record type with attributes, relationships and an
// optional parent entity whose properties it inherits. Built through
// ObjectModel, which resolves the links between entities; read-only after.
class EntityDescription {
public:
    using Factory = std::function<std::shared_ptr<ManagedObject>()>;

    const QString& name() const { return m_name; }
    bool is_abstract() const { return m_abstract; }
    const EntityDescription* parent() const { return m_parent; }
    // The entity at the top of this one's inheritance chain (itself when it
    // has no parent); its records share one table.
    const EntityDescription* root() const { return m_root; }
    // Direct sub-entities, in the order they were declared.
    const QList<const EntityDescription*>& sub_entities() const { return m_subs; }
    // This entity and every entity below it.
    QList<const EntityDescription*> self_and_descendants() const;
    bool is_kind_of(const EntityDescription* other) const;
    // Position in ObjectModel::entities().
    int index() const { return m_index; }

    // Attributes and relationships including the inherited ones, the
    // parent's first.
    const QList<AttributeDescription>& attributes() const { return m_attributes; }
    const QList<RelationshipDescription>& relationships() const { return m_relationships; }
    // Position in attributes() (relationships()), or -1.
    int attribute_index(const QString& name) const { return m_attribute_index.value(name, -1); }
    int relationship_index(const QString& name) const { return m_relationship_index.value(name, -1); }
    const AttributeDescription* attribute(const QString& name) const;
    const RelationshipDescription* relationship(const QString& name) const;
    // The destination entity of a relationship of this entity.
    const EntityDescription* destination(int relationship_index) const {
        return m_destinations.at(relationship_index);
    }
    // The inverse's index in the destination's relationships().
    int inverse_index(int relationship_index) const { return m_inverse_indexes.at(relationship_index); }

    // Makes the object that stands for a record of this entity: the record
    // class registered for it, or for its nearest ancestor that has one, or
    // a plain ManagedObject.
    std::shared_ptr<ManagedObject> make_object() const;

    // Indexes over several attributes declared on this entity (not the
    // inherited ones), each a list of attribute names in column order.
    const QList<QStringList>& compound_indexes() const { return m_compound_indexes; }
    // Sorted indexes declared on this entity (not the inherited ones).
    const QList<SortedIndex>& sorted_indexes() const { return m_sorted_indexes; }

private:
    friend class ObjectModel;

    QString m_name;
    QString m_parent_name;
    bool m_abstract = false;
    int m_index = 0;
    const EntityDescription* m_parent = nullptr;
    const EntityDescription* m_root = nullptr;
    QList<const EntityDescription*> m_subs;
    QList<AttributeDescription> m_own_attributes;
    QList<RelationshipDescription> m_own_relationships;
    QList<AttributeDescription> m_attributes;
    QList<RelationshipDescription> m_relationships;
    QHash<QString, int> m_attribute_index;
    QHash<QString, int> m_relationship_index;
    QList<const EntityDescription*> m_destinations;
    QList<int> m_inverse_indexes;
    QList<QStringList> m_compound_indexes;
    QList<SortedIndex> m_sorted_indexes;
    Factory m_factory;
};

} // namespace plat
