/*
 * Plays the cloud database inside the process: users, zones, records and shares live in maps
 * behind one server lock. Each client puts its requests on its own serial queue, where
 * run_operation checks the account and injected faults, runs the request's body under the lock and
 * gathers callbacks and pushes in an Outcome, which complete works off once the lock is free.
 * Record writes go to copies of zones; commit_zone swaps the copies in and writes the change logs.
 * One counter numbers the entries of all logs, and a fetch delivers what was numbered after its
 * token.
 */
#include "Platform/Cloud/MemoryCloudServer.h"
#include "Platform/Cloud/CloudAssetDelivery.h"
#include "Platform/Cloud/internal/CloudRequestFront.h"

#include "Platform/Foundation/Uuid.h"

#include <QDir>
#include <QFile>

#include <deque>
#include <map>
#include <set>

namespace plat {

namespace memory_cloud {

// One entry of a change log: the latest state of one key (a record, or a
// zone in a database log). `kind` of records: "changed" or "deleted"; of
// zones also "purged".
struct LogEntry {
    qint64 seq = 0;
    QString kind;
    QString record_type;
};

const QString kChanged = QStringLiteral("changed");
const QString kDeleted = QStringLiteral("deleted");
const QString kPurged = QStringLiteral("purged");

// Latest state per key plus the keys in sequence order: a fetch reads the
// keys whose latest change comes after a token's sequence.
template <class K> struct SeqLog {
    // `latest` and `order` hold the same keys, and the seq of an entry in `latest` is its key's
    // place in `order`. Change one only together with the other: fetches look up every key they
    // meet in `order` with latest.at(), which throws for a missing one.
    std::map<K, LogEntry> latest;
    std::map<qint64, K> order;

    // Moves a key to its new place instead of adding a second one. A record logged at 3 and again
    // at 7 stands at 7 alone, so a token at 5 gets it once and a token at 7 not at all. The seq
    // has to be a fresh one from next_seq(), or it would take the place of another key.
    void put(const K& key, LogEntry entry) {
        const auto it = latest.find(key);
        if (it != latest.end())
            order.erase(it->second.seq);
        order[entry.seq] = key;
        latest[key] = std::move(entry);
    }
    // Forgets every key whose latest state isn't "changed". A client that hasn't fetched since
    // then can no longer learn of those deletions, so whoever calls this must also raise the
    // zone's floor to expire older tokens.
    void erase_deleted() {
        for (auto it = latest.begin(); it != latest.end();) {
            if (it->second.kind != kChanged) {
                order.erase(it->second.seq);
                it = latest.erase(it);
            } else {
                ++it;
            }
        }
    }
    void clear() {
        latest.clear();
        order.clear();
    }
};

struct StoredRecord {
    CloudRecord record; // zone owner always the placeholder; asset paths empty
    QMap<QString, QByteArray> assets;
    // Counts towards max_fetch_bytes when a fetch of zone changes cuts its batches.
    qint64 asset_bytes = 0;
};

struct Zone {
    // A zone built anew gets a fresh value, while a copy keeps the one it was copied from. So
    // committing a working copy leaves tokens valid, and a zone that is deleted and created again
    // expires the tokens of its earlier life.
    QString incarnation = new_uuid_string();
    // The emptied zone stays in the map with this mark, so that its owner gets user_deleted_zone
    // and not zone_not_found until the zone is saved again or deleted.
    bool user_deleted = false;
    std::map<QString, StoredRecord> records;
    // The names in `records` that are shares. Each one must have its record there, because
    // commit_zone reads them with at(); add and remove both together.
    std::set<QString> share_names;
    SeqLog<QString> log;                      // the owner's view
    // Kept apart from `log` because a record can appear or vanish for a participant without being
    // written at all: when they accept a share, or when their access ends.
    std::map<QString, SeqLog<QString>> views; // each participant's view
    qint64 floor = 0;                         // older tokens expired
};

struct User {
    CloudAccountStatus status = CloudAccountStatus::available;
    std::map<QString, Zone> zones;
    QString private_incarnation = new_uuid_string();
    QString shared_incarnation = new_uuid_string();
    // The private log names zones with the placeholder owner, the shared log with the record name
    // of the sharing user, so two owners' zones of the same name stay apart.
    SeqLog<CloudZoneID> private_log;
    SeqLog<CloudZoneID> shared_log;
    std::map<QString, CloudSubscription> private_subscriptions;
    std::map<QString, CloudSubscription> shared_subscriptions;
};

struct ShareLocation {
    QString owner;
    QString zone;
    QString name;
};

// What an operation hands back once the server's lock is released: the
// callbacks in order, then the pushes to deliver (user, payload).
struct Outcome : cloud_internal::ItemOutcomes {
    std::vector<std::pair<QString, ValueMap>> pushes;
};

// The server's data, behind one lock.
struct ServerState {
    // The member functions below don't lock; their callers hold this mutex. It isn't recursive, so
    // a function that takes it must not be called while it is held.
    mutable std::mutex mutex;
    std::map<QString, User> users;
    // Numbers the entries of every log of every user. A token that carries the current value
    // therefore covers all that was logged so far, in whichever log it is used.
    qint64 seq = 0;
    qint64 tags = 0;
    CloudLimits limits;
    std::map<CloudOperationKind, std::deque<CloudError>> injected;
    std::map<CloudOperationKind, int> dropped;
    std::map<QString, int> asset_failures;
    // Zone errors to answer in fetches of zone changes, by zone as the
    // fetching client names it, with the number of answers left (-1: all).
    std::map<CloudZoneID, std::pair<CloudError, int>> zone_failures;
    std::set<QString> repeats;
    std::map<QString, ShareLocation> share_urls;
    std::vector<std::weak_ptr<MemoryCloudClient>> clients;
    int operations = 0;
    QString asset_folder;

    qint64 next_seq() { return ++seq; }

    // Checks that run before any operation: the account, then an injected
    // error. Sets `drop` when the operation's answer is to be lost.
    std::optional<CloudError> prelude(CloudOperationKind kind, const QString& user, bool& drop) {
        // Refused requests count as well. Account problems are answered first, so they leave
        // injected errors and drops waiting for a request that gets past the account check.
        ++operations;
        if (user.isEmpty())
            return CloudError::make(CloudErrorCode::not_authenticated);
        // operator[] adds a user not seen before, whose status then starts as available.
        switch (users[user].status) {
        case CloudAccountStatus::available:
            break;
        case CloudAccountStatus::temporarily_unavailable:
            return CloudError::make(CloudErrorCode::account_temporarily_unavailable);
        case CloudAccountStatus::could_not_determine:
        case CloudAccountStatus::restricted:
        case CloudAccountStatus::no_account:
            return CloudError::make(CloudErrorCode::not_authenticated);
        }
        auto& queue = injected[kind];
        if (!queue.empty()) {
            // Each injected error answers one request, in the order of injection. Such a request
            // uses up no drop, since it returns before the drop counter is looked at.
            CloudError error = queue.front();
            queue.pop_front();
            return error;
        }
        int& drops = dropped[kind];
        if (drops > 0) {
            --drops;
            // The request is still carried out in full; only its `finished` call will be left out.
            // This plays a reply lost on the way back, after the server has done the work.
            drop = true;
        }
        return std::nullopt;
    }

    std::optional<CloudError> zone_fails(const CloudZoneID& zone) {
        const auto it = zone_failures.find(zone);
        if (it == zone_failures.end() || !cloud_internal::fault_strikes(it->second.second))
            return std::nullopt;
        return it->second.first;
    }

    bool asset_fails(const QString& name) {
        // Looks at the record name alone, so the fault strikes same-named records of all zones,
        // and records without any asset too.
        const auto it = asset_failures.find(name);
        return it != asset_failures.end() && cloud_internal::fault_strikes(it->second);
    }

