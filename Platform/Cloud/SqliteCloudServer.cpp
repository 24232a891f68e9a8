#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Cloud/CloudAssetDelivery.h"

#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/SqlDatabase.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <set>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace plat {

namespace {

const QString kChanged = QStringLiteral("changed");
const QString kDeleted = QStringLiteral("deleted");
const QString kPurged = QStringLiteral("purged");

// The tables. Sequence numbers and change tags come from one counter row, so
// that every writer of the file (any process) draws from the same series
// inside its write transaction. Each change log keeps the latest state of a
// key (a record in a zone log, a zone in a database log) at the sequence of
// that change.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS counters(
  id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL, tags INTEGER NOT NULL);
INSERT OR IGNORE INTO counters VALUES (1, 0, 0);
CREATE TABLE IF NOT EXISTS users(
  name TEXT PRIMARY KEY, private_incarnation TEXT NOT NULL, shared_incarnation TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS zones(
  owner TEXT NOT NULL, name TEXT NOT NULL, incarnation TEXT NOT NULL,
  user_deleted INTEGER NOT NULL DEFAULT 0, floor INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (owner, name));
CREATE TABLE IF NOT EXISTS records(
  owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  change_tag TEXT NOT NULL, created REAL NOT NULL, modified REAL NOT NULL,
  modified_by TEXT NOT NULL, fields BLOB NOT NULL, asset_bytes INTEGER NOT NULL,
  PRIMARY KEY (owner, zone, name));
CREATE TABLE IF NOT EXISTS zone_log(
  owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, seq INTEGER NOT NULL,
  kind TEXT NOT NULL, type TEXT NOT NULL, PRIMARY KEY (owner, zone, name));
CREATE INDEX IF NOT EXISTS zone_log_seq ON zone_log(owner, zone, seq);
CREATE TABLE IF NOT EXISTS database_log(
  owner TEXT NOT NULL, scope INTEGER NOT NULL, zone_owner TEXT NOT NULL, zone TEXT NOT NULL,
  seq INTEGER NOT NULL, kind TEXT NOT NULL, PRIMARY KEY (owner, scope, zone_owner, zone));
CREATE INDEX IF NOT EXISTS database_log_seq ON database_log(owner, scope, seq);
CREATE TABLE IF NOT EXISTS subscriptions(
  owner TEXT NOT NULL, scope INTEGER NOT NULL, id TEXT NOT NULL, kind INTEGER NOT NULL,
  zone TEXT NOT NULL, PRIMARY KEY (owner, scope, id));
CREATE TABLE IF NOT EXISTS notifications(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL, subscription TEXT NOT NULL,
  type INTEGER NOT NULL);
)sql";

// A failure of the file, carried out of an operation's body as its error.
struct SqlFailure {
    CloudError error;
};

CloudError cloud_error_of(const Error& error) {
    // SQLITE_BUSY (5) and SQLITE_LOCKED (6), with their extended codes: the
    // file stayed locked by another writer past the busy time-out.
    const int code = error.user_info.value(QStringLiteral("sqlite_code")).toInt();
    if ((code & 0xff) == 5 || (code & 0xff) == 6)
        return CloudError::make(CloudErrorCode::zone_busy, {}, 1.0);
    return CloudError::make(CloudErrorCode::internal_error, error.description);
}

void check(const Result<void>& result) {
    if (!result)
        throw SqlFailure{cloud_error_of(result.error())};
}

SqlStatementLease statement(SqlDatabase& db, const char* sql) {
    auto lease = db.cached(QString::fromUtf8(sql));
    if (!lease)
        throw SqlFailure{cloud_error_of(lease.error())};
    return std::move(lease).value();
}

bool step(SqlStatement& s) {
    auto row = s.step();
    if (!row)
        throw SqlFailure{cloud_error_of(row.error())};
    return row.value();
}

void execute(SqlStatement& s) {
    check(s.run());
}

void bind_bytes(SqlStatement& s, int index, const QByteArray& bytes) {
    check(s.bind(index, Value(bytes)));
}

