#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Cloud/CloudAssetDelivery.h"
#include "Platform/Cloud/SqliteCloudStorage.h"

#include "Platform/Foundation/SignalStack.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/SqlDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <set>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace plat {

namespace sqlite_cloud {

// Tells every process with clients on the file that notifications wait:
// touches the bell file, then delivers this process's share at once.
void ring_bell(SqliteCloudServer& server) {
    QFile bell(server.bell_path());
    if (bell.open(QIODevice::WriteOnly | QIODevice::Truncate))
        bell.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
    bell.close();
    server.deliver_notifications();
}

// Runs `change()` in a write transaction when the zone exists; false when it
// doesn't or the file failed. An administrative call on a damaged or locked
// file changes nothing.
template <class Change>
bool change_zone(SqlDatabase& db, const QString& owner, const QString& zone_name, Change&& change) {
    try {
        FileTransaction tx(db, true);
        if (!load_zone(db, owner, zone_name))
            return false;
        change();
        tx.commit();
        return true;
    } catch (const SqlFailure&) {
        return false;
    }
}

// Runs `body(items)` in one transaction of the file (`write`: a writer's),
// then `committed()` once it committed. The items' calls run after it.
// Returns what `finished` reports: a failure of the file (nothing was
// written and no item is reported), or the items' partial failure.
template <class Body, class Committed>
std::optional<CloudError> run_items(SqlDatabase& db, bool write, Body&& body, Committed&& committed) {
    cloud_internal::ItemOutcomes items;
    std::optional<CloudError> error;
    try {
        FileTransaction tx(db, write);
        body(items);
        tx.commit();
        committed();
        error = items.error();
    } catch (const SqlFailure& failure) {
        error = failure.error;
        items.calls.clear();
    }
    items.run_calls();
    return error;
}

} // namespace sqlite_cloud

// ---------------------------------------------------------------------------

