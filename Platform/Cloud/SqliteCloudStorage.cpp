#include "Platform/Cloud/SqliteCloudStorage.h"

#include "Platform/Foundation/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace plat::sqlite_cloud {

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
-- Holds every column a fetch reads from the log, so that it never visits
-- the log's rows. Made by any version that opens the file; versions before
-- it just keep it up to date.
CREATE INDEX IF NOT EXISTS zone_log_fetch ON zone_log(owner, zone, seq, name, kind, type);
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

// Version 2: each entry of a zone's log names the row of its record
// (`rid`, the records table's rowid; null for a deletion), so that a fetch
// reads the record without a search by name. An index holds every column a
// fetch reads from the log. A rowid can change when the file is vacuumed:
// readers check that the row is the record's and otherwise look it up by
// name.
const char* const kSchemaVersion2 = R"sql(
ALTER TABLE zone_log ADD COLUMN rid INTEGER;
UPDATE zone_log SET rid = (SELECT r.rowid FROM records r WHERE r.owner = zone_log.owner
  AND r.zone = zone_log.zone AND r.name = zone_log.name);
CREATE INDEX zone_log_rows ON zone_log(owner, zone, seq, name, kind, type, rid);
PRAGMA user_version = 2;
)sql";

// Version 3: records are written with their fields in the UTF-8 form
// (encode_fields). Rows written before keep theirs and read as they are;
// versions before this one would fail on the new rows, so the number makes
// them refuse the file instead.
const char* const kSchemaVersion3 = R"sql(
PRAGMA user_version = 3;
)sql";

constexpr int kSchemaVersion = 3;

CloudError cloud_error_of(const Error& error) {
    if (error.domain == CloudError::cloud_domain)
        return CloudError::other(error.domain, error.code, error.description);
    // SQLITE_BUSY (5) and SQLITE_LOCKED (6), with their extended codes: the
    // file stayed locked by another writer past the busy time-out.
    const int code = error.user_info.value(QStringLiteral("sqlite_code")).toInt();
    if ((code & 0xff) == 5 || (code & 0xff) == 6)
        return CloudError::make(CloudErrorCode::zone_busy, {}, 1.0);
    return CloudError::make(CloudErrorCode::internal_error, error.description);
}

Error file_error(const CloudError& error) {
    return error.to_error();
}

bool is_unreadable(const Error& error) {
    return error == file_error(cloud_internal::unreadable_record());
}

Result<SqlStatementLease> statement(SqlDatabase& db, const char* sql) {
    return db.cached(QString::fromUtf8(sql));
}

Result<qint64> next_counter(SqlDatabase& db, bool tag) {
    auto s = tag ? statement(db, "UPDATE counters SET tags = tags + 1 WHERE id = 1 RETURNING tags")
                 : statement(db, "UPDATE counters SET seq = seq + 1 WHERE id = 1 RETURNING seq");
    const auto row = first_row(s);
    if (!row)
        return row.error();
    if (!row.value())
        return file_error(CloudError::make(CloudErrorCode::internal_error, QStringLiteral("no counter row")));
    return s.value()->column_int64(0);
}

Result<qint64> current_seq(SqlDatabase& db) {
    auto s = statement(db, "SELECT seq FROM counters WHERE id = 1");
    const auto row = first_row(s);
    if (!row)
        return row.error();
    return row.value() ? s.value()->column_int64(0) : 0;
}

