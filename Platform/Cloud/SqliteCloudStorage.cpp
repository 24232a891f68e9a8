#include "Platform/Cloud/SqliteCloudStorage.h"

#include "Platform/Foundation/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cassert>
#include <cstring>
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

// The form fields are written in since version 3 of the file: a first byte
// 1, the number of fields, then per field its key, tag and value. Texts are
// UTF-8, as every other text of the file (half the bytes of UTF-16 for most
// notes, which a fetch reads and copies); lengths and counts are unsigned
// LEB128 varints, the length of a text or of data stored plus one, 0
// standing for a null value; numbers are 8 bytes big-endian (a date as the
// bits of its seconds since 1970). Fields written before are a data stream
// of version 6.0 (big-endian numbers, texts in UTF-16, sizes as 32 bits with
// all ones for a null value) whose first byte is the high byte of the field
// count, always 0: decode_fields reads both forms.
constexpr char kUtf8Form = 1;

namespace {

// The most bytes the UTF-8 form of `v` takes with its length: UTF-8 needs at
// most 3 bytes for each UTF-16 unit.
qsizetype text_bound(const QString& v) {
    return 10 + 3 * v.size();
}

qsizetype fields_bound(const QMap<QString, CloudValue>& fields, const QMap<QString, QByteArray>& assets) {
    qsizetype bound = 1 + 10;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        bound += text_bound(it.key()) + 1;
        bound += std::visit(
            [&](const auto& v) -> qsizetype {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    return text_bound(v);
                } else if constexpr (std::is_same_v<T, QStringList>) {
                    qsizetype list = 10;
                    for (const QString& t : v)
                        list += text_bound(t);
                    return list;
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    return 10 + v.size();
                } else if constexpr (std::is_same_v<T, CloudAsset>) {
                    return 10 + assets.value(it.key()).size();
                } else {
                    return 8;
                }
            },
            *it);
    }
    return bound;
}

// Writes the UTF-8 form into bytes sized once for the most it can take: an
// asset of megabytes is copied once, never moved through a growing buffer.
class FieldWriter {
public:
    explicit FieldWriter(qsizetype bound) : m_bytes(bound, Qt::Uninitialized), m_at(m_bytes.data()) {}

    void byte(char v) { *m_at++ = v; }
    void varint(quint64 v) {
        do {
            const char low = char(v & 0x7f);
            v >>= 7;
            *m_at++ = v ? char(low | 0x80) : low;
        } while (v);
    }
    void be64(quint64 v) {
        qToBigEndian<quint64>(v, m_at);
        m_at += 8;
    }
    void real(double v) {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        be64(bits);
    }
    void text(const QString& v) {
        if (v.isNull())
            return varint(0);
        raw(v.toUtf8());
    }
    void bytes(const QByteArray& v) {
        if (v.isNull())
            return varint(0);
        raw(v);
    }

    QByteArray finish() {
        assert(m_at <= m_bytes.data() + m_bytes.size() && "the fields outgrew their bound");
        m_bytes.truncate(m_at - m_bytes.constData());
        return std::move(m_bytes);
    }

private:
    void raw(const QByteArray& v) {
        varint(quint64(v.size()) + 1);
        if (!v.isEmpty())
            std::memcpy(m_at, v.constData(), size_t(v.size()));
        m_at += v.size();
    }

    QByteArray m_bytes;
    char* m_at;
};

} // namespace

QByteArray encode_fields(const QMap<QString, CloudValue>& fields, const QMap<QString, QByteArray>& assets) {
    FieldWriter out(fields_bound(fields, assets));
    out.byte(kUtf8Form);
    out.varint(quint64(fields.size()));
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        out.text(it.key());
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    out.byte(char(text_tag));
                    out.text(v);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    out.byte(char(integer_tag));
                    out.be64(quint64(v));
                } else if constexpr (std::is_same_v<T, Date>) {
                    out.byte(char(date_tag));
                    out.real(v.seconds_since_1970());
                } else if constexpr (std::is_same_v<T, QStringList>) {
                    out.byte(char(list_tag));
                    out.varint(quint64(v.size()));
                    for (const QString& t : v)
                        out.text(t);
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    out.byte(char(bytes_tag));
                    out.bytes(v);
                } else {
                    out.byte(char(asset_tag));
                    out.bytes(assets.value(it.key()));
                }
            },
            *it);
    }
    return out.finish();
}