    // Names of the records each participant sees in `zone` (share records and
    // their roots of accepted shares), with the participant's permission.
    static std::map<QString, std::map<QString, CloudSharePermission>> visibility(const Zone& zone) {
        // Worked out from the share records on each call and stored nowhere, so it follows a
        // changed share at once. Someone without an accepted share has no key in the result, which
        // find_zone and commit_zone take to mean that they don't see the zone.
        std::map<QString, std::map<QString, CloudSharePermission>> result;
        for (const QString& share_name : zone.share_names) {
            const auto it = zone.records.find(share_name);
            if (it == zone.records.end() || !it->second.record.share)
                continue;
            const CloudShareData& share = *it->second.record.share;
            for (const CloudShareParticipant& p : share.participants) {
                // The owner is left out because they see the whole zone through its own log.
                // Pending and removed people see nothing.
                if (p.role == CloudParticipantRole::owner || p.status != CloudParticipantStatus::accepted)
                    continue;
                auto& names = result[p.user_record_name];
                names.emplace(share_name, CloudSharePermission::read_only);
                // A new entry starts as `unknown`, so the first share sets the permission. Once it
                // is read_write no other share lowers it, whatever order the shares come in.
                auto& root = names[share.root_record_name];
                if (root != CloudSharePermission::read_write)
                    root = p.permission;
            }
        }
        return result;
    }

    // A stored record as `viewer` sees it: in the shared database the zone's
    // owner is the owner's record name.
    static CloudRecord present(const StoredRecord& stored, const QString& owner_name) {
        return cloud_internal::present(stored.record, owner_name);
    }

    void push_to(Outcome& out, const QString& user, CloudNotification::Type type,
                 const QString& subscription) {
        // The container is left unset, which a receiver reads as its own container.
        CloudNotification n;
        n.type = type;
        n.subscription_id = subscription;
        out.pushes.emplace_back(user, n.payload());
    }

    void push_private(Outcome& out, const QString& owner, const QString& zone_name) {
        User& u = users[owner];
        // Every matching subscription gets its own push: a user with a database subscription and
        // one for this zone receives two for a single change.
        for (const auto& [id, sub] : u.private_subscriptions) {
            if (sub.kind == CloudSubscription::Kind::database)
                push_to(out, owner, CloudNotification::Type::database, id);
            else if (sub.zone.name == zone_name)
                push_to(out, owner, CloudNotification::Type::record_zone, id);
        }
    }

    void push_shared(Outcome& out, const QString& participant) {
        for (const auto& [id, sub] : users[participant].shared_subscriptions)
            push_to(out, participant, CloudNotification::Type::database, id);
    }

    // Replaces the live zone with `next`, logging `changed` and `deleted`
    // (name to record type) in the owner's log, in each participant's view
    // (records that became visible or changed while visible; deletions for
    // records that went away or left their share) and in the database logs,
    // and queues the pushes.
    void commit_zone(Outcome& out, const QString& owner, const QString& zone_name, Zone next,
                     const std::set<QString>& changed, const std::map<QString, QString>& deleted) {
        Zone& live = users[owner].zones[zone_name];
        // Must be taken before the copy replaces the live zone. What each participant saw before
        // and sees after decides the entries of their view; the record types are noted as well,
        // for records they can no longer see afterwards.
        const auto before = visibility(live);
        std::map<QString, QString> before_types;
        for (const auto& [user, names] : before)
            for (const auto& [name, perm] : names)
                if (const auto it = live.records.find(name); it != live.records.end())
                    before_types[name] = it->second.record.record_type;
        // `next` brings along the logs and views it was copied with, and the new entries are added
        // to those. The lock has to be held from the copying up to here, or entries written in
        // between would be lost.
        live = std::move(next);
        for (const QString& name : changed) {
            if (const auto it = live.records.find(name); it != live.records.end())
                live.log.put(name, {next_seq(), kChanged, it->second.record.record_type});
        }
        for (const auto& [name, type] : deleted)
            live.log.put(name, {next_seq(), kDeleted, type});
        const auto after = visibility(live);
        std::set<QString> participants;
        for (const auto& [user, names] : before)
            participants.insert(user);
        for (const auto& [user, names] : after)
            participants.insert(user);
        static const std::map<QString, CloudSharePermission> none;
        for (const QString& p : participants) {
            const auto b = before.find(p);
            const auto a = after.find(p);
            const auto& seen_before = b == before.end() ? none : b->second;
            const auto& seen_after = a == after.end() ? none : a->second;
            SeqLog<QString>& view = live.views[p];
            bool any = false;
            // A record is logged when it is new to the participant or was changed. Accepting a
            // share writes only the share record, yet the participant saw nothing before, so the
            // share and its root are both logged as changed. A later edit of the root logs the
            // root alone.
            for (const auto& [name, perm] : seen_after) {
                if (seen_before.count(name) && !changed.count(name))
                    continue;
                // at() relies on a visible root having a record, which holds because deleting a
                // root deletes its share with it.
                view.put(name, {next_seq(), kChanged, live.records.at(name).record.record_type});
                any = true;
            }
            // Covers records that were deleted and records that merely left the view. When the
            // owner drops a participant, the share and its root are in seen_before only: both are
            // logged as deleted for that participant while they live on for the owner.
            for (const auto& [name, perm] : seen_before) {
                if (seen_after.count(name))
                    continue;
                const auto type = deleted.count(name) ? deleted.at(name) : before_types[name];
                view.put(name, {next_seq(), kDeleted, type});
                any = true;
            }
            // Participants whose view stayed the same get neither an entry in their database log
            // nor a push, so nothing tells them that the owner changed other records of the zone.
            if (!any)
                continue;
            const CloudZoneID shared_id{zone_name, owner};
            // For a participant a zone with nothing left to see counts as deleted, although it
            // still exists for its owner.
            users[p].shared_log.put(shared_id, {next_seq(), seen_after.empty() ? kDeleted : kChanged, {}});
            push_shared(out, p);
        }
        users[owner].private_log.put(CloudZoneID{zone_name, cloud_current_user_owner},
                                     {next_seq(), kChanged, {}});
        push_private(out, owner, zone_name);
        // Registering a known link again changes nothing. Links of shares that are gone stay in
        // the map, so whoever looks one up must check the record behind it, as the fetch of share
        // metadata does.
        for (const QString& name : live.share_names) {
            const auto& rec = live.records.at(name).record;
            if (rec.share && !rec.share->url.isEmpty())
                share_urls[rec.share->url] = ShareLocation{owner, zone_name, name};
        }
    }

    // Tells every participant who sees records of the zone that it is gone.
    void zone_gone_for_participants(Outcome& out, const QString& owner, const QString& zone_name,
                                    const Zone& zone) {
        // Finds the participants through the zone's share records, so it has to run before those
        // are cleared or the zone is erased.
        for (const auto& [p, names] : visibility(zone)) {
            users[p].shared_log.put(CloudZoneID{zone_name, owner}, {next_seq(), kDeleted, {}});
            push_shared(out, p);
        }
    }
};

} // namespace memory_cloud

struct MemoryCloudServer::State : memory_cloud::ServerState {};

// ---------------------------------------------------------------------------

std::shared_ptr<MemoryCloudServer> MemoryCloudServer::make() {
    // connect() calls shared_from_this(), which works only on an object owned by a shared_ptr, so
    // a server has to be created this way.
    return std::shared_ptr<MemoryCloudServer>(new MemoryCloudServer());
}

MemoryCloudServer::MemoryCloudServer() : m_state(std::make_unique<State>()) {
    m_state->asset_folder = m_asset_folder.path();
}

// The last client often goes on a worker thread, sometimes while the process
// ends and its temporary folders are already gone. Removed quietly: the
// folder's own warning on a failed removal would set up Qt's logging on that
// worker, racing with the main thread tearing it down.
MemoryCloudServer::~MemoryCloudServer() {
    // Keeps the folder object's own destructor, which runs after this body, from attempting the
    // removal a second time.
    m_asset_folder.setAutoRemove(false);
    QDir(m_asset_folder.path()).removeRecursively();
}

std::shared_ptr<MemoryCloudClient> MemoryCloudServer::connect(const QString& user_record_name) {
    // An empty name is allowed and stands for a client that is signed out.
    assert((user_record_name.isEmpty() || cloud_name_is_valid(user_record_name)) &&
           "user names are valid names");
    // The client owns the server while the server holds only weak references to its clients. That
    // avoids an ownership cycle and lets the server live as long as its last client.
    std::shared_ptr<MemoryCloudClient> client(new MemoryCloudClient(shared_from_this(), user_record_name));
    std::lock_guard lock(m_state->mutex);
    if (!user_record_name.isEmpty())
        m_state->users[user_record_name];
    // Dead entries are cleared out here, so the list doesn't grow with every client that ever
    // connected.
    std::erase_if(m_state->clients, [](const std::weak_ptr<MemoryCloudClient>& c) { return c.expired(); });
    m_state->clients.push_back(client);
    return client;
}

void MemoryCloudServer::set_account_status(const QString& user, CloudAccountStatus status) {
    std::vector<std::shared_ptr<MemoryCloudClient>> targets;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->users[user].status = status;
        // Reading the client's name takes the client's lock inside the server's. Code that holds a
        // client's lock must therefore never take the server's, or the two could wait for each
        // other.
        for (const auto& weak : m_state->clients)
            if (auto c = weak.lock(); c && c->user_record_name() == user)
                targets.push_back(std::move(c));
    }
    // Told only after the lock is released; the strong references collected above keep the clients
    // alive until then.
    for (const auto& c : targets)
        c->raise_account_changed();
}

