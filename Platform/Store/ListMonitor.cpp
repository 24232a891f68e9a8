#include "Platform/Store/ListMonitor.h"

#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/ChangeSet.h"
#include "Platform/Store/EntityDescription.h"
#include "Platform/Store/FetchCompiler.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/ObjectModel.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace plat {

ListObserver::~ListObserver() = default;

namespace {

// Positions (into `values`) of one longest strictly increasing subsequence.
std::vector<qsizetype> longest_increasing(const std::vector<qsizetype>& values) {
    std::vector<qsizetype> tails; // index into values of the smallest tail per length
    std::vector<qsizetype> previous(values.size(), -1);
    for (qsizetype i = 0; i < qsizetype(values.size()); ++i) {
        auto it = std::lower_bound(tails.begin(), tails.end(), values[i],
                                   [&](qsizetype t, qsizetype v) { return values[t] < v; });
        if (it != tails.begin())
            previous[i] = *(it - 1);
        if (it == tails.end())
            tails.push_back(i);
        else
            *it = i;
    }
    std::vector<qsizetype> out(tails.size());
    qsizetype k = tails.empty() ? -1 : tails.back();
    for (qsizetype n = qsizetype(out.size()) - 1; n >= 0; --n) {
        out[n] = k;
        k = previous[k];
    }
    return out;
}

// The order of a fetch, on records in memory, as SQLite orders their stored
// values: empty values first, then numbers (dates among them), then texts
// (by the bytes of their UTF-16LE form unless a collation is named), then
// data; ties by record number.
class SortOrder {
public:
    SortOrder(const QList<SortDescriptor>& sort, const EntityDescription& entity) {
        for (const SortDescriptor& descriptor : sort) {
            const AttributeDescription* attribute = entity.attribute(descriptor.key);
            const bool text = attribute && attribute->type == AttributeType::String;
            m_keys.push_back({descriptor.key, descriptor.ascending,
                              text ? descriptor.compare : SortDescriptor::Compare::Default});
            if (m_keys.back().compare == SortDescriptor::Compare::Localized && !m_collator) {
                m_collator = std::make_unique<QCollator>(QLocale());
                m_collator->setCaseSensitivity(Qt::CaseInsensitive);
            }
        }
    }

    bool less(const ObjectPtr& a, const ObjectPtr& b) const {
        for (const Key& key : m_keys) {
            int c = compare(a->value_for_key(key.name), b->value_for_key(key.name), key.compare);
            if (c != 0)
                return key.ascending ? c < 0 : c > 0;
        }
        return a->object_id().pk < b->object_id().pk;
    }

private:
    struct Key {
        QString name;
        bool ascending;
        SortDescriptor::Compare compare;
    };

    static int storage_class(const Value& v) {
        if (v.is_null())
            return 0;
        if (v.is_number() || v.is_bool() || v.is_date())
            return 1;
        if (v.is_string())
            return 2;
        return 3;
    }

    static int sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

    // memcmp of the two texts' UTF-16LE bytes, as SQLite's binary collation
    // compares them in a UTF-16LE database.
    static int compare_utf16le(QStringView a, QStringView b) {
        const qsizetype n = std::min(a.size(), b.size());
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t x = a[i].unicode(), y = b[i].unicode();
            if (x == y)
                continue;
            if ((x & 0xff) != (y & 0xff))
                return (x & 0xff) < (y & 0xff) ? -1 : 1;
            return (x >> 8) < (y >> 8) ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    }