Result<std::shared_ptr<SqliteCloudServer>> SqliteCloudServer::open(const QString& path) {
    using namespace sqlite_cloud;
    std::shared_ptr<SqliteCloudServer> server(new SqliteCloudServer(path));
    if (auto prepared = prepare_file(*server->m_admin, path); !prepared)
        return prepared.error();
    server->m_notify_db = std::make_unique<SqlDatabase>();
    if (auto opened = server->m_notify_db->open(path, SqlDatabase::Mode::ReadWrite); !opened)
        return opened.error();
    auto last =
        server->m_notify_db->query_value(QStringLiteral("SELECT coalesce(max(seq), 0) FROM notifications"));
    if (!last)
        return last.error();
    server->m_notified = last.value().to_integer();
    {
        QFile bell(server->bell_path());
        if (!bell.exists() && bell.open(QIODevice::WriteOnly))
            bell.close();
        QFile::setPermissions(server->bell_path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    server->start_watching();
    return server;
}

void SqliteCloudServer::start_watching() {
    // A thread of its own waits for writes to the bell file (inotify on its
    // folder, which also sees a bell file that was replaced) and looks every
    // few seconds in case a change went unseen (a file system without
    // notifications, such as some network disks). It needs no event loop.
    // A ring closes the bell file after writing it, so closes and arrivals
    // are what it listens for: every write to the database and its journal
    // in the same folder would otherwise wake it too, thousands of times
    // during a large save.
    m_stop_fd = eventfd(0, EFD_CLOEXEC);
    const int watch_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const QByteArray folder = QFile::encodeName(QFileInfo(bell_path()).absolutePath());
    const QByteArray bell_name = QFile::encodeName(QFileInfo(bell_path()).fileName());
    if (watch_fd >= 0)
        inotify_add_watch(watch_fd, folder.constData(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    std::weak_ptr<SqliteCloudServer> weak = weak_from_this();
    m_watch_thread = std::thread([weak, watch_fd, stop_fd = m_stop_fd, bell_name] {
        ensure_signal_stack();
        for (;;) {
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {watch_fd, POLLIN, 0}};
            const int ready = poll(fds, watch_fd >= 0 ? 2 : 1, 3000);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                break;
            bool rang = ready == 0; // the fallback look
            if (watch_fd >= 0 && (fds[1].revents & POLLIN)) {
                alignas(inotify_event) char buffer[4096];
                ssize_t n;
                while ((n = read(watch_fd, buffer, sizeof buffer)) > 0) {
                    for (char* p = buffer; p < buffer + n;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(p);
                        if (event->len > 0 && bell_name == QByteArray(event->name))
                            rang = true;
                        p += sizeof(inotify_event) + event->len;
                    }
                }
            }
            if (!rang)
                continue;
            if (const auto self = weak.lock())
                self->deliver_notifications();
            else
                break;
        }
        if (watch_fd >= 0)
            close(watch_fd);
    });
}

void SqliteCloudServer::deliver_notifications() {
    using namespace sqlite_cloud;
    std::vector<std::pair<QString, ValueMap>> pushes;
    std::vector<std::shared_ptr<SqliteCloudClient>> clients;
    {
        std::lock_guard lock(m_notify_mutex);
        try {
            auto s = statement(
                *m_notify_db,
                "SELECT seq, user, subscription, type FROM notifications WHERE seq > ?1 ORDER BY seq");
            s->bind_int64(1, m_notified);
            while (step(*s)) {
                m_notified = s->column_int64(0);
                CloudNotification n;
                n.type = CloudNotification::Type(s->column_int64(3));
                n.subscription_id = s->column_text(2);
                pushes.emplace_back(s->column_text(1), n.payload());
            }
        } catch (const SqlFailure&) {
            // The next bell or poll looks again.
        }
        std::erase_if(m_clients, [](const std::weak_ptr<SqliteCloudClient>& c) { return c.expired(); });
        for (const auto& weak : m_clients)
            if (auto c = weak.lock())
                clients.push_back(std::move(c));
    }
    for (const auto& [user, payload] : pushes)
        for (const auto& client : clients)
            if (client->user_record_name() == user)
                client->deliver_notification(payload);
}

SqliteCloudServer::SqliteCloudServer(QString path)
    : m_path(std::move(path)), m_admin(std::make_unique<SqlDatabase>()) {}

SqliteCloudServer::~SqliteCloudServer() {
    if (!m_watch_thread.joinable())
        return;
    const uint64_t one = 1;
    (void)!write(m_stop_fd, &one, sizeof one);
    if (m_watch_thread.get_id() == std::this_thread::get_id())
        m_watch_thread.detach(); // the last reference went away during a look of the watcher
    else
        m_watch_thread.join();
    close(m_stop_fd);
}

std::shared_ptr<SqliteCloudClient> SqliteCloudServer::connect(const QString& user_record_name) {
    assert((user_record_name.isEmpty() || cloud_name_is_valid(user_record_name)) &&
           "user names are valid names");
    std::shared_ptr<SqliteCloudClient> client(new SqliteCloudClient(shared_from_this(), user_record_name));
    std::lock_guard lock(m_notify_mutex);
    m_clients.push_back(client);
    return client;
}

void SqliteCloudServer::set_limits(const CloudLimits& limits) {
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

CloudLimits SqliteCloudServer::limits() const {
    std::lock_guard lock(m_mutex);
    return m_limits;
}

void SqliteCloudServer::fail_asset_delivery(const QString& record_name, int count) {
    std::lock_guard lock(m_mutex);
    m_asset_failures[record_name] = count;
    m_asset_faults_set = true;
}

void SqliteCloudServer::fail_zone_fetch(const CloudZoneID& zone, const CloudError& error, int count) {
    std::lock_guard lock(m_mutex);
    m_zone_failures.insert_or_assign(zone, std::pair(error, count));
}

bool SqliteCloudServer::asset_fails(const QString& record_name) {
    // Asked for every record a fetch delivers; no lock while no fault was set.
    if (!m_asset_faults_set)
        return false;
    std::lock_guard lock(m_mutex);
    const auto it = m_asset_failures.find(record_name);
    return it != m_asset_failures.end() && cloud_internal::fault_strikes(it->second);
}

std::optional<CloudError> SqliteCloudServer::zone_fails(const CloudZoneID& zone) {
    std::lock_guard lock(m_mutex);
    const auto it = m_zone_failures.find(zone);
    if (it == m_zone_failures.end() || !cloud_internal::fault_strikes(it->second.second))
        return std::nullopt;
    return it->second.first;
}

void SqliteCloudServer::user_delete_zone(const QString& owner, const QString& zone_name) {
    using namespace sqlite_cloud;
    std::lock_guard lock(m_mutex);
    const bool changed = change_zone(*m_admin, owner, zone_name, [&] {
        zone_gone_for_participants(*m_admin, owner, zone_name);
        auto s = statement(*m_admin, "UPDATE zones SET user_deleted = 1 WHERE owner = ?1 AND name = ?2");
        s->bind_text(1, owner);
        s->bind_text(2, zone_name);
        execute(*s);
        clear_zone(*m_admin, owner, zone_name);
        log_zone(*m_admin, owner, zone_name, kPurged);
    });
    if (changed)
        ring_bell(*this);
}

void SqliteCloudServer::compact_tombstones(const QString& owner, const QString& zone_name) {
    using namespace sqlite_cloud;
    std::lock_guard lock(m_mutex);
    change_zone(*m_admin, owner, zone_name, [&] {
        for (const char* sql : {"DELETE FROM zone_log WHERE owner = ?1 AND zone = ?2 AND kind <> ?3",
                                "DELETE FROM view_log WHERE owner = ?1 AND zone = ?2 AND kind <> ?3"}) {
            auto d = statement(*m_admin, sql);
            d->bind_text(1, owner);
            d->bind_text(2, zone_name);
            d->bind_text(3, kChanged);
            execute(*d);
        }
        auto s = statement(*m_admin, "UPDATE zones SET floor = ?3 WHERE owner = ?1 AND name = ?2");
        s->bind_text(1, owner);
        s->bind_text(2, zone_name);
        s->bind_int64(3, next_counter(*m_admin, false));
        execute(*s);
    });
}

// ---------------------------------------------------------------------------

SqliteCloudClient::SqliteCloudClient(std::shared_ptr<SqliteCloudServer> server, QString user)
    : m_server(std::move(server)),
      m_queue(DispatchQueue::make_serial("cloud.sqlite.client", QualityOfService::user_initiated)),
      m_user(std::move(user)) {}

SqliteCloudClient::~SqliteCloudClient() = default;

void SqliteCloudClient::set_events(CloudBackendEvents events) {
    std::lock_guard lock(m_mutex);
    m_events = std::move(events);
}

void SqliteCloudClient::deliver_notification(const ValueMap& payload) {
    // The bell of this client's own commit rings inside the operation, which
    // is itself work of the queue: queueing the notification as work of its
    // own would cost the queue another turn (a thread woken) per operation
    // for what can run right after it, still after the operation's results.
    if (m_queue->is_current()) {
        m_held.push_back(payload);
        return;
    }
    std::weak_ptr<SqliteCloudClient> weak = shared_from_this();
    m_queue->async([weak, payload] {
        if (const auto self = weak.lock())
            self->raise_notification(payload);
    });
}

void SqliteCloudClient::raise_notification(const ValueMap& payload) {
    std::function<void(const ValueMap&)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_events.notification;
    }
    if (handler)
        handler(payload);
}

void SqliteCloudClient::raise_held_notifications() {
    for (const ValueMap& payload : std::exchange(m_held, {}))
        raise_notification(payload);
}

void SqliteCloudClient::enqueue(std::function<void(SqlDatabase&)> work,
                                std::function<void(CloudError)> failed) {
    using namespace sqlite_cloud;
    // Operations keep their client alive until they ran, as a request in
    // flight would.
    m_queue->async([self = shared_from_this(), work = std::move(work), failed = std::move(failed)] {
        if (!self->m_db) {
            auto db = std::make_unique<SqlDatabase>();
            auto opened = db->open(self->m_server->path(), SqlDatabase::Mode::ReadWrite);
            if (opened)
                opened = db->exec(QStringLiteral("PRAGMA synchronous = FULL"));
            if (opened)
                opened = db->exec(SqliteCloudServer::cache_size_pragma);
            if (!opened) {
                failed(cloud_error_of(opened.error()));
                return;
            }
            self->m_db = std::move(db);
            // Commits made while this client had no connection rang no bell
            // it heard: one notification of its own makes its user look.
            CloudNotification hello;
            hello.type = CloudNotification::Type::database;
            self->raise_notification(hello.payload());
        }
        try {
            // The user's row, written only when missing and looked for once
            // per connection: nothing removes it, and a write before every
            // operation would make each read wait for the file's writers.
            if (!self->m_user.isEmpty() && !self->m_user_known) {
                bool listed;
                {
                    auto s = bound(*self->m_db, "SELECT 1 FROM users WHERE name = ?1", self->m_user);
                    listed = step(*s);
                }
                if (!listed)
                    execute(*bound(*self->m_db, "INSERT OR IGNORE INTO users VALUES (?1, ?2, ?3)",
                                   self->m_user, new_uuid_string(), new_uuid_string()));
                self->m_user_known = true;
            }
        } catch (const SqlFailure& failure) {
            failed(failure.error);
            return;
        }
        work(*self->m_db);
        self->raise_held_notifications();
    });
}

template <class Operation, class Work> void SqliteCloudClient::enqueue_signed_in(Operation op, Work work) {
    using namespace sqlite_cloud;
    if (auto e = signed_in(m_user)) {
        m_queue->async([op = std::move(op), e] { op.finished(e); });
        return;
    }
    auto finished = op.finished;
    enqueue([op = std::move(op), work = std::move(work)](SqlDatabase& db) { work(op, db); },
            [finished = std::move(finished)](CloudError e) { finished(e); });
}

void SqliteCloudClient::account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) {
    const auto status = m_user.isEmpty() ? CloudAccountStatus::no_account : CloudAccountStatus::available;
    m_queue->async(
        [self = shared_from_this(), completion = std::move(completion), status] { completion(status); });
}

void SqliteCloudClient::fetch_user_record_name(
    std::function<void(CloudResult<std::optional<QString>>)> completion) {
    m_queue->async([self = shared_from_this(), completion = std::move(completion)] {
        if (self->m_user.isEmpty())
            completion(std::optional<QString>());
        else
            completion(std::optional<QString>(self->m_user));
    });
}

void SqliteCloudClient::run(CloudModifyZonesOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, server = m_server](const CloudModifyZonesOperation& op,
                                                                        SqlDatabase& db) {
        auto write = [&](cloud_internal::ItemOutcomes& items) {
            auto& failures = items.failures;
            for (const CloudZoneID& id : op.zones_to_save) {
                if (!cloud_name_is_valid(id.name) || !same_owner(id.owner, user)) {
                    failures.push_back({id, CloudError::make(CloudErrorCode::invalid_arguments)});
                    continue;
                }
                const auto zone = load_zone(db, user, id.name);
                if (zone && !zone->user_deleted)
                    continue;
                // A new zone, or one the user deleted made usable again:
                // empty, under a new incarnation.
                clear_zone(db, user, id.name);
                auto s = statement(db, "INSERT OR REPLACE INTO zones (owner, name, incarnation) "
                                       "VALUES (?1, ?2, ?3)");
                s->bind_text(1, user);
                s->bind_text(2, id.name);
                s->bind_text(3, new_uuid_string());
                execute(*s);
                log_zone(db, user, id.name, kChanged);
            }
            for (const CloudZoneID& id : op.zones_to_delete) {
                if (!cloud_name_is_valid(id.name) || !same_owner(id.owner, user) ||
                    !load_zone(db, user, id.name)) {
                    failures.push_back({id, CloudError::make(CloudErrorCode::zone_not_found)});
                    continue;
                }
                zone_gone_for_participants(db, user, id.name);
                clear_zone(db, user, id.name);
                auto s = statement(db, "DELETE FROM zones WHERE owner = ?1 AND name = ?2");
                s->bind_text(1, user);
                s->bind_text(2, id.name);
                execute(*s);
                log_zone(db, user, id.name, kDeleted);
            }
        };
        op.finished(run_items(db, true, write, [&] { ring_bell(*server); }));
    });
}