void MemoryCloudServer::inject_error(CloudOperationKind kind, const CloudError& error, int count) {
    std::lock_guard lock(m_state->mutex);
    // Calls add up: two of one error and then one of another answer the next three requests of the
    // kind in that order. A count of zero or less adds nothing.
    for (int i = 0; i < count; ++i)
        m_state->injected[kind].push_back(error);
}

void MemoryCloudServer::drop_completions(CloudOperationKind kind, int count) {
    std::lock_guard lock(m_state->mutex);
    // Adds to the drops still waiting, whereas the asset and zone faults below replace their
    // earlier count.
    m_state->dropped[kind] += count;
}

void MemoryCloudServer::fail_asset_delivery(const QString& record_name, int count) {
    std::lock_guard lock(m_state->mutex);
    m_state->asset_failures[record_name] = count;
}

void MemoryCloudServer::fail_zone_fetch(const CloudZoneID& zone, const CloudError& error, int count) {
    std::lock_guard lock(m_state->mutex);
    m_state->zone_failures[zone] = {error, count};
}

void MemoryCloudServer::deliver_twice(const QString& record_name) {
    std::lock_guard lock(m_state->mutex);
    m_state->repeats.insert(record_name);
}

void MemoryCloudServer::set_limits(const CloudLimits& limits) {
    std::lock_guard lock(m_state->mutex);
    m_state->limits = limits;
}

void MemoryCloudServer::user_delete_zone(const QString& owner, const QString& zone_name) {
    using namespace memory_cloud;
    Outcome out;
    {
        std::lock_guard lock(m_state->mutex);
        User& u = m_state->users[owner];
        const auto it = u.zones.find(zone_name);
        if (it == u.zones.end())
            return;
        // Comes first because it reads the share records that are cleared a few lines down;
        // afterwards no participant could be found.
        m_state->zone_gone_for_participants(out, owner, zone_name, it->second);
        Zone& zone = it->second;
        zone.user_deleted = true;
        zone.records.clear();
        zone.share_names.clear();
        zone.log.clear();
        zone.views.clear();
        // Logged as purged and not as deleted, so that a fetch of database changes can tell the
        // user's own removal of the data from an ordinary deletion of the zone.
        u.private_log.put(CloudZoneID{zone_name, cloud_current_user_owner},
                          {m_state->next_seq(), kPurged, {}});
        m_state->push_private(out, owner, zone_name);
    }
    for (const auto& [user, payload] : out.pushes) {
        std::lock_guard lock(m_state->mutex);
        for (const auto& weak : m_state->clients)
            if (auto c = weak.lock(); c && c->user_record_name() == user)
                c->deliver_notification(payload);
    }
}

void MemoryCloudServer::compact_tombstones(const QString& owner, const QString& zone_name) {
    using namespace memory_cloud;
    std::lock_guard lock(m_state->mutex);
    User& u = m_state->users[owner];
    const auto it = u.zones.find(zone_name);
    if (it == u.zones.end())
        return;
    // The owner's log and every participant's view lose their deletions together, because the one
    // floor set below applies to tokens of both.
    it->second.log.erase_deleted();
    for (auto& [p, view] : it->second.views)
        view.erase_deleted();
    // Expires the tokens handed out before. With the counter at 40 the floor becomes 41: a token
    // at 40 is refused, since deletions it hasn't seen may just have been forgotten, while a fetch
    // without a token passes and ends with a token of at least 41 once it has everything.
    it->second.floor = ++m_state->seq;
}

int MemoryCloudServer::operation_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->operations;
}

// ---------------------------------------------------------------------------

MemoryCloudClient::MemoryCloudClient(std::shared_ptr<MemoryCloudServer> server, QString user)
    : m_server(std::move(server)),
      m_queue(DispatchQueue::make_serial("cloud.memory.client", QualityOfService::user_initiated)),
      m_user(std::move(user)) {}

MemoryCloudClient::~MemoryCloudClient() = default;

void MemoryCloudClient::sign_in(const QString& user) {
    {
        // The server's lock and the client's are taken one after the other and never nested, which
        // keeps to the order of server before client used elsewhere.
        std::lock_guard lock(m_server->m_state->mutex);
        if (!user.isEmpty())
            m_server->m_state->users[user];
    }
    {
        std::lock_guard lock(m_mutex);
        // Requests already queued but not yet started will run as the new user, because enqueue
        // reads the name only when the work begins.
        m_user = user;
    }
    raise_account_changed();
}

QString MemoryCloudClient::user_record_name() const {
    std::lock_guard lock(m_mutex);
    return m_user;
}

void MemoryCloudClient::set_events(CloudBackendEvents events) {
    std::lock_guard lock(m_mutex);
    m_events = std::move(events);
}

void MemoryCloudClient::raise_account_changed() {
    // A weak reference, so that a waiting event doesn't keep a client alive that nobody uses any
    // more; the event is then dropped.
    std::weak_ptr<MemoryCloudClient> weak = shared_from_this();
    m_queue->async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        std::function<void()> handler;
        {
            std::lock_guard lock(self->m_mutex);
            // Copied under the lock and called outside it, so the handler may itself call
            // set_events or user_record_name, which take the same lock.
            handler = self->m_events.account_changed;
        }
        if (handler)
            handler();
    });
}

void MemoryCloudClient::deliver_notification(const ValueMap& payload) {
    std::weak_ptr<MemoryCloudClient> weak = shared_from_this();
    // Goes through the receiver's serial queue, so the handler never runs at the same time as that
    // client's operation callbacks, and comes after the work already queued there.
    m_queue->async([weak, payload] {
        const auto self = weak.lock();
        if (!self)
            return;
        std::function<void(const ValueMap&)> handler;
        {
            std::lock_guard lock(self->m_mutex);
            handler = self->m_events.notification;
        }
        if (handler)
            handler(payload);
    });
}

void MemoryCloudClient::enqueue(std::function<void(MemoryCloudServer::State&, const QString& user)> work) {
    // Operations keep their client (and so the server) alive until they ran,
    // as a request in flight would.
    m_queue->async([self = shared_from_this(), work = std::move(work)] {
        // The name is read once, when the work starts, and stays the same for the whole request
        // even if sign_in runs meanwhile.
        work(*self->m_server->m_state, self->user_record_name());
    });
}

