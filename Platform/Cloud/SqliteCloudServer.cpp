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

// Version 1: shares. A record names the share whose root it is; a share
// record has a row in `shares` and its people in `participants` (permission
// 2 read-only, 3 read-write; status 1 pending, 2 accepted, 3 removed; role 1
// owner, 3 invited user). `visible` holds what each participant sees of a
// zone now, `view_log` the latest change of each record in that view.
const char* const kSchemaVersion1 = R"sql(
ALTER TABLE records ADD COLUMN share_name TEXT;
CREATE TABLE shares(
  owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, root_name TEXT NOT NULL,
  title TEXT NOT NULL, share_type TEXT NOT NULL, url TEXT NOT NULL UNIQUE,
  PRIMARY KEY (owner, zone, name));
CREATE TABLE participants(
  owner TEXT NOT NULL, zone TEXT NOT NULL, share_name TEXT NOT NULL, user_name TEXT NOT NULL,
  role INTEGER NOT NULL, permission INTEGER NOT NULL, status INTEGER NOT NULL,
  position INTEGER NOT NULL, PRIMARY KEY (owner, zone, share_name, user_name));
CREATE TABLE visible(
  owner TEXT NOT NULL, zone TEXT NOT NULL, viewer TEXT NOT NULL, name TEXT NOT NULL,
  permission INTEGER NOT NULL, type TEXT NOT NULL, PRIMARY KEY (owner, zone, viewer, name));
CREATE INDEX visible_viewer ON visible(viewer, owner, zone);
CREATE TABLE view_log(
  owner TEXT NOT NULL, zone TEXT NOT NULL, viewer TEXT NOT NULL, name TEXT NOT NULL,
  seq INTEGER NOT NULL, kind TEXT NOT NULL, type TEXT NOT NULL,
  PRIMARY KEY (owner, zone, viewer, name));
CREATE INDEX view_log_seq ON view_log(owner, zone, viewer, seq);
PRAGMA user_version = 1;
)sql";

constexpr int kSchemaVersion = 1;

// Values of the share tables.
constexpr int kRoleOwner = 1;
constexpr int kRoleInvited = 3;
constexpr int kReadOnly = 2;
constexpr int kReadWrite = 3;
constexpr int kPending = 1;
constexpr int kAccepted = 2;
constexpr int kRemoved = 3;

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
    CloudRecord record; // zone owner the placeholder; asset paths empty
    QMap<QString, QByteArray> assets;
    qint64 asset_bytes = 0;
};

// The data of the share record `name`: its root, texts, link and people
// (the owner first).
CloudShareData load_share(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name) {
    CloudShareData share;
    {
        auto s = statement(db, "SELECT root_name, title, share_type, url FROM shares "
                               "WHERE owner = ?1 AND zone = ?2 AND name = ?3");
        s->bind_text(1, owner);
        s->bind_text(2, zone);
        s->bind_text(3, name);
        if (step(*s)) {
            share.root_record_name = s->column_text(0);
            share.title = s->column_text(1);
            share.share_type = s->column_text(2);
            share.url = s->column_text(3);
        }
    }
    auto p = statement(db, "SELECT user_name, role, permission, status FROM participants "
                           "WHERE owner = ?1 AND zone = ?2 AND share_name = ?3 ORDER BY position, user_name");
    p->bind_text(1, owner);
    p->bind_text(2, zone);
    p->bind_text(3, name);
    while (step(*p))
        share.participants.append({p->column_text(0), CloudParticipantRole(p->column_int64(1)),
                                   CloudSharePermission(p->column_int64(2)),
                                   CloudParticipantStatus(p->column_int64(3))});
    share.public_permission = CloudSharePermission::none;
    return share;
}

// The record `name` of the zone `owner` owns; none when missing. The zone
// owner of the record (and of its share reference) is the placeholder:
// `present` turns it into what a participant sees.
std::optional<StoredRecord> load_record(SqlDatabase& db, const QString& owner, const QString& zone,
                                        const QString& name) {
    StoredRecord stored;
    {
        auto s =
            statement(db, "SELECT type, change_tag, created, modified, modified_by, fields, asset_bytes, "
                          "share_name FROM records WHERE owner = ?1 AND zone = ?2 AND name = ?3");
        s->bind_text(1, owner);
        s->bind_text(2, zone);
        s->bind_text(3, name);
        if (!step(*s))
            return std::nullopt;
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
        if (!s->column_is_null(7))
            stored.record.system.share =
                CloudRecordID{s->column_text(7), CloudZoneID{zone, cloud_current_user_owner}};
    }
    if (stored.record.is_share())
        stored.record.share = load_share(db, owner, zone, name);
    return stored;
}