void SqliteCloudClient::run(CloudModifySubscriptionsOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user](const CloudModifySubscriptionsOperation& op,
                                                     SqlDatabase& db) {
        auto write = [&](cloud_internal::ItemOutcomes& items) {
            auto& failures = items.failures;
            auto zone_error = [&](const CloudZoneID& zone) -> std::optional<CloudError> {
                const auto found = find_zone(db, user, op.scope, zone);
                return found ? std::nullopt : std::optional(found.error());
            };
            for (const CloudSubscription& sub : op.subscriptions_to_save) {
                if (auto failure = cloud_internal::subscription_failure(sub, op.scope, zone_error)) {
                    failures.push_back(std::move(*failure));
                    continue;
                }
                auto s = statement(db, "INSERT OR REPLACE INTO subscriptions (owner, scope, id, kind, zone) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5)");
                s->bind_text(1, user);
                s->bind_int64(2, int(op.scope));
                s->bind_text(3, sub.id);
                s->bind_int64(4, int(sub.kind));
                s->bind_text(5, sub.kind == CloudSubscription::Kind::zone ? sub.zone.name : QString());
                execute(*s);
            }
            for (const QString& id : op.subscription_ids_to_delete) {
                auto s =
                    statement(db, "DELETE FROM subscriptions WHERE owner = ?1 AND scope = ?2 AND id = ?3");
                s->bind_text(1, user);
                s->bind_int64(2, int(op.scope));
                s->bind_text(3, id);
                execute(*s);
                if (db.changes() == 0)
                    failures.push_back(
                        {CloudRecordID{id, {}}, CloudError::make(CloudErrorCode::unknown_item)});
            }
        };
        op.finished(run_items(db, true, write, [] {}));
    });
}

void SqliteCloudClient::run(CloudFetchDatabaseChangesOperation op) {
    using namespace sqlite_cloud;
    if (auto e = signed_in(m_user)) {
        m_queue->async([op, e] { op.finished(*e); });
        return;
    }
    auto finished = op.finished;
    enqueue(
        [op = std::move(op), user = m_user](SqlDatabase& db) {
            std::vector<std::function<void()>> calls;
            std::optional<CloudError> error;
            CloudChangeToken final_token;
            try {
                FileTransaction tx(db, false);
                auto inc = statement(db, op.scope == CloudScope::private_db
                                             ? "SELECT private_incarnation FROM users WHERE name = ?1"
                                             : "SELECT shared_incarnation FROM users WHERE name = ?1");
                inc->bind_text(1, user);
                const QString incarnation = step(*inc) ? inc->column_text(0) : QString();
                if (op.token && op.token->incarnation() != incarnation) {
                    error = CloudError::make(CloudErrorCode::change_token_expired);
                } else {
                    auto s = statement(db, "SELECT zone_owner, zone, kind FROM database_log "
                                           "WHERE owner = ?1 AND scope = ?2 AND seq > ?3 ORDER BY seq");
                    s->bind_text(1, user);
                    s->bind_int64(2, int(op.scope));
                    s->bind_int64(3, op.token ? op.token->sequence() : 0);
                    while (step(*s)) {
                        const CloudZoneID zone{s->column_text(1), s->column_text(0)};
                        const QString kind = s->column_text(2);
                        calls.push_back([cb = cloud_internal::zone_change_callback(op, kind), zone] {
                            if (cb)
                                cb(zone);
                        });
                    }
                    final_token = CloudChangeToken(incarnation, current_seq(db));
                    calls.push_back([cb = op.token_updated, final_token] {
                        if (cb)
                            cb(final_token);
                    });
                }
                tx.commit();
            } catch (const SqlFailure& failure) {
                error = failure.error;
            }
            if (error) {
                op.finished(*error);
                return;
            }
            run_calls(calls);
            op.finished(final_token);
        },
        [finished](CloudError e) { finished(e); });
}

