#pragma once

// The persisted sync state: what the engine knows of the server and what is
// still to be pushed. Plain values, copied across queues; VDLCloudStore holds
// the live one and writes it as compact JSON.

#include "Platform/Cloud/CloudTypes.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

// The database of a record: the user's own, or one another user shares.
using VDLCloudScope = plat::CloudScope;
enum class VDLCloudEntity { note, label };
enum class VDLCloudPendingKind { upsert, delete_ };

QString raw_value(VDLCloudScope scope);      // "private", "shared"
QString raw_value(VDLCloudEntity entity);    // "note", "label"
QString raw_value(VDLCloudPendingKind kind); // "upsert", "delete"

// A map from device identifier to counter; ordered as its JSON text is.
using VDLCloudVClock = std::map<QString, std::int64_t>;

struct VDLCloudZoneRef {
    QString name;
    QString owner;
    friend bool operator==(const VDLCloudZoneRef&, const VDLCloudZoneRef&) = default;
    friend auto operator<=>(const VDLCloudZoneRef&, const VDLCloudZoneRef&) = default;
};

struct VDLCloudRecordMeta {
    QString record_name;
    VDLCloudZoneRef zone;
    VDLCloudScope scope = VDLCloudScope::private_db;
    std::optional<QByteArray> system_fields;
    VDLCloudVClock vclock;
    std::optional<plat::Date> synced_modified;
    std::optional<QString> synced_signature;
    std::optional<plat::Date> applied_update_date;
    std::optional<QString> synced_file_hash;
    std::optional<QString> share_record_name;
    bool is_owner = true;
    friend bool operator==(const VDLCloudRecordMeta&, const VDLCloudRecordMeta&) = default;
};

struct VDLCloudPendingChange {
    VDLCloudEntity entity = VDLCloudEntity::note;
    QString identifier;
    VDLCloudPendingKind kind = VDLCloudPendingKind::upsert;
    plat::Date queued_at;
    std::int64_t attempts = 0;
    // The store's stamp, in memory only: every change added to the list gets
    // a larger one than all before it, so that a push, an install or a
    // share can tell the changes it covers from those queued after it read
    // or replaced the note, even when the clock has not moved between them.
    // Not saved, and not part of the change's value.
    std::uint64_t sequence = 0;
    friend bool operator==(const VDLCloudPendingChange& a, const VDLCloudPendingChange& b) {
        return a.entity == b.entity && a.identifier == b.identifier && a.kind == b.kind &&
               a.queued_at == b.queued_at && a.attempts == b.attempts;
    }
};

struct VDLCloudRefetch {
    QString record_name;
    VDLCloudZoneRef zone;
    VDLCloudScope scope = VDLCloudScope::private_db;
    std::int64_t attempts = 0;
    friend bool operator==(const VDLCloudRefetch&, const VDLCloudRefetch&) = default;
};

struct VDLCloudState {
    std::int64_t version = 1;
    std::optional<QString> container_id;
    std::optional<QString> user_record_name;
    bool private_zone_created = false;
    bool private_subscription_created = false;
    bool shared_subscription_created = false;
    std::optional<QByteArray> private_zone_token;
    std::optional<QByteArray> shared_database_token;
    std::map<QString, QByteArray> shared_zone_tokens; // "zone|owner"
    std::map<QString, VDLCloudRecordMeta> notes;      // by zguid
    std::map<QString, VDLCloudRecordMeta> labels;     // by unique_name
    QList<VDLCloudPendingChange> pending;             // oldest first
    std::map<QString, plat::Date> tombstones;         // by zguid
    std::map<QString, VDLCloudRefetch> refetch;       // "scope|zone|owner|record"
    // Labels deleted locally while a cycle ran, decided when one ends; kept
    // here so that a quit in between does not lose the deletion.
    QList<QString> deferred_label_deletes;
    // Notes shared with the previous account, still to be deleted here
    // after the account changed. Until they are gone nothing is uploaded:
    // the first upload would send them into the new account's zone.
    QList<QString> old_shares_to_delete;
    std::optional<QByteArray> identity_token;
    bool initial_upload_done = false;
    std::optional<plat::Date> watched_until;
    std::optional<plat::Date> last_sync;
    std::optional<QString> last_error;
    friend bool operator==(const VDLCloudState&, const VDLCloudState&) = default;
};

// "state-" + the container identifier made safe for a file name + ".json".
QString cloud_state_file_name(const QString& container_id);

// The key of a shared zone's token and of a refetch entry.
QString cloud_zone_token_key(const VDLCloudZoneRef& zone);
QString cloud_refetch_key(VDLCloudScope scope, const VDLCloudZoneRef& zone, const QString& record_name);

// Dates in the file: "2026-12-16T01:02:03Z", whole seconds (the fraction is
// dropped). Reading accepts only that form.
QString cloud_state_date_text(plat::Date date);
std::optional<plat::Date> cloud_state_date(const QString& text);

// The error domain of an unreadable state file.
inline const QString VDLCloudStateErrorDomain = QStringLiteral("VDLCloudState");

QByteArray cloud_encode_state(const VDLCloudState& state);
plat::Result<VDLCloudState> cloud_decode_state(const QByteArray& json);