namespace memory_cloud {

using State = MemoryCloudServer::State;

// Runs the calls of an outcome, then `finished` unless the answer is to be
// lost, then hands the pushes to the clients of their users.
void complete(State& st, Outcome& out, bool drop, const std::function<void()>& finished) {
    // The server's lock is free here, so a callback may call the server's or a client's methods;
    // under the lock any that take it would deadlock.
    for (auto& call : out.calls)
        call();
    // A lost answer leaves out this call alone. The callbacks of the items have run already, and
    // the pushes below still go out, since the change itself was made.
    if (!drop && finished)
        finished();
    if (out.pushes.empty())
        return;
    // Strong references are gathered under the lock and let go only when the function returns, so
    // no client is destroyed while the lock is held through this list.
    std::vector<std::pair<std::shared_ptr<MemoryCloudClient>, QString>> clients;
    {
        std::lock_guard lock(st.mutex);
        for (const auto& weak : st.clients)
            if (auto c = weak.lock())
                clients.emplace_back(std::move(c), QString());
    }
    for (auto& [client, user] : clients)
        user = client->user_record_name();
    // Every client signed in as the target gets the push, including the one whose request caused
    // it.
    for (const auto& [target, payload] : out.pushes)
        for (const auto& [client, user] : clients)
            if (user == target)
                client->deliver_notification(payload);
}

// Runs an operation: under the server's lock, the prelude (account,
// injected faults), then `body(out)`, which returns the error of the whole
// operation, if any; otherwise the items' failures make a partial failure.
// A failure of the whole operation drops the items' calls. After the lock,
// the calls run, then `finish(error)` unless the answer is to be lost.
template <class Body, class Finish>
void run_operation(State& st, const QString& user, CloudOperationKind kind, Body&& body, Finish&& finish) {
    Outcome out;
    bool drop = false;
    std::optional<CloudError> error;
    {
        // One lock spans the prelude and the body, so a request acts on the server as a single
        // step, and the iterators and zone pointers a body looks up can't be invalidated by
        // another client. Callbacks must not run in here, which is why bodies put them into `out`.
        std::lock_guard lock(st.mutex);
        error = st.prelude(kind, user, drop);
        if (!error)
            error = body(out);
        if (!error)
            error = out.error();
    }
    // In a partial failure every item has its own outcome, so the items' calls stay. With an error
    // of the whole request, a callback for a single item would contradict it.
    if (error && error->code != int(CloudErrorCode::partial_failure))
        out.calls.clear();
    complete(st, out, drop, [&] { finish(error); });
}

// Where a zone of a request lives: its owner's record name and the zone.
struct ZoneAccess {
    QString owner;        // the owning user
    QString viewer_owner; // the owner name the caller sees: empty in the private database
    // Points into the server's live data when it comes from find_zone, and to a working copy once
    // RecordWrites::open_zone has exchanged it.
    Zone* zone = nullptr;
    bool as_participant = false;
};

// Finds the zone `id` names for `user` in `scope`; zone errors as the
// caller should see them. A participant reaches a zone only while one of its
// shares is accepted.
CloudResult<ZoneAccess> find_zone(State& st, const QString& user, CloudScope scope, const CloudZoneID& id) {
    if (!cloud_name_is_valid(id.name) || !cloud_name_is_valid(id.owner))
        return CloudError::make(CloudErrorCode::invalid_arguments);
    ZoneAccess access;
    if (scope == CloudScope::private_db) {
        // The private database holds the user's own zones only, so a zone of any other owner is
        // simply not there.
        if (!cloud_internal::same_owner(id.owner, user))
            return CloudError::make(CloudErrorCode::zone_not_found);
        access.owner = user;
    } else {
        // A user's own zones can't be reached through the shared database. count() is asked before
        // operator[] is used below, so that an unknown owner name in a request doesn't add a user.
        if (cloud_internal::same_owner(id.owner, user) || !st.users.count(id.owner))
            return CloudError::make(CloudErrorCode::zone_not_found);
        access.owner = id.owner;
        access.viewer_owner = id.owner;
        access.as_participant = true;
    }
    User& owner = st.users[access.owner];
    const auto it = owner.zones.find(id.name);
    if (it == owner.zones.end())
        return CloudError::make(CloudErrorCode::zone_not_found);
    // Only the owner learns that the zone was deleted by its user; to a participant it is just
    // missing.
    if (it->second.user_deleted)
        return CloudError::make(access.as_participant ? CloudErrorCode::zone_not_found
                                                      : CloudErrorCode::user_deleted_zone);
    // The same answer as for a zone that doesn't exist, so a user without an accepted share can't
    // find out that the zone is there.
    if (access.as_participant && !State::visibility(it->second).count(user))
        return CloudError::make(CloudErrorCode::zone_not_found);
    access.zone = &it->second;
    return access;
}

CloudZoneID viewer_zone(const QString& zone_name, const ZoneAccess& access) {
    return CloudZoneID{zone_name, access.as_participant ? access.viewer_owner : cloud_current_user_owner};
}

} // namespace memory_cloud

void MemoryCloudClient::account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) {
    using namespace memory_cloud;
    // Doesn't go through the prelude, which treats a missing account as an error. Here the status
    // is itself the answer: a signed-out client gets no_account as a value. Injected errors and
    // drops are therefore handled in this function.
    enqueue([completion = std::move(completion)](State& st, const QString& user) {
        bool drop = false;
        CloudAccountStatus status = CloudAccountStatus::no_account;
        {
            std::lock_guard lock(st.mutex);
            ++st.operations;
            if (auto& q = st.injected[CloudOperationKind::account_status]; !q.empty()) {
                const CloudError error = q.front();
                q.pop_front();
                completion(error);
                return;
            }
            if (int& d = st.dropped[CloudOperationKind::account_status]; d > 0) {
                --d;
                drop = true;
            }
            if (!user.isEmpty())
                status = st.users[user].status;
        }
        if (!drop)
            completion(status);
    });
}

void MemoryCloudClient::fetch_user_record_name(
    std::function<void(CloudResult<std::optional<QString>>)> completion) {
    using namespace memory_cloud;
    enqueue([completion = std::move(completion)](State& st, const QString& user) {
        bool drop = false;
        std::optional<CloudError> error;
        {
            std::lock_guard lock(st.mutex);
            // Being signed out is a valid answer here, given as an empty optional, while the
            // prelude would make it not_authenticated. Skipping the prelude also leaves faults
            // injected for this kind waiting for a signed-in request.
            if (user.isEmpty()) {
                ++st.operations;
            } else {
                error = st.prelude(CloudOperationKind::user_record_name, user, drop);
            }
        }
        if (drop)
            return;
        if (error)
            completion(*error);
        else if (user.isEmpty())
            completion(std::optional<QString>());
        else
            completion(std::optional<QString>(user));
    });
}

void MemoryCloudClient::run(CloudModifyZonesOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        run_operation(
            st, user, CloudOperationKind::modify_zones,
            [&](Outcome& out) -> std::optional<CloudError> {
                User& u = st.users[user];
                for (const CloudZoneID& id : op.zones_to_save) {
                    if (!cloud_name_is_valid(id.name) || !cloud_internal::same_owner(id.owner, user)) {
                        out.failures.push_back({id, CloudError::make(CloudErrorCode::invalid_arguments)});
                        continue;
                    }
                    auto it = u.zones.find(id.name);
                    // Saving a live zone changes nothing, so it writes no log entry and sends no
                    // push.
                    if (it != u.zones.end() && !it->second.user_deleted)
                        continue;
                    // The marked zone is thrown away and not revived: the new one built below has
                    // a new incarnation, which expires tokens from before the deletion and makes
                    // clients fetch from the start.
                    if (it != u.zones.end())
                        u.zones.erase(it);
                    u.zones[id.name];
                    u.private_log.put(CloudZoneID{id.name, cloud_current_user_owner},
                                      {st.next_seq(), kChanged, {}});
                    st.push_private(out, user, id.name);
                }
                for (const CloudZoneID& id : op.zones_to_delete) {
                    // An invalid name or another owner is treated like a failed lookup and ends in
                    // the same zone_not_found.
                    const auto it = cloud_name_is_valid(id.name) && cloud_internal::same_owner(id.owner, user)
                                        ? u.zones.find(id.name)
                                        : u.zones.end();
                    if (it == u.zones.end()) {
                        out.failures.push_back({id, CloudError::make(CloudErrorCode::zone_not_found)});
                        continue;
                    }
                    // Has to come before the erase, which destroys the records that tell who the
                    // participants are.
                    st.zone_gone_for_participants(out, user, id.name, it->second);
                    // Here the entry really goes, unlike in user_delete_zone, so later requests
                    // get zone_not_found. A zone with the user_deleted mark can be deleted this
                    // way too, which removes the mark.
                    u.zones.erase(it);
                    u.private_log.put(CloudZoneID{id.name, cloud_current_user_owner},
                                      {st.next_seq(), kDeleted, {}});
                    st.push_private(out, user, id.name);
                }
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) { op.finished(error); });
    });
}