namespace sqlite_cloud {

// A fetch of zone changes inside one read transaction of the file.
class ZoneChangesFetch {
public:
    ZoneChangesFetch(SqlDatabase& db, const CloudFetchZoneChangesOperation& op, const QString& user,
                     const CloudLimits& limits, const QString& folder, SqliteCloudServer& server)
        : m_db(db), m_op(op), m_user(user), m_limits(limits), m_folder(folder), m_server(server),
          m_seq_now(current_seq(db)) {}

    // Hands the zone's changes since `token` to the callbacks, then its end;
    // the zone's error instead when it can't be read from there.
    void fetch(const CloudZoneID& zone_id, const std::optional<CloudChangeToken>& token);
    std::vector<CloudItemError> failures;

private:
    // The owner reads the zone's log, a participant their view of it, with
    // each changed record's content in the same row: column 3 says whether
    // the entry is a change, column 12 whether its record's row came with
    // it. The zone's log finds the record by the row it names (checked to be
    // the record's: the unary + keeps the checks from choosing a search by
    // name); a change whose row has moved comes without one and is looked
    // up by name.
    SqlStatementLease log_since(const ZoneAccess& access, qint64 since);
    // Hands one changed record of the log's current row to record_changed.
    void deliver_changed(SqlStatement& s, const ZoneAccess& access, const CloudRecordID& id,
                         std::optional<StoredRecord>& moved, const std::optional<CloudError>& unreadable);

    SqlDatabase& m_db;
    const CloudFetchZoneChangesOperation& m_op;
    const QString& m_user;
    const CloudLimits& m_limits;
    const QString& m_folder;
    SqliteCloudServer& m_server;
    const qint64 m_seq_now;
    FieldKeys m_keys;
};

SqlStatementLease ZoneChangesFetch::log_since(const ZoneAccess& access, qint64 since) {
    auto s = access.as_participant()
                 ? statement(m_db, "SELECT l.name, l.type, l.seq, l.kind = ?4, r.type, r.change_tag, "
                                   "r.created, r.modified, r.modified_by, r.fields, r.asset_bytes, "
                                   "r.share_name, r.name IS NOT NULL FROM view_log l "
                                   "LEFT JOIN records r ON r.owner = l.owner AND r.zone = l.zone AND "
                                   "r.name = l.name WHERE l.owner = ?1 AND l.zone = ?2 AND l.seq > ?3 "
                                   "AND l.viewer = ?5 ORDER BY l.seq")
                 : statement(m_db, "SELECT l.name, l.type, l.seq, l.kind = ?4, r.type, r.change_tag, "
                                   "r.created, r.modified, r.modified_by, r.fields, r.asset_bytes, "
                                   "r.share_name, r.rowid IS NOT NULL FROM zone_log l "
                                   "LEFT JOIN records r ON r.rowid = l.rid AND +r.owner = l.owner AND "
                                   "+r.zone = l.zone AND +r.name = l.name "
                                   "WHERE l.owner = ?1 AND l.zone = ?2 AND l.seq > ?3 ORDER BY l.seq");
    s->bind_text(1, access.owner);
    s->bind_text(2, access.name);
    s->bind_int64(3, since);
    s->bind_text(4, kChanged);
    if (access.as_participant())
        s->bind_text(5, m_user);
    return s;
}

void ZoneChangesFetch::deliver_changed(SqlStatement& s, const ZoneAccess& access, const CloudRecordID& id,
                                       std::optional<StoredRecord>& moved,
                                       const std::optional<CloudError>& unreadable) {
    if (m_server.asset_fails(id.name)) {
        if (m_op.record_changed)
            m_op.record_changed(
                id, CloudResult<CloudRecord>(CloudError::make(CloudErrorCode::asset_not_available)));
        return;
    }
    std::optional<CloudError> error = unreadable;
    try {
        if (!moved && !error)
            moved = record_of_row(m_db, s, 4, access.owner, access.name, id.name, &m_keys);
    } catch (const UnreadableRecord& u) {
        error = u.error;
    }
    if (error) {
        if (m_op.record_changed)
            m_op.record_changed(id, CloudResult<CloudRecord>(*error));
        return;
    }
    StoredRecord stored = std::move(*moved);
    CloudRecord record = access.as_participant() ? present(std::move(stored.record), access.viewer_owner)
                                                 : std::move(stored.record);
    if (!stored.assets.isEmpty())
        deliver_record(m_folder, id, std::move(record), std::move(stored.assets), m_op.record_changed)();
    else if (m_op.record_changed)
        m_op.record_changed(id, CloudResult<CloudRecord>(std::move(record)));
}

void ZoneChangesFetch::fetch(const CloudZoneID& zone_id, const std::optional<CloudChangeToken>& token) {
    const auto zone = find_zone(m_db, m_user, m_op.scope, zone_id);
    std::optional<CloudError> zone_error = m_server.zone_fails(zone_id);
    if (zone_error) {
        // injected
    } else if (!zone) {
        zone_error = zone.error();
    } else if (token && (token->incarnation() != zone.value().row.incarnation ||
                         token->sequence() < zone.value().row.floor))
        zone_error = CloudError::make(CloudErrorCode::change_token_expired);
    if (zone_error) {
        failures.push_back({zone_id, *zone_error});
        if (m_op.zone_finished)
            m_op.zone_finished(zone_id, CloudResult<CloudZoneFetchEnd>(*zone_error));
        return;
    }
    const ZoneAccess& access = zone.value();
    const qint64 since = token ? token->sequence() : 0;
    auto s = log_since(access, since);
    int count = 0;
    qint64 bytes = 0;
    qint64 last = since;
    bool more = false;
    const CloudZoneID viewer = access.viewer_zone();
    while (step(*s)) {
        const bool change = s->column_int64(3) != 0;
        const bool row_found = change && s->column_int64(12) != 0;
        std::optional<StoredRecord> moved;
        // A record whose fields don't read fails alone, so that nobody who
        // writes one holds up the rest of the zone.
        std::optional<CloudError> unreadable;
        try {
            if (change && !row_found && !access.as_participant())
                moved = load_record(m_db, access.owner, access.name, s->column_text(0));
        } catch (const UnreadableRecord& u) {
            unreadable = u.error;
        }
        const bool present = row_found || moved || unreadable;
        const qint64 size = moved ? moved->asset_bytes : present ? s->column_int64(10) : 0;
        if (count > 0 && (count >= m_limits.max_fetch_records || bytes + size > m_limits.max_fetch_bytes)) {
            more = true;
            break;
        }
        ++count;
        bytes += size;
        last = s->column_int64(2);
        const CloudRecordID id{QString::fromUtf8(s->column_bytes(0)), viewer};
        if (!present) {
            if (m_op.record_deleted)
                m_op.record_deleted(id, s->column_text(1));
            continue;
        }
        deliver_changed(*s, access, id, moved, unreadable);
    }
    s->reset();
    const CloudChangeToken end_token(access.row.incarnation, more ? last : std::max(m_seq_now, since));
    if (m_op.token_updated)
        m_op.token_updated(zone_id, end_token);
    if (m_op.zone_finished)
        m_op.zone_finished(zone_id, CloudResult<CloudZoneFetchEnd>(CloudZoneFetchEnd{end_token, more}));
}

} // namespace sqlite_cloud

