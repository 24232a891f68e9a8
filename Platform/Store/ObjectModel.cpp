/*
 * Collects the description of a store's entities, their properties and indexes, then checks it and
 * links it into a form that can no longer be changed. The add and set calls do not fail on a
 * mistake: they append a message to m_problems, and finish() turns the collected messages into one
 * error. An entity has to be added before calls that name it, and a parent before its
 * sub-entities. link() then works in passes: inheritance and per-entity checks first, attribute
 * types across each root's tree next, relationship inverses last.
 */
#include "Platform/Store/ObjectModel.h"

#include "Platform/Store/StoreError.h"

#include <QSet>

namespace plat {

// Accepts ASCII letters, digits and underscores, up to 128 characters, with no digit in front:
// "a1" passes, "1a" does not. Names starting with "z_" in either case are refused.
bool is_valid_store_name(const QString& name) {
    if (name.isEmpty() || name.size() > 128 || name.startsWith(QLatin1StringView("z_"), Qt::CaseInsensitive))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!(letter || (digit && i > 0)))
            return false;
    }
    return true;
}

ObjectModel::ObjectModel(QString name, int version) : m_name(std::move(name)), m_version(version) {}
ObjectModel::~ObjectModel() = default;
// Moving the model leaves its entities where they are on the heap, so the raw pointers between
// them and in m_entity_list stay valid.
ObjectModel::ObjectModel(ObjectModel&&) noexcept = default;
ObjectModel& ObjectModel::operator=(ObjectModel&&) noexcept = default;

// Finds an entity by its exact, case-sensitive name while the model is being built. An unknown
// name is recorded as a problem and gives nullptr, so callers just skip their change.
EntityDescription* ObjectModel::draft(const QString& name) {
    for (auto& e : m_entities) {
        if (e->m_name == name)
            return e.get();
    }
    m_problems << QStringLiteral("unknown entity %1").arg(name);
    return nullptr;
}

// The parent's name is only stored here and resolved by link(). A duplicate or badly named entity
// is still added, but the recorded problem makes finish() fail.
void ObjectModel::add_entity(const QString& name, const QString& parent, bool abstract) {
    for (auto& e : m_entities) {
        if (e->m_name.compare(name, Qt::CaseInsensitive) == 0)
            m_problems << QStringLiteral("entity %1 declared twice").arg(name);
    }
    if (!is_valid_store_name(name))
        m_problems << QStringLiteral("entity name \"%1\" is not allowed").arg(name);
    auto entity = std::make_unique<EntityDescription>();
    entity->m_name = name;
    entity->m_parent_name = parent;
    entity->m_abstract = abstract;
    m_entities.push_back(std::move(entity));
}

void ObjectModel::add_attribute(const QString& entity, AttributeDescription attribute) {
    if (!is_valid_store_name(attribute.name))
        m_problems << QStringLiteral("attribute name \"%1\" is not allowed").arg(attribute.name);
    if (EntityDescription* e = draft(entity))
        e->m_own_attributes.append(std::move(attribute));
}

void ObjectModel::add_relationship(const QString& entity, const QString& name, const QString& destination,
                                   const QString& inverse) {
    // Both ends are looked up before either is tested, so two unknown names are both reported.
    EntityDescription* from = draft(entity);
    EntityDescription* to = draft(destination);
    if (!is_valid_store_name(name) || !is_valid_store_name(inverse))
        m_problems << QStringLiteral("relationship name \"%1\" or \"%2\" is not allowed").arg(name, inverse);
    if (!from || !to)
        return;
    if (from == to && name == inverse) {
        m_problems << QStringLiteral("relationship %1.%2 cannot be its own inverse").arg(entity, name);
        return;
    }
    // One call declares both directions, each naming the other as its inverse. When an entity
    // relates to itself, both entries land in its own list, which is why the two names must
    // differ.
    from->m_own_relationships.append({name, destination, inverse});
    to->m_own_relationships.append({inverse, entity, name});
}

// Attribute names are not checked until link(), so an index may be added before its attributes and
// may use inherited ones.
void ObjectModel::add_index(const QString& entity, const QStringList& attributes) {
    if (attributes.size() < 2)
        m_problems << QStringLiteral("an index of %1 needs two attributes or more").arg(entity);
    if (EntityDescription* e = draft(entity))
        e->m_compound_indexes.append(attributes);
}

void ObjectModel::add_sorted_index(const QString& entity, const QStringList& equal,
                                   const QList<SortedIndex::Key>& order) {
    if (order.isEmpty())
        m_problems << QStringLiteral("a sorted index of %1 needs an order").arg(entity);
    if (EntityDescription* e = draft(entity))
        e->m_sorted_indexes.append({equal, order});
}

void ObjectModel::set_factory(const QString& entity, EntityDescription::Factory factory) {
    if (EntityDescription* e = draft(entity))
        e->m_factory = std::move(factory);
}

// Takes the model by value because linking is a one-time step: link() appends to lists such as
// m_subs and m_destinations, and a second run would add duplicates.
Result<std::shared_ptr<const ObjectModel>> ObjectModel::finish(ObjectModel model) {
    if (auto linked = model.link(); !linked)
        return linked.error();
    return std::shared_ptr<const ObjectModel>(std::make_shared<ObjectModel>(std::move(model)));
}