    int compare(const Value& a, const Value& b, SortDescriptor::Compare mode) const {
        const int ca = storage_class(a), cb = storage_class(b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        switch (ca) {
        case 0:
            return 0;
        case 1:
            if (a.is_date() && b.is_date())
                return sign(a.to_date().seconds_since_1970() - b.to_date().seconds_since_1970());
            if (a.is_integer() && b.is_integer())
                return a.to_integer() < b.to_integer() ? -1 : a.to_integer() > b.to_integer() ? 1 : 0;
            return sign(number(a) - number(b));
        case 2: {
            const QString x = a.to_string(), y = b.to_string();
            switch (mode) {
            case SortDescriptor::Compare::CaseInsensitive:
                return compare_case_insensitive(x, y);
            case SortDescriptor::Compare::Localized:
                return sign(m_collator->compare(x, y));
            case SortDescriptor::Compare::Default:
                break;
            }
            return compare_utf16le(x, y);
        }
        default: {
            const QByteArray x = a.to_data(), y = b.to_data();
            const int c =
                std::memcmp(x.constData(), y.constData(), std::size_t(std::min(x.size(), y.size())));
            return c != 0 ? sign(c) : x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
        }
        }
    }

    static double number(const Value& v) {
        return v.is_date() ? v.to_date().seconds_since_1970() : v.to_real();
    }

    std::vector<Key> m_keys;
    std::unique_ptr<QCollator> m_collator;
};

// The keys a predicate on a reached entity reads; false when it reaches on
// through another relationship.
bool collect_keys(const Predicate& p, QSet<QString>& keys) {
    const Predicate::Node& n = p.node();
    if (n.kind == Predicate::Node::Kind::Any)
        return false;
    if (n.kind == Predicate::Node::Kind::Compare)
        keys.insert(n.key);
    for (const Predicate& part : n.parts) {
        if (!collect_keys(part, keys))
            return false;
    }
    return true;
}

} // namespace

ListMonitor::ListMonitor(std::shared_ptr<ObjectContext> context, FetchRequest request)
    : m_context(std::move(context)), m_request(std::move(request)) {
    fetch_now();
}

ListMonitor::~ListMonitor() = default;

ObjectPtr ListMonitor::object_at(qsizetype index) const {
    if (index < 0 || index >= m_ids.size())
        return nullptr;
    if (ObjectPtr object = m_made.value(m_ids[index]))
        return object;
    if (m_request.batch_size <= 0) {
        make_rows(0, m_ids.size());
    } else {
        const qsizetype first = index - index % m_request.batch_size;
        make_rows(first, std::min(first + m_request.batch_size, m_ids.size()));
    }
    return m_made.value(m_ids[index]);
}

QList<ObjectPtr> ListMonitor::objects() const {
    make_rows(0, m_ids.size());
    QList<ObjectPtr> out;
    out.reserve(m_ids.size());
    for (const ObjectID& id : m_ids)
        out.append(m_made.value(id));
    return out;
}

qsizetype ListMonitor::index_of(const ObjectPtr& object) const {
    if (!object)
        return -1;
    const qsizetype at = m_ids.indexOf(object->object_id());
    // The same record seen through another context is not this object.
    return at >= 0 && object_at(at) == object ? at : -1;
}

void ListMonitor::make_rows(qsizetype first, qsizetype end) const {
    QList<ObjectID> missing;
    for (qsizetype i = first; i < end; ++i) {
        if (!m_made.contains(m_ids[i]))
            missing.append(m_ids[i]);
    }
    make_objects(missing);
}

void ListMonitor::make_objects(const QList<ObjectID>& ids) const {
    if (ids.isEmpty())
        return;
    const QList<ObjectPtr> objects = m_context->objects_with_values(ids);
    for (const ObjectPtr& object : objects)
        m_made.insert(object->object_id(), object);
    for (const QString& relationship : m_request.prefetch_relationships)
        m_context->prefetch_members(objects, relationship);
}

ObjectPtr ListMonitor::made(const ObjectID& id) const {
    ObjectPtr& slot = m_made[id];
    if (!slot)
        slot = m_context->object_for(id);
    return slot;
}

void ListMonitor::forget_unlisted() {
    if (m_made.isEmpty())
        return;
    const QSet<ObjectID> listed(m_ids.cbegin(), m_ids.cend());
    m_made.removeIf([&](const auto& entry) { return !listed.contains(entry.key()); });
}

Result<QList<ObjectID>> ListMonitor::run_fetch() {
    // Only identities: objects are made when their rows are read.
    return m_context->fetch_ids(m_request);
}

void ListMonitor::fetch_now() {
    m_roots.clear();
    if (m_context->has_storage()) {
        if (const EntityDescription* entity = m_context->model().entity(m_request.entity))
            m_roots = roots_read(*entity, m_request.predicate);
    }
    auto fetched = run_fetch();
    if (!fetched) {
        m_error = fetched.error();
        return;
    }
    m_error.reset();
    m_ids = std::move(fetched).value();
    forget_unlisted();
    plan_updates();
}

void ListMonitor::refetch(const FetchRequest& request) {
    m_observers.for_each([&](ListObserver& o) { o.list_will_refetch(*this); });
    m_request = request;
    fetch_now();
    m_observers.for_each([&](ListObserver& o) { o.list_did_refetch(*this); });
}

void ListMonitor::add_observer(const std::shared_ptr<ListObserver>& observer) {
    m_observers.add(observer);
}

void ListMonitor::remove_observer(const ListObserver* observer) {
    m_observers.remove(observer);
}

void ListMonitor::plan_updates() {
    // A new list: its highest record number is worked out when needed.
    m_max_listed_pk.reset();
    m_in_place = false;
    m_reached.clear();
    m_entity = m_context->has_storage() ? m_context->model().entity(m_request.entity) : nullptr;
    if (!m_entity || m_request.limit > 0 || m_request.offset > 0)
        return;
    // Relationships are only planned one step deep, from the list's entity,
    // with an inverse: a change of membership then shows on the list's
    // records too.
    bool ok = true;
    std::function<void(const Predicate&)> walk = [&](const Predicate& p) {
        const Predicate::Node& n = p.node();
        if (n.kind != Predicate::Node::Kind::Any) {
            for (const Predicate& part : n.parts)
                walk(part);
            return;
        }
        const int r = m_entity->relationship_index(n.key);
        const int inverse = r >= 0 ? m_entity->inverse_index(r) : -1;
        if (inverse < 0) {
            ok = false;
            return;
        }
        const EntityDescription* destination = m_entity->destination(r);
        if (destination->is_kind_of(m_entity) || m_entity->is_kind_of(destination)) {
            ok = false;
            return;
        }
        Reached& reached = m_reached[destination];
        const QString& back = destination->relationships()[inverse].name;
        if (!reached.inverse.isEmpty() && reached.inverse != back)
            ok = false;
        reached.inverse = back;
        if (!collect_keys(n.parts.first(), reached.keys))
            ok = false;
    };
    walk(m_request.predicate);
    m_in_place = ok;
}

void ListMonitor::commit(const ChangeSet& changes) {
    if (m_roots.isEmpty()) {
        // Made before the store was added: start now.
        fetch_now();
        return;
    }
    auto touches = [this](const ObjectID& id) { return m_roots.contains(id.entity->root()); };
    const bool relevant = std::any_of(changes.inserted.begin(), changes.inserted.end(), touches) ||
                          std::any_of(changes.deleted.begin(), changes.deleted.end(),
                                      [&](const ChangeSet::Deletion& d) { return touches(d.id); }) ||
                          std::any_of(changes.updated.begin(), changes.updated.end(),
                                      [&](const ChangeSet::Update& u) { return touches(u.id); });
    if (!relevant)
        return;
    if (m_in_place && update_in_place(changes))
        return;
    refetch_and_report(changes);
}

bool ListMonitor::update_in_place(const ChangeSet& changes) {
    // Past this many changed records a fetch of the whole list is cheaper
    // than placing each.
    constexpr qsizetype kMostInPlace = 32;
    const auto in_list_entity = [this](const EntityDescription* e) {
        return m_request.include_subentities ? e->is_kind_of(m_entity) : e == m_entity;
    };
    const auto reached_by = [this](const EntityDescription* e) -> const Reached* {
        for (auto it = m_reached.cbegin(); it != m_reached.cend(); ++it) {
            if (e->is_kind_of(it.key()))
                return &it.value();
        }
        return nullptr;
    };

    QList<std::int64_t> candidate_pks;
    // Each changed record of the list's entity, and whether the commit
    // inserted it.
    std::vector<std::pair<ObjectID, bool>> touched;
    for (const ObjectID& id : changes.inserted) {
        if (in_list_entity(id.entity)) {
            candidate_pks.append(id.pk);
            touched.push_back({id, true});
        } else if (reached_by(id.entity)) {
            return false;
        }
    }
    for (const ChangeSet::Deletion& d : changes.deleted) {
        if (in_list_entity(d.id.entity))
            touched.push_back({d.id, false});
        else if (reached_by(d.id.entity))
            return false;
    }
    QSet<ObjectID> updated;
    for (const ChangeSet::Update& u : changes.updated) {
        if (in_list_entity(u.id.entity)) {
            candidate_pks.append(u.id.pk);
            touched.push_back({u.id, false});
            updated.insert(u.id);
        } else if (const Reached* reached = reached_by(u.id.entity)) {
            for (const QString& key : u.keys) {
                if (key != reached->inverse && reached->keys.contains(key))
                    return false;
            }
        }
    }
    if (qsizetype(touched.size()) > kMostInPlace)
        return false;
    if (touched.empty())
        return true;

    QList<ObjectPtr> matching;
    if (!candidate_pks.isEmpty()) {
        auto found = m_context->fetch_among(m_request, candidate_pks);
        if (!found)
            return false;
        // Their values, for the order, read together.
        QList<ObjectID> ids;
        for (const ObjectPtr& object : found.value())
            ids.append(object->object_id());
        matching = m_context->objects_with_values(ids);
    }

    // Where the touched records were: their rows leave the list, the rest
    // (the remaining list) keeps its order.
    QHash<ObjectID, qsizetype> touched_old_index;
    std::vector<qsizetype> vacated; // old indexes, ascending
    for (const auto& [id, inserted] : touched) {
        if (touched_old_index.contains(id))
            continue;
        const qsizetype at = listed_index(id, inserted);
        touched_old_index.insert(id, at);
        if (at >= 0)
            vacated.push_back(at);
    }
    std::sort(vacated.begin(), vacated.end());
    const qsizetype remaining = m_ids.size() - qsizetype(vacated.size());
    // The old index of the remaining list's record at `r`.
    const auto remaining_old_index = [&](qsizetype r) {
        for (qsizetype v : vacated) {
            if (v > r)
                break;
            ++r;
        }
        return r;
    };

    // The matching records into their places, in order: each goes after the
    // ones placed before it, so its place is the count of remaining records
    // before it, found by a binary search that reads the values of the few
    // records it compares with, plus the count placed so far.
    const SortOrder order(m_request.sort, *m_entity);
    std::sort(matching.begin(), matching.end(),
              [&](const ObjectPtr& a, const ObjectPtr& b) { return order.less(a, b); });
    struct Placed {
        ObjectPtr object;
        qsizetype at;  // new index, ascending
        qsizetype old; // -1 for a record new to the list
    };
    std::vector<Placed> placed;
    placed.reserve(std::size_t(matching.size()));
    for (const ObjectPtr& object : matching) {
        qsizetype low = 0, high = remaining;
        while (low < high) {
            const qsizetype middle = low + (high - low) / 2;
            if (order.less(made(m_ids[remaining_old_index(middle)]), object))
                low = middle + 1;
            else
                high = middle;
        }
        placed.push_back(
            {object, low + qsizetype(placed.size()), touched_old_index.value(object->object_id(), -1)});
        m_made.insert(object->object_id(), object);
    }
    const qsizetype new_count = remaining + qsizetype(placed.size());

    Batch batch;
    QSet<ObjectID> placed_ids;
    for (const Placed& p : placed)
        placed_ids.insert(p.object->object_id());
    for (auto it = touched_old_index.cbegin(); it != touched_old_index.cend(); ++it) {
        if (it.value() >= 0 && !placed_ids.contains(it.key()))
            batch.deleted.push_back(it.value());
    }
    std::sort(batch.deleted.begin(), batch.deleted.end());
    // A record that was in the list stays when it sits between the records
    // around it as it did before; else it moves. Going in new order, each
    // decision looks back at what stayed before it. A remaining record at
    // new index k, with j placed records before it, is the remaining list's
    // record k - j.
    std::vector<bool> stayed(placed.size(), false);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        if (p.old < 0) {
            batch.inserted.push_back(p.at);
            continue;
        }
        qsizetype previous_old = -1;
        for (qsizetype k = p.at - 1, j = qsizetype(i) - 1; k >= 0; --k) {
            if (j >= 0 && placed[std::size_t(j)].at == k) {
                if (stayed[std::size_t(j)]) {
                    previous_old = placed[std::size_t(j)].old;
                    break;
                }
                --j;
                continue;
            }
            previous_old = remaining_old_index(k - (j + 1));
            break;
        }
        qsizetype next_old = m_ids.size();
        for (qsizetype k = p.at + 1, j = qsizetype(i) + 1; k < new_count; ++k) {
            if (j < qsizetype(placed.size()) && placed[std::size_t(j)].at == k) {
                ++j;
                continue;
            }
            next_old = remaining_old_index(k - j);
            break;
        }
        if (previous_old < p.old && p.old < next_old)
            stayed[i] = true;
        else
            batch.moves.push_back({p.old, p.at});
        if (updated.contains(p.object->object_id()))
            batch.updates.push_back(p.old);
    }
    std::sort(batch.updates.begin(), batch.updates.end());