void SqliteCloudClient::run(CloudFetchZoneChangesOperation op) {
    using namespace sqlite_cloud;
    // Each zone's changes go to the callbacks as they are read, its end after
    // them: a batch is never held whole, and each record is made, handed
    // over and released before the next is read. A failure of the file
    // part-way ends the operation with its error; the caller goes on from the
    // last token it got.
    enqueue_signed_in(std::move(op),
                      [user = m_user, limits = m_server->limits(), folder = m_server->asset_folder(),
                       server = m_server](const CloudFetchZoneChangesOperation& op, SqlDatabase& db) {
                          std::optional<CloudError> error;
                          try {
                              FileTransaction tx(db, false);
                              ZoneChangesFetch fetch(db, op, user, limits, folder, *server);
                              for (auto zt = op.tokens.cbegin(); zt != op.tokens.cend(); ++zt)
                                  fetch.fetch(zt.key(), zt.value());
                              tx.commit();
                              error = cloud_internal::partial_failure(std::move(fetch.failures));
                          } catch (const SqlFailure& failure) {
                              error = failure.error;
                          }
                          op.finished(error);
                      });
}

void SqliteCloudClient::run(CloudFetchRecordsOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, folder = m_server->asset_folder(), server = m_server](
                                         const CloudFetchRecordsOperation& op, SqlDatabase& db) {
        auto read = [&](cloud_internal::ItemOutcomes& items) {
            for (const CloudRecordID& id : op.record_ids) {
                auto fail = [&](const CloudError& e) {
                    items.report(op.record_fetched, id, CloudResult<CloudRecord>(e), id);
                };
                const auto zone = find_zone(db, user, op.scope, id.zone);
                if (!zone) {
                    fail(zone.error());
                    continue;
                }
                const ZoneAccess& access = zone.value();
                // A participant reaches only the records shared with them.
                std::optional<StoredRecord> stored;
                try {
                    if (cloud_name_is_valid(id.name) &&
                        (!access.as_participant() ||
                         visible_permission(db, access.owner, id.zone.name, user, id.name)))
                        stored = load_record(db, access.owner, id.zone.name, id.name);
                } catch (const UnreadableRecord& u) {
                    fail(u.error);
                    continue;
                }
                if (!stored) {
                    fail(CloudError::make(CloudErrorCode::unknown_item));
                    continue;
                }
                if (server->asset_fails(id.name)) {
                    fail(CloudError::make(CloudErrorCode::asset_not_available));
                    continue;
                }
                items.calls.push_back(deliver_record(folder, id,
                                                     present(std::move(stored->record), access.viewer_owner),
                                                     std::move(stored->assets), op.record_fetched));
            }
        };
        op.finished(run_items(db, false, read, [] {}));
    });
}

namespace sqlite_cloud {

using ZoneKey = std::pair<QString, QString>; // owner, zone name

// The saves and deletions of a modify-records request, inside the file's
// write transaction.
class RecordWrites {
public:
    RecordWrites(SqlDatabase& db, const QString& user, const CloudLimits& limits,
                 cloud_internal::ModifyBatch& batch)
        : m_db(db), m_user(user), m_limits(limits), m_batch(batch), m_op(batch.op()),
          m_saved_in(size_t(batch.save_count())), m_written(size_t(batch.save_count())) {}

    void save(int i);
    void remove(int j);
    // The records as saved, then the participants' views and the zones'
    // entries in the database logs.
    void finish();

private:
    // Whether the caller may save `rec` over `existing`: permissions, the
    // asset limit, the change tag.
    std::optional<CloudError> check_save(const CloudRecord& rec, const ZoneAccess& access,
                                         const std::optional<RecordHead>& existing);
    // The root of the share `rec`, unless it is missing or shared already.
    CloudResult<StoredRecord> share_root(const CloudRecord& rec, const ZoneAccess& access);
    void write_record(int i, const CloudRecord& rec, const ZoneAccess& access,
                      const std::optional<RecordHead>& existing);
    void link_share(const CloudRecord& rec, const ZoneAccess& access, const StoredRecord& root);
    // A participant deleting a share record leaves that share, which stays
    // for its owner and the others.
    void leave_share(const ZoneAccess& access, const StoredRecord& share);
    void delete_row(const ZoneAccess& access, const QString& name, const QString& type);
    // A deleted share leaves its root unshared.
    void unshare_root(const ZoneAccess& access, const StoredRecord& share);
    CloudRecord saved_record(int i);