void MemoryCloudClient::run(CloudModifySubscriptionsOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        run_operation(
            st, user, CloudOperationKind::modify_subscriptions,
            [&](Outcome& out) -> std::optional<CloudError> {
                User& u = st.users[user];
                auto& subs =
                    op.scope == CloudScope::private_db ? u.private_subscriptions : u.shared_subscriptions;
                // Lets subscription_failure look up a zone in this server's data and get the error
                // that this very user would see.
                auto zone_error = [&](const CloudZoneID& zone) -> std::optional<CloudError> {
                    const auto found = find_zone(st, user, op.scope, zone);
                    return found ? std::nullopt : std::optional(found.error());
                };
                for (const CloudSubscription& sub : op.subscriptions_to_save) {
                    if (auto failure = cloud_internal::subscription_failure(sub, op.scope, zone_error))
                        out.failures.push_back(std::move(*failure));
                    else
                        subs[sub.id] = sub;
                }
                for (const QString& id : op.subscription_ids_to_delete) {
                    // erase() returns how many entries it removed, so zero means that the id was
                    // unknown. The id is reported as the name of a record ID, because an item of a
                    // partial failure can only be a record or a zone.
                    if (!subs.erase(id))
                        out.failures.push_back(
                            {CloudRecordID{id, {}}, CloudError::make(CloudErrorCode::unknown_item)});
                }
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) { op.finished(error); });
    });
}

void MemoryCloudClient::run(CloudFetchDatabaseChangesOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        // Declared outside run_operation because the body sets it under the lock and the finishing
        // callback reads it afterwards.
        CloudChangeToken final_token;
        run_operation(
            st, user, CloudOperationKind::fetch_database_changes,
            [&](Outcome& out) -> std::optional<CloudError> {
                User& u = st.users[user];
                const bool is_private = op.scope == CloudScope::private_db;
                const QString& incarnation = is_private ? u.private_incarnation : u.shared_incarnation;
                const SeqLog<CloudZoneID>& log = is_private ? u.private_log : u.shared_log;
                // The private and the shared database have separate incarnations, so a token taken
                // from one is refused by the other.
                if (op.token && op.token->incarnation() != incarnation)
                    return CloudError::make(CloudErrorCode::change_token_expired);
                {
                    // Numbers start at 1, so 0 stands before every entry and a fetch without a
                    // token gets the whole log.
                    const qint64 since = op.token ? op.token->sequence() : 0;
                    for (auto it = log.order.upper_bound(since); it != log.order.end(); ++it) {
                        const CloudZoneID zone = it->second;
                        out.calls.push_back(
                            [cb = cloud_internal::zone_change_callback(op, log.latest.at(zone).kind), zone] {
                                cb(zone);
                            });
                    }
                    // Takes the server's current number and not that of the last zone delivered.
                    // If the last entry here has number 12 and changes elsewhere have brought the
                    // counter to 20, the token says 20; nothing of this log is skipped, since all
                    // of it up to 20 was just read under the lock.
                    final_token = CloudChangeToken(incarnation, st.seq);
                    out.calls.push_back([cb = op.token_updated, final_token] { cb(final_token); });
                }
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) {
                if (error)
                    op.finished(*error);
                else
                    op.finished(final_token);
            });
    });
}

void MemoryCloudClient::run(CloudFetchZoneChangesOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        run_operation(
            st, user, CloudOperationKind::fetch_zone_changes,
            [&](Outcome& out) -> std::optional<CloudError> {
                for (auto zt = op.tokens.cbegin(); zt != op.tokens.cend(); ++zt) {
                    const CloudZoneID zone_id = zt.key();
                    const std::optional<CloudChangeToken>& token = zt.value();
                    auto access = find_zone(st, user, op.scope, zone_id);
                    // An injected error goes before the real state of the zone, so it is answered
                    // even for a zone that is missing or whose token has expired.
                    std::optional<CloudError> zone_error = st.zone_fails(zone_id);
                    if (zone_error) {
                        // injected
                    } else if (!access) {
                        zone_error = access.error();
                    } else if (token && (token->incarnation() != access.value().zone->incarnation ||
                                         token->sequence() < access.value().zone->floor)) {
                        zone_error = CloudError::make(CloudErrorCode::change_token_expired);
                    }
                    if (zone_error) {
                        out.failures.push_back({zone_id, *zone_error});
                        // The zone's error is told twice, through zone_finished and as an item of
                        // the partial failure that `finished` reports. The other zones of the
                        // request go on.
                        out.calls.push_back([cb = op.zone_finished, zone_id, e = *zone_error] {
                            cb(zone_id, CloudResult<CloudZoneFetchEnd>(e));
                        });
                        continue;
                    }
                    const ZoneAccess& za = access.value();
                    Zone& zone = *za.zone;
                    // A participant reads their own view, so records outside their shares don't
                    // show up, and records they lost access to come as deletions.
                    const SeqLog<QString>& log = za.as_participant ? zone.views[user] : zone.log;
                    const qint64 since = token ? token->sequence() : 0;
                    int count = 0;
                    qint64 bytes = 0;
                    qint64 last = since;
                    auto it = log.order.upper_bound(since);
                    for (; it != log.order.end(); ++it) {
                        const QString& name = it->second;
                        const LogEntry& entry = log.latest.at(name);
                        const auto rec = zone.records.find(name);
                        // Only a record that will be delivered has a size; a deletion adds to the
                        // count but not to the bytes.
                        const qint64 size =
                            entry.kind == kChanged && rec != zone.records.end() ? rec->second.asset_bytes : 0;
                        // The first record is always taken, however large, or a fetch could stay
                        // stuck before it for good. With a limit of 64 MiB and records of 40 and
                        // 30 MiB, the first is taken, 40 + 30 = 70 passes the limit and the loop
                        // stops; the next fetch begins with the second.
                        if (count > 0 && (count >= st.limits.max_fetch_records ||
                                          bytes + size > st.limits.max_fetch_bytes))
                            break;
                        ++count;
                        bytes += size;
                        last = it->first;
                        const CloudRecordID id{name, viewer_zone(zone_id.name, za)};
                        // A name logged as changed but without a record is reported as deleted,
                        // since there is nothing to deliver.
                        if (entry.kind != kChanged || rec == zone.records.end()) {
                            out.calls.push_back(
                                [cb = op.record_deleted, id, type = entry.record_type] { cb(id, type); });
                        } else if (st.asset_fails(name)) {
                            // The error goes to record_changed only and not into out.failures, so
                            // it doesn't make the request a partial failure. The token moves past
                            // the record all the same: a later fetch from it brings the record
                            // again only after another change.
                            out.calls.push_back([cb = op.record_changed, id] {
                                cb(id, CloudResult<CloudRecord>(
                                           CloudError::make(CloudErrorCode::asset_not_available)));
                            });
                        } else {
                            // erase() returns 1 if the name was marked, so the doubled delivery
                            // happens once and later fetches are normal again.
                            const int times = st.repeats.erase(name) ? 2 : 1;
                            for (int k = 0; k < times; ++k)
                                out.calls.push_back(deliver_record(
                                    st.asset_folder, id, State::present(rec->second, za.viewer_owner),
                                    rec->second.assets, op.record_changed));
                        }
                    }
                    const bool more = it != log.order.end();
                    // With more to come the token stops at the last entry delivered, so the next
                    // fetch continues right after it. Otherwise it takes the server's current
                    // number, but never one below the token the client came with.
                    const CloudChangeToken end_token(zone.incarnation, more ? last : std::max(st.seq, since));
                    out.calls.push_back(
                        [cb = op.token_updated, zone_id, end_token] { cb(zone_id, end_token); });
                    out.calls.push_back([cb = op.zone_finished, zone_id, end_token, more] {
                        cb(zone_id, CloudResult<CloudZoneFetchEnd>(CloudZoneFetchEnd{end_token, more}));
                    });
                }
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) { op.finished(error); });
    });
}

