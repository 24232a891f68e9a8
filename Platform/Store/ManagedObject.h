#pragma once

#include "Platform/Foundation/Value.h"

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class EntityDescription;
class ObjectContext;

// The identity of one record of one store: its entity and its number in the
// store file. Equal in every context of the stack; numbers are never reused.
struct ObjectID {
    const EntityDescription* entity = nullptr;
    std::int64_t pk = 0;

    bool is_null() const { return entity == nullptr; }
    friend bool operator==(const ObjectID& a, const ObjectID& b) {
        return a.pk == b.pk && a.entity == b.entity;
    }
};
inline size_t qHash(const ObjectID& id, size_t seed = 0) {
    return qHashMulti(seed, id.entity, id.pk);
}

// One record, as seen through one context (a transaction's, or the main
// context). A context holds one object per record, so identity comparison
// (==) tells records apart. Record classes derive from this class and add
// typed accessors over value_for_key/set_value.
//
// Objects of a transaction belong to the transaction's queue and must not be
// handed to other threads; after the transaction they are detached: values
// already read stay readable, nothing more is loaded. The main context's
// objects are read-only and follow each commit.
class ManagedObject : public Object, public std::enable_shared_from_this<ManagedObject> {
public:
    ManagedObject();
    ~ManagedObject() override;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    QString class_name() const override;
    QString description() const override;

    const EntityDescription& entity() const { return *m_id.entity; }
    ObjectID object_id() const { return m_id; }
    // A text that names the record in this store, for tables and links:
    // "x-larkspan-store://<store uuid>/<entity>/p<number>".
    QString uri_representation() const;
    // False once detached (the transaction ended, or the record was deleted
    // and the deletion reached the main context).
    bool has_context() const;

    // An attribute's value (Value() when empty), or for a to-many
    // relationship an array of its member objects.
    Value value_for_key(const QString& key) const;
    // Sets an attribute and records the change for this save. Values are
    // converted to the attribute's type (Integer 32 saturates). Not allowed on
    // the main context's objects.
    void set_value(const QString& key, const Value& value);
    // Sets an attribute without recording a change: willSave sees no change
    // and monitors are told of the new value only as part of other changes.
    // The value is still saved.
    void setPrimitiveValue(const QString& key, const Value& value);

    // The members of a to-many relationship, in a stable order (by record
    // number). Loaded together in one query.
    QList<std::shared_ptr<ManagedObject>> objects_for_key(const QString& relationship) const;
    // Adds (removes) one member; the inverse relationship of the member
    // changes with it. Both objects must belong to this object's context.
    void add_object(const QString& relationship, const std::shared_ptr<ManagedObject>& member);
    void remove_object(const QString& relationship, const std::shared_ptr<ManagedObject>& member);

    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    // Changed since its transaction began (and not inserted or deleted).
    bool isUpdated() const;
    bool hasChanges() const { return m_inserted || m_deleted || isUpdated(); }
    // The keys changed through set_value, add_object and remove_object in
    // this save (both sides of a relationship change), with their current
    // values. Primitive sets are not changes.
    ValueMap changedValues() const;
    // The same keys without loading their values.
    QSet<QString> changed_keys() const;
    // Cheaper questions for hooks that run on every save.
    bool is_key_changed(const QString& key) const;
    int changed_key_count() const;

    // Hooks for record classes. Call the base first.
    // Once, when the record is created in a transaction (after defaults).
    virtual void awakeFromInsert() {}
    // Before each save of an inserted, changed or deleted record. Changes made
    // here through set_value are part of the save (and call willSave again);
    // setPrimitiveValue changes nothing more.
    virtual void willSave() {}

private:
    friend class ObjectContext;

    struct Members {
        bool loaded = false;
        QList<ObjectID> ids; // sorted by pk, when loaded
    };

    std::shared_ptr<ObjectContext> context_for_use() const;
    // The members of relationship `r`; the table is made on first use, so
    // that the many records a list only names cost no more than themselves.
    Members& members_at(int r) const;
    int checked_attribute(const QString& key) const;
    void ensure_loaded() const;
    void write(int attribute, const Value& value, bool tracked);

    ObjectID m_id;
    std::weak_ptr<ObjectContext> m_context;
    // Attribute values in the entity's attribute order; empty while a fault.
    mutable std::vector<Value> m_values;
    mutable bool m_loaded = false;
    mutable std::vector<Members> m_members; // empty until members_at

    // One bit per attribute, then per relationship (a model has at most 64
    // per entity): changed through a tracked setter in this save; written at
    // all in this save; (attributes) written since the last flush.
    using Mask = std::uint64_t;
    static Mask bit(int i) { return Mask(1) << i; }
    Mask m_tracked = 0;
    Mask m_written = 0;
    Mask m_dirty = 0;
    bool m_inserted = false;
    bool m_deleted = false;
    bool m_in_database = true; // the row exists in the database (or the open write)
    bool m_pending = false;    // listed among its context's changed objects
    bool m_will_saved = false; // willSave ran in this save
    std::uint32_t m_change_count = 0;
    std::uint32_t m_change_count_at_will_save = 0;
};

using ObjectPtr = std::shared_ptr<ManagedObject>;

// The objects of a list that are T (record classes), in order.
template <class T> QList<std::shared_ptr<T>> objects_as(const QList<ObjectPtr>& objects) {
    QList<std::shared_ptr<T>> out;
    out.reserve(objects.size());
    for (const ObjectPtr& o : objects) {
        if (auto t = std::dynamic_pointer_cast<T>(o))
            out.append(std::move(t));
    }
    return out;
}

} // namespace plat