    SqlDatabase& m_db;
    const QString& m_user;
    const CloudLimits& m_limits;
    cloud_internal::ModifyBatch& m_batch;
    const CloudModifyRecordsOperation& m_op;
    const Date m_now = Date::now();
    std::map<ZoneKey, std::set<QString>> m_touched; // zone → records changed in it
    std::vector<std::optional<ZoneAccess>> m_saved_in;
    std::vector<RecordHead> m_written; // the system fields each save wrote
};

std::optional<CloudError> RecordWrites::check_save(const CloudRecord& rec, const ZoneAccess& access,
                                                   const std::optional<RecordHead>& existing) {
    const QString& name = rec.record_id.name;
    // Nor does a participant make a record another type, which its readers
    // would take for something else.
    if (access.as_participant() && existing && existing->type != rec.record_type)
        return CloudError::make(CloudErrorCode::permission_failure);
    if (existing && existing->change_tag != rec.system.change_tag) {
        CloudError e = CloudError::make(CloudErrorCode::server_record_changed);
        std::optional<StoredRecord> server;
        try {
            server = load_record(m_db, access.owner, access.name, name);
        } catch (const UnreadableRecord&) {
            // The conflict comes without the record, which can't be read.
        }
        if (server)
            e.server_record =
                std::make_shared<CloudRecord>(present(std::move(server->record), access.viewer_owner));
        return e;
    }
    if (rec.has_system_fields() && !existing)
        return CloudError::make(CloudErrorCode::unknown_item);
    return std::nullopt;
}

CloudResult<StoredRecord> RecordWrites::share_root(const CloudRecord& rec, const ZoneAccess& access) {
    const auto root = cloud_name_is_valid(rec.share->root_record_name)
                          ? load_record(m_db, access.owner, access.name, rec.share->root_record_name)
                          : std::nullopt;
    if (!root)
        return CloudError::make(CloudErrorCode::unknown_item,
                                QStringLiteral("The shared record does not exist."));
    if (root->record.system.share && root->record.system.share->name != rec.record_id.name)
        return CloudError::make(CloudErrorCode::already_shared);
    return *root;
}

void RecordWrites::write_record(int i, const CloudRecord& rec, const ZoneAccess& access,
                                const std::optional<RecordHead>& existing) {
    const QString& name = rec.record_id.name;
    const QString change_tag = QStringLiteral("T%1").arg(next_counter(m_db, true));
    const double created = existing ? existing->created : m_now.seconds_since_1970();
    auto s = statement(m_db, "INSERT OR REPLACE INTO records (owner, zone, name, type, change_tag, "
                             "created, modified, modified_by, fields, asset_bytes, share_name) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    s->bind_text(1, access.owner);
    s->bind_text(2, access.name);
    s->bind_text(3, name);
    s->bind_text(4, rec.record_type);
    s->bind_text(5, change_tag);
    s->bind_double(6, created);
    s->bind_double(7, m_now.seconds_since_1970());
    s->bind_text(8, m_user);
    bind_bytes(*s, 9, encode_fields(rec.fields, m_batch.assets[i]));
    s->bind_int64(10, m_batch.asset_bytes[i]);
    // The share reference stays what the server has: only saving or
    // deleting a share changes it.
    if (existing && existing->share_name)
        s->bind_text(11, *existing->share_name);
    else
        s->bind_null(11);
    execute(*s);
    log_record(m_db, access.owner, access.name, name, kChanged, rec.record_type);
    m_touched[{access.owner, access.name}].insert(name);
    m_written[i] =
        RecordHead{rec.record_type, change_tag, created, existing ? existing->share_name : std::nullopt};
    m_saved_in[i] = access;
}

void RecordWrites::link_share(const CloudRecord& rec, const ZoneAccess& access, const StoredRecord& root) {
    const QString& name = rec.record_id.name;
    store_share(m_db, access, name, *rec.share);
    auto r =
        statement(m_db, "UPDATE records SET share_name = ?4 WHERE owner = ?1 AND zone = ?2 AND name = ?3");
    r->bind_text(1, access.owner);
    r->bind_text(2, access.name);
    r->bind_text(3, root.record.record_id.name);
    r->bind_text(4, name);
    execute(*r);
    log_record(m_db, access.owner, access.name, root.record.record_id.name, kChanged,
               root.record.record_type);
    m_touched[{access.owner, access.name}].insert(root.record.record_id.name);
}

void RecordWrites::save(int i) {
    std::optional<CloudError>& error = m_batch.save_errors[i];
    if (error)
        return;
    const CloudRecord& rec = m_op.records_to_save[i];
    if (!cloud_internal::ModifyBatch::is_well_formed(rec)) {
        error = CloudError::make(CloudErrorCode::invalid_arguments);
        return;
    }
    const auto zone = find_zone(m_db, m_user, m_op.scope, rec.record_id.zone);
    if (!zone) {
        error = zone.error();
        return;
    }
    const ZoneAccess& access = zone.value();
    // A participant saves only records shared with them for writing, and
    // never a share.
    if (access.as_participant() &&
        (rec.is_share() ||
         visible_permission(m_db, access.owner, access.name, m_user, rec.record_id.name) != kReadWrite)) {
        error = CloudError::make(CloudErrorCode::permission_failure);
        return;
    }
    if (m_batch.asset_bytes[i] > m_limits.max_asset_bytes) {
        error = CloudError::make(CloudErrorCode::limit_exceeded);
        return;
    }
    // What the save needs of the server's version; the whole record (with
    // its assets) only for a conflict.
    const auto existing = load_record_head(m_db, access.owner, access.name, rec.record_id.name);
    if ((error = check_save(rec, access, existing)))
        return;
    std::optional<StoredRecord> root;
    if (rec.is_share()) {
        auto found = share_root(rec, access);
        if (!found) {
            error = found.error();
            return;
        }
        root = std::move(found).value();
    }
    write_record(i, rec, access, existing);
    if (root)
        link_share(rec, access, *root);
}

void RecordWrites::leave_share(const ZoneAccess& access, const StoredRecord& share) {
    const QString& name = share.record.record_id.name;
    auto s = statement(m_db, "UPDATE participants SET status = ?5 WHERE owner = ?1 AND zone = ?2 "
                             "AND share_name = ?3 AND user_name = ?4");
    s->bind_text(1, access.owner);
    s->bind_text(2, access.name);
    s->bind_text(3, name);
    s->bind_text(4, m_user);
    s->bind_int64(5, kRemoved);
    execute(*s);
    log_record(m_db, access.owner, access.name, name, kChanged, share.record.record_type);
    m_touched[{access.owner, access.name}].insert(name);
}

void RecordWrites::delete_row(const ZoneAccess& access, const QString& name, const QString& type) {
    auto s = statement(m_db, "DELETE FROM records WHERE owner = ?1 AND zone = ?2 AND name = ?3");
    s->bind_text(1, access.owner);
    s->bind_text(2, access.name);
    s->bind_text(3, name);
    execute(*s);
    log_record(m_db, access.owner, access.name, name, kDeleted, type);
    m_touched[{access.owner, access.name}].erase(name);
}

void RecordWrites::unshare_root(const ZoneAccess& access, const StoredRecord& share) {
    const QString& name = share.record.record_id.name;
    const QString root_name = share.record.share->root_record_name;
    auto s = statement(m_db, "UPDATE records SET share_name = NULL "
                             "WHERE owner = ?1 AND zone = ?2 AND name = ?3 AND share_name = ?4");
    s->bind_text(1, access.owner);
    s->bind_text(2, access.name);
    s->bind_text(3, root_name);
    s->bind_text(4, name);
    execute(*s);
    if (m_db.changes() > 0) {
        if (const auto root = load_record(m_db, access.owner, access.name, root_name)) {
            log_record(m_db, access.owner, access.name, root_name, kChanged, root->record.record_type);
            m_touched[{access.owner, access.name}].insert(root_name);
        }
    }
    forget_share(m_db, access.owner, access.name, name);
}

void RecordWrites::remove(int j) {
    std::optional<CloudError>& error = m_batch.delete_errors[j];
    const CloudRecordID& id = m_op.record_ids_to_delete[j];
    const auto zone = find_zone(m_db, m_user, m_op.scope, id.zone);
    if (!zone) {
        error = zone.error();
        return;
    }
    const ZoneAccess& access = zone.value();
    const auto existing =
        cloud_name_is_valid(id.name) ? load_record(m_db, access.owner, access.name, id.name) : std::nullopt;
    const auto permission = existing && access.as_participant()
                                ? visible_permission(m_db, access.owner, access.name, m_user, id.name)
                                : std::nullopt;
    if (!existing || (access.as_participant() && !permission)) {
        error = CloudError::make(CloudErrorCode::unknown_item);
        return;
    }
    // Every zone the deletions reach gets its views and its database log
    // entry brought up to date, also when nothing in it changes.
    m_touched[{access.owner, access.name}];
    if (access.as_participant() && existing->record.is_share()) {
        leave_share(access, *existing);
        return;
    }
    if (access.as_participant() && permission != kReadWrite) {
        error = CloudError::make(CloudErrorCode::permission_failure);
        return;
    }
    if (existing->record.is_share()) {
        unshare_root(access, *existing);
    } else if (existing->record.system.share) {
        // A deleted root takes its share along.
        const QString share_name = existing->record.system.share->name;
        if (load_record(m_db, access.owner, access.name, share_name))
            delete_row(access, share_name, cloud_share_record_type);
        forget_share(m_db, access.owner, access.name, share_name);
    }
    delete_row(access, id.name, existing->record.record_type);
}

CloudRecord RecordWrites::saved_record(int i) {
    // Without shares or deletions in the request, each record is what the
    // caller sent with the system fields its save wrote.
    const ZoneAccess& access = *m_saved_in[i];
    CloudRecord result = m_op.records_to_save[i];
    result.record_id.zone = access.viewer_zone();
    result.system.change_tag = m_written[i].change_tag;
    result.system.creation_date = Date(m_written[i].created);
    result.system.modification_date = m_now;
    result.system.last_modified_by = m_user;
    result.system.share.reset();
    if (m_written[i].share_name)
        result.system.share = CloudRecordID{*m_written[i].share_name, access.viewer_zone()};
    return result;
}

void RecordWrites::finish() {
    const bool read_back = m_batch.reads_back();
    for (int i = 0; i < m_batch.save_count(); ++i) {
        if (m_batch.save_errors[i])
            continue;
        CloudRecord result;
        if (read_back) {
            const ZoneAccess& access = *m_saved_in[i];
            auto stored =
                load_record(m_db, access.owner, access.name, m_op.records_to_save[i].record_id.name);
            if (!stored) {
                m_batch.save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
                continue;
            }
            result = present(std::move(stored->record), access.viewer_owner);
        } else {
            result = saved_record(i);
        }
        m_batch.saved[i] = m_batch.with_caller_assets(i, std::move(result));
    }
    for (const auto& [key, changed] : m_touched) {
        sync_views(m_db, key.first, key.second, changed);
        log_zone(m_db, key.first, key.second, kChanged);
    }
}

} // namespace sqlite_cloud

void SqliteCloudClient::run(CloudModifyRecordsOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, limits = m_server->limits(), server = m_server](
                                         const CloudModifyRecordsOperation& op, SqlDatabase& db) {
        cloud_internal::ModifyBatch batch(op);
        // The assets are read whole before the transaction begins, so a
        // slow disk never holds the file's write lock.
        if (auto error = batch.check_limits(limits)) {
            op.finished(error);
            return;
        }
        try {
            FileTransaction tx(db, true);
            RecordWrites writes(db, user, limits, batch);
            for (int i = 0; i < batch.save_count(); ++i)
                writes.save(i);
            for (int j = 0; j < batch.delete_count(); ++j)
                writes.remove(j);
            if (batch.fail_atomic_batch()) {
                tx.rollback();
            } else {
                writes.finish();
                tx.commit();
                ring_bell(*server);
            }
        } catch (const SqlFailure& failure) {
            // Nothing was written: the transaction rolled back.
            op.finished(failure.error);
            return;
        }
        op.finished(batch.report());
    });
}