    NewList new_list;
    new_list.vacated = std::move(vacated);
    for (const Placed& p : placed)
        new_list.placed.push_back({p.at, p.object->object_id()});
    publish(batch, changes, std::move(new_list));
    m_error.reset();
    return true;
}

qsizetype ListMonitor::listed_index(const ObjectID& id, bool inserted) const {
    // Records are numbered upwards, so one the commit inserted, numbered
    // above every listed record, is not listed: a look at one number in
    // place of a search of the list. (It can be listed already when the
    // list was fetched between the commit and its delivery.)
    if (inserted) {
        if (!m_max_listed_pk) {
            std::int64_t most = 0;
            for (const ObjectID& listed : m_ids)
                most = std::max(most, listed.pk);
            m_max_listed_pk = most;
        }
        if (id.pk > *m_max_listed_pk)
            return -1;
    }
    return m_ids.indexOf(id);
}

void ListMonitor::refetch_and_report(const ChangeSet& changes) {
    auto fetched = run_fetch();
    if (!fetched) {
        m_error = fetched.error();
        return;
    }
    m_error.reset();
    report(std::move(fetched).value(), changes);
}

void ListMonitor::report(QList<ObjectID> after, const ChangeSet& changes) {
    QHash<ObjectID, qsizetype> old_index;
    old_index.reserve(m_ids.size());
    for (qsizetype i = 0; i < m_ids.size(); ++i)
        old_index.insert(m_ids[i], i);
    QSet<ObjectID> updated_ids;
    for (const ChangeSet::Update& u : changes.updated)
        updated_ids.insert(u.id);

    Batch batch;
    QSet<ObjectID> listed_after;
    listed_after.reserve(after.size());
    std::vector<qsizetype> common_old; // old index of each common record, in new order
    std::vector<qsizetype> common_new;
    for (qsizetype j = 0; j < after.size(); ++j) {
        listed_after.insert(after[j]);
        auto it = old_index.constFind(after[j]);
        if (it == old_index.cend()) {
            batch.inserted.push_back(j);
        } else {
            common_old.push_back(*it);
            common_new.push_back(j);
        }
    }
    for (qsizetype i = 0; i < m_ids.size(); ++i) {
        if (!listed_after.contains(m_ids[i]))
            batch.deleted.push_back(i);
    }
    // The longest run of common records already in order stays; the rest move.
    std::vector<bool> stays(common_old.size(), false);
    for (qsizetype k : longest_increasing(common_old))
        stays[k] = true;
    for (std::size_t k = 0; k < common_old.size(); ++k) {
        if (!stays[k])
            batch.moves.push_back({common_old[k], common_new[k]});
        if (updated_ids.contains(m_ids[common_old[k]]))
            batch.updates.push_back(common_old[k]);
    }
    std::sort(batch.updates.begin(), batch.updates.end());
    publish(batch, changes, {std::move(after), {}, {}});
}

