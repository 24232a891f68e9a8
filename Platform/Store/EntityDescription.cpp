/*
 * Walks the parent and sub-entity links that ObjectModel resolves, to answer questions about
 * inheritance, find properties by name and create record objects.
 */
#include "Platform/Store/EntityDescription.h"

#include "Platform/Store/ManagedObject.h"

namespace plat {

QList<const EntityDescription*> EntityDescription::self_and_descendants() const {
    QList<const EntityDescription*> out{this};
    // The list is its own queue: it grows while being read, so size() must be re-read each pass.
    // Parents come before their children.
    for (qsizetype i = 0; i < out.size(); ++i)
        out += out[i]->m_subs;
    return out;
}

// An entity is its own kind; a null `other` gives false.
bool EntityDescription::is_kind_of(const EntityDescription* other) const {
    for (const EntityDescription* e = this; e; e = e->m_parent) {
        if (e == other)
            return true;
    }
    return false;
}

const AttributeDescription* EntityDescription::attribute(const QString& name) const {
    const int i = attribute_index(name);
    // Points into the entity's own list, so it must not outlive the entity.
    return i < 0 ? nullptr : &m_attributes[i];
}

const RelationshipDescription* EntityDescription::relationship(const QString& name) const {
    const int i = relationship_index(name);
    return i < 0 ? nullptr : &m_relationships[i];
}

// Abstract entities are not refused here.
std::shared_ptr<ManagedObject> EntityDescription::make_object() const {
    for (const EntityDescription* e = this; e; e = e->m_parent) {
        if (e->m_factory)
            return e->m_factory();
    }
    return std::make_shared<ManagedObject>();
}

} // namespace plat
