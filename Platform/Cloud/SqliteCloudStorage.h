#pragma once

// Private to the SQLite cloud server: the file's tables and the steps its
// operations are made of. Every step runs inside a transaction of the
// caller's and returns the error of the file when it fails, which ends the
// operation (cloud_error_of makes it what the client sees); names are bound
// as parameters, never written into SQL.

#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/CloudTypes.h"
#include "Platform/Cloud/internal/CloudFieldCodec.h"
#include "Platform/Cloud/internal/CloudRequestFront.h"
#include "Platform/Store/SqlDatabase.h"

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace plat::sqlite_cloud {

inline const QString kChanged = QStringLiteral("changed");
inline const QString kDeleted = QStringLiteral("deleted");
inline const QString kPurged = QStringLiteral("purged");

// Values of the share tables.
inline constexpr int kRoleOwner = 1;
inline constexpr int kRoleInvited = 3;
inline constexpr int kReadOnly = 2;
inline constexpr int kReadWrite = 3;
inline constexpr int kPending = 1;
inline constexpr int kAccepted = 2;
inline constexpr int kRemoved = 3;

// The cloud error of a failure of the file: zone busy (retry after 1 s)
// while another writer holds the file past the busy time-out. An error this
// layer made from a cloud error (file_error) comes back as that error.
CloudError cloud_error_of(const Error& error);
// A cloud error carried as the error of a step.
Error file_error(const CloudError& error);
// Whether `error` is that of a record whose stored fields don't read:
// callers that can report it as that record's error go on with the rest.
bool is_unreadable(const Error& error);

// A cached statement of the connection; don't hold two of one text at once.
Result<SqlStatementLease> statement(SqlDatabase& db, const char* sql);
// The cached statement `sql` with its first parameters bound to `texts`, in
// order (?1, ?2, …).
template <class... Texts>
Result<SqlStatementLease> bound(SqlDatabase& db, const char* sql, const Texts&... texts) {
    auto s = statement(db, sql);
    if (s) {
        int index = 0;
        (s.value()->bind_text(++index, texts), ...);
    }
    return s;
}
// Steps the statement `s` once: whether a row came, or the error of
// preparing or running it.
inline Result<bool> first_row(const Result<SqlStatementLease>& s) {
    if (!s)
        return s.error();
    return s.value()->step();
}
// Runs the cached statement `sql`, its parameters bound to `texts`, for no
// rows.
template <class... Texts> Result<void> run_bound(SqlDatabase& db, const char* sql, const Texts&... texts) {
    auto s = bound(db, sql, texts...);
    if (!s)
        return s.error();
    return s.value()->run();
}
// Steps `s` to its end, handing each row to `row`.
template <class Row> Result<void> each_row(SqlStatement& s, Row&& row) {
    for (;;) {
        const auto more = s.step();
        if (!more)
            return more.error();
        if (!more.value())
            return {};
        row(s);
    }
}

// A transaction rolled back unless committed. Writers begin IMMEDIATE so that
// two processes never both read and then both try to write.
class FileTransaction {
public:
    static Result<FileTransaction> begin(SqlDatabase& db, bool write) {
        auto s = statement(db, write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (!s)
            return s.error();
        if (auto begun = s.value()->run(); !begun)
            return begun.error();
        return FileTransaction(db);
    }
    FileTransaction(FileTransaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
    FileTransaction& operator=(FileTransaction&&) = delete;
    ~FileTransaction() {
        if (m_db)
            (void)m_db->exec(QStringLiteral("ROLLBACK"));
    }
    Result<void> commit() {
        auto s = statement(*m_db, "COMMIT");
        if (!s)
            return s.error();
        return ended(s.value()->run());
    }
    Result<void> rollback() { return ended(m_db->exec(QStringLiteral("ROLLBACK"))); }

private:
    explicit FileTransaction(SqlDatabase& db) : m_db(&db) {}
    Result<void> ended(Result<void> end) {
        if (end)
            m_db = nullptr;
        return end;
    }

    SqlDatabase* m_db; // null once committed or rolled back
};

// The next number of the change sequence, or the next change tag.
Result<qint64> next_counter(SqlDatabase& db, bool tag);
Result<qint64> current_seq(SqlDatabase& db);

// The fields of a record as the records table keeps them: asset fields hold
// the asset's bytes (from `assets`, by key).
using cloud_internal::FieldKeys;
inline QByteArray encode_fields(const QMap<QString, CloudValue>& fields,
                                const QMap<QString, QByteArray>& assets) {
    return cloud_internal::encode_fields(fields, assets);
}
// The fields encode_fields wrote (in any form the file has had), asset
// values sized but without a path and their bytes in `assets`; false when
// the bytes are not such fields. Keys come from `keys` when given.
inline bool decode_fields(QByteArrayView bytes, QMap<QString, CloudValue>& fields,
                          QMap<QString, QByteArray>& assets, FieldKeys* keys = nullptr) {
    return cloud_internal::decode_fields(bytes, cloud_internal::AssetForm::bytes, fields, assets, keys);
}

struct StoredRecord {
    CloudRecord record; // zone owner the placeholder; asset paths empty
    QMap<QString, QByteArray> assets;
    qint64 asset_bytes = 0;
};

// None when the record is missing; is_unreadable when its fields don't read.
Result<std::optional<StoredRecord>> load_record(SqlDatabase& db, const QString& owner, const QString& zone,
                                                const QString& name);
// What a save needs to know of a stored record: its version, creation and
// share reference, without its fields.
struct RecordHead {
    QString type;
    QString change_tag;
    double created = 0;
    std::optional<QString> share_name;
};
Result<std::optional<RecordHead>> load_record_head(SqlDatabase& db, const QString& owner, const QString& zone,
                                                   const QString& name);
// The record `name` from the current row of `s`, whose columns from `first`
// on are: type, change_tag, created, modified, modified_by, fields,
// asset_bytes, share_name. Field keys come from `keys` when given.
Result<StoredRecord> record_of_row(SqlDatabase& db, SqlStatement& s, int first, const QString& owner,
                                   const QString& zone, const QString& name, FieldKeys* keys = nullptr);
using cloud_internal::present;

struct ZoneRow {
    QString incarnation;
    bool user_deleted = false;
    qint64 floor = 0;
};

Result<std::optional<ZoneRow>> load_zone(SqlDatabase& db, const QString& owner, const QString& name);
using cloud_internal::same_owner;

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

Result<std::optional<int>> visible_permission(SqlDatabase& db, const QString& owner, const QString& zone,
                                              const QString& viewer, const QString& name);
// The zone, or the error the caller sees for it (not found, deleted…).
Result<CloudResult<ZoneAccess>> find_zone(SqlDatabase& db, const QString& user, CloudScope scope,
                                          const CloudZoneID& id);

// The change logs; each queues the notifications of the change, delivered
// once the transaction commits.
Result<void> log_record(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name,
                        const QString& kind, const QString& type);
Result<void> log_zone(SqlDatabase& db, const QString& owner, const QString& zone, const QString& kind);
Result<void> sync_views(SqlDatabase& db, const QString& owner, const QString& zone,
                        const std::set<QString>& changed);
Result<void> zone_gone_for_participants(SqlDatabase& db, const QString& owner, const QString& zone);
Result<void> forget_share(SqlDatabase& db, const QString& owner, const QString& zone, const QString& name);
Result<void> clear_zone(SqlDatabase& db, const QString& owner, const QString& zone);
Result<void> store_share(SqlDatabase& db, const ZoneAccess& access, const QString& name,
                         const CloudShareData& share);

using cloud_internal::partial_failure;
// Not authenticated for a client without a user.
std::optional<CloudError> signed_in(const QString& user);
void run_calls(std::vector<std::function<void()>>& calls);

// Opens the file (creating it and its folder, owner-only), in WAL mode, and
// creates or upgrades its tables.
Result<void> prepare_file(SqlDatabase& db, const QString& path);

} // namespace plat::sqlite_cloud