void MemoryCloudClient::run(CloudFetchRecordsOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        run_operation(
            st, user, CloudOperationKind::fetch_records,
            [&](Outcome& out) -> std::optional<CloudError> {
                for (int i = 0; i < op.record_ids.size(); ++i) {
                    const CloudRecordID id = op.record_ids[i];
                    // Callback and failure list both get the ID as the client wrote it, so the
                    // client can match the answer to its request.
                    auto fail = [&](CloudErrorCode code) {
                        out.report(op.record_fetched, id, CloudResult<CloudRecord>(CloudError::make(code)),
                                   id);
                    };
                    auto access = find_zone(st, user, op.scope, id.zone);
                    if (!access) {
                        // Passes a zone error on to the record, so that each record of a missing
                        // zone fails on its own and records of other zones in the request are
                        // still fetched.
                        fail(CloudErrorCode(access.error().code));
                        continue;
                    }
                    const ZoneAccess& za = access.value();
                    const auto rec = cloud_name_is_valid(id.name) ? za.zone->records.find(id.name)
                                                                  : za.zone->records.end();
                    // A record a participant may not see gets the same unknown_item as one that
                    // doesn't exist, which keeps its existence hidden.
                    if (rec == za.zone->records.end() ||
                        (za.as_participant && !State::visibility(*za.zone)[user].count(id.name))) {
                        fail(CloudErrorCode::unknown_item);
                        continue;
                    }
                    if (st.asset_fails(id.name)) {
                        fail(CloudErrorCode::asset_not_available);
                        continue;
                    }
                    out.calls.push_back(deliver_record(st.asset_folder, id,
                                                       State::present(rec->second, za.viewer_owner),
                                                       rec->second.assets, op.record_fetched));
                }
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) { op.finished(error); });
    });
}

namespace memory_cloud {

// The participants of a share as the server keeps them: the owner first,
// accepted and with write access; invited people keep the status they
// reached (a new invitation is pending); nobody gets a role the owner didn't
// give. Public access stays none.
CloudShareData normalise_share(CloudShareData share, const std::optional<CloudShareData>& existing,
                               const QString& owner) {
    QList<CloudShareParticipant> participants;
    participants.append({owner, CloudParticipantRole::owner, CloudSharePermission::read_write,
                         CloudParticipantStatus::accepted});
    for (CloudShareParticipant p : share.participants) {
        // The owner was already added above, so an entry for them in the request is dropped, as
        // are entries with an invalid name; neither fails the save.
        if (p.user_record_name == owner || !cloud_name_is_valid(p.user_record_name))
            continue;
        p.role = CloudParticipantRole::private_user;
        // Anything other than read_write, `unknown` and `none` included, becomes read_only.
        if (p.permission != CloudSharePermission::read_write)
            p.permission = CloudSharePermission::read_only;
        // The status sent by the caller is ignored; only an acceptance the server itself has
        // stored survives. Someone who left the share and is listed again becomes pending and has
        // to accept once more.
        p.status = CloudParticipantStatus::pending;
        if (existing) {
            for (const CloudShareParticipant& old : existing->participants)
                if (old.user_record_name == p.user_record_name &&
                    old.status == CloudParticipantStatus::accepted)
                    p.status = CloudParticipantStatus::accepted;
        }
        participants.append(p);
    }
    share.participants = participants;
    share.public_permission = CloudSharePermission::none;
    // The link stays the same for as long as the share record exists, so links already sent keep
    // working when the owner changes the share.
    share.url = existing && !existing->url.isEmpty() ? existing->url
                                                     : QStringLiteral("larkspan-share:") + new_uuid_string();
    return share;
}

using ZoneKey = std::pair<QString, QString>; // owner, zone name

// A modify-records request against working copies of the zones it touches:
// saves and deletions change the copies, which replace the live zones only
// when the request commits, so a failed atomic request leaves no trace.
class RecordWrites {
public:
    // The result lists get their full size at once because save() and finish() address them by the
    // item's index in the request. The batch and the user name are held by reference and must
    // outlive this object.
    RecordWrites(State& st, const QString& user, cloud_internal::ModifyBatch& batch)
        : m_st(st), m_user(user), m_batch(batch), m_op(batch.op()), m_saved_at(size_t(batch.save_count())),
          m_viewer_owner_of(size_t(batch.save_count())) {}

    void save(int i);
    void remove(int j);
    // Takes the records as saved from the final state (a root saved before
    // its share carries the share reference) and commits the zones, unless
    // an atomic request failed.
    void finish(Outcome& out);

private:
    // The working copy of the zone of `id`, made on first use.
    std::optional<CloudError> open_zone(const CloudZoneID& id, ZoneKey& key, ZoneAccess& access);
    // Whether the caller may save `rec` over what `zone` has: permissions,
    // the asset limit, the change tag.
    std::optional<CloudError> check_save(int i, const CloudRecord& rec, const ZoneAccess& za) const;
    // Points the root of the share `rec` at it and keeps the share's
    // participants as the server keeps them.
    std::optional<CloudError> link_share(CloudRecord& rec, const ZoneKey& key, const ZoneAccess& za);
    // A participant deleting `id`: leaves a share, deletes a record shared
    // for writing. True when that settled the deletion.
    bool participant_delete(int j, const ZoneKey& key, Zone& zone, CloudRecord& rec);