namespace {

QString text_of(const char* raw, quint32 size) {
    QString out(qsizetype(size / 2), Qt::Uninitialized);
    qFromBigEndian<char16_t>(raw, size / 2, out.data());
    return out;
}

} // namespace

QString FieldKeys::key(const char* raw, quint32 size) {
    for (const auto& [known_raw, known] : m_known)
        if (quint32(known_raw.size()) == size && std::memcmp(known_raw.constData(), raw, size) == 0)
            return known;
    QString key = text_of(raw, size);
    if (m_known.size() < 64)
        m_known.emplace_back(QByteArray(raw, qsizetype(size)), key);
    return key;
}

QString FieldKeys::text(QByteArrayView utf8) {
    for (const auto& [known_raw, known] : m_texts)
        if (known_raw == utf8)
            return known;
    QString text = QString::fromUtf8(utf8);
    if (m_texts.size() < 64 && utf8.size() <= 256)
        m_texts.emplace_back(utf8.toByteArray(), text);
    return text;
}

namespace {

// Reads fields straight from the bytes: going through a stream device
// costs more than the values themselves. Sizes are checked against what is
// left before anything is read, so damaged bytes fail instead of reading
// past their end.
class FieldReader {
public:
    explicit FieldReader(QByteArrayView bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}

    bool ok() const { return m_ok; }
    // Whether at least `n` bytes are left (each value takes at least one).
    bool has(quint64 n) const { return m_ok && quint64(m_end - m_at) >= n; }