// A stored record as a caller sees it: in the shared database the zone's
// owner is the owner's record name (`viewer_owner`; empty in the private
// database).
CloudRecord present(CloudRecord record, const QString& viewer_owner) {
    if (!viewer_owner.isEmpty()) {
        record.record_id.zone.owner = viewer_owner;
        if (record.system.share)
            record.system.share->zone.owner = viewer_owner;
    }
    return record;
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

// Where the zone of a request lives.
struct ZoneAccess {
    QString owner;        // the owning user
    QString name;         // the zone's name
    QString viewer_owner; // the owner name the caller sees: empty in the private database
    ZoneRow row;
    bool as_participant() const { return !viewer_owner.isEmpty(); }
    CloudZoneID viewer_zone() const {
        return CloudZoneID{name, as_participant() ? viewer_owner : cloud_current_user_owner};
    }
};

// The permission `viewer` has on record `name` of a zone, or none when the
// record is not shared with them.
std::optional<int> visible_permission(SqlDatabase& db, const QString& owner, const QString& zone,
                                      const QString& viewer, const QString& name) {
    auto s = statement(db, "SELECT permission FROM visible "
                           "WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 AND name = ?4");
    s->bind_text(1, owner);
    s->bind_text(2, zone);
    s->bind_text(3, viewer);
    s->bind_text(4, name);
    if (!step(*s))
        return std::nullopt;
    return int(s->column_int64(0));
}

bool sees_zone(SqlDatabase& db, const QString& owner, const QString& zone, const QString& viewer) {
    auto s = statement(db, "SELECT 1 FROM visible WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 LIMIT 1");
    s->bind_text(1, owner);
    s->bind_text(2, zone);
    s->bind_text(3, viewer);
    return step(*s);
}

// The zone `id` names for `user` in `scope`, or the error the caller sees.
// In the shared database a zone of someone else is reachable only while the
// user sees records of it (an accepted share).
CloudResult<ZoneAccess> find_zone(SqlDatabase& db, const QString& user, CloudScope scope,
                                  const CloudZoneID& id) {
    if (!cloud_name_is_valid(id.name) || !cloud_name_is_valid(id.owner))
        return CloudError::make(CloudErrorCode::invalid_arguments);
    ZoneAccess access;
    access.name = id.name;
    if (scope == CloudScope::private_db) {
        if (!same_owner(id.owner, user))
            return CloudError::make(CloudErrorCode::zone_not_found);
        access.owner = user;
    } else {
        if (same_owner(id.owner, user))
            return CloudError::make(CloudErrorCode::zone_not_found);
        access.owner = id.owner;
        access.viewer_owner = id.owner;
    }
    const auto zone = load_zone(db, access.owner, id.name);
    if (!zone)
        return CloudError::make(CloudErrorCode::zone_not_found);
    if (zone->user_deleted)
        return CloudError::make(access.as_participant() ? CloudErrorCode::zone_not_found
                                                        : CloudErrorCode::user_deleted_zone);
    if (access.as_participant() && !sees_zone(db, access.owner, id.name, user))
        return CloudError::make(CloudErrorCode::zone_not_found);
    access.row = *zone;
    return access;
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

// The same for a participant's subscriptions of the shared database.
void notify_shared(SqlDatabase& db, const QString& viewer) {
    auto s = statement(db, "INSERT INTO notifications (user, subscription, type) "
                           "SELECT owner, id, ?2 FROM subscriptions WHERE owner = ?1 AND scope = 1");
    s->bind_text(1, viewer);
    s->bind_int64(2, int(CloudNotification::Type::database));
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

// A zone of `owner` changed or went away in a participant's shared database.
void log_shared_zone(SqlDatabase& db, const QString& viewer, const QString& owner, const QString& zone,
                     const QString& kind) {
    auto s = statement(db, "INSERT OR REPLACE INTO database_log (owner, scope, zone_owner, zone, seq, kind) "
                           "VALUES (?1, 1, ?2, ?3, ?4, ?5)");
    s->bind_text(1, viewer);
    s->bind_text(2, owner);
    s->bind_text(3, zone);
    s->bind_int64(4, next_counter(db, false));
    s->bind_text(5, kind);
    execute(*s);
    notify_shared(db, viewer);
}

void log_view(SqlDatabase& db, const QString& owner, const QString& zone, const QString& viewer,
              const QString& name, const QString& kind, const QString& type) {
    auto s = statement(db, "INSERT OR REPLACE INTO view_log (owner, zone, viewer, name, seq, kind, type) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s->bind_text(1, owner);
    s->bind_text(2, zone);
    s->bind_text(3, viewer);
    s->bind_text(4, name);
    s->bind_int64(5, next_counter(db, false));
    s->bind_text(6, kind);
    s->bind_text(7, type);
    execute(*s);
}

// Brings each participant's view of a zone up to date after a change of the
// records `changed`: records that became visible, or changed while visible,
// are logged as changed; records that left the view as deleted. A
// participant whose view changed sees the zone changed in their shared
// database, or deleted when nothing of it is left for them.
void sync_views(SqlDatabase& db, const QString& owner, const QString& zone,
                const std::set<QString>& changed) {
    struct Seen {
        int permission = 0;
        QString type;
    };
    using View = std::map<QString, Seen>; // record name → what the viewer sees
    std::map<QString, View> now, before;  // viewer → view
    {
        // Each accepted participant sees the share record (read-only) and
        // its root (with the participant's permission); of two shares of one
        // root the stronger permission wins.
        auto s =
            statement(db, "SELECT p.user_name, s.name, ?3, r.type FROM participants p "
                          "JOIN shares s ON s.owner = p.owner AND s.zone = p.zone AND s.name = p.share_name "
                          "JOIN records r ON r.owner = s.owner AND r.zone = s.zone AND r.name = s.name "
                          "WHERE p.owner = ?1 AND p.zone = ?2 AND p.status = ?4 AND p.role <> ?5 "
                          "UNION ALL "
                          "SELECT p.user_name, s.root_name, p.permission, r.type FROM participants p "
                          "JOIN shares s ON s.owner = p.owner AND s.zone = p.zone AND s.name = p.share_name "
                          "JOIN records r ON r.owner = s.owner AND r.zone = s.zone AND r.name = s.root_name "
                          "WHERE p.owner = ?1 AND p.zone = ?2 AND p.status = ?4 AND p.role <> ?5");
        s->bind_text(1, owner);
        s->bind_text(2, zone);
        s->bind_int64(3, kReadOnly);
        s->bind_int64(4, kAccepted);
        s->bind_int64(5, kRoleOwner);
        while (step(*s)) {
            Seen& seen = now[s->column_text(0)][s->column_text(1)];
            seen.permission = std::max(seen.permission, int(s->column_int64(2)));
            seen.type = s->column_text(3);
        }
    }
    {
        auto s = statement(
            db, "SELECT viewer, name, permission, type FROM visible WHERE owner = ?1 AND zone = ?2");
        s->bind_text(1, owner);
        s->bind_text(2, zone);
        while (step(*s))
            before[s->column_text(0)][s->column_text(1)] = Seen{int(s->column_int64(2)), s->column_text(3)};
    }
    std::set<QString> viewers;
    for (const auto& [viewer, view] : now)
        viewers.insert(viewer);
    for (const auto& [viewer, view] : before)
        viewers.insert(viewer);
    static const View nothing;
    for (const QString& viewer : viewers) {
        const auto n = now.find(viewer);
        const auto b = before.find(viewer);
        const View& seen_now = n == now.end() ? nothing : n->second;
        const View& seen_before = b == before.end() ? nothing : b->second;
        bool affected = false;
        for (const auto& [name, seen] : seen_now) {
            const auto was = seen_before.find(name);
            if (was == seen_before.end() || was->second.permission != seen.permission ||
                was->second.type != seen.type) {
                auto s =
                    statement(db, "INSERT OR REPLACE INTO visible (owner, zone, viewer, name, permission, "
                                  "type) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
                s->bind_text(1, owner);
                s->bind_text(2, zone);
                s->bind_text(3, viewer);
                s->bind_text(4, name);
                s->bind_int64(5, seen.permission);
                s->bind_text(6, seen.type);
                execute(*s);
            }
            if (was == seen_before.end() || changed.count(name)) {
                log_view(db, owner, zone, viewer, name, kChanged, seen.type);
                affected = true;
            }
        }
        for (const auto& [name, seen] : seen_before) {
            if (seen_now.count(name))
                continue;
            auto s = statement(
                db, "DELETE FROM visible WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 AND name = ?4");
            s->bind_text(1, owner);
            s->bind_text(2, zone);
            s->bind_text(3, viewer);
            s->bind_text(4, name);
            execute(*s);
            log_view(db, owner, zone, viewer, name, kDeleted, seen.type);
            affected = true;
        }
        if (affected)
            log_shared_zone(db, viewer, owner, zone, seen_now.empty() ? kDeleted : kChanged);
    }
}

// Tells every participant who sees records of the zone that it is gone.
void zone_gone_for_participants(SqlDatabase& db, const QString& owner, const QString& zone) {
    std::vector<QString> viewers;
    {
        auto s = statement(db, "SELECT DISTINCT viewer FROM visible WHERE owner = ?1 AND zone = ?2");
        s->bind_text(1, owner);
        s->bind_text(2, zone);
        while (step(*s))
            viewers.push_back(s->column_text(0));
    }
    for (const QString& viewer : viewers)
        log_shared_zone(db, viewer, owner, zone, kDeleted);
}

// Forgets a share record's own rows (its data and its people).
void forget_share(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name) {
    for (const char* sql : {"DELETE FROM shares WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                            "DELETE FROM participants WHERE owner = ?1 AND zone = ?2 AND share_name = ?3"}) {
        auto s = statement(db, sql);
        s->bind_text(1, owner);
        s->bind_text(2, zone);
        s->bind_text(3, name);
        execute(*s);
    }
}

// Empties a zone: its records, shares, views and change logs.
void clear_zone(SqlDatabase& db, const QString& owner, const QString& zone) {
    for (const char* sql : {"DELETE FROM records WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM zone_log WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM shares WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM participants WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM visible WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM view_log WHERE owner = ?1 AND zone = ?2"}) {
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
    auto fail = [&db](Result<void> failure) {
        (void)db.exec(QStringLiteral("ROLLBACK"));
        return failure;
    };
    if (auto schema = db.exec(QString::fromUtf8(kSchema)); !schema)
        return fail(schema);
    const auto version = db.query_value(QStringLiteral("PRAGMA user_version"));
    if (!version)
        return fail(version.error());
    if (version.value().to_integer() > kSchemaVersion)
        return fail(Error{QStringLiteral("Larkspan.Cloud"), 2,
                          QStringLiteral("%1 was written by a newer version of Larkspan.").arg(path)});
    if (version.value().to_integer() < 1)
        if (auto upgraded = db.exec(QString::fromUtf8(kSchemaVersion1)); !upgraded)
            return fail(upgraded);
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
        zone_gone_for_participants(*m_admin, owner, zone_name);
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
            // Commits made while this client had no connection rang no bell
            // it heard: one notification of its own makes its user look.
            CloudNotification hello;
            hello.type = CloudNotification::Type::database;
            self->raise_notification(hello.payload());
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
                zone_gone_for_participants(db, user, id.name);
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
                    // Zone subscriptions watch zones of the private database only.
                    const auto zone = find_zone(db, user, op.scope, sub.zone);
                    if (!zone || op.scope != CloudScope::private_db) {
                        failures.push_back(
                            {sub.zone,
                             zone ? CloudError::make(CloudErrorCode::invalid_arguments) : zone.error()});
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
                else if (token && (token->incarnation() != zone.value().row.incarnation ||
                                   token->sequence() < zone.value().row.floor))
                    zone_error = CloudError::make(CloudErrorCode::change_token_expired);
                if (zone_error) {
                    failures.push_back({zone_id, *zone_error});
                    calls.push_back([cb = op.zone_finished, zone_id, e = *zone_error] {
                        if (cb)
                            cb(zone_id, CloudResult<CloudZoneFetchEnd>(e));
                    });
                    continue;
                }
                const ZoneAccess& access = zone.value();
                const qint64 since = token ? token->sequence() : 0;
                // The owner reads the zone's log, a participant their view of it.
                auto s =
                    access.as_participant()
                        ? statement(db, "SELECT l.name, l.kind, l.type, l.seq, "
                                        "(r.name IS NOT NULL), coalesce(r.asset_bytes, 0) FROM view_log l "
                                        "LEFT JOIN records r ON r.owner = l.owner AND r.zone = l.zone AND "
                                        "r.name = l.name WHERE l.owner = ?1 AND l.zone = ?2 AND l.seq > ?3 "
                                        "AND l.viewer = ?4 ORDER BY l.seq")
                        : statement(db, "SELECT l.name, l.kind, l.type, l.seq, "
                                        "(r.name IS NOT NULL), coalesce(r.asset_bytes, 0) FROM zone_log l "
                                        "LEFT JOIN records r ON r.owner = l.owner AND r.zone = l.zone AND "
                                        "r.name = l.name WHERE l.owner = ?1 AND l.zone = ?2 AND l.seq > ?3 "
                                        "ORDER BY l.seq");
                s->bind_text(1, access.owner);
                s->bind_text(2, zone_id.name);
                s->bind_int64(3, since);
                if (access.as_participant())
                    s->bind_text(4, user);
                int count = 0;
                qint64 bytes = 0;
                qint64 last = since;
                bool more = false;
                const CloudZoneID viewer = access.viewer_zone();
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
                    auto stored = load_record(db, access.owner, zone_id.name, entry.name);
                    calls.push_back(deliver_record(folder, id,
                                                   present(std::move(stored->record), access.viewer_owner),
                                                   std::move(stored->assets), op.record_changed));
                }
                const CloudChangeToken end_token(access.row.incarnation,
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
                const ZoneAccess& access = zone.value();
                // A participant reaches only the records shared with them.
                auto stored = cloud_name_is_valid(id.name) &&
                                      (!access.as_participant() ||
                                       visible_permission(db, access.owner, id.zone.name, user, id.name))
                                  ? load_record(db, access.owner, id.zone.name, id.name)
                                  : std::nullopt;
                if (!stored) {
                    fail(CloudError::make(CloudErrorCode::unknown_item));
                    continue;
                }
                calls.push_back(deliver_record(folder, id,
                                               present(std::move(stored->record), access.viewer_owner),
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

namespace {

// A share as the server keeps it, from what its owner saved: the owner
// first, accepted with write access; invited people keep the acceptance they
// reached, newcomers are pending; nobody gets more than read-write; people
// left out lose the share. The link stays once made.
void store_share(SqlDatabase& db, const ZoneAccess& access, const QString& name,
                 const CloudShareData& share) {
    QString url;
    {
        auto s = statement(db, "SELECT url FROM shares WHERE owner = ?1 AND zone = ?2 AND name = ?3");
        s->bind_text(1, access.owner);
        s->bind_text(2, access.name);
        s->bind_text(3, name);
        if (step(*s))
            url = s->column_text(0);
    }
    if (url.isEmpty())
        url = QStringLiteral("larkspan-share:") + new_uuid_string();
    {
        auto s =
            statement(db, "INSERT OR REPLACE INTO shares (owner, zone, name, root_name, title, share_type, "
                          "url) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        s->bind_text(1, access.owner);
        s->bind_text(2, access.name);
        s->bind_text(3, name);
        s->bind_text(4, share.root_record_name);
        s->bind_text(5, share.title);
        s->bind_text(6, share.share_type);
        s->bind_text(7, url);
        execute(*s);
    }
    std::map<QString, int> accepted_before; // user → status
    {
        auto s = statement(db, "SELECT user_name, status FROM participants "
                               "WHERE owner = ?1 AND zone = ?2 AND share_name = ?3");
        s->bind_text(1, access.owner);
        s->bind_text(2, access.name);
        s->bind_text(3, name);
        while (step(*s))
            accepted_before[s->column_text(0)] = int(s->column_int64(1));
    }
    {
        auto s = statement(db, "DELETE FROM participants WHERE owner = ?1 AND zone = ?2 AND share_name = ?3");
        s->bind_text(1, access.owner);
        s->bind_text(2, access.name);
        s->bind_text(3, name);
        execute(*s);
    }
    auto add = [&](const QString& user, int role, int permission, int status, qint64 position) {
        auto s =
            statement(db, "INSERT INTO participants (owner, zone, share_name, user_name, role, permission, "
                          "status, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        s->bind_text(1, access.owner);
        s->bind_text(2, access.name);
        s->bind_text(3, name);
        s->bind_text(4, user);
        s->bind_int64(5, role);
        s->bind_int64(6, permission);
        s->bind_int64(7, status);
        s->bind_int64(8, position);
        execute(*s);
    };
    add(access.owner, kRoleOwner, kReadWrite, kAccepted, 0);
    std::set<QString> listed{access.owner};
    qint64 position = 0;
    for (const CloudShareParticipant& p : share.participants) {
        ++position;
        if (!cloud_name_is_valid(p.user_record_name) || !listed.insert(p.user_record_name).second)
            continue;
        const int permission = p.permission == CloudSharePermission::read_write ? kReadWrite : kReadOnly;
        const auto before = accepted_before.find(p.user_record_name);
        const int status =
            before != accepted_before.end() && before->second == kAccepted ? kAccepted : kPending;
        add(p.user_record_name, kRoleInvited, permission, status, position);
    }
}

using ZoneKey = std::pair<QString, QString>; // owner, zone name

} // namespace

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

        std::vector<std::optional<CloudResult<CloudRecord>>> saved(n_save);
        try {
            FileTransaction tx(db, true);
            std::map<ZoneKey, std::set<QString>> touched; // zone → records changed in it
            std::vector<std::optional<ZoneAccess>> saved_in(n_save);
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
                const ZoneAccess& access = zone.value();
                const QString& name = rec.record_id.name;
                // A participant saves only records shared with them for
                // writing, and never a share.
                if (access.as_participant() &&
                    (rec.is_share() ||
                     visible_permission(db, access.owner, access.name, user, name) != kReadWrite)) {
                    save_errors[i] = CloudError::make(CloudErrorCode::permission_failure);
                    continue;
                }
                if (asset_bytes[i] > limits.max_asset_bytes) {
                    save_errors[i] = CloudError::make(CloudErrorCode::limit_exceeded);
                    continue;
                }
                const auto existing = load_record(db, access.owner, access.name, name);
                if (existing && existing->record.system.change_tag != rec.system.change_tag) {
                    CloudError e = CloudError::make(CloudErrorCode::server_record_changed);
                    e.server_record =
                        std::make_shared<CloudRecord>(present(existing->record, access.viewer_owner));
                    save_errors[i] = std::move(e);
                    continue;
                }
                if (rec.has_system_fields() && !existing) {
                    save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
                    continue;
                }
                std::optional<StoredRecord> root;
                if (rec.is_share()) {
                    root = cloud_name_is_valid(rec.share->root_record_name)
                               ? load_record(db, access.owner, access.name, rec.share->root_record_name)
                               : std::nullopt;
                    if (!root) {
                        save_errors[i] =
                            CloudError::make(CloudErrorCode::unknown_item,
                                             QStringLiteral("The shared record does not exist."));
                        continue;
                    }
                    if (root->record.system.share && root->record.system.share->name != name) {
                        save_errors[i] = CloudError::make(CloudErrorCode::already_shared);
                        continue;
                    }
                }
                const QString change_tag = QStringLiteral("T%1").arg(next_counter(db, true));
                const double created = existing && existing->record.system.creation_date
                                           ? existing->record.system.creation_date->seconds_since_1970()
                                           : now.seconds_since_1970();
                auto s = statement(db, "INSERT OR REPLACE INTO records (owner, zone, name, type, change_tag, "
                                       "created, modified, modified_by, fields, asset_bytes, share_name) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
                s->bind_text(1, access.owner);
                s->bind_text(2, access.name);
                s->bind_text(3, name);
                s->bind_text(4, rec.record_type);
                s->bind_text(5, change_tag);
                s->bind_double(6, created);
                s->bind_double(7, now.seconds_since_1970());
                s->bind_text(8, user);
                bind_bytes(*s, 9, encode_fields(rec.fields, assets[i]));
                s->bind_int64(10, asset_bytes[i]);
                // The share reference stays what the server has: only
                // saving or deleting a share changes it.
                if (existing && existing->record.system.share)
                    s->bind_text(11, existing->record.system.share->name);
                else
                    s->bind_null(11);
                execute(*s);
                log_record(db, access.owner, access.name, name, kChanged, rec.record_type);
                auto& changed = touched[{access.owner, access.name}];
                changed.insert(name);
                if (rec.is_share()) {
                    store_share(db, access, name, *rec.share);
                    auto r = statement(db, "UPDATE records SET share_name = ?4 "
                                           "WHERE owner = ?1 AND zone = ?2 AND name = ?3");
                    r->bind_text(1, access.owner);
                    r->bind_text(2, access.name);
                    r->bind_text(3, root->record.record_id.name);
                    r->bind_text(4, name);
                    execute(*r);
                    log_record(db, access.owner, access.name, root->record.record_id.name, kChanged,
                               root->record.record_type);
                    changed.insert(root->record.record_id.name);
                }
                saved_in[i] = access;
            }
            for (int j = 0; j < n_delete; ++j) {
                const CloudRecordID& id = op.record_ids_to_delete[j];
                const auto zone = find_zone(db, user, op.scope, id.zone);
                if (!zone) {
                    delete_errors[j] = zone.error();
                    continue;
                }
                const ZoneAccess& access = zone.value();
                const auto existing = cloud_name_is_valid(id.name)
                                          ? load_record(db, access.owner, access.name, id.name)
                                          : std::nullopt;
                const auto permission = existing && access.as_participant()
                                            ? visible_permission(db, access.owner, access.name, user, id.name)
                                            : std::nullopt;
                if (!existing || (access.as_participant() && !permission)) {
                    delete_errors[j] = CloudError::make(CloudErrorCode::unknown_item);
                    continue;
                }
                auto& changed = touched[{access.owner, access.name}];
                if (access.as_participant() && existing->record.is_share()) {
                    // Leaving the share: it stays for its owner and the others.
                    auto s =
                        statement(db, "UPDATE participants SET status = ?5 WHERE owner = ?1 AND zone = ?2 "
                                      "AND share_name = ?3 AND user_name = ?4");
                    s->bind_text(1, access.owner);
                    s->bind_text(2, access.name);
                    s->bind_text(3, id.name);
                    s->bind_text(4, user);
                    s->bind_int64(5, kRemoved);
                    execute(*s);
                    log_record(db, access.owner, access.name, id.name, kChanged,
                               existing->record.record_type);
                    changed.insert(id.name);
                    continue;
                }
                if (access.as_participant() && permission != kReadWrite) {
                    delete_errors[j] = CloudError::make(CloudErrorCode::permission_failure);
                    continue;
                }
                auto remove = [&](const QString& name, const QString& type) {
                    auto s =
                        statement(db, "DELETE FROM records WHERE owner = ?1 AND zone = ?2 AND name = ?3");
                    s->bind_text(1, access.owner);
                    s->bind_text(2, access.name);
                    s->bind_text(3, name);
                    execute(*s);
                    log_record(db, access.owner, access.name, name, kDeleted, type);
                    changed.erase(name);
                };
                if (existing->record.is_share()) {
                    // A deleted share leaves its root unshared.
                    const QString root_name = existing->record.share->root_record_name;
                    auto s =
                        statement(db, "UPDATE records SET share_name = NULL "
                                      "WHERE owner = ?1 AND zone = ?2 AND name = ?3 AND share_name = ?4");
                    s->bind_text(1, access.owner);
                    s->bind_text(2, access.name);
                    s->bind_text(3, root_name);
                    s->bind_text(4, id.name);
                    execute(*s);
                    if (db.changes() > 0) {
                        if (const auto root = load_record(db, access.owner, access.name, root_name)) {
                            log_record(db, access.owner, access.name, root_name, kChanged,
                                       root->record.record_type);
                            changed.insert(root_name);
                        }
                    }
                    forget_share(db, access.owner, access.name, id.name);
                } else if (existing->record.system.share) {
                    // A deleted root takes its share along.
                    const QString share_name = existing->record.system.share->name;
                    if (load_record(db, access.owner, access.name, share_name))
                        remove(share_name, cloud_share_record_type);
                    forget_share(db, access.owner, access.name, share_name);
                }
                remove(id.name, existing->record.record_type);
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
                // The records as saved, read back from the final state: a
                // root saved before its share carries the share reference.
                for (int i = 0; i < n_save; ++i) {
                    if (save_errors[i])
                        continue;
                    const ZoneAccess& access = *saved_in[i];
                    auto stored =
                        load_record(db, access.owner, access.name, op.records_to_save[i].record_id.name);
                    if (!stored) {
                        // Saved, then deleted by the same request.
                        save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
                        continue;
                    }
                    CloudRecord result = present(std::move(stored->record), access.viewer_owner);
                    // Its asset fields keep the caller's files, with the sizes stored.
                    const CloudRecord& mine = op.records_to_save[i];
                    for (auto it = mine.fields.cbegin(); it != mine.fields.cend(); ++it)
                        if (const auto* asset = std::get_if<CloudAsset>(&*it))
                            result.fields.insert(
                                it.key(), CloudAsset{asset->file_path, assets[i].value(it.key()).size()});
                    saved[i] = CloudResult<CloudRecord>(std::move(result));
                }
                for (const auto& [key, changed] : touched) {
                    sync_views(db, key.first, key.second, changed);
                    log_zone(db, key.first, key.second, kChanged);
                }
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
                op.record_saved(id, save_errors[i] ? CloudResult<CloudRecord>(*save_errors[i]) : *saved[i]);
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
    enqueue_signed_in(std::move(op), [user = m_user, server = m_server](const CloudAcceptSharesOperation& op,
                                                                        SqlDatabase& db) {
        std::vector<std::function<void()>> calls;
        std::optional<CloudError> error;
        bool wrote = false;
        try {
            FileTransaction tx(db, true);
            std::vector<CloudItemError> failures;
            for (const CloudShareMetadata& metadata : op.metadatas) {
                const CloudRecordID& id = metadata.share_record_id;
                const QString owner = id.zone.owner;
                auto fail = [&](CloudErrorCode code) {
                    const CloudError e = CloudError::make(code);
                    failures.push_back({id, e});
                    calls.push_back([cb = op.share_accepted, metadata, e] {
                        if (cb)
                            cb(metadata, CloudResult<CloudRecord>(e));
                    });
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
                calls.push_back([cb = op.share_accepted, metadata, result] {
                    if (cb)
                        cb(metadata, CloudResult<CloudRecord>(result));
                });
            }
            tx.commit();
            if (wrote)
                ring_bell(*server);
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

void SqliteCloudClient::run(CloudFetchShareMetadataOperation op) {
    enqueue_signed_in(
        std::move(op), [user = m_user](const CloudFetchShareMetadataOperation& op, SqlDatabase& db) {
            std::vector<std::function<void()>> calls;
            std::optional<CloudError> error;
            try {
                FileTransaction tx(db, false);
                std::vector<CloudItemError> failures;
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
                        const CloudError e = CloudError::make(CloudErrorCode::unknown_item);
                        failures.push_back({CloudRecordID{}, e});
                        calls.push_back([cb = op.metadata_fetched, url, e] {
                            if (cb)
                                cb(url, CloudResult<CloudShareMetadata>(e));
                        });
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
                    calls.push_back([cb = op.metadata_fetched, url, m] {
                        if (cb)
                            cb(url, CloudResult<CloudShareMetadata>(m));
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

void SqliteCloudClient::run(CloudQueryOperation op) {
    enqueue_signed_in(std::move(op), [user = m_user, limits = m_server->limits(),
                                      folder = m_server->asset_folder()](const CloudQueryOperation& op,
                                                                         SqlDatabase& db) {
        std::vector<std::function<void()>> calls;
        std::optional<CloudError> error;
        bool valid = cloud_name_is_valid(op.record_type) && op.results_limit >= 0;
        for (const CloudQueryFilter& filter : op.filters)
            valid = valid && filter.is_valid();
        if (!valid) {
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
                const int limit = op.results_limit > 0 ? std::min(op.results_limit, limits.max_fetch_records)
                                                       : limits.max_fetch_records;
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