    State& m_st;
    const QString& m_user;
    cloud_internal::ModifyBatch& m_batch;
    const CloudModifyRecordsOperation& m_op;
    // Read once, so all records saved by one request carry the same modification date.
    const Date m_now = Date::now();
    // open_zone hands out pointers into this map. std::map doesn't move its entries, so they stay
    // valid when further zones of the request are added.
    std::map<ZoneKey, Zone> m_work;
    // A name is in at most one of m_changed and m_deleted of its zone: saving a record takes it
    // out of the deleted names, deleting it takes it out of the changed ones. The logs thus get
    // one final state per record.
    std::map<ZoneKey, std::set<QString>> m_changed;
    std::map<ZoneKey, std::map<QString, QString>> m_deleted; // name to record type
    std::vector<std::pair<ZoneKey, QString>> m_saved_at;
    std::vector<QString> m_viewer_owner_of;
};

std::optional<CloudError> RecordWrites::open_zone(const CloudZoneID& id, ZoneKey& key, ZoneAccess& access) {
    // Whether the caller reaches the zone at all is judged by the live zone, which stays as it was
    // during the request. What they may do to a record is judged later by the working copy, with
    // the request's earlier changes in it.
    auto found = find_zone(m_st, m_user, m_op.scope, id);
    if (!found)
        return found.error();
    access = found.value();
    key = {access.owner, id.name};
    // Only the first item of a zone copies it; later items work on the same copy and so see what
    // the earlier ones did.
    if (!m_work.count(key))
        m_work.emplace(key, *access.zone);
    access.zone = &m_work.at(key);
    return std::nullopt;
}

std::optional<CloudError> RecordWrites::check_save(int i, const CloudRecord& rec,
                                                   const ZoneAccess& za) const {
    const Zone& zone = *za.zone;
    const auto existing = zone.records.find(rec.record_id.name);
    const bool exists = existing != zone.records.end();
    if (za.as_participant) {
        // A participant writes only records shared with them for writing,
        // never a share, and never makes a record another type.
        const auto seen = State::visibility(zone)[m_user];
        const auto perm = seen.find(rec.record_id.name);
        if (rec.is_share() || perm == seen.end() || perm->second != CloudSharePermission::read_write ||
            (exists && existing->second.record.record_type != rec.record_type))
            return CloudError::make(CloudErrorCode::permission_failure);
    }
    // Comes after the check of permissions, so that a participant who may not write the record
    // learns nothing but that.
    if (m_batch.asset_bytes[i] > m_st.limits.max_asset_bytes)
        return CloudError::make(CloudErrorCode::limit_exceeded);
    // The tag proves that the caller edited the latest version. If the server's record has T7 and
    // the save carries T5, someone else wrote in between, and the caller gets the T7 record to
    // merge with. The comparison uses the working copy, so it also sees saves made earlier in the
    // same request.
    if (exists &&
        (!rec.has_system_fields() || existing->second.record.system.change_tag != rec.system.change_tag)) {
        CloudError e = CloudError::make(CloudErrorCode::server_record_changed);
        e.server_record = std::make_shared<CloudRecord>(State::present(existing->second, za.viewer_owner));
        return e;
    }
    // A tag shows that the record once came from the server, so its absence means it was deleted
    // since. Saving it as new would bring it back against that deletion.
    if (rec.has_system_fields() && !exists)
        return CloudError::make(CloudErrorCode::unknown_item);
    return std::nullopt;
}

std::optional<CloudError> RecordWrites::link_share(CloudRecord& rec, const ZoneKey& key,
                                                   const ZoneAccess& za) {
    Zone& zone = *za.zone;
    const auto root = zone.records.find(rec.share->root_record_name);
    // The root is looked up in the working copy, so it may be new in this request, but then it has
    // to stand before its share in the list of records to save.
    if (root == zone.records.end())
        return CloudError::make(CloudErrorCode::unknown_item,
                                QStringLiteral("The shared record does not exist."));
    const auto& root_share = root->second.record.system.share;
    // A root belongs to one share at a time. Saving that same share again is allowed, which is how
    // the owner changes its participants.
    if (root_share && root_share->name != rec.record_id.name)
        return CloudError::make(CloudErrorCode::already_shared);
    const auto existing = zone.records.find(rec.record_id.name);
    rec.share = normalise_share(
        *rec.share, existing != zone.records.end() ? existing->second.record.share : std::nullopt, za.owner);
    // The first change to the working copy; all refusals lie above it, so a refused share leaves
    // the root untouched. The root keeps its change tag, so a client that doesn't know of the
    // reference yet can still save its copy of the root.
    root->second.record.system.share =
        CloudRecordID{rec.record_id.name, {key.second, cloud_current_user_owner}};
    m_changed[key].insert(root->first);
    zone.share_names.insert(rec.record_id.name);
    return std::nullopt;
}

void RecordWrites::save(int i) {
    std::optional<CloudError>& error = m_batch.save_errors[i];
    // An error already in the slot means that this item was refused earlier, and it is kept.
    if (error)
        return;
    CloudRecord rec = m_op.records_to_save[i];
    if (!cloud_internal::ModifyBatch::is_well_formed(rec)) {
        error = CloudError::make(CloudErrorCode::invalid_arguments);
        return;
    }
    ZoneKey key;
    ZoneAccess za;
    if ((error = open_zone(rec.record_id.zone, key, za)))
        return;
    if ((error = check_save(i, rec, za)))
        return;
    // The last step that can fail, and the only one of these checks that changes the working copy.
    // Moving a check behind it could leave a root pointing at a share that was never saved.
    if (rec.is_share() && (error = link_share(rec, key, za)))
        return;
    Zone& zone = *za.zone;
    const auto existing = zone.records.find(rec.record_id.name);
    const bool exists = existing != zone.records.end();
    StoredRecord stored;
    // Stored records carry the placeholder owner whoever saves them; present() puts in the owner's
    // name for participants.
    rec.record_id.zone = CloudZoneID{key.second, cloud_current_user_owner};
    // The counter belongs to the whole server and never goes back, so a tag used by a request that
    // is refused later isn't given out again.
    rec.system.change_tag = QStringLiteral("T%1").arg(++m_st.tags);
    rec.system.creation_date = exists ? existing->second.record.system.creation_date : std::optional(m_now);
    rec.system.modification_date = m_now;
    rec.system.last_modified_by = m_user;
    // Taken from the server's version and never from the caller. A client that saves an old copy
    // of a root can thus neither remove nor forge the reference to its share.
    rec.system.share = exists ? existing->second.record.system.share : std::nullopt;
    // The field keeps the size only, without the caller's local path; the bytes themselves are
    // stored beside the record and get a file when they are delivered.
    for (auto it = m_batch.assets[i].cbegin(); it != m_batch.assets[i].cend(); ++it)
        rec.fields.insert(it.key(), CloudAsset{QString(), it->size()});
    stored.record = std::move(rec);
    stored.assets = m_batch.assets[i];
    stored.asset_bytes = m_batch.asset_bytes[i];
    const QString name = stored.record.record_id.name;
    zone.records[name] = std::move(stored);
    m_changed[key].insert(name);
    m_deleted[key].erase(name);
    m_saved_at[i] = {key, name};
    m_viewer_owner_of[i] = za.viewer_owner;
}

bool RecordWrites::participant_delete(int j, const ZoneKey& key, Zone& zone, CloudRecord& rec) {
    const QString& name = rec.record_id.name;
    // Read from the working copy: someone who has left a share earlier in this request no longer
    // sees its root here, and deleting that gives unknown_item.
    const auto seen = State::visibility(zone)[m_user];
    const auto perm = seen.find(name);
    if (perm == seen.end()) {
        m_batch.delete_errors[j] = CloudError::make(CloudErrorCode::unknown_item);
        return true;
    }
    if (rec.is_share()) {
        // Leaving the share: the share stays for its owner.
        for (CloudShareParticipant& p : rec.share->participants)
            if (p.user_record_name == m_user)
                p.status = CloudParticipantStatus::removed;
        // The share record stays and is logged as changed for its owner. On commit the participant
        // no longer sees the share or its root, so commit_zone logs both as deleted in their view.
        m_changed[key].insert(name);
        return true;
    }
    if (perm->second != CloudSharePermission::read_write) {
        m_batch.delete_errors[j] = CloudError::make(CloudErrorCode::permission_failure);
        return true;
    }
    return false;
}

void RecordWrites::remove(int j) {
    const CloudRecordID& id = m_op.record_ids_to_delete[j];
    ZoneKey key;
    ZoneAccess za;
    if (auto e = open_zone(id.zone, key, za)) {
        m_batch.delete_errors[j] = *e;
        return;
    }
    Zone& zone = *za.zone;
    const auto existing = zone.records.find(id.name);
    if (existing == zone.records.end()) {
        m_batch.delete_errors[j] = CloudError::make(CloudErrorCode::unknown_item);
        return;
    }
    CloudRecord& rec = existing->second.record;
    // A return of false means that the participant has write access to an ordinary record, and the
    // deletion goes on below as it would for the owner.
    if (za.as_participant && participant_delete(j, key, zone, rec))
        return;
    // Names are copied because `rec` lives in the map and ends with the erase below.
    std::vector<QString> gone{id.name};
    if (rec.is_share()) {
        if (const auto root = zone.records.find(rec.share->root_record_name); root != zone.records.end()) {
            // The root outlives its share and only loses the reference. It counts as changed, so
            // that the owner's other clients learn that it isn't shared any more.
            root->second.record.system.share.reset();
            m_changed[key].insert(root->first);
        }
    } else if (rec.system.share) {
        gone.push_back(rec.system.share->name); // a deleted root takes its share along
    }
    for (const QString& name : gone) {
        const auto it = zone.records.find(name);
        if (it == zone.records.end())
            continue;
        // The record type is noted before the erase, since the logs report a deletion with its
        // type.
        m_deleted[key][name] = it->second.record.record_type;
        m_changed[key].erase(name);
        zone.share_names.erase(name);
        zone.records.erase(it);
    }
}

void RecordWrites::finish(Outcome& out) {
    // Returning before the commit is all that undoing takes: the live zones haven't been touched,
    // and the working copies go away with this object.
    if (m_batch.fail_atomic_batch())
        return;
    for (int i = 0; i < m_batch.save_count(); ++i) {
        if (m_batch.save_errors[i])
            continue;
        // Reads the working copies, which the commit loop below moves away, so the two loops can't
        // change places.
        const auto& [key, name] = m_saved_at[i];
        const auto rec = m_work.at(key).records.find(name);
        if (rec == m_work.at(key).records.end()) {
            // Saved, then deleted by the same request.
            m_batch.save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
            continue;
        }
        m_batch.saved[i] = m_batch.with_caller_assets(i, State::present(rec->second, m_viewer_owner_of[i]));
    }
    // Each zone touched is committed by itself, but under the one lock, so no other client sees
    // some zones of the request written and others not.
    for (auto& [key, zone] : m_work)
        m_st.commit_zone(out, key.first, key.second, std::move(zone), m_changed[key], m_deleted[key]);
}

} // namespace memory_cloud