    template <class T> T number() {
        T v{};
        if (!take(sizeof(T)))
            return v;
        v = qFromBigEndian<T>(m_at - sizeof(T));
        return v;
    }
    double real() {
        const quint64 bits = number<quint64>();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    // The UTF-8 form.
    quint64 varint() {
        quint64 v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (!take(1))
                return 0;
            const quint8 b = quint8(m_at[-1]);
            v |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        return fail<quint64>();
    }
    // The bytes of a text or of data; none for a null value.
    std::optional<QByteArrayView> raw() {
        const quint64 size = varint();
        if (!m_ok || size == 0)
            return std::nullopt;
        if (!take(size - 1))
            return fail<std::optional<QByteArrayView>>();
        return QByteArrayView(m_at - (size - 1), qsizetype(size - 1));
    }
    QString utf8_text(FieldKeys* keys = nullptr) {
        const auto utf8 = raw();
        if (!utf8)
            return QString();
        // An empty text is not a null one.
        if (utf8->isEmpty())
            return QStringLiteral("");
        return keys ? keys->text(*utf8) : QString::fromUtf8(*utf8);
    }
    QByteArray utf8_bytes() {
        const auto bytes = raw();
        if (!bytes)
            return QByteArray();
        return bytes->toByteArray();
    }
    QStringList utf8_texts() {
        const quint64 count = varint();
        QStringList out;
        // Each text takes at least its 1-byte length.
        if (!has(count))
            return fail<QStringList>();
        out.reserve(qsizetype(count));
        for (quint64 i = 0; i < count && m_ok; ++i)
            out.append(utf8_text());
        return out;
    }

    // The form of a data stream: sizes as 32 bits, all ones for a null
    // value, texts in UTF-16.
    QString stream_text(FieldKeys* keys = nullptr) {
        const quint32 size = number<quint32>();
        if (!m_ok || size == 0xffffffffu)
            return QString();
        if ((size & 1) || !take(size))
            return fail<QString>();
        if (keys)
            return keys->key(m_at - size, size);
        return text_of(m_at - size, size);
    }
    QByteArray stream_bytes() {
        const quint32 size = number<quint32>();
        if (!m_ok || size == 0xffffffffu)
            return QByteArray();
        if (!take(size))
            return fail<QByteArray>();
        return QByteArray(m_at - size, qsizetype(size));
    }
    QStringList stream_texts() {
        const quint32 count = number<quint32>();
        QStringList out;
        // Each text takes at least its 4-byte size.
        if (!m_ok || count > quint32(m_end - m_at) / 4)
            return fail<QStringList>();
        out.reserve(count);
        for (quint32 i = 0; i < count && m_ok; ++i)
            out.append(stream_text());
        return out;
    }

private:
    bool take(quint64 n) {
        if (!m_ok || quint64(m_end - m_at) < n) {
            m_ok = false;
            return false;
        }
        m_at += n;
        return true;
    }
    template <class T> T fail() {
        m_ok = false;
        return T();
    }

    const char* m_at;
    const char* m_end;
    bool m_ok = true;
};

// The `count` fields of either form, read with the readers of that form;
// the keys come in order (encode_fields writes a map), so each goes in at the
// end of the map without a search, and a later copy of a key wins.
template <class KeyOf, class TextOf, class TextsOf, class BytesOf>
bool read_fields(FieldReader& in, quint64 count, std::map<QString, CloudValue>& read,
                 QMap<QString, QByteArray>& assets, KeyOf key_of, TextOf text_of_value, TextsOf texts_of,
                 BytesOf bytes_of) {
    auto put = [&read](QString key, CloudValue value) {
        read.insert_or_assign(read.end(), std::move(key), std::move(value));
    };
    for (quint64 i = 0; i < count && in.ok(); ++i) {
        QString key = key_of();
        const quint8 tag = in.number<quint8>();
        switch (tag) {
        case text_tag:
            put(std::move(key), text_of_value());
            break;
        case integer_tag:
            put(std::move(key), in.number<qint64>());
            break;
        case date_tag:
            put(std::move(key), Date(in.real()));
            break;
        case list_tag:
            put(std::move(key), texts_of());
            break;
        case bytes_tag:
            put(std::move(key), bytes_of());
            break;
        case asset_tag: {
            QByteArray v = bytes_of();
            put(key, CloudAsset{QString(), v.size()});
            assets.insert(std::move(key), std::move(v));
            break;
        }
        default:
            return false;
        }
    }
    return in.ok();
}

} // namespace

// Fields with asset values sized but without a path; the asset bytes apart.
bool decode_fields(QByteArrayView bytes, QMap<QString, CloudValue>& fields, QMap<QString, QByteArray>& assets,
                   FieldKeys* keys) {
    FieldReader in(bytes);
    std::map<QString, CloudValue> read;
    bool ok;
    if (!bytes.isEmpty() && bytes.front() == kUtf8Form) {
        (void)in.number<quint8>();
        const quint64 count = in.varint();
        // Each field takes at least its key's length, its tag and a byte.
        ok = in.has(count) &&
             read_fields(
                 in, count, read, assets, [&] { return in.utf8_text(keys); }, [&] { return in.utf8_text(); },
                 [&] { return in.utf8_texts(); }, [&] { return in.utf8_bytes(); });
    } else {
        const quint32 count = in.number<quint32>();
        ok = read_fields(
            in, count, read, assets, [&] { return in.stream_text(keys); }, [&] { return in.stream_text(); },
            [&] { return in.stream_texts(); }, [&] { return in.stream_bytes(); });
    }
    if (!ok)
        return false;
    if (fields.isEmpty()) {
        fields = QMap<QString, CloudValue>(std::move(read));
    } else {
        for (auto& [key, value] : read)
            fields.insert(key, std::move(value));
    }
    return true;
}

// The data of the share record `name`: its root, texts, link and people
// (the owner first).
CloudShareData load_share(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name) {
    CloudShareData share;
    {
        auto s = bound(db,
                       "SELECT root_name, title, share_type, url FROM shares "
                       "WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                       owner, zone, name);
        if (step(*s)) {
            share.root_record_name = s->column_text(0);
            share.title = s->column_text(1);
            share.share_type = s->column_text(2);
            share.url = s->column_text(3);
        }
    }
    auto p = bound(db,
                   "SELECT user_name, role, permission, status FROM participants "
                   "WHERE owner = ?1 AND zone = ?2 AND share_name = ?3 ORDER BY position, user_name",
                   owner, zone, name);
    while (step(*p))
        share.participants.append({p->column_text(0), CloudParticipantRole(p->column_int64(1)),
                                   CloudSharePermission(p->column_int64(2)),
                                   CloudParticipantStatus(p->column_int64(3))});
    share.public_permission = CloudSharePermission::none;
    return share;
}

StoredRecord record_of_row(SqlDatabase& db, SqlStatement& s, int first, const QString& owner,
                           const QString& zone, const QString& name, FieldKeys* keys) {
    // Texts come as the file keeps them (UTF-8); the type and the last
    // writer mostly repeat from one record to the next.
    auto repeated = [&](int column) {
        return keys ? keys->text(s.column_bytes(column)) : QString::fromUtf8(s.column_bytes(column));
    };
    StoredRecord stored;
    stored.record =
        CloudRecord(repeated(first), CloudRecordID{name, CloudZoneID{zone, cloud_current_user_owner}});
    stored.record.system.change_tag = QString::fromUtf8(s.column_bytes(first + 1));
    stored.record.system.creation_date = Date(s.column_double(first + 2));
    stored.record.system.modification_date = Date(s.column_double(first + 3));
    stored.record.system.last_modified_by = repeated(first + 4);
    if (!decode_fields(s.column_bytes(first + 5), stored.record.fields, stored.assets, keys))
        throw UnreadableRecord{{CloudError::make(CloudErrorCode::internal_error,
                                                 QStringLiteral("A stored record is unreadable."))}};
    stored.asset_bytes = s.column_int64(first + 6);
    if (!s.column_is_null(first + 7))
        stored.record.system.share = CloudRecordID{QString::fromUtf8(s.column_bytes(first + 7)),
                                                   CloudZoneID{zone, cloud_current_user_owner}};
    if (stored.record.is_share())
        stored.record.share = load_share(db, owner, zone, name);
    return stored;
}

// The record `name` of the zone `owner` owns; none when missing. The zone
// owner of the record (and of its share reference) is the placeholder:
// `present` turns it into what a participant sees.
std::optional<StoredRecord> load_record(SqlDatabase& db, const QString& owner, const QString& zone,
                                        const QString& name) {
    auto s = bound(db,
                   "SELECT type, change_tag, created, modified, modified_by, fields, asset_bytes, "
                   "share_name FROM records WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                   owner, zone, name);
    if (!step(*s))
        return std::nullopt;
    return record_of_row(db, *s, 0, owner, zone, name);
}

std::optional<RecordHead> load_record_head(SqlDatabase& db, const QString& owner, const QString& zone,
                                           const QString& name) {
    auto s = bound(db,
                   "SELECT type, change_tag, created, share_name FROM records "
                   "WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                   owner, zone, name);
    if (!step(*s))
        return std::nullopt;
    RecordHead head{s->column_text(0), s->column_text(1), s->column_double(2), std::nullopt};
    if (!s->column_is_null(3))
        head.share_name = s->column_text(3);
    return head;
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

std::optional<ZoneRow> load_zone(SqlDatabase& db, const QString& owner, const QString& name) {
    auto s = bound(db, "SELECT incarnation, user_deleted, floor FROM zones WHERE owner = ?1 AND name = ?2",
                   owner, name);
    if (!step(*s))
        return std::nullopt;
    return ZoneRow{s->column_text(0), s->column_int64(1) != 0, s->column_int64(2)};
}

bool same_owner(const QString& owner, const QString& user) {
    return owner == cloud_current_user_owner || owner == user;
}

// The permission `viewer` has on record `name` of a zone, or none when the
// record is not shared with them.
std::optional<int> visible_permission(SqlDatabase& db, const QString& owner, const QString& zone,
                                      const QString& viewer, const QString& name) {
    auto s = bound(db,
                   "SELECT permission FROM visible "
                   "WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 AND name = ?4",
                   owner, zone, viewer, name);
    if (!step(*s))
        return std::nullopt;
    return int(s->column_int64(0));
}

bool sees_zone(SqlDatabase& db, const QString& owner, const QString& zone, const QString& viewer) {
    auto s = bound(db, "SELECT 1 FROM visible WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 LIMIT 1", owner,
                   zone, viewer);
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
    auto s = bound(db,
                   "INSERT INTO notifications (user, subscription, type) "
                   "SELECT owner, id, CASE kind WHEN ?3 THEN ?4 ELSE ?5 END FROM subscriptions "
                   "WHERE owner = ?1 AND scope = 0 AND (kind = ?3 OR zone = ?2)",
                   owner, zone);
    s->bind_int64(3, int(CloudSubscription::Kind::database));
    s->bind_int64(4, int(CloudNotification::Type::database));
    s->bind_int64(5, int(CloudNotification::Type::record_zone));
    execute(*s);
}

// The same for a participant's subscriptions of the shared database.
void notify_shared(SqlDatabase& db, const QString& viewer) {
    auto s = bound(db,
                   "INSERT INTO notifications (user, subscription, type) "
                   "SELECT owner, id, ?2 FROM subscriptions WHERE owner = ?1 AND scope = 1",
                   viewer);
    s->bind_int64(2, int(CloudNotification::Type::database));
    execute(*s);
}

// Runs the change log write `s` with the next number of the change sequence
// bound at `index`.
void execute_at_next_seq(SqlDatabase& db, SqlStatement& s, int index) {
    s.bind_int64(index, next_counter(db, false));
    execute(s);
}

void log_record(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name,
                const QString& kind, const QString& type) {
    auto s = bound(db,
                   "INSERT OR REPLACE INTO zone_log (owner, zone, name, kind, type, seq, rid) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, (SELECT rowid FROM records "
                   "WHERE owner = ?1 AND zone = ?2 AND name = ?3))",
                   owner, zone, name, kind, type);
    execute_at_next_seq(db, *s, 6);
}

// A zone of `zone_owner` changed or went away in `user`'s database of
// `scope`.
void log_database(SqlDatabase& db, const QString& user, CloudScope scope, const QString& zone_owner,
                  const QString& zone, const QString& kind) {
    auto s = bound(db,
                   "INSERT OR REPLACE INTO database_log (owner, zone_owner, zone, kind, scope, seq) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   user, zone_owner, zone, kind);
    s->bind_int64(5, int(scope));
    execute_at_next_seq(db, *s, 6);
}

void log_zone(SqlDatabase& db, const QString& owner, const QString& zone, const QString& kind) {
    log_database(db, owner, CloudScope::private_db, cloud_current_user_owner, zone, kind);
    notify_zone(db, owner, zone);
}

// A zone of `owner` changed or went away in a participant's shared database.
void log_shared_zone(SqlDatabase& db, const QString& viewer, const QString& owner, const QString& zone,
                     const QString& kind) {
    log_database(db, viewer, CloudScope::shared_db, owner, zone, kind);
    notify_shared(db, viewer);
}

void log_view(SqlDatabase& db, const QString& owner, const QString& zone, const QString& viewer,
              const QString& name, const QString& kind, const QString& type) {
    auto s = bound(db,
                   "INSERT OR REPLACE INTO view_log (owner, zone, viewer, name, kind, type, seq) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   owner, zone, viewer, name, kind, type);
    execute_at_next_seq(db, *s, 7);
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
        auto s =
            bound(db, "SELECT viewer, name, permission, type FROM visible WHERE owner = ?1 AND zone = ?2",
                  owner, zone);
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
                auto s = bound(db,
                               "INSERT OR REPLACE INTO visible (owner, zone, viewer, name, permission, "
                               "type) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                               owner, zone, viewer, name);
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
            auto s =
                bound(db, "DELETE FROM visible WHERE owner = ?1 AND zone = ?2 AND viewer = ?3 AND name = ?4",
                      owner, zone, viewer, name);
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
        auto s = bound(db, "SELECT DISTINCT viewer FROM visible WHERE owner = ?1 AND zone = ?2", owner, zone);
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
void store_share(SqlDatabase& db, const ZoneAccess& access, const QString& name,
                 const CloudShareData& share) {
    QString url;
    {
        auto s = bound(db, "SELECT url FROM shares WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                       access.owner, access.name, name);
        if (step(*s))
            url = s->column_text(0);
    }
    if (url.isEmpty())
        url = QStringLiteral("larkspan-share:") + new_uuid_string();
    {
        auto s = bound(db,
                       "INSERT OR REPLACE INTO shares (owner, zone, name, root_name, title, share_type, "
                       "url) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       access.owner, access.name, name, share.root_record_name, share.title, share.share_type,
                       url);
        execute(*s);
    }
    std::map<QString, int> accepted_before; // user → status
    {
        auto s = bound(db,
                       "SELECT user_name, status FROM participants "
                       "WHERE owner = ?1 AND zone = ?2 AND share_name = ?3",
                       access.owner, access.name, name);
        while (step(*s))
            accepted_before[s->column_text(0)] = int(s->column_int64(1));
    }
    {
        auto s = bound(db, "DELETE FROM participants WHERE owner = ?1 AND zone = ?2 AND share_name = ?3",
                       access.owner, access.name, name);
        execute(*s);
    }
    auto add = [&](const QString& user, int role, int permission, int status, qint64 position) {
        auto s = bound(db,
                       "INSERT INTO participants (owner, zone, share_name, user_name, role, permission, "
                       "status, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       access.owner, access.name, name, user);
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

} // namespace plat::sqlite_cloud
