#pragma once

// The values of the cloud database: zones, records and their fields, assets,
// shares, subscriptions, push notifications and account states. Plain values,
// copied freely between threads (the texts share their data).

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/ValueMap.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace plat {

// The two databases of a container: the user's own (private) and the view of
// the zones other users share with the user (shared).
enum class CloudScope { private_db, shared_db };

// Every name the database keeps (record names, zone names, owner names,
// subscription ids, container ids) is outside input: at most this many bytes
// of UTF-8, not empty, without NUL. Longer or empty names are refused with
// CloudErrorCode::invalid_arguments by every backend, never truncated.
inline constexpr qsizetype cloud_max_name_bytes = 255;
bool cloud_name_is_valid(const QString& name);

// The owner name of the user's own zones in the private database. The private
// database always answers with this placeholder, never with the user's
// record name, so stored zone references keep matching; in the shared
// database a zone's owner is the record name of the user who shares it.
inline const QString cloud_current_user_owner = QStringLiteral("_current_user");

// A record zone: its name and the record name of its owner.
struct CloudZoneID {
    QString name;
    QString owner = cloud_current_user_owner;

    friend bool operator==(const CloudZoneID&, const CloudZoneID&) = default;
    friend bool operator<(const CloudZoneID& a, const CloudZoneID& b) {
        return a.name != b.name ? a.name < b.name : a.owner < b.owner;
    }
};

// A record: its name, unique within its zone, and the zone.
struct CloudRecordID {
    QString name;
    CloudZoneID zone;

    friend bool operator==(const CloudRecordID&, const CloudRecordID&) = default;
    friend bool operator<(const CloudRecordID& a, const CloudRecordID& b) {
        return a.name != b.name ? a.name < b.name : a.zone < b.zone;
    }
};

size_t qHash(const CloudZoneID& zone, size_t seed = 0);
size_t qHash(const CloudRecordID& id, size_t seed = 0);

// A file held by a record field. To save, `file_path` names a local file that
// the backend reads whole before the save completes. In a fetched record it
// names a file of the backend that exists at least until the per-record
// callback that delivered the record returns: whoever keeps it links or
// copies it there. `size` is the byte size the backend stored (0 on upload).
struct CloudAsset {
    QString file_path;
    qint64 size = 0;

    friend bool operator==(const CloudAsset&, const CloudAsset&) = default;
};

// A field value: text, 64-bit integer, date, list of texts, bytes or asset.
using CloudValue = std::variant<QString, qint64, Date, QStringList, QByteArray, CloudAsset>;

// Access of a share's participants and of the public (always none here: only
// invited participants reach a share).
enum class CloudSharePermission { unknown = 0, none = 1, read_only = 2, read_write = 3 };
enum class CloudParticipantRole { unknown = 0, owner = 1, private_user = 3 };
enum class CloudParticipantStatus { unknown = 0, pending = 1, accepted = 2, removed = 3 };

struct CloudShareParticipant {
    QString user_record_name;
    CloudParticipantRole role = CloudParticipantRole::private_user;
    CloudSharePermission permission = CloudSharePermission::read_only;
    CloudParticipantStatus status = CloudParticipantStatus::pending;

    friend bool operator==(const CloudShareParticipant&, const CloudShareParticipant&) = default;
};

// What a share record holds beside its fields. The owner lists the people it
// invites (status pending until they accept) and manages them by saving the
// share again: a changed permission applies at once, a participant left out
// loses the share. The backend keeps the statuses, puts the owner first and
// fills in `url`, the link by which an invited user fetches the share's
// metadata. The link is a bearer secret: never log it.
struct CloudShareData {
    QString root_record_name; // the shared record, in the share's zone
    QString title;
    QString share_type;
    CloudSharePermission public_permission = CloudSharePermission::none;
    QList<CloudShareParticipant> participants;
    QString url;

    friend bool operator==(const CloudShareData&, const CloudShareData&) = default;
};

// The record type of shares.
inline const QString cloud_share_record_type = QStringLiteral("cloud.share");

// Kept by the server: set on every record it returns, left out of a record
// made by the caller. A record without a change tag is saved as a new record.
struct CloudSystemFields {
    QString change_tag;
    std::optional<Date> creation_date;
    std::optional<Date> modification_date;
    QString last_modified_by;           // user record name of the last writer
    std::optional<CloudRecordID> share; // the share whose root this record is

    friend bool operator==(const CloudSystemFields&, const CloudSystemFields&) = default;
};

struct CloudRecord {
    QString record_type;
    CloudRecordID record_id;
    QMap<QString, CloudValue> fields;
    CloudSystemFields system;
    std::optional<CloudShareData> share; // set exactly on share records

    CloudRecord() = default;
    CloudRecord(QString type, CloudRecordID id) : record_type(std::move(type)), record_id(std::move(id)) {}

    bool is_share() const { return record_type == cloud_share_record_type; }
    bool has_system_fields() const { return !system.change_tag.isEmpty(); }

    // Setting a key to no value removes it.
    void set(const QString& key, std::optional<CloudValue> value);
    // The value of `key` when it has type T; a value of another type reads as
    // missing, key by key.
    template <class T> std::optional<T> get(const QString& key) const {
        const auto it = fields.constFind(key);
        if (it == fields.cend() || !std::holds_alternative<T>(*it))
            return std::nullopt;
        return std::get<T>(*it);
    }

    // A new share of `root` in root's zone, named by a fresh UUID, with public
    // permission none. Saving it together with the root (atomically) shares
    // the root; the saved root then carries the share reference.
    static CloudRecord make_share(const CloudRecord& root, const QString& title, const QString& share_type);

    friend bool operator==(const CloudRecord&, const CloudRecord&) = default;
};

// One condition of a query: a record matches when its field `field` holds a
// value of the type of `value` that compares with `value` as asked. Texts
// compare by their UTF-16 code units, integers and dates by value; `contains`
// asks whether a list of texts holds the text `value`. A query is data,
// never a predicate string: no part of it is parsed or becomes code.
struct CloudQueryFilter {
    enum class Comparison { equals, not_equals, less, less_or_equal, greater, greater_or_equal, contains };
    QString field;
    Comparison comparison = Comparison::equals;
    CloudValue value;

    // A valid field name; a text, integer or date value (a text for
    // `contains`). Servers refuse other filters with invalid arguments.
    bool is_valid() const;
    bool matches(const CloudRecord& record) const;

    friend bool operator==(const CloudQueryFilter&, const CloudQueryFilter&) = default;
};

// What a user learns from a share link before accepting it.
struct CloudShareMetadata {
    QString container_id;
    CloudRecordID share_record_id; // zone owner: the sharing user
    CloudRecordID root_record_id;
    QString owner_name;
    CloudParticipantRole participant_role = CloudParticipantRole::unknown;
    CloudSharePermission participant_permission = CloudSharePermission::unknown;
    CloudParticipantStatus participant_status = CloudParticipantStatus::unknown;
    QString url;

    friend bool operator==(const CloudShareMetadata&, const CloudShareMetadata&) = default;
};

// A standing request for push notifications: about one zone of the private
// database, or about any change of a whole database. Notifications are
// silent: they tell that something changed, never what.
struct CloudSubscription {
    enum class Kind { zone, database };
    QString id;
    Kind kind = Kind::zone;
    CloudZoneID zone; // Kind::zone only

    friend bool operator==(const CloudSubscription&, const CloudSubscription&) = default;
};

// A push notification, read from the payload dictionary a backend delivers.
// Payloads carry the container, the type and the subscription only: no
// record, zone or note content.
struct CloudNotification {
    enum class Type { record_zone = 2, database = 4 };
    std::optional<QString> container_id; // none means the receiving container
    Type type = Type::record_zone;
    std::optional<QString> subscription_id;

    ValueMap payload() const;
    // None when the dictionary is not a notification of this layer.
    static std::optional<CloudNotification> from_payload(const ValueMap& payload);
};

enum class CloudAccountStatus {
    could_not_determine = 0,
    available = 1,
    restricted = 2,
    no_account = 3,
    temporarily_unavailable = 4
};

// Sizes a backend accepts. A modify of more records or more asset bytes than
// allowed fails as a whole with "limit exceeded"; one record whose assets
// alone pass `max_asset_bytes` fails alone with it. Fetches deliver at most
// `max_fetch_records` records or about `max_fetch_bytes` asset bytes per zone
// and batch (at least one record) and say whether more is coming.
struct CloudLimits {
    int max_records_per_modify = 400;
    qint64 max_request_bytes = qint64(512) * 1024 * 1024;
    qint64 max_asset_bytes = qint64(250) * 1024 * 1024;
    int max_fetch_records = 400;
    qint64 max_fetch_bytes = qint64(64) * 1024 * 1024;
};

} // namespace plat