// A transaction rolled back unless committed. Writers begin IMMEDIATE so that
// two processes never both read and then both try to write.
class FileTransaction {
public:
    FileTransaction(SqlDatabase& db, bool write) : m_db(db) {
        check(db.exec(write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")));
    }
    ~FileTransaction() {
        if (!m_done)
            (void)m_db.exec(QStringLiteral("ROLLBACK"));
    }
    void commit() {
        check(m_db.exec(QStringLiteral("COMMIT")));
        m_done = true;
    }
    void rollback() {
        check(m_db.exec(QStringLiteral("ROLLBACK")));
        m_done = true;
    }

private:
    SqlDatabase& m_db;
    bool m_done = false;
};

qint64 next_counter(SqlDatabase& db, bool tag) {
    auto s = tag ? statement(db, "UPDATE counters SET tags = tags + 1 WHERE id = 1 RETURNING tags")
                 : statement(db, "UPDATE counters SET seq = seq + 1 WHERE id = 1 RETURNING seq");
    if (!step(*s))
        throw SqlFailure{CloudError::make(CloudErrorCode::internal_error, QStringLiteral("no counter row"))};
    return s->column_int64(0);
}

qint64 current_seq(SqlDatabase& db) {
    auto s = statement(db, "SELECT seq FROM counters WHERE id = 1");
    return step(*s) ? s->column_int64(0) : 0;
}

// Field values in the records table: per field its key, a type tag and the
// value; an asset field holds the asset's bytes.
enum FieldTag : quint8 { text_tag, integer_tag, date_tag, list_tag, bytes_tag, asset_tag };

QByteArray encode_fields(const QMap<QString, CloudValue>& fields, const QMap<QString, QByteArray>& assets) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << quint32(fields.size());
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        out << it.key();
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>)
                    out << quint8(text_tag) << v;
                else if constexpr (std::is_same_v<T, qint64>)
                    out << quint8(integer_tag) << v;
                else if constexpr (std::is_same_v<T, Date>)
                    out << quint8(date_tag) << v.seconds_since_1970();
                else if constexpr (std::is_same_v<T, QStringList>)
                    out << quint8(list_tag) << v;
                else if constexpr (std::is_same_v<T, QByteArray>)
                    out << quint8(bytes_tag) << v;
                else
                    out << quint8(asset_tag) << assets.value(it.key());
            },
            *it);
    }
    return bytes;
}

// Fields with asset values sized but without a path; the asset bytes apart.
bool decode_fields(const QByteArray& bytes, QMap<QString, CloudValue>& fields,
                   QMap<QString, QByteArray>& assets) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString key;
        quint8 tag = 0;
        in >> key >> tag;
        switch (tag) {
        case text_tag: {
            QString v;
            in >> v;
            fields.insert(key, v);
            break;
        }
        case integer_tag: {
            qint64 v = 0;
            in >> v;
            fields.insert(key, v);
            break;
        }
        case date_tag: {
            double v = 0;
            in >> v;
            fields.insert(key, Date(v));
            break;
        }
        case list_tag: {
            QStringList v;
            in >> v;
            fields.insert(key, v);
            break;
        }
        case bytes_tag: {
            QByteArray v;
            in >> v;
            fields.insert(key, v);
            break;
        }
        case asset_tag: {
            QByteArray v;
            in >> v;
            fields.insert(key, CloudAsset{QString(), v.size()});
            assets.insert(key, v);
            break;
        }
        default:
            return false;
        }
    }
    return in.status() == QDataStream::Ok;
}

struct StoredRecord {
    CloudRecord record;
    QMap<QString, QByteArray> assets;
    qint64 asset_bytes = 0;
};

// The record `name` of a zone as its owner sees it; none when missing.
std::optional<StoredRecord> load_record(SqlDatabase& db, const QString& owner, const QString& zone,
                                        const QString& name) {
    auto s = statement(db, "SELECT type, change_tag, created, modified, modified_by, fields, asset_bytes "
                           "FROM records WHERE owner = ?1 AND zone = ?2 AND name = ?3");
    s->bind_text(1, owner);
    s->bind_text(2, zone);
    s->bind_text(3, name);
    if (!step(*s))
        return std::nullopt;
    StoredRecord stored;
    stored.record =
        CloudRecord(s->column_text(0), CloudRecordID{name, CloudZoneID{zone, cloud_current_user_owner}});
    stored.record.system.change_tag = s->column_text(1);
    stored.record.system.creation_date = Date(s->column_double(2));
    stored.record.system.modification_date = Date(s->column_double(3));
    stored.record.system.last_modified_by = s->column_text(4);
    if (!decode_fields(s->column_value(5).to_data(), stored.record.fields, stored.assets))
        throw SqlFailure{CloudError::make(CloudErrorCode::internal_error,
                                          QStringLiteral("A stored record is unreadable."))};
    stored.asset_bytes = s->column_int64(6);
    return stored;
}

