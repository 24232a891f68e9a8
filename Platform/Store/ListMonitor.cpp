#include "Platform/Store/ListMonitor.h"

#include "Platform/Store/ChangeSet.h"
#include "Platform/Store/EntityDescription.h"
#include "Platform/Store/FetchCompiler.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/ObjectModel.h"

#include <QHash>

#include <algorithm>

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

} // namespace

ListMonitor::ListMonitor(std::shared_ptr<ObjectContext> context, FetchRequest request)
    : m_context(std::move(context)), m_request(std::move(request)) {
    fetch_now();
}

ListMonitor::~ListMonitor() = default;

qsizetype ListMonitor::index_of(const ObjectPtr& object) const {
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        if (m_objects[i] == object)
            return i;
    }
    return -1;
}

Result<QList<ObjectPtr>> ListMonitor::run_fetch() {
    // Only identities: objects the main context already holds keep their
    // values, the others load when first read.
    FetchRequest request = m_request;
    request.batch_size = std::max<qsizetype>(request.batch_size, 1);
    return m_context->fetch_all(request);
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
    m_objects = std::move(fetched).value();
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
    auto fetched = run_fetch();
    if (!fetched) {
        m_error = fetched.error();
        return;
    }
    m_error.reset();
    QList<ObjectPtr> after = std::move(fetched).value();

    QHash<const ManagedObject*, qsizetype> old_index;
    old_index.reserve(m_objects.size());
    for (qsizetype i = 0; i < m_objects.size(); ++i)
        old_index.insert(m_objects[i].get(), i);
    QSet<ObjectID> updated_ids;
    for (const ChangeSet::Update& u : changes.updated)
        updated_ids.insert(u.id);

    struct Move {
        qsizetype from;
        qsizetype to;
    };
    QHash<const ManagedObject*, qsizetype> new_index;
    new_index.reserve(after.size());
    std::vector<qsizetype> inserted;
    std::vector<qsizetype> common_old; // old index of each common object, in new order
    std::vector<qsizetype> common_new;
    for (qsizetype j = 0; j < after.size(); ++j) {
        new_index.insert(after[j].get(), j);
        auto it = old_index.constFind(after[j].get());
        if (it == old_index.cend()) {
            inserted.push_back(j);
        } else {
            common_old.push_back(*it);
            common_new.push_back(j);
        }
    }
    std::vector<qsizetype> deleted;
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        if (!new_index.contains(m_objects[i].get()))
            deleted.push_back(i);
    }
    // The longest run of common objects already in order stays; the rest move.
    std::vector<bool> stays(common_old.size(), false);
    for (qsizetype k : longest_increasing(common_old))
        stays[k] = true;
    std::vector<Move> moves;
    std::vector<qsizetype> updates;
    for (std::size_t k = 0; k < common_old.size(); ++k) {
        if (!stays[k])
            moves.push_back({common_old[k], common_new[k]});
        if (updated_ids.contains(m_objects[common_old[k]]->object_id()))
            updates.push_back(common_old[k]);
    }
    std::sort(updates.begin(), updates.end());

    if (deleted.empty() && inserted.empty() && moves.empty() && updates.empty()) {
        m_objects = std::move(after);
        return;
    }
    const QList<ObjectPtr> before = m_objects;
    m_observers.for_each([&](ListObserver& o) { o.list_will_change(*this); });
    for (qsizetype i : deleted)
        m_observers.for_each([&](ListObserver& o) { o.list_deleted(*this, before[i], {0, i}); });
    for (qsizetype j : inserted)
        m_observers.for_each([&](ListObserver& o) { o.list_inserted(*this, after[j], {0, j}); });
    for (const Move& m : moves)
        m_observers.for_each([&](ListObserver& o) {
            o.list_moved(*this, after[m.to], {0, m.from}, {0, m.to});
        });
    for (qsizetype i : updates)
        m_observers.for_each([&](ListObserver& o) { o.list_updated(*this, before[i], {0, i}); });
    m_objects = std::move(after);
    m_observers.for_each([&](ListObserver& o) { o.list_did_change(*this); });
}

} // namespace plat