void SqliteCloudClient::run(CloudAcceptSharesOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, server = m_server](const CloudAcceptSharesOperation& op,
                                                                        SqlDatabase& db) {
        bool wrote = false;
        auto write = [&](cloud_internal::ItemOutcomes& items) {
            for (const CloudShareMetadata& metadata : op.metadatas) {
                const CloudRecordID& id = metadata.share_record_id;
                const QString owner = id.zone.owner;
                auto fail = [&](CloudErrorCode code) {
                    items.report(op.share_accepted, metadata,
                                 CloudResult<CloudRecord>(CloudError::make(code)), id);
                };
                const bool valid = cloud_name_is_valid(id.name) && cloud_name_is_valid(id.zone.name) &&
                                   cloud_name_is_valid(owner);
                const auto zone = valid ? load_zone(db, owner, id.zone.name) : std::nullopt;
                const auto share = zone && !zone->user_deleted ? load_record(db, owner, id.zone.name, id.name)
                                                               : std::nullopt;
                if (!share || !share->record.is_share()) {
                    fail(CloudErrorCode::unknown_item);
                    continue;
                }
                // Only an invited participant (or the owner) may accept.
                std::optional<int> status;
                if (owner != user) {
                    auto s =
                        statement(db, "SELECT status FROM participants WHERE owner = ?1 AND zone = ?2 AND "
                                      "share_name = ?3 AND user_name = ?4 AND status <> ?5 AND role <> ?6");
                    s->bind_text(1, owner);
                    s->bind_text(2, id.zone.name);
                    s->bind_text(3, id.name);
                    s->bind_text(4, user);
                    s->bind_int64(5, kRemoved);
                    s->bind_int64(6, kRoleOwner);
                    if (!step(*s)) {
                        fail(CloudErrorCode::permission_failure);
                        continue;
                    }
                    status = int(s->column_int64(0));
                }
                if (status && *status != kAccepted) {
                    auto s =
                        statement(db, "UPDATE participants SET status = ?5 WHERE owner = ?1 AND zone = ?2 "
                                      "AND share_name = ?3 AND user_name = ?4");
                    s->bind_text(1, owner);
                    s->bind_text(2, id.zone.name);
                    s->bind_text(3, id.name);
                    s->bind_text(4, user);
                    s->bind_int64(5, kAccepted);
                    execute(*s);
                    log_record(db, owner, id.zone.name, id.name, kChanged, cloud_share_record_type);
                    sync_views(db, owner, id.zone.name, {id.name});
                    log_zone(db, owner, id.zone.name, kChanged);
                    wrote = true;
                }
                const auto accepted = load_record(db, owner, id.zone.name, id.name);
                const CloudRecord result = present(accepted->record, owner == user ? QString() : owner);
                items.report(op.share_accepted, metadata, CloudResult<CloudRecord>(result), id);
            }
        };
        op.finished(run_items(db, true, write, [&] {
            if (wrote)
                ring_bell(*server);
        }));
    });
}