struct ZoneRow {
    QString incarnation;
    bool user_deleted = false;
    qint64 floor = 0;
};

std::optional<ZoneRow> load_zone(SqlDatabase& db, const QString& owner, const QString& name) {
    auto s =
        statement(db, "SELECT incarnation, user_deleted, floor FROM zones WHERE owner = ?1 AND name = ?2");
    s->bind_text(1, owner);
    s->bind_text(2, name);
    if (!step(*s))
        return std::nullopt;
    return ZoneRow{s->column_text(0), s->column_int64(1) != 0, s->column_int64(2)};
}

bool same_owner(const QString& owner, const QString& user) {
    return owner == cloud_current_user_owner || owner == user;
}

// The zone `id` names for `user`, or the error the caller sees. Zones of
// other users (the shared database) are not reachable yet.
CloudResult<ZoneRow> find_zone(SqlDatabase& db, const QString& user, CloudScope scope,
                               const CloudZoneID& id) {
    if (!cloud_name_is_valid(id.name) || !cloud_name_is_valid(id.owner))
        return CloudError::make(CloudErrorCode::invalid_arguments);
    if (scope != CloudScope::private_db || !same_owner(id.owner, user))
        return CloudError::make(CloudErrorCode::zone_not_found);
    const auto zone = load_zone(db, user, id.name);
    if (!zone)
        return CloudError::make(CloudErrorCode::zone_not_found);
    if (zone->user_deleted)
        return CloudError::make(CloudErrorCode::user_deleted_zone);
    return *zone;
}

// Queues a notification for each of the owner's subscriptions that watches
// the zone; delivered once the transaction commits.
void notify_zone(SqlDatabase& db, const QString& owner, const QString& zone) {
    auto s = statement(db, "INSERT INTO notifications (user, subscription, type) "
                           "SELECT owner, id, CASE kind WHEN ?3 THEN ?4 ELSE ?5 END FROM subscriptions "
                           "WHERE owner = ?1 AND scope = 0 AND (kind = ?3 OR zone = ?2)");
    s->bind_text(1, owner);
    s->bind_text(2, zone);
    s->bind_int64(3, int(CloudSubscription::Kind::database));
    s->bind_int64(4, int(CloudNotification::Type::database));
    s->bind_int64(5, int(CloudNotification::Type::record_zone));
    execute(*s);
}

void log_record(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name,
                const QString& kind, const QString& type) {
    auto s = statement(db, "INSERT OR REPLACE INTO zone_log (owner, zone, name, seq, kind, type) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s->bind_text(1, owner);
    s->bind_text(2, zone);
    s->bind_text(3, name);
    s->bind_int64(4, next_counter(db, false));
    s->bind_text(5, kind);
    s->bind_text(6, type);
    execute(*s);
}

void log_zone(SqlDatabase& db, const QString& owner, const QString& zone, const QString& kind) {
    auto s = statement(db, "INSERT OR REPLACE INTO database_log (owner, scope, zone_owner, zone, seq, kind) "
                           "VALUES (?1, 0, ?2, ?3, ?4, ?5)");
    s->bind_text(1, owner);
    s->bind_text(2, cloud_current_user_owner);
    s->bind_text(3, zone);
    s->bind_int64(4, next_counter(db, false));
    s->bind_text(5, kind);
    execute(*s);
    notify_zone(db, owner, zone);
}

// Empties a zone: its records and its change log.
void clear_zone(SqlDatabase& db, const QString& owner, const QString& zone) {
    for (const char* sql : {"DELETE FROM records WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM zone_log WHERE owner = ?1 AND zone = ?2"}) {
        auto s = statement(db, sql);
        s->bind_text(1, owner);
        s->bind_text(2, zone);
        execute(*s);
    }
}

CloudError partial_failure(std::vector<CloudItemError> items) {
    CloudError error = CloudError::make(CloudErrorCode::partial_failure);
    error.partial_errors = std::move(items);
    return error;
}

std::optional<CloudError> signed_in(const QString& user) {
    if (user.isEmpty())
        return CloudError::make(CloudErrorCode::not_authenticated);
    return std::nullopt;
}

void run_calls(std::vector<std::function<void()>>& calls) {
    for (auto& call : calls)
        call();
}

Result<void> prepare_file(SqlDatabase& db, const QString& path) {
    const QFileInfo info(path);
    QDir folder = info.absoluteDir();
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath()))
        return Error{QStringLiteral("Larkspan.Cloud"), 1,
                     QStringLiteral("Could not create the folder of %1.").arg(path)};
    QFile::setPermissions(folder.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return Error{QStringLiteral("Larkspan.Cloud"), 1,
                         QStringLiteral("Could not create %1.").arg(path)};
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (auto opened = db.open(path, SqlDatabase::Mode::ReadWriteCreate); !opened)
        return opened;
    if (auto wal = db.exec(QStringLiteral("PRAGMA journal_mode = WAL")); !wal)
        return wal;
    if (auto sync = db.exec(QStringLiteral("PRAGMA synchronous = FULL")); !sync)
        return sync;
    if (auto begin = db.exec(QStringLiteral("BEGIN IMMEDIATE")); !begin)
        return begin;
    if (auto schema = db.exec(QString::fromUtf8(kSchema)); !schema) {
        (void)db.exec(QStringLiteral("ROLLBACK"));
        return schema;
    }
    return db.exec(QStringLiteral("COMMIT"));
}