void MemoryCloudClient::run(CloudModifyRecordsOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        cloud_internal::ModifyBatch batch(op);
        // The items' outcome lives here and not in `out`: batch.report() fills it while the calls
        // run, and run_operation itself then sees no error. Batch and error are captured by
        // reference, which works because complete runs all calls before this work returns.
        std::optional<CloudError> items_error;
        run_operation(
            st, user, CloudOperationKind::modify_records,
            [&](Outcome& out) -> std::optional<CloudError> {
                // A request over the limits is refused before any zone is copied.
                if (auto error = batch.check_limits(st.limits))
                    return error;
                RecordWrites writes(st, user, batch);
                // All saves come before all deletions. Both orders are fixed by the lists of the
                // request, so a share can rely on its root having been saved before it.
                for (int i = 0; i < batch.save_count(); ++i)
                    writes.save(i);
                for (int j = 0; j < batch.delete_count(); ++j)
                    writes.remove(j);
                writes.finish(out);
                // The items' callbacks run with the other calls, after the lock;
                // `finished` then reports what they found.
                out.calls.push_back([&] { items_error = batch.report(); });
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) { op.finished(error ? error : items_error); });
    });
}

void MemoryCloudClient::run(CloudAcceptSharesOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        run_operation(
            st, user, CloudOperationKind::accept_shares,
            [&](Outcome& out) -> std::optional<CloudError> {
                for (int i = 0; i < op.metadatas.size(); ++i) {
                    const CloudShareMetadata& metadata = op.metadatas[i];
                    const CloudRecordID& id = metadata.share_record_id;
                    auto fail = [&](CloudErrorCode code) {
                        out.report(op.share_accepted, metadata,
                                   CloudResult<CloudRecord>(CloudError::make(code)), id);
                    };
                    const QString owner = id.zone.owner;
                    User* owner_user = st.users.count(owner) ? &st.users[owner] : nullptr;
                    const auto zone_it = owner_user ? owner_user->zones.find(id.zone.name)
                                                    : std::map<QString, Zone>::iterator();
                    // The tests run from left to right: zone_it may only be looked at once the
                    // owner is known to exist, because without one it belongs to no map.
                    if (!owner_user || zone_it == owner_user->zones.end() || zone_it->second.user_deleted ||
                        !zone_it->second.share_names.count(id.name)) {
                        fail(CloudErrorCode::unknown_item);
                        continue;
                    }
                    // Changed as a copy, so that commit_zone can compare the zone before and after
                    // the acceptance and see which records become visible.
                    Zone next = zone_it->second;
                    CloudRecord& share = next.records.at(id.name).record;
                    // The owner may open their own share link without changing anything.
                    bool listed = owner == user;
                    bool newly = false;
                    for (CloudShareParticipant& p : share.share->participants) {
                        // Someone who was removed or has left isn't counted as invited any more
                        // and gets permission_failure until the owner invites them again.
                        if (p.user_record_name != user || p.status == CloudParticipantStatus::removed)
                            continue;
                        listed = true;
                        newly = p.status != CloudParticipantStatus::accepted;
                        p.status = CloudParticipantStatus::accepted;
                    }
                    if (!listed) {
                        fail(CloudErrorCode::permission_failure);
                        continue;
                    }
                    // Accepting a second time succeeds but commits nothing, so it causes no log
                    // entries and no pushes.
                    if (newly)
                        st.commit_zone(out, owner, id.zone.name, std::move(next), {id.name}, {});
                    // Read again from the live zone, since `share` points into `next`, which has
                    // been moved away if there was a commit.
                    const StoredRecord& stored = owner_user->zones.at(id.zone.name).records.at(id.name);
                    const CloudRecord result = State::present(stored, owner == user ? QString() : owner);
                    out.report(op.share_accepted, metadata, CloudResult<CloudRecord>(result), id);
                }
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) { op.finished(error); });
    });
}

void MemoryCloudClient::run(CloudFetchShareMetadataOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        run_operation(
            st, user, CloudOperationKind::fetch_share_metadata,
            [&](Outcome& out) -> std::optional<CloudError> {
                for (int i = 0; i < op.urls.size(); ++i) {
                    const QString url = op.urls[i];
                    std::optional<CloudShareMetadata> metadata;
                    if (const auto loc = st.share_urls.find(url); loc != st.share_urls.end()) {
                        const ShareLocation& l = loc->second;
                        const auto& zones = st.users[l.owner].zones;
                        const auto zone = zones.find(l.zone);
                        const auto rec = zone == zones.end() ? decltype(zone->second.records.cend())()
                                                             : zone->second.records.find(l.name);
                        // A link is remembered after its share is gone, so it counts only while
                        // the record behind it still is a share with this very link.
                        if (zone != zones.end() && rec != zone->second.records.cend() &&
                            rec->second.record.share && rec->second.record.share->url == url) {
                            const CloudShareData& share = *rec->second.record.share;
                            // The owner needs no case of their own, because normalise_share puts
                            // them into the participants. For anyone not listed `metadata` stays
                            // empty, and the answer is the same as for an unknown link.
                            for (const CloudShareParticipant& p : share.participants) {
                                if (p.user_record_name != user || p.status == CloudParticipantStatus::removed)
                                    continue;
                                CloudShareMetadata m;
                                m.share_record_id = CloudRecordID{l.name, CloudZoneID{l.zone, l.owner}};
                                m.root_record_id =
                                    CloudRecordID{share.root_record_name, CloudZoneID{l.zone, l.owner}};
                                m.owner_name = l.owner;
                                m.participant_role = p.role;
                                m.participant_permission = p.permission;
                                m.participant_status = p.status;
                                m.url = url;
                                metadata = m;
                            }
                        }
                    }
                    out.report(op.metadata_fetched, url,
                               metadata ? CloudResult<CloudShareMetadata>(*metadata)
                                        : CloudResult<CloudShareMetadata>(
                                              CloudError::make(CloudErrorCode::unknown_item)),
                               CloudRecordID{});
                }
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) { op.finished(error); });
    });
}

void MemoryCloudClient::run(CloudQueryOperation op) {
    using namespace memory_cloud;
    enqueue([op = std::move(op)](State& st, const QString& user) {
        run_operation(
            st, user, CloudOperationKind::query_records,
            [&](Outcome& out) -> std::optional<CloudError> {
                // Checked before the zone, so a malformed query gets invalid_arguments even if its
                // zone doesn't exist.
                if (!cloud_internal::query_is_valid(op))
                    return CloudError::make(CloudErrorCode::invalid_arguments);
                auto access = find_zone(st, user, op.scope, op.zone);
                if (!access)
                    return access.error();
                {
                    const ZoneAccess& za = access.value();
                    const auto seen = za.as_participant ? State::visibility(*za.zone)[user]
                                                        : std::map<QString, CloudSharePermission>();
                    const int limit = cloud_internal::query_limit(op, st.limits.max_fetch_records);
                    int count = 0;
                    // The map is sorted by name, which gives the results their order. The limit
                    // counts matches, not records looked at: with a limit of 2 the loop passes
                    // over any number of others and stops at the record after the second match.
                    for (const auto& [name, stored] : za.zone->records) {
                        if (count >= limit)
                            break;
                        // Records hidden from a participant are passed over before the filters and
                        // the count, so a short result never hints at them.
                        if (stored.record.record_type != op.record_type ||
                            (za.as_participant && !seen.count(name)))
                            continue;
                        const CloudRecord record = State::present(stored, za.viewer_owner);
                        if (!std::all_of(op.filters.cbegin(), op.filters.cend(),
                                         [&](const CloudQueryFilter& f) { return f.matches(record); }))
                            continue;
                        ++count;
                        out.calls.push_back(deliver_record(st.asset_folder,
                                                           CloudRecordID{name, viewer_zone(op.zone.name, za)},
                                                           record, stored.assets, op.record_matched));
                    }
                }
                return std::nullopt;
            },
            [&](const std::optional<CloudError>& error) { op.finished(error); });
    });
}

} // namespace plat