Result<void> ObjectModel::link() {
    if (!is_valid_store_name(m_name))
        m_problems << QStringLiteral("model name \"%1\" is not allowed").arg(m_name);
    if (m_version < 1)
        m_problems << QStringLiteral("model version must be at least 1");
    m_entity_list.clear();
    for (std::size_t i = 0; i < m_entities.size(); ++i) {
        EntityDescription* e = m_entities[i].get();
        e->m_index = int(i);
        m_entity_list.append(e);
        if (!e->m_parent_name.isEmpty()) {
            // Declaring parents first rules out cycles.
            for (std::size_t j = 0; j < i; ++j) {
                if (m_entities[j]->m_name == e->m_parent_name)
                    e->m_parent = m_entities[j].get();
            }
            if (!e->m_parent) {
                m_problems << QStringLiteral("parent %1 of %2 is unknown or declared after it")
                                  .arg(e->m_parent_name, e->m_name);
                continue;
            }
            // The parent is reachable only through a const pointer, but it is owned by this model
            // and is still being built, so changing it here is allowed.
            const_cast<EntityDescription*>(e->m_parent)->m_subs.append(e);
        }
        e->m_root = e->m_parent ? e->m_parent->m_root : e;
        // Inherited properties come before own ones, so a position means the same property in
        // parent and sub-entity. With three inherited and two own attributes, the own ones get
        // indexes 3 and 4. This relies on the parent having been completed earlier in the loop.
        e->m_attributes = e->m_parent ? e->m_parent->m_attributes : QList<AttributeDescription>{};
        e->m_attributes += e->m_own_attributes;
        e->m_relationships = e->m_parent ? e->m_parent->m_relationships : QList<RelationshipDescription>{};
        e->m_relationships += e->m_own_relationships;
        QSet<QString> names;
        for (int a = 0; a < e->m_attributes.size(); ++a) {
            e->m_attribute_index.insert(e->m_attributes[a].name, a);
            // Lower-cased names of attributes and relationships share one set, so "Title" and
            // "title" leave it smaller than the property count, which is tested below.
            names.insert(e->m_attributes[a].name.toLower());
        }
        for (int r = 0; r < e->m_relationships.size(); ++r) {
            e->m_relationship_index.insert(e->m_relationships[r].name, r);
            names.insert(e->m_relationships[r].name.toLower());
        }
        for (const QStringList& index : e->m_compound_indexes) {
            for (const QString& name : index) {
                if (!e->m_attribute_index.contains(name))
                    m_problems
                        << QStringLiteral("index of %1 names unknown attribute %2").arg(e->m_name, name);
            }
            if (QSet<QString>(index.begin(), index.end()).size() != index.size())
                m_problems << QStringLiteral("index of %1 names an attribute twice").arg(e->m_name);
        }
        for (const SortedIndex& index : e->m_sorted_indexes) {
            // Equality and order attributes are checked as one list, so an attribute may not
            // appear in both: equal {a} with order {a, b} gives three names but only two distinct
            // ones.
            QStringList names = index.equal;
            for (const SortedIndex::Key& key : index.order)
                names << key.attribute;
            for (const QString& name : names) {
                if (!e->m_attribute_index.contains(name))
                    m_problems << QStringLiteral("sorted index of %1 names unknown attribute %2")
                                      .arg(e->m_name, name);
            }
            if (QSet<QString>(names.begin(), names.end()).size() != names.size())
                m_problems << QStringLiteral("sorted index of %1 names an attribute twice").arg(e->m_name);
        }
        // Records keep one bit per property for their changes.
        if (e->m_attributes.size() + e->m_relationships.size() > 64)
            m_problems << QStringLiteral("%1 has more than 64 attributes and relationships").arg(e->m_name);
        // Column names are compared without case by SQLite.
        if (names.size() != e->m_attributes.size() + e->m_relationships.size())
            m_problems << QStringLiteral("%1 has two properties of the same name").arg(e->m_name);
    }
    // Attributes of sibling sub-entities share their root's table.
    for (const EntityDescription* root : m_entity_list) {
        if (root->m_root != root)
            continue;
        QHash<QString, AttributeType> columns;
        for (const EntityDescription* e : root->self_and_descendants()) {
            // Only own attributes are visited, as inherited ones turn up at the entity declaring
            // them. Two siblings may use the same name if the types agree.
            for (const AttributeDescription& a : e->m_own_attributes) {
                auto it = columns.find(a.name.toLower());
                if (it != columns.end() && *it != a.type)
                    m_problems << QStringLiteral("%1.%2 clashes with an attribute of a related entity")
                                      .arg(e->m_name, a.name);
                columns.insert(a.name.toLower(), a.type);
            }
        }
    }
    // Needs a separate pass, since a destination may be declared later and its relationship
    // indexes must already be filled.
    for (auto& owned : m_entities) {
        EntityDescription* e = owned.get();
        for (const RelationshipDescription& r : e->m_relationships) {
            const EntityDescription* to = entity(r.destination);
            const RelationshipDescription* back = to ? to->relationship(r.inverse) : nullptr;
            // A sub-entity inherits relationships whose inverse points at its ancestor, so the
            // inverse's destination need only be this entity or one it descends from.
            if (!to || !back || back->inverse != r.name || !e->is_kind_of(entity(back->destination))) {
                m_problems
                    << QStringLiteral("relationship %1.%2 has no matching inverse").arg(e->m_name, r.name);
                continue;
            }
            // These two lists run parallel to m_relationships. A skipped entry would shift them,
            // but it also records a problem, so such a model never leaves finish().
            e->m_destinations.append(to);
            e->m_inverse_indexes.append(to->relationship_index(r.inverse));
        }
    }
    if (!m_problems.isEmpty())
        return store_error(StoreError::InvalidModel, m_problems.join(QStringLiteral("; ")));
    return {};
}

// Searches the list that link() fills, so it finds nothing before then. The match is
// case-sensitive, and an unknown name gives nullptr.
const EntityDescription* ObjectModel::entity(const QString& name) const {
    for (const EntityDescription* e : m_entity_list) {
        if (e->name() == name)
            return e;
    }
    return nullptr;
}

} // namespace plat