// Tells every process with clients on the file that notifications wait:
// touches the bell file, then delivers this process's share at once.
void ring_bell(SqliteCloudServer& server) {
    QFile bell(server.bell_path());
    if (bell.open(QIODevice::WriteOnly | QIODevice::Truncate))
        bell.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
    bell.close();
    server.deliver_notifications();
}

} // namespace

// ---------------------------------------------------------------------------

Result<std::shared_ptr<SqliteCloudServer>> SqliteCloudServer::open(const QString& path) {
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
    m_stop_fd = eventfd(0, EFD_CLOEXEC);
    const int watch_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const QByteArray folder = QFile::encodeName(QFileInfo(bell_path()).absolutePath());
    const QByteArray bell_name = QFile::encodeName(QFileInfo(bell_path()).fileName());
    if (watch_fd >= 0)
        inotify_add_watch(watch_fd, folder.constData(), IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE);
    std::weak_ptr<SqliteCloudServer> weak = weak_from_this();
    m_watch_thread = std::thread([weak, watch_fd, stop_fd = m_stop_fd, bell_name] {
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

void SqliteCloudServer::user_delete_zone(const QString& owner, const QString& zone_name) {
    std::lock_guard lock(m_mutex);
    try {
        FileTransaction tx(*m_admin, true);
        if (!load_zone(*m_admin, owner, zone_name))
            return;
        auto s = statement(*m_admin, "UPDATE zones SET user_deleted = 1 WHERE owner = ?1 AND name = ?2");
        s->bind_text(1, owner);
        s->bind_text(2, zone_name);
        execute(*s);
        clear_zone(*m_admin, owner, zone_name);
        log_zone(*m_admin, owner, zone_name, kPurged);
        tx.commit();
        ring_bell(*this);
    } catch (const SqlFailure&) {
        // An administrative call on a damaged or locked file changes nothing.
    }
}

void SqliteCloudServer::compact_tombstones(const QString& owner, const QString& zone_name) {
    std::lock_guard lock(m_mutex);
    try {
        FileTransaction tx(*m_admin, true);
        if (!load_zone(*m_admin, owner, zone_name))
            return;
        auto d = statement(*m_admin, "DELETE FROM zone_log WHERE owner = ?1 AND zone = ?2 AND kind <> ?3");
        d->bind_text(1, owner);
        d->bind_text(2, zone_name);
        d->bind_text(3, kChanged);
        execute(*d);
        auto s = statement(*m_admin, "UPDATE zones SET floor = ?3 WHERE owner = ?1 AND name = ?2");
        s->bind_text(1, owner);
        s->bind_text(2, zone_name);
        s->bind_int64(3, next_counter(*m_admin, false));
        execute(*s);
        tx.commit();
    } catch (const SqlFailure&) {
    }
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
    std::weak_ptr<SqliteCloudClient> weak = shared_from_this();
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

void SqliteCloudClient::enqueue(std::function<void(SqlDatabase&)> work,
                                std::function<void(CloudError)> failed) {
    // Operations keep their client alive until they ran, as a request in
    // flight would.
    m_queue->async([self = shared_from_this(), work = std::move(work), failed = std::move(failed)] {
        if (!self->m_db) {
            auto db = std::make_unique<SqlDatabase>();
            auto opened = db->open(self->m_server->path(), SqlDatabase::Mode::ReadWrite);
            if (opened)
                opened = db->exec(QStringLiteral("PRAGMA synchronous = FULL"));
            if (!opened) {
                failed(cloud_error_of(opened.error()));
                return;
            }
            self->m_db = std::move(db);
        }
        try {
            if (!self->m_user.isEmpty()) {
                auto s = statement(*self->m_db, "INSERT OR IGNORE INTO users VALUES (?1, ?2, ?3)");
                s->bind_text(1, self->m_user);
                s->bind_text(2, new_uuid_string());
                s->bind_text(3, new_uuid_string());
                execute(*s);
            }
        } catch (const SqlFailure& failure) {
            failed(failure.error);
            return;
        }
        work(*self->m_db);
    });
}

template <class Operation, class Work> void SqliteCloudClient::enqueue_signed_in(Operation op, Work work) {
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
    enqueue_signed_in(std::move(op), [user = m_user, server = m_server](const CloudModifyZonesOperation& op,
                                                                        SqlDatabase& db) {
        std::optional<CloudError> result;
        try {
            FileTransaction tx(db, true);
            std::vector<CloudItemError> failures;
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
                clear_zone(db, user, id.name);
                auto s = statement(db, "DELETE FROM zones WHERE owner = ?1 AND name = ?2");
                s->bind_text(1, user);
                s->bind_text(2, id.name);
                execute(*s);
                log_zone(db, user, id.name, kDeleted);
            }
            tx.commit();
            ring_bell(*server);
            if (!failures.empty())
                result = partial_failure(std::move(failures));
        } catch (const SqlFailure& failure) {
            result = failure.error;
        }
        op.finished(result);
    });
}

void SqliteCloudClient::run(CloudModifySubscriptionsOperation op) {
    enqueue_signed_in(std::move(op), [user = m_user](const CloudModifySubscriptionsOperation& op,
                                                     SqlDatabase& db) {
        std::optional<CloudError> result;
        try {
            FileTransaction tx(db, true);
            std::vector<CloudItemError> failures;
            for (const CloudSubscription& sub : op.subscriptions_to_save) {
                if (!cloud_name_is_valid(sub.id)) {
                    failures.push_back(
                        {CloudRecordID{sub.id, {}}, CloudError::make(CloudErrorCode::invalid_arguments)});
                    continue;
                }
                if (sub.kind == CloudSubscription::Kind::zone) {
                    const auto zone = find_zone(db, user, op.scope, sub.zone);
                    if (!zone) {
                        failures.push_back({sub.zone, zone.error()});
                        continue;
                    }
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
            tx.commit();
            if (!failures.empty())
                result = partial_failure(std::move(failures));
        } catch (const SqlFailure& failure) {
            result = failure.error;
        }
        op.finished(result);
    });
}

void SqliteCloudClient::run(CloudFetchDatabaseChangesOperation op) {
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
                        const auto& cb = kind == kChanged  ? op.zone_changed
                                         : kind == kPurged ? op.zone_purged
                                                           : op.zone_deleted;
                        calls.push_back([cb, zone] {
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

void SqliteCloudClient::run(CloudFetchZoneChangesOperation op) {
    enqueue_signed_in(std::move(op), [user = m_user, limits = m_server->limits(),
                                      folder = m_server->asset_folder()](
                                         const CloudFetchZoneChangesOperation& op, SqlDatabase& db) {
        std::vector<std::function<void()>> calls;
        std::optional<CloudError> error;
        try {
            FileTransaction tx(db, false);
            std::vector<CloudItemError> failures;
            const qint64 seq_now = current_seq(db);
            for (auto zt = op.tokens.cbegin(); zt != op.tokens.cend(); ++zt) {
                const CloudZoneID zone_id = zt.key();
                const std::optional<CloudChangeToken>& token = zt.value();
                const auto zone = find_zone(db, user, op.scope, zone_id);
                std::optional<CloudError> zone_error;
                if (!zone)
                    zone_error = zone.error();
                else if (token && (token->incarnation() != zone.value().incarnation ||
                                   token->sequence() < zone.value().floor))
                    zone_error = CloudError::make(CloudErrorCode::change_token_expired);
                if (zone_error) {
                    failures.push_back({zone_id, *zone_error});
                    calls.push_back([cb = op.zone_finished, zone_id, e = *zone_error] {
                        if (cb)
                            cb(zone_id, CloudResult<CloudZoneFetchEnd>(e));
                    });
                    continue;
                }
                const qint64 since = token ? token->sequence() : 0;
                auto s = statement(db, "SELECT l.name, l.kind, l.type, l.seq, "
                                       "(r.name IS NOT NULL), coalesce(r.asset_bytes, 0) FROM zone_log l "
                                       "LEFT JOIN records r ON r.owner = l.owner AND r.zone = l.zone AND "
                                       "r.name = l.name WHERE l.owner = ?1 AND l.zone = ?2 AND l.seq > ?3 "
                                       "ORDER BY l.seq");
                s->bind_text(1, user);
                s->bind_text(2, zone_id.name);
                s->bind_int64(3, since);
                int count = 0;
                qint64 bytes = 0;
                qint64 last = since;
                bool more = false;
                const CloudZoneID viewer{zone_id.name, cloud_current_user_owner};
                struct Entry {
                    QString name;
                    bool present = false;
                    QString deleted_type;
                };
                std::vector<Entry> entries;
                while (step(*s)) {
                    const QString name = s->column_text(0);
                    const bool present = s->column_text(1) == kChanged && s->column_int64(4) != 0;
                    const qint64 size = present ? s->column_int64(5) : 0;
                    if (count > 0 &&
                        (count >= limits.max_fetch_records || bytes + size > limits.max_fetch_bytes)) {
                        more = true;
                        break;
                    }
                    ++count;
                    bytes += size;
                    last = s->column_int64(3);
                    entries.push_back({name, present, s->column_text(2)});
                }
                s->reset();
                for (const Entry& entry : entries) {
                    const CloudRecordID id{entry.name, viewer};
                    if (!entry.present) {
                        calls.push_back([cb = op.record_deleted, id, type = entry.deleted_type] {
                            if (cb)
                                cb(id, type);
                        });
                        continue;
                    }
                    auto stored = load_record(db, user, zone_id.name, entry.name);
                    calls.push_back(deliver_record(folder, id, std::move(stored->record),
                                                   std::move(stored->assets), op.record_changed));
                }
                const CloudChangeToken end_token(zone.value().incarnation,
                                                 more ? last : std::max(seq_now, since));
                calls.push_back([cb = op.token_updated, zone_id, end_token] {
                    if (cb)
                        cb(zone_id, end_token);
                });
                calls.push_back([cb = op.zone_finished, zone_id, end_token, more] {
                    if (cb)
                        cb(zone_id, CloudResult<CloudZoneFetchEnd>(CloudZoneFetchEnd{end_token, more}));
                });
            }
            tx.commit();
            if (!failures.empty())
                error = partial_failure(std::move(failures));
        } catch (const SqlFailure& failure) {
            error = failure.error;
            calls.clear();
        }
        run_calls(calls);
        op.finished(error);
    });
}

void SqliteCloudClient::run(CloudFetchRecordsOperation op) {
    enqueue_signed_in(std::move(op), [user = m_user, folder = m_server->asset_folder()](
                                         const CloudFetchRecordsOperation& op, SqlDatabase& db) {
        std::vector<std::function<void()>> calls;
        std::optional<CloudError> error;
        try {
            FileTransaction tx(db, false);
            std::vector<CloudItemError> failures;
            for (const CloudRecordID& id : op.record_ids) {
                auto fail = [&](const CloudError& e) {
                    failures.push_back({id, e});
                    calls.push_back([cb = op.record_fetched, id, e] {
                        if (cb)
                            cb(id, CloudResult<CloudRecord>(e));
                    });
                };
                const auto zone = find_zone(db, user, op.scope, id.zone);
                if (!zone) {
                    fail(zone.error());
                    continue;
                }
                auto stored = cloud_name_is_valid(id.name) ? load_record(db, user, id.zone.name, id.name)
                                                           : std::nullopt;
                if (!stored) {
                    fail(CloudError::make(CloudErrorCode::unknown_item));
                    continue;
                }
                calls.push_back(deliver_record(folder, id, std::move(stored->record),
                                               std::move(stored->assets), op.record_fetched));
            }
            tx.commit();
            if (!failures.empty())
                error = partial_failure(std::move(failures));
        } catch (const SqlFailure& failure) {
            error = failure.error;
            calls.clear();
        }
        run_calls(calls);
        op.finished(error);
    });
}

void SqliteCloudClient::run(CloudModifyRecordsOperation op) {
    enqueue_signed_in(std::move(op), [user = m_user, limits = m_server->limits(), server = m_server](
                                         const CloudModifyRecordsOperation& op, SqlDatabase& db) {
        const int n_save = op.records_to_save.size();
        const int n_delete = op.record_ids_to_delete.size();
        std::optional<CloudError> error;
        if (n_save + n_delete > limits.max_records_per_modify)
            error = CloudError::make(CloudErrorCode::limit_exceeded);
        // The assets are read whole before the transaction begins, so a
        // slow disk never holds the file's write lock.
        std::vector<std::optional<CloudError>> save_errors(n_save), delete_errors(n_delete);
        std::vector<QMap<QString, QByteArray>> assets(n_save);
        std::vector<qint64> asset_bytes(n_save, 0);
        qint64 total = 0;
        for (int i = 0; !error && i < n_save; ++i) {
            const CloudRecord& rec = op.records_to_save[i];
            for (auto it = rec.fields.cbegin(); it != rec.fields.cend(); ++it) {
                const auto* asset = std::get_if<CloudAsset>(&*it);
                if (!asset)
                    continue;
                QFile file(asset->file_path);
                if (asset->file_path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
                    save_errors[i] = CloudError::make(CloudErrorCode::asset_file_not_found);
                    break;
                }
                const QByteArray data = file.readAll();
                assets[i].insert(it.key(), data);
                asset_bytes[i] += data.size();
            }
            total += asset_bytes[i];
        }
        if (!error && total > limits.max_request_bytes)
            error = CloudError::make(CloudErrorCode::limit_exceeded);
        if (error) {
            op.finished(error);
            return;
        }

        std::vector<std::optional<CloudRecord>> saved(n_save);
        try {
            FileTransaction tx(db, true);
            std::set<QString> touched_zones;
            const Date now = Date::now();
            for (int i = 0; i < n_save; ++i) {
                if (save_errors[i])
                    continue;
                CloudRecord rec = op.records_to_save[i];
                if (!cloud_name_is_valid(rec.record_id.name) || !cloud_name_is_valid(rec.record_type) ||
                    rec.is_share() != rec.share.has_value()) {
                    save_errors[i] = CloudError::make(CloudErrorCode::invalid_arguments);
                    continue;
                }
                const auto zone = find_zone(db, user, op.scope, rec.record_id.zone);
                if (!zone) {
                    save_errors[i] = zone.error();
                    continue;
                }
                if (rec.is_share()) {
                    // Sharing needs the shared database, which this file
                    // does not offer yet.
                    save_errors[i] = CloudError::make(CloudErrorCode::server_rejected_request,
                                                      QStringLiteral("Sharing is not available."));
                    continue;
                }
                if (asset_bytes[i] > limits.max_asset_bytes) {
                    save_errors[i] = CloudError::make(CloudErrorCode::limit_exceeded);
                    continue;
                }
                const QString zone_name = rec.record_id.zone.name;
                const auto existing = load_record(db, user, zone_name, rec.record_id.name);
                if (existing && existing->record.system.change_tag != rec.system.change_tag) {
                    CloudError e = CloudError::make(CloudErrorCode::server_record_changed);
                    e.server_record = std::make_shared<CloudRecord>(existing->record);
                    save_errors[i] = std::move(e);
                    continue;
                }
                if (rec.has_system_fields() && !existing) {
                    save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
                    continue;
                }
                rec.record_id.zone = CloudZoneID{zone_name, cloud_current_user_owner};
                rec.system.change_tag = QStringLiteral("T%1").arg(next_counter(db, true));
                rec.system.creation_date =
                    existing ? existing->record.system.creation_date : std::optional(now);
                rec.system.modification_date = now;
                rec.system.last_modified_by = user;
                rec.system.share.reset();
                auto s = statement(db, "INSERT OR REPLACE INTO records (owner, zone, name, type, change_tag, "
                                       "created, modified, modified_by, fields, asset_bytes) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
                s->bind_text(1, user);
                s->bind_text(2, zone_name);
                s->bind_text(3, rec.record_id.name);
                s->bind_text(4, rec.record_type);
                s->bind_text(5, rec.system.change_tag);
                s->bind_double(6, rec.system.creation_date->seconds_since_1970());
                s->bind_double(7, now.seconds_since_1970());
                s->bind_text(8, user);
                bind_bytes(*s, 9, encode_fields(rec.fields, assets[i]));
                s->bind_int64(10, asset_bytes[i]);
                execute(*s);
                log_record(db, user, zone_name, rec.record_id.name, kChanged, rec.record_type);
                touched_zones.insert(zone_name);
                // The caller's record as saved: its asset fields keep the
                // caller's files, with the sizes stored.
                for (auto it = rec.fields.begin(); it != rec.fields.end(); ++it)
                    if (auto* asset = std::get_if<CloudAsset>(&*it))
                        asset->size = assets[i].value(it.key()).size();
                saved[i] = std::move(rec);
            }
            for (int j = 0; j < n_delete; ++j) {
                const CloudRecordID& id = op.record_ids_to_delete[j];
                const auto zone = find_zone(db, user, op.scope, id.zone);
                if (!zone) {
                    delete_errors[j] = zone.error();
                    continue;
                }
                const auto existing = cloud_name_is_valid(id.name)
                                          ? load_record(db, user, id.zone.name, id.name)
                                          : std::nullopt;
                if (!existing) {
                    delete_errors[j] = CloudError::make(CloudErrorCode::unknown_item);
                    continue;
                }
                auto s = statement(db, "DELETE FROM records WHERE owner = ?1 AND zone = ?2 AND name = ?3");
                s->bind_text(1, user);
                s->bind_text(2, id.zone.name);
                s->bind_text(3, id.name);
                execute(*s);
                log_record(db, user, id.zone.name, id.name, kDeleted, existing->record.record_type);
                touched_zones.insert(id.zone.name);
                for (int i = 0; i < n_save; ++i)
                    if (saved[i] && saved[i]->record_id.name == id.name &&
                        saved[i]->record_id.zone.name == id.zone.name) {
                        // Saved, then deleted by the same request.
                        saved[i].reset();
                        save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
                    }
            }
            bool any_failed = false;
            for (const auto& e : save_errors)
                any_failed = any_failed || e.has_value();
            for (const auto& e : delete_errors)
                any_failed = any_failed || e.has_value();
            if (op.atomic && any_failed) {
                tx.rollback();
                for (auto& e : save_errors)
                    if (!e)
                        e = CloudError::make(CloudErrorCode::batch_request_failed);
                for (auto& e : delete_errors)
                    if (!e)
                        e = CloudError::make(CloudErrorCode::batch_request_failed);
            } else {
                for (const QString& zone_name : touched_zones)
                    log_zone(db, user, zone_name, kChanged);
                tx.commit();
                ring_bell(*server);
            }
        } catch (const SqlFailure& failure) {
            // Nothing was written: the transaction rolled back.
            op.finished(failure.error);
            return;
        }
        std::vector<CloudItemError> failures;
        for (int i = 0; i < n_save; ++i) {
            const CloudRecordID id = op.records_to_save[i].record_id;
            if (save_errors[i])
                failures.push_back({id, *save_errors[i]});
            if (op.record_saved)
                op.record_saved(id, save_errors[i] ? CloudResult<CloudRecord>(*save_errors[i])
                                                   : CloudResult<CloudRecord>(*saved[i]));
        }
        for (int j = 0; j < n_delete; ++j) {
            const CloudRecordID id = op.record_ids_to_delete[j];
            if (delete_errors[j])
                failures.push_back({id, *delete_errors[j]});
            if (op.record_deleted)
                op.record_deleted(id, delete_errors[j]);
        }
        op.finished(failures.empty() ? std::nullopt : std::optional(partial_failure(std::move(failures))));
    });
}

void SqliteCloudClient::run(CloudAcceptSharesOperation op) {
    // No share of this file can be reached yet: every metadata is unknown.
    m_queue->async([self = shared_from_this(), op = std::move(op)] {
        if (auto e = signed_in(self->m_user)) {
            op.finished(e);
            return;
        }
        std::vector<CloudItemError> failures;
        for (const CloudShareMetadata& metadata : op.metadatas) {
            const CloudError e = CloudError::make(CloudErrorCode::unknown_item);
            failures.push_back({metadata.share_record_id, e});
            if (op.share_accepted)
                op.share_accepted(metadata, CloudResult<CloudRecord>(e));
        }
        op.finished(failures.empty() ? std::nullopt : std::optional(partial_failure(std::move(failures))));
    });
}

void SqliteCloudClient::run(CloudFetchShareMetadataOperation op) {
    m_queue->async([self = shared_from_this(), op = std::move(op)] {
        if (auto e = signed_in(self->m_user)) {
            op.finished(e);
            return;
        }
        std::vector<CloudItemError> failures;
        for (const QString& url : op.urls) {
            const CloudError e = CloudError::make(CloudErrorCode::unknown_item);
            failures.push_back({CloudRecordID{}, e});
            if (op.metadata_fetched)
                op.metadata_fetched(url, CloudResult<CloudShareMetadata>(e));
        }
        op.finished(failures.empty() ? std::nullopt : std::optional(partial_failure(std::move(failures))));
    });
}

} // namespace plat