void SqliteCloudClient::run(CloudFetchShareMetadataOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user](const CloudFetchShareMetadataOperation& op,
                                                     SqlDatabase& db) {
        auto read = [&](cloud_internal::ItemOutcomes& items) {
            for (const QString& url : op.urls) {
                // Only an invited participant (or the owner) learns anything
                // from a link; everyone else gets unknown item, as for a
                // link that doesn't exist.
                auto s = statement(
                    db, "SELECT s.owner, s.zone, s.name, s.root_name, p.role, p.permission, "
                        "p.status FROM shares s "
                        "JOIN zones z ON z.owner = s.owner AND z.name = s.zone AND z.user_deleted = 0 "
                        "JOIN participants p ON p.owner = s.owner AND p.zone = s.zone "
                        "AND p.share_name = s.name AND p.user_name = ?2 AND p.status <> ?3 "
                        "WHERE s.url = ?1");
                s->bind_text(1, url);
                s->bind_text(2, user);
                s->bind_int64(3, kRemoved);
                if (!step(*s)) {
                    items.report(
                        op.metadata_fetched, url,
                        CloudResult<CloudShareMetadata>(CloudError::make(CloudErrorCode::unknown_item)),
                        CloudRecordID{});
                    continue;
                }
                const CloudZoneID zone{s->column_text(1), s->column_text(0)};
                CloudShareMetadata m;
                m.share_record_id = CloudRecordID{s->column_text(2), zone};
                m.root_record_id = CloudRecordID{s->column_text(3), zone};
                m.owner_name = zone.owner;
                m.participant_role = CloudParticipantRole(s->column_int64(4));
                m.participant_permission = CloudSharePermission(s->column_int64(5));
                m.participant_status = CloudParticipantStatus(s->column_int64(6));
                m.url = url;
                items.report(op.metadata_fetched, url, CloudResult<CloudShareMetadata>(m), CloudRecordID{});
            }
        };
        op.finished(run_items(db, false, read, [] {}));
    });
}

void SqliteCloudClient::run(CloudQueryOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, limits = m_server->limits(),
                                      folder = m_server->asset_folder()](const CloudQueryOperation& op,
                                                                         SqlDatabase& db) {
        std::vector<std::function<void()>> calls;
        std::optional<CloudError> error;
        if (!cloud_internal::query_is_valid(op)) {
            op.finished(CloudError::make(CloudErrorCode::invalid_arguments));
            return;
        }
        try {
            FileTransaction tx(db, false);
            const auto zone = find_zone(db, user, op.scope, op.zone);
            if (!zone) {
                error = zone.error();
            } else {
                const ZoneAccess& access = zone.value();
                std::vector<QString> names;
                {
                    // A participant's candidates are the records shared with them.
                    auto s =
                        access.as_participant()
                            ? statement(db,
                                        "SELECT r.name FROM records r JOIN visible v ON v.owner = r.owner "
                                        "AND v.zone = r.zone AND v.name = r.name AND v.viewer = ?4 "
                                        "WHERE r.owner = ?1 AND r.zone = ?2 AND r.type = ?3 ORDER BY r.name")
                            : statement(db, "SELECT name FROM records WHERE owner = ?1 AND zone = ?2 AND "
                                            "type = ?3 ORDER BY name");
                    s->bind_text(1, access.owner);
                    s->bind_text(2, access.name);
                    s->bind_text(3, op.record_type);
                    if (access.as_participant())
                        s->bind_text(4, user);
                    while (step(*s))
                        names.push_back(s->column_text(0));
                }
                const int limit = cloud_internal::query_limit(op, limits.max_fetch_records);
                int count = 0;
                for (const QString& name : names) {
                    if (count >= limit)
                        break;
                    auto stored = load_record(db, access.owner, access.name, name);
                    if (!stored)
                        continue;
                    CloudRecord record = present(std::move(stored->record), access.viewer_owner);
                    if (!std::all_of(op.filters.cbegin(), op.filters.cend(),
                                     [&](const CloudQueryFilter& f) { return f.matches(record); }))
                        continue;
                    ++count;
                    const CloudRecordID id = record.record_id;
                    calls.push_back(deliver_record(folder, id, std::move(record), std::move(stored->assets),
                                                   op.record_matched));
                }
            }
            tx.commit();
        } catch (const SqlFailure& failure) {
            error = failure.error;
        }
        if (error)
            calls.clear();
        run_calls(calls);
        op.finished(error);
    });
}

} // namespace plat