// The data of the share record `name`: its root, texts, link and people
// (the owner first).
Result<CloudShareData> load_share(SqlDatabase& db, const QString& owner, const QString& zone,
                                  const QString& name) {
    CloudShareData share;
    {
        auto s = bound(db,
                       "SELECT root_name, title, share_type, url FROM shares "
                       "WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                       owner, zone, name);
        const auto row = first_row(s);
        if (!row)
            return row.error();
        if (row.value()) {
            share.root_record_name = s.value()->column_text(0);
            share.title = s.value()->column_text(1);
            share.share_type = s.value()->column_text(2);
            share.url = s.value()->column_text(3);
        }
    }
    auto p = bound(db,
                   "SELECT user_name, role, permission, status FROM participants "
                   "WHERE owner = ?1 AND zone = ?2 AND share_name = ?3 ORDER BY position, user_name",
                   owner, zone, name);
    if (!p)
        return p.error();
    const auto read = each_row(*p.value(), [&](SqlStatement& r) {
        share.participants.append({r.column_text(0), CloudParticipantRole(r.column_int64(1)),
                                   CloudSharePermission(r.column_int64(2)),
                                   CloudParticipantStatus(r.column_int64(3))});
    });
    if (!read)
        return read.error();
    share.public_permission = CloudSharePermission::none;
    return share;
}

Result<StoredRecord> record_of_row(SqlDatabase& db, SqlStatement& s, int first, const QString& owner,
                                   const QString& zone, const QString& name, FieldKeys* keys) {
    // Texts come as the file keeps them (UTF-8).
    cloud_internal::RecordRow row;
    row.name = name;
    row.type = s.column_bytes(first);
    row.change_tag = QString::fromUtf8(s.column_bytes(first + 1));
    row.created = s.column_double(first + 2);
    row.modified = s.column_double(first + 3);
    row.modified_by = s.column_bytes(first + 4);
    row.fields = s.column_bytes(first + 5);
    if (!s.column_is_null(first + 7))
        row.share_name = QString::fromUtf8(s.column_bytes(first + 7));
    StoredRecord stored;
    auto record = cloud_internal::record_of_row(row, CloudZoneID{zone, cloud_current_user_owner},
                                                cloud_internal::AssetForm::bytes, stored.assets, keys);
    if (!record)
        return file_error(record.error());
    stored.record = std::move(record).value();
    stored.asset_bytes = s.column_int64(first + 6);
    if (stored.record.is_share()) {
        auto share = load_share(db, owner, zone, name);
        if (!share)
            return share.error();
        stored.record.share = std::move(share).value();
    }
    return stored;
}

// The record `name` of the zone `owner` owns; none when missing. The zone
// owner of the record (and of its share reference) is the placeholder:
// `present` turns it into what a participant sees.
Result<std::optional<StoredRecord>> load_record(SqlDatabase& db, const QString& owner, const QString& zone,
                                                const QString& name) {
    auto s = bound(db,
                   "SELECT type, change_tag, created, modified, modified_by, fields, asset_bytes, "
                   "share_name FROM records WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                   owner, zone, name);
    const auto row = first_row(s);
    if (!row)
        return row.error();
    if (!row.value())
        return std::optional<StoredRecord>();
    auto stored = record_of_row(db, *s.value(), 0, owner, zone, name);
    if (!stored)
        return stored.error();
    return std::optional<StoredRecord>(std::move(stored).value());
}

Result<std::optional<RecordHead>> load_record_head(SqlDatabase& db, const QString& owner, const QString& zone,
                                                   const QString& name) {
    auto s = bound(db,
                   "SELECT type, change_tag, created, share_name FROM records "
                   "WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                   owner, zone, name);
    const auto row = first_row(s);
    if (!row)
        return row.error();
    if (!row.value())
        return std::optional<RecordHead>();
    SqlStatement& r = *s.value();
    RecordHead head{r.column_text(0), r.column_text(1), r.column_double(2), std::nullopt};
    if (!r.column_is_null(3))
        head.share_name = r.column_text(3);
    return std::optional<RecordHead>(std::move(head));
}

Result<std::optional<ZoneRow>> load_zone(SqlDatabase& db, const QString& owner, const QString& name) {
    auto s = bound(db, "SELECT incarnation, user_deleted, floor FROM zones WHERE owner = ?1 AND name = ?2",
                   owner, name);
    const auto row = first_row(s);
    if (!row)
        return row.error();
    if (!row.value())
        return std::optional<ZoneRow>();
    SqlStatement& r = *s.value();
    return std::optional<ZoneRow>(ZoneRow{r.column_text(0), r.column_int64(1) != 0, r.column_int64(2)});
}

// The permission `viewer` has on record `name` of a zone, or none when the
// record is not shared with them.
Result<std::optional<int>> visible_permission(SqlDatabase& db, const QString& owner, const QString& zone,
                                              const QString& viewer, const QString& name) {
    auto s = bound(db,
                   "SELECT permission FROM visible "
                   "WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 AND name = ?4",
                   owner, zone, viewer, name);
    const auto row = first_row(s);
    if (!row)
        return row.error();
    if (!row.value())
        return std::optional<int>();
    return std::optional<int>(int(s.value()->column_int64(0)));
}

Result<bool> sees_zone(SqlDatabase& db, const QString& owner, const QString& zone, const QString& viewer) {
    auto s = bound(db, "SELECT 1 FROM visible WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 LIMIT 1", owner,
                   zone, viewer);
    return first_row(s);
}

// The zone `id` names for `user` in `scope`, or the error the caller sees.
// In the shared database a zone of someone else is reachable only while the
// user sees records of it (an accepted share).
Result<CloudResult<ZoneAccess>> find_zone(SqlDatabase& db, const QString& user, CloudScope scope,
                                          const CloudZoneID& id) {
    using Found = CloudResult<ZoneAccess>;
    if (!cloud_name_is_valid(id.name) || !cloud_name_is_valid(id.owner))
        return Found(CloudError::make(CloudErrorCode::invalid_arguments));
    ZoneAccess access;
    access.name = id.name;
    if (scope == CloudScope::private_db) {
        if (!same_owner(id.owner, user))
            return Found(CloudError::make(CloudErrorCode::zone_not_found));
        access.owner = user;
    } else {
        if (same_owner(id.owner, user))
            return Found(CloudError::make(CloudErrorCode::zone_not_found));
        access.owner = id.owner;
        access.viewer_owner = id.owner;
    }
    const auto zone = load_zone(db, access.owner, id.name);
    if (!zone)
        return zone.error();
    if (!zone.value())
        return Found(CloudError::make(CloudErrorCode::zone_not_found));
    if (zone.value()->user_deleted)
        return Found(CloudError::make(access.as_participant() ? CloudErrorCode::zone_not_found
                                                              : CloudErrorCode::user_deleted_zone));
    if (access.as_participant()) {
        const auto sees = sees_zone(db, access.owner, id.name, user);
        if (!sees)
            return sees.error();
        if (!sees.value())
            return Found(CloudError::make(CloudErrorCode::zone_not_found));
    }
    access.row = *zone.value();
    return Found(std::move(access));
}

// Queues a notification for each of the owner's subscriptions that watches
// the zone; delivered once the transaction commits.
Result<void> notify_zone(SqlDatabase& db, const QString& owner, const QString& zone) {
    auto s = bound(db,
                   "INSERT INTO notifications (user, subscription, type) "
                   "SELECT owner, id, CASE kind WHEN ?3 THEN ?4 ELSE ?5 END FROM subscriptions "
                   "WHERE owner = ?1 AND scope = 0 AND (kind = ?3 OR zone = ?2)",
                   owner, zone);
    if (!s)
        return s.error();
    s.value()->bind_int64(3, int(CloudSubscription::Kind::database));
    s.value()->bind_int64(4, int(CloudNotification::Type::database));
    s.value()->bind_int64(5, int(CloudNotification::Type::record_zone));
    return s.value()->run();
}

// The same for a participant's subscriptions of the shared database.
Result<void> notify_shared(SqlDatabase& db, const QString& viewer) {
    auto s = bound(db,
                   "INSERT INTO notifications (user, subscription, type) "
                   "SELECT owner, id, ?2 FROM subscriptions WHERE owner = ?1 AND scope = 1",
                   viewer);
    if (!s)
        return s.error();
    s.value()->bind_int64(2, int(CloudNotification::Type::database));
    return s.value()->run();
}

// Runs the change log write `s` with the next number of the change sequence
// bound at `index`.
Result<void> execute_at_next_seq(SqlDatabase& db, Result<SqlStatementLease>& s, int index) {
    if (!s)
        return s.error();
    const auto seq = next_counter(db, false);
    if (!seq)
        return seq.error();
    s.value()->bind_int64(index, seq.value());
    return s.value()->run();
}

Result<void> log_record(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name,
                        const QString& kind, const QString& type) {
    auto s = bound(db,
                   "INSERT OR REPLACE INTO zone_log (owner, zone, name, kind, type, seq, rid) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, (SELECT rowid FROM records "
                   "WHERE owner = ?1 AND zone = ?2 AND name = ?3))",
                   owner, zone, name, kind, type);
    return execute_at_next_seq(db, s, 6);
}

// A zone of `zone_owner` changed or went away in `user`'s database of
// `scope`.
Result<void> log_database(SqlDatabase& db, const QString& user, CloudScope scope, const QString& zone_owner,
                          const QString& zone, const QString& kind) {
    auto s = bound(db,
                   "INSERT OR REPLACE INTO database_log (owner, zone_owner, zone, kind, scope, seq) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   user, zone_owner, zone, kind);
    if (s)
        s.value()->bind_int64(5, int(scope));
    return execute_at_next_seq(db, s, 6);
}

Result<void> log_zone(SqlDatabase& db, const QString& owner, const QString& zone, const QString& kind) {
    if (auto logged = log_database(db, owner, CloudScope::private_db, cloud_current_user_owner, zone, kind);
        !logged)
        return logged;
    return notify_zone(db, owner, zone);
}

// A zone of `owner` changed or went away in a participant's shared database.
Result<void> log_shared_zone(SqlDatabase& db, const QString& viewer, const QString& owner,
                             const QString& zone, const QString& kind) {
    if (auto logged = log_database(db, viewer, CloudScope::shared_db, owner, zone, kind); !logged)
        return logged;
    return notify_shared(db, viewer);
}

Result<void> log_view(SqlDatabase& db, const QString& owner, const QString& zone, const QString& viewer,
                      const QString& name, const QString& kind, const QString& type) {
    auto s = bound(db,
                   "INSERT OR REPLACE INTO view_log (owner, zone, viewer, name, kind, type, seq) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   owner, zone, viewer, name, kind, type);
    return execute_at_next_seq(db, s, 7);
}

namespace {

struct Seen {
    int permission = 0;
    QString type;
};
using View = std::map<QString, Seen>;  // record name → what the viewer sees
using Views = std::map<QString, View>; // viewer → view

// What each accepted participant sees of a zone now: the share record
// (read-only) and its root (with the participant's permission); of two
// shares of one root the stronger permission wins.
Result<Views> views_now(SqlDatabase& db, const QString& owner, const QString& zone) {
    auto s = bound(db,
                   "SELECT p.user_name, s.name, ?3, r.type FROM participants p "
                   "JOIN shares s ON s.owner = p.owner AND s.zone = p.zone AND s.name = p.share_name "
                   "JOIN records r ON r.owner = s.owner AND r.zone = s.zone AND r.name = s.name "
                   "WHERE p.owner = ?1 AND p.zone = ?2 AND p.status = ?4 AND p.role <> ?5 "
                   "UNION ALL "
                   "SELECT p.user_name, s.root_name, p.permission, r.type FROM participants p "
                   "JOIN shares s ON s.owner = p.owner AND s.zone = p.zone AND s.name = p.share_name "
                   "JOIN records r ON r.owner = s.owner AND r.zone = s.zone AND r.name = s.root_name "
                   "WHERE p.owner = ?1 AND p.zone = ?2 AND p.status = ?4 AND p.role <> ?5",
                   owner, zone);
    if (!s)
        return s.error();
    s.value()->bind_int64(3, kReadOnly);
    s.value()->bind_int64(4, kAccepted);
    s.value()->bind_int64(5, kRoleOwner);
    Views now;
    const auto read = each_row(*s.value(), [&](SqlStatement& r) {
        Seen& seen = now[r.column_text(0)][r.column_text(1)];
        seen.permission = std::max(seen.permission, int(r.column_int64(2)));
        seen.type = r.column_text(3);
    });
    if (!read)
        return read.error();
    return now;
}

// What each participant saw of a zone before the change.
Result<Views> views_before(SqlDatabase& db, const QString& owner, const QString& zone) {
    auto s = bound(db, "SELECT viewer, name, permission, type FROM visible WHERE owner = ?1 AND zone = ?2",
                   owner, zone);
    if (!s)
        return s.error();
    Views before;
    const auto read = each_row(*s.value(), [&](SqlStatement& r) {
        before[r.column_text(0)][r.column_text(1)] = Seen{int(r.column_int64(2)), r.column_text(3)};
    });
    if (!read)
        return read.error();
    return before;
}

// Brings one participant's view up to date; `affected` tells whether it
// changed for them.
Result<void> sync_view(SqlDatabase& db, const QString& owner, const QString& zone, const QString& viewer,
                       const View& seen_now, const View& seen_before, const std::set<QString>& changed,
                       bool& affected) {
    for (const auto& [name, seen] : seen_now) {
        const auto was = seen_before.find(name);
        if (was == seen_before.end() || was->second.permission != seen.permission ||
            was->second.type != seen.type) {
            auto s = bound(db,
                           "INSERT OR REPLACE INTO visible (owner, zone, viewer, name, permission, "
                           "type) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           owner, zone, viewer, name);
            if (!s)
                return s.error();
            s.value()->bind_int64(5, seen.permission);
            s.value()->bind_text(6, seen.type);
            if (auto written = s.value()->run(); !written)
                return written;
        }
        if (was == seen_before.end() || changed.count(name)) {
            if (auto logged = log_view(db, owner, zone, viewer, name, kChanged, seen.type); !logged)
                return logged;
            affected = true;
        }
    }
    for (const auto& [name, seen] : seen_before) {
        if (seen_now.count(name))
            continue;
        if (auto removed = run_bound(
                db, "DELETE FROM visible WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 AND name = ?4", owner,
                zone, viewer, name);
            !removed)
            return removed;
        if (auto logged = log_view(db, owner, zone, viewer, name, kDeleted, seen.type); !logged)
            return logged;
        affected = true;
    }
    return {};
}

} // namespace

// Brings each participant's view of a zone up to date after a change of the
// records `changed`: records that became visible, or changed while visible,
// are logged as changed; records that left the view as deleted. A
// participant whose view changed sees the zone changed in their shared
// database, or deleted when nothing of it is left for them.
Result<void> sync_views(SqlDatabase& db, const QString& owner, const QString& zone,
                        const std::set<QString>& changed) {
    const auto now = views_now(db, owner, zone);
    if (!now)
        return now.error();
    const auto before = views_before(db, owner, zone);
    if (!before)
        return before.error();
    std::set<QString> viewers;
    for (const auto& [viewer, view] : now.value())
        viewers.insert(viewer);
    for (const auto& [viewer, view] : before.value())
        viewers.insert(viewer);
    static const View nothing;
    for (const QString& viewer : viewers) {
        const auto n = now.value().find(viewer);
        const auto b = before.value().find(viewer);
        const View& seen_now = n == now.value().end() ? nothing : n->second;
        const View& seen_before = b == before.value().end() ? nothing : b->second;
        bool affected = false;
        if (auto synced = sync_view(db, owner, zone, viewer, seen_now, seen_before, changed, affected);
            !synced)
            return synced;
        if (affected)
            if (auto logged =
                    log_shared_zone(db, viewer, owner, zone, seen_now.empty() ? kDeleted : kChanged);
                !logged)
                return logged;
    }
    return {};
}

// Tells every participant who sees records of the zone that it is gone.
Result<void> zone_gone_for_participants(SqlDatabase& db, const QString& owner, const QString& zone) {
    std::vector<QString> viewers;
    {
        auto s = bound(db, "SELECT DISTINCT viewer FROM visible WHERE owner = ?1 AND zone = ?2", owner, zone);
        if (!s)
            return s.error();
        if (auto read = each_row(*s.value(), [&](SqlStatement& r) { viewers.push_back(r.column_text(0)); });
            !read)
            return read;
    }
    for (const QString& viewer : viewers)
        if (auto logged = log_shared_zone(db, viewer, owner, zone, kDeleted); !logged)
            return logged;
    return {};
}

// Forgets a share record's own rows (its data and its people).
Result<void> forget_share(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name) {
    for (const char* sql : {"DELETE FROM shares WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                            "DELETE FROM participants WHERE owner = ?1 AND zone = ?2 AND share_name = ?3"})
        if (auto deleted = run_bound(db, sql, owner, zone, name); !deleted)
            return deleted;
    return {};
}

// Empties a zone: its records, shares, views and change logs.
Result<void> clear_zone(SqlDatabase& db, const QString& owner, const QString& zone) {
    for (const char* sql : {"DELETE FROM records WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM zone_log WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM shares WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM participants WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM visible WHERE owner = ?1 AND zone = ?2",
                            "DELETE FROM view_log WHERE owner = ?1 AND zone = ?2"})
        if (auto deleted = run_bound(db, sql, owner, zone); !deleted)
            return deleted;
    return {};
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
    if (version.value().to_integer() < 2)
        if (auto upgraded = db.exec(QString::fromUtf8(kSchemaVersion2)); !upgraded)
            return fail(upgraded);
    if (version.value().to_integer() < 3)
        if (auto upgraded = db.exec(QString::fromUtf8(kSchemaVersion3)); !upgraded)
            return fail(upgraded);
    return db.exec(QStringLiteral("COMMIT"));
}

// A share as the server keeps it, from what its owner saved: the owner
// first, accepted with write access; invited people keep the acceptance they
// reached, newcomers are pending; nobody gets more than read-write; people
// left out lose the share. The link stays once made.
Result<void> store_share(SqlDatabase& db, const ZoneAccess& access, const QString& name,
                         const CloudShareData& share) {
    QString url;
    {
        auto s = bound(db, "SELECT url FROM shares WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                       access.owner, access.name, name);
        const auto row = first_row(s);
        if (!row)
            return row.error();
        if (row.value())
            url = s.value()->column_text(0);
    }
    if (url.isEmpty())
        url = QStringLiteral("larkspan-share:") + new_uuid_string();
    if (auto stored = run_bound(db,
                                "INSERT OR REPLACE INTO shares (owner, zone, name, root_name, title, "
                                "share_type, url) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                access.owner, access.name, name, share.root_record_name, share.title,
                                share.share_type, url);
        !stored)
        return stored;
    std::map<QString, int> accepted_before; // user → status
    {
        auto s = bound(db,
                       "SELECT user_name, status FROM participants "
                       "WHERE owner = ?1 AND zone = ?2 AND share_name = ?3",
                       access.owner, access.name, name);
        if (!s)
            return s.error();
        if (auto read = each_row(
                *s.value(),
                [&](SqlStatement& r) { accepted_before[r.column_text(0)] = int(r.column_int64(1)); });
            !read)
            return read;
    }
    if (auto removed =
            run_bound(db, "DELETE FROM participants WHERE owner = ?1 AND zone = ?2 AND share_name = ?3",
                      access.owner, access.name, name);
        !removed)
        return removed;
    auto add = [&](const QString& user, int role, int permission, int status,
                   qint64 position) -> Result<void> {
        auto s = bound(db,
                       "INSERT INTO participants (owner, zone, share_name, user_name, role, permission, "
                       "status, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       access.owner, access.name, name, user);
        if (!s)
            return s.error();
        s.value()->bind_int64(5, role);
        s.value()->bind_int64(6, permission);
        s.value()->bind_int64(7, status);
        s.value()->bind_int64(8, position);
        return s.value()->run();
    };
    if (auto added = add(access.owner, kRoleOwner, kReadWrite, kAccepted, 0); !added)
        return added;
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
        if (auto added = add(p.user_record_name, kRoleInvited, permission, status, position); !added)
            return added;
    }
    return {};
}

} // namespace plat::sqlite_cloud
