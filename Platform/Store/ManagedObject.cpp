/*
 * Keeps one record's values, member lists and change bits in memory, and serves reads and writes
 * by key from them. Reads pass through ensure_loaded or members_at, which leave the querying to
 * the ObjectContext the first time something is needed. Attribute writes end in write and link
 * changes in ObjectContext::relate; both set bits in the masks and put the record on the context's
 * pending list, from which flush and save work. The context is held weakly, so a detached record
 * still gives the values it has loaded but accepts no changes.
 */
#include "Platform/Store/ManagedObject.h"

#include "Platform/Store/EntityDescription.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/StoreSchema.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

namespace plat {

namespace {

// Values as the attribute's type stores them. Callers pass the right kind;
// anything else is a bug, converted as well as it can be.
Value coerce(AttributeType type, const Value& v) {
    // Null passes for each type, so setting null empties an attribute; whether that is allowed is
    // checked only by ObjectContext::validate at save.
    if (v.is_null())
        return v;
    switch (type) {
    case AttributeType::String:
        assert(v.is_string() && "string attribute set with another kind of value");
        return v.is_string() ? v : Value(v.to_string(v.description()));
    case AttributeType::Date:
        assert(v.is_date() && "date attribute set with another kind of value");
        return v.is_date() ? v : Value(Date(v.to_real()));
    case AttributeType::Integer32: {
        assert((v.is_number() || v.is_bool()) && "integer attribute set with another kind of value");
        const std::int64_t n = v.to_integer();
        constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
        // Clamped to the 32-bit range instead of wrapped: 3000000000 is kept as 2147483647.
        return Value(static_cast<long long>(std::clamp(n, lo, hi)));
    }
    case AttributeType::Boolean:
        assert((v.is_bool() || v.is_number()) && "Boolean attribute set with another kind of value");
        return Value(v.to_bool());
    }
    return v;
}

} // namespace

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

QString ManagedObject::class_name() const {
    return m_id.entity ? m_id.entity->name() : QStringLiteral("ManagedObject");
}

QString ManagedObject::description() const {
    return QStringLiteral("<%1 p%2%3>")
        .arg(class_name())
        .arg(m_id.pk)
        .arg(m_deleted ? QStringLiteral(" deleted") : QString());
}

QString ManagedObject::uri_representation() const {
    auto ctx = m_context.lock();
    // A detached record has no store to name, so the text is empty.
    if (!ctx || !ctx->m_connection)
        return {};
    return QStringLiteral("x-larkspan-store://%1/%2/p%3")
        .arg(ctx->schema().store_uuid(), class_name())
        .arg(m_id.pk);
}

bool ManagedObject::has_context() const {
    return !m_context.expired();
}

std::shared_ptr<ObjectContext> ManagedObject::context_for_use() const {
    return m_context.lock();
}

int ManagedObject::checked_attribute(const QString& key) const {
    const int i = entity().attribute_index(key);
    assert(i >= 0 && "no attribute of that name");
    // Still -1 for an unknown key when assertions are compiled out, so callers test the result
    // before using it as an index.
    return i;
}

void ManagedObject::ensure_loaded() const {
    if (m_loaded)
        return;
    // The const_cast lets a read fill the mutable cache. load_values sets m_loaded itself when it
    // finds the row.
    if (auto ctx = context_for_use(); ctx && ctx->load_values(const_cast<ManagedObject&>(*this)))
        return;
    // Without a context or a row each attribute becomes null. The vector still gets its full size,
    // because value_for_key and write index it unchecked, and the mark prevents another try.
    m_values.assign(entity().attributes().size(), Value());
    m_loaded = true;
}

// Attributes are looked up first, so a name that is both would give the attribute. An unknown key
// gives null when assertions are off.
Value ManagedObject::value_for_key(const QString& key) const {
    if (const int i = entity().attribute_index(key); i >= 0) {
        ensure_loaded();
        return m_values[i];
    }
    if (entity().relationship_index(key) >= 0) {
        ValueList members;
        for (const ObjectPtr& o : objects_for_key(key))
            members.append(Value(o));
        return Value(std::move(members));
    }
    assert(false && "no attribute or relationship of that name");
    return {};
}

void ManagedObject::set_value(const QString& key, const Value& value) {
    if (const int i = checked_attribute(key); i >= 0)
        write(i, value, true);
}

void ManagedObject::setPrimitiveValue(const QString& key, const Value& value) {
    if (const int i = checked_attribute(key); i >= 0)
        write(i, value, false);
}

// Both setters end here; `tracked` alone decides whether the change shows in changed_keys and can
// make willSave run again.
void ManagedObject::write(int attribute, const Value& value, bool tracked) {
    auto ctx = context_for_use();
    assert(ctx && !ctx->is_read_only() && !m_deleted && "records change only inside their transaction");
    if (!ctx || ctx->is_read_only() || m_deleted)
        return;
    // Must come before the assignment: a later load would replace the new value with the row's,
    // and the other attributes would be missing.
    ensure_loaded();
    m_values[attribute] = coerce(entity().attributes()[attribute].type, value);
    // Two masks with different lives: flush clears m_dirty once the row is written, while
    // m_written stays so that save can still report the key.
    m_written |= bit(attribute);
    m_dirty |= bit(attribute);
    if (tracked) {
        m_tracked |= bit(attribute);
        // run_will_save compares this count with the one it noted, so a second change to the same
        // key is noticed although its bit is already set.
        ++m_change_count;
    }
    ctx->note_pending(*this);
}

ManagedObject::Members& ManagedObject::members_at(int r) const {
    // Sized once for all relationships and not resized afterwards, so a returned reference stays
    // good while other lists are loaded.
    if (m_members.empty())
        m_members.resize(entity().relationships().size());
    return m_members[std::size_t(r)];
}

QList<ObjectPtr> ManagedObject::objects_for_key(const QString& relationship) const {
    const int r = entity().relationship_index(relationship);
    assert(r >= 0 && "no relationship of that name");
    auto ctx = context_for_use();
    if (r < 0 || !ctx)
        return {};
    if (!members_at(r).loaded)
        ctx->load_members(const_cast<ManagedObject&>(*this), r);
    QList<ObjectPtr> out;
    // The list holds identities only; object_for finds the living object for each or makes a new
    // one, still unloaded.
    out.reserve(members_at(r).ids.size());
    for (const ObjectID& id : members_at(r).ids)
        out.append(ctx->object_for(id));
    return out;
}

void ManagedObject::add_object(const QString& relationship, const ObjectPtr& member) {
    const int r = entity().relationship_index(relationship);
    auto ctx = context_for_use();
    // The same context is required because relate edits both objects' lists and queues the link in
    // that one context.
    const bool usable = r >= 0 && ctx && !ctx->is_read_only() && member && member->m_context.lock() == ctx &&
                        !m_deleted && !member->m_deleted &&
                        member->entity().is_kind_of(entity().destination(r));
    assert(usable && "add_object: unknown relationship, wrong kind of member, or another context");
    if (usable)
        ctx->relate(*this, r, *member, true);
}

void ManagedObject::remove_object(const QString& relationship, const ObjectPtr& member) {
    const int r = entity().relationship_index(relationship);
    auto ctx = context_for_use();
    const bool usable = r >= 0 && ctx && !ctx->is_read_only() && member && member->m_context.lock() == ctx &&
                        !m_deleted && !member->m_deleted;
    assert(usable && "remove_object: unknown relationship or another context");
    if (usable)
        ctx->relate(*this, r, *member, false);
}

bool ManagedObject::isUpdated() const {
    return !m_inserted && !m_deleted && m_tracked != 0;
}

QSet<QString> ManagedObject::changed_keys() const {
    QSet<QString> keys;
    const int attributes = int(entity().attributes().size());
    const int properties = attributes + int(entity().relationships().size());
    // Bits run through the attributes and then the relationships: with 5 attributes, bit 6 is
    // relationships()[1].
    for (int i = 0; i < properties; ++i) {
        if (m_tracked & bit(i))
            keys.insert(i < attributes ? entity().attributes()[i].name
                                       : entity().relationships()[i - attributes].name);
    }
    return keys;
}

bool ManagedObject::is_key_changed(const QString& key) const {
    int i = entity().attribute_index(key);
    if (i < 0) {
        const int r = entity().relationship_index(key);
        // The same numbering as in changed_keys. An unknown key stays -1 and is answered before
        // bit() could shift by a negative count.
        i = r < 0 ? -1 : int(entity().attributes().size()) + r;
    }
    return i >= 0 && (m_tracked & bit(i));
}

int ManagedObject::changed_key_count() const {
    return std::popcount(m_tracked);
}

ValueMap ManagedObject::changedValues() const {
    ValueMap values;
    for (const QString& key : changed_keys())
        values.insert(key, value_for_key(key));
    return values;
}

} // namespace plat