ObjectID ListMonitor::NewList::at(qsizetype index) const {
    if (whole)
        return (*whole)[index];
    const auto it = std::lower_bound(placed.begin(), placed.end(), index,
                                     [](const auto& p, qsizetype i) { return p.first < i; });
    return it->second;
}

void ListMonitor::become(NewList& new_list) {
    if (new_list.whole) {
        m_ids = std::move(*new_list.whole);
        m_max_listed_pk.reset();
        return;
    }
    for (auto it = new_list.vacated.rbegin(); it != new_list.vacated.rend(); ++it)
        m_ids.removeAt(*it);
    for (const auto& [at, id] : new_list.placed) {
        m_ids.insert(at, id);
        if (m_max_listed_pk)
            m_max_listed_pk = std::max(*m_max_listed_pk, id.pk);
    }
}

void ListMonitor::publish(const Batch& batch, const ChangeSet& changes, NewList new_list) {
    if (batch.deleted.empty() && batch.inserted.empty() && batch.moves.empty() && batch.updates.empty()) {
        become(new_list);
        return;
    }
    // The records the reports hand over, by their indexes in the old list
    // (m_ids until the new list is made) and the new one.
    QList<ObjectID> inserted, moved, updated, deleted_ids;
    for (qsizetype j : batch.inserted)
        inserted.append(new_list.at(j));
    for (const Batch::Move& m : batch.moves)
        moved.append(new_list.at(m.to));
    for (qsizetype i : batch.updates)
        updated.append(m_ids[i]);
    for (qsizetype i : batch.deleted)
        deleted_ids.append(m_ids[i]);
    // Their objects, made together; a deleted record's is the one its
    // holders have, or one with its last values.
    QList<ObjectID> missing;
    for (const QList<ObjectID>* ids : {&inserted, &moved, &updated}) {
        for (const ObjectID& id : *ids) {
            if (!m_made.contains(id))
                missing.append(id);
        }
    }
    make_objects(missing);
    QList<ObjectPtr> deleted;
    for (const ObjectID& id : deleted_ids) {
        ObjectPtr object = m_made.value(id);
        if (!object)
            object = m_context->deleted_object(changes, id);
        if (!object)
            object = made(id); // still stored, no longer listed
        // Rows of the old list read while the observers are told give it too.
        m_made.insert(id, object);
        deleted.append(object);
    }

    m_observers.for_each([&](ListObserver& o) { o.list_will_change(*this); });
    for (std::size_t k = 0; k < batch.deleted.size(); ++k) {
        const qsizetype i = batch.deleted[k];
        m_observers.for_each([&](ListObserver& o) { o.list_deleted(*this, deleted[qsizetype(k)], {0, i}); });
    }
    for (std::size_t k = 0; k < batch.inserted.size(); ++k) {
        const qsizetype j = batch.inserted[k];
        m_observers.for_each([&](ListObserver& o) {
            o.list_inserted(*this, made(inserted[qsizetype(k)]), {0, j});
        });
    }
    for (std::size_t k = 0; k < batch.moves.size(); ++k) {
        const Batch::Move& m = batch.moves[k];
        m_observers.for_each([&](ListObserver& o) {
            o.list_moved(*this, made(moved[qsizetype(k)]), {0, m.from}, {0, m.to});
        });
    }
    for (std::size_t k = 0; k < batch.updates.size(); ++k) {
        const qsizetype i = batch.updates[k];
        m_observers.for_each([&](ListObserver& o) {
            o.list_updated(*this, made(updated[qsizetype(k)]), {0, i});
        });
    }
    become(new_list);
    // The deleted rows' records left the list (moved ones are in it still).
    for (const ObjectID& id : deleted_ids)
        m_made.remove(id);
    m_observers.for_each([&](ListObserver& o) { o.list_did_change(*this); });
}

} // namespace plat
