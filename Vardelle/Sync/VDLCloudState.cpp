/*
 * Turns the sync state into JSON bytes and back, and forms the file name, the map keys and the
 * date texts that go with it. Writing builds one ValueMap from the structs through small helpers.
 * Reading passes the same keys through typed readers, which throw Unreadable at the first value
 * they cannot accept; cloud_decode_state catches that and returns an error. The two sides share no
 * table of keys, so a key or text changed on one side must be changed on the other.
 */
#include "Vardelle/Sync/VDLCloudState.h"

#include "Platform/Foundation/Hash.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Value.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <cmath>

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

// These texts are stored in the file, and the scope's also begin the keys made by
// cloud_refetch_key. The readers below refuse unknown ones, so changing a text makes existing
// files unreadable.
QString raw_value(VDLCloudScope scope) {
    return scope == VDLCloudScope::private_db ? QStringLiteral("private") : QStringLiteral("shared");
}
QString raw_value(VDLCloudEntity entity) {
    return entity == VDLCloudEntity::note ? QStringLiteral("note") : QStringLiteral("label");
}
QString raw_value(VDLCloudPendingKind kind) {
    return kind == VDLCloudPendingKind::upsert ? QStringLiteral("upsert") : QStringLiteral("delete");
}

// Goes through the identifier one grapheme at a time and keeps letters, numbers, "." and "-";
// anything else becomes one "_". So "a.b c/d" gives "state-a.b_c_d.json". A grapheme is judged by
// its first code point, so a letter with combining marks stays whole.
QString cloud_state_file_name(const QString& container_id) {
    QString safe;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, container_id);
    qsizetype start = 0;
    // The finder starts at 0, so the first call gives the end of the first grapheme. Past the last
    // one it gives -1, which also ends the loop at once for an empty identifier.
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QString character = container_id.mid(start, end - start);
        start = end;
        const char32_t first = character.toUcs4().value(0);
        const bool kept = QChar::isLetterOrNumber(first) || character == QLatin1String(".") ||
                          character == QLatin1String("-");
        safe += kept ? character : QStringLiteral("_");
    }
    return QStringLiteral("state-") + safe + QStringLiteral(".json");
}

QString cloud_zone_token_key(const VDLCloudZoneRef& zone) {
    return zone.name + QLatin1Char('|') + zone.owner;
}

QString cloud_refetch_key(VDLCloudScope scope, const VDLCloudZoneRef& zone, const QString& record_name) {
    return raw_value(scope) + QLatin1Char('|') + cloud_zone_token_key(zone) + QLatin1Char('|') + record_name;
}

QString cloud_state_date_text(plat::Date date) {
    // floor goes towards the past before 1970 too: -0.5 becomes -1 and is written
    // 1969-12-31T23:59:59Z, where a cast alone would give 0. A date with a fraction therefore
    // reads back slightly earlier than it was.
    const auto seconds = static_cast<qint64>(std::floor(date.seconds_since_1970()));
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<plat::Date> cloud_state_date(const QString& text) {
    // The pattern is needed because Qt::ISODate alone also takes other forms, such as a time with
    // an offset. It checks digits only: 2026-02-30T00:00:00Z passes it and is refused by isValid
    // below.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return plat::Date(double(parsed.toSecsSinceEpoch()));
}

// ---- writing ----

namespace {

Value zone_value(const VDLCloudZoneRef& zone) {
    return ValueMap{{QStringLiteral("name"), zone.name}, {QStringLiteral("owner"), zone.owner}};
}

Value vclock_value(const VDLCloudVClock& clock) {
    ValueMap map;
    for (const auto& [device, counter] : clock)
        map.insert(device, Value(static_cast<long long>(counter)));
    return map;
}

// An unset value leaves its key out, which maybe() turns back into unset when reading. The two
// helpers below do the same.
void put_date(ValueMap& map, const char* key, const std::optional<plat::Date>& date) {
    if (date)
        map.insert(QString::fromLatin1(key), cloud_state_date_text(*date));
}
void put_text(ValueMap& map, const char* key, const std::optional<QString>& text) {
    if (text)
        map.insert(QString::fromLatin1(key), *text);
}
void put_bytes(ValueMap& map, const char* key, const std::optional<QByteArray>& bytes) {
    if (bytes)
        map.insert(QString::fromLatin1(key), plat::base64_encoded(*bytes));
}

// record_name, zone, scope, vclock and is_owner must be written for each record, since meta()
// refuses an entry without them. The others may be missing.
Value meta_value(const VDLCloudRecordMeta& meta) {
    ValueMap map;
    map.insert(QStringLiteral("record_name"), meta.record_name);
    map.insert(QStringLiteral("zone"), zone_value(meta.zone));
    map.insert(QStringLiteral("scope"), raw_value(meta.scope));
    put_bytes(map, "system_fields", meta.system_fields);
    map.insert(QStringLiteral("vclock"), vclock_value(meta.vclock));
    put_date(map, "synced_modified", meta.synced_modified);
    put_text(map, "synced_signature", meta.synced_signature);
    put_date(map, "applied_update_date", meta.applied_update_date);
    put_text(map, "synced_file_hash", meta.synced_file_hash);
    put_text(map, "share_record_name", meta.share_record_name);
    map.insert(QStringLiteral("is_owner"), meta.is_owner);
    return map;
}

} // namespace

QByteArray cloud_encode_state(const VDLCloudState& state) {
    ValueMap map;
    map.insert(QStringLiteral("version"), Value(static_cast<long long>(state.version)));
    put_text(map, "container_id", state.container_id);
    put_text(map, "user_record_name", state.user_record_name);
    map.insert(QStringLiteral("private_zone_created"), state.private_zone_created);
    map.insert(QStringLiteral("private_subscription_created"), state.private_subscription_created);
    map.insert(QStringLiteral("shared_subscription_created"), state.shared_subscription_created);
    put_bytes(map, "private_zone_token", state.private_zone_token);
    put_bytes(map, "shared_database_token", state.shared_database_token);
    ValueMap zone_tokens;
    // Tokens are raw bytes, which JSON text cannot hold, so they are stored as Base64 and decoded
    // by bytes().
    for (const auto& [key, token] : state.shared_zone_tokens)
        zone_tokens.insert(key, plat::base64_encoded(token));
    map.insert(QStringLiteral("shared_zone_tokens"), zone_tokens);
    ValueMap notes;
    for (const auto& [key, meta] : state.notes)
        notes.insert(key, meta_value(meta));
    map.insert(QStringLiteral("notes"), notes);
    ValueMap labels;
    for (const auto& [key, meta] : state.labels)
        labels.insert(key, meta_value(meta));
    map.insert(QStringLiteral("labels"), labels);
    ValueList pending;
    // An array keeps the oldest-first order. The sequence stamp is left out, so a change read back
    // has sequence 0.
    for (const VDLCloudPendingChange& change : state.pending)
        pending.append(
            ValueMap{{QStringLiteral("entity"), raw_value(change.entity)},
                     {QStringLiteral("identifier"), change.identifier},
                     {QStringLiteral("kind"), raw_value(change.kind)},
                     {QStringLiteral("queued_at"), cloud_state_date_text(change.queued_at)},
                     {QStringLiteral("attempts"), Value(static_cast<long long>(change.attempts))}});
    map.insert(QStringLiteral("pending"), pending);
    ValueMap tombstones;
    for (const auto& [key, date] : state.tombstones)
        tombstones.insert(key, cloud_state_date_text(date));
    map.insert(QStringLiteral("tombstones"), tombstones);
    ValueMap refetch;
    for (const auto& [key, entry] : state.refetch)
        refetch.insert(key,
                       ValueMap{{QStringLiteral("record_name"), entry.record_name},
                                {QStringLiteral("zone"), zone_value(entry.zone)},
                                {QStringLiteral("scope"), raw_value(entry.scope)},
                                {QStringLiteral("attempts"), Value(static_cast<long long>(entry.attempts))}});
    map.insert(QStringLiteral("refetch"), refetch);
    // Written only when it holds names, as the reader takes a missing key for an empty list. The
    // same goes for old_shares_to_delete.
    if (!state.deferred_label_deletes.isEmpty()) {
        ValueList deferred;
        for (const QString& name : state.deferred_label_deletes)
            deferred.append(name);
        map.insert(QStringLiteral("deferred_label_deletes"), deferred);
    }
    if (!state.old_shares_to_delete.isEmpty()) {
        ValueList doomed;
        for (const QString& zguid : state.old_shares_to_delete)
            doomed.append(zguid);
        map.insert(QStringLiteral("old_shares_to_delete"), doomed);
    }
    put_bytes(map, "identity_token", state.identity_token);
    map.insert(QStringLiteral("initial_upload_done"), state.initial_upload_done);
    put_date(map, "watched_until", state.watched_until);
    put_date(map, "last_sync", state.last_sync);
    put_text(map, "last_error", state.last_error);
    // Every value above has a JSON form, so writing cannot fail.
    return plat::json_data_or(Value(map), QByteArray("{}"));
}

// ---- reading ----

namespace {

// Thrown inside the reader only, caught by cloud_decode_state.
struct Unreadable {
    QString why;
};

// Declared noreturn, so that readers such as integer() and scope() may end with it instead of a
// return value.
[[noreturn]] void refuse(const QString& why) {
    throw Unreadable{why};
}

// A null counts as missing. The result refers to the value found in the map, not to a copy, so the
// map must outlive it.
const Value& required(const ValueMap& map, const char* key) {
    const Value* value = map.value_if(QString::fromLatin1(key));
    if (!value || value->is_null())
        refuse(QStringLiteral("missing \"%1\"").arg(QString::fromLatin1(key)));
    return *value;
}

// Null when the key is missing or null.
Value optional(const ValueMap& map, const char* key) {
    return map.value(QString::fromLatin1(key));
}

QString text(const Value& value, const char* what) {
    if (!value.is_string())
        refuse(QStringLiteral("\"%1\" is not a text").arg(QString::fromLatin1(what)));
    return value.to_string();
}

bool boolean(const Value& value, const char* what) {
    if (!value.is_bool())
        refuse(QStringLiteral("\"%1\" is not a Boolean").arg(QString::fromLatin1(what)));
    return value.to_bool();
}

std::int64_t integer(const Value& value, const char* what) {
    if (value.is_integer())
        return value.to_integer();
    // An integral number written with a fraction or exponent still counts.
    if (value.is_real()) {
        const double real = value.to_real();
        // 5.0 and 1e3 pass as 5 and 1000, while 2.5 fails the first test. NaN fails it too, as it
        // equals nothing; infinity passes it but fails the second. The bound lies just below 2^63,
        // about 9.223e18, from which on the cast would be undefined.
        if (std::trunc(real) == real && std::abs(real) < 9.2e18)
            return static_cast<std::int64_t>(real);
    }
    refuse(QStringLiteral("\"%1\" is not an integer").arg(QString::fromLatin1(what)));
}

plat::Date date(const Value& value, const char* what) {
    const auto parsed = cloud_state_date(text(value, what));
    if (!parsed)
        refuse(QStringLiteral("\"%1\" is not a date").arg(QString::fromLatin1(what)));
    return *parsed;
}

QByteArray bytes(const Value& value, const char* what) {
    const QByteArray data = plat::base64_decoded(text(value, what));
    // Null marks a failed decoding here; an empty result that is not null is accepted.
    if (data.isNull())
        refuse(QStringLiteral("\"%1\" is not Base64").arg(QString::fromLatin1(what)));
    return data;
}

const ValueMap& object(const Value& value, const char* what) {
    const ValueMap* map = value.dictionary_if();
    if (!map)
        refuse(QStringLiteral("\"%1\" is not an object").arg(QString::fromLatin1(what)));
    return *map;
}

// Separates absence from damage: a missing or null value gives an unset optional, but one that is
// present goes to read, which still refuses a wrong type.
template <class T>
std::optional<T> maybe(const Value& value, T (*read)(const Value&, const char*), const char* what) {
    if (value.is_null())
        return std::nullopt;
    return read(value, what);
}

// An unknown scope refuses the whole state instead of falling back to private, which could point
// the record at the wrong database.
VDLCloudScope scope(const Value& value) {
    const QString raw = text(value, "scope");
    if (raw == QLatin1String("private"))
        return VDLCloudScope::private_db;
    if (raw == QLatin1String("shared"))
        return VDLCloudScope::shared_db;
    refuse(QStringLiteral("unknown scope \"%1\"").arg(raw));
}

VDLCloudZoneRef zone(const Value& value) {
    const ValueMap& map = object(value, "zone");
    return {text(required(map, "name"), "name"), text(required(map, "owner"), "owner")};
}

VDLCloudRecordMeta meta(const Value& value) {
    const ValueMap& map = object(value, "meta");
    VDLCloudRecordMeta meta;
    meta.record_name = text(required(map, "record_name"), "record_name");
    meta.zone = zone(required(map, "zone"));
    meta.scope = scope(required(map, "scope"));
    meta.system_fields = maybe(optional(map, "system_fields"), bytes, "system_fields");
    // Both lookups refer to the same stored map, so the two iterators belong together; iterators
    // of two copies could not be compared. A counter that is no integer refuses the record, and
    // with it the state.
    for (auto it = object(required(map, "vclock"), "vclock").cbegin(),
              end = object(required(map, "vclock"), "vclock").cend();
         it != end; ++it)
        meta.vclock[it.key()] = integer(it.value(), "vclock");
    meta.synced_modified = maybe(optional(map, "synced_modified"), date, "synced_modified");
    meta.synced_signature = maybe(optional(map, "synced_signature"), text, "synced_signature");
    meta.applied_update_date = maybe(optional(map, "applied_update_date"), date, "applied_update_date");
    meta.synced_file_hash = maybe(optional(map, "synced_file_hash"), text, "synced_file_hash");
    meta.share_record_name = maybe(optional(map, "share_record_name"), text, "share_record_name");
    // Unlike the flags of the whole state, a missing is_owner is refused and not read as false.
    meta.is_owner = boolean(required(map, "is_owner"), "is_owner");
    return meta;
}

VDLCloudPendingChange pending_change(const Value& value) {
    const ValueMap& map = object(value, "pending");
    VDLCloudPendingChange change;
    const QString entity = text(required(map, "entity"), "entity");
    if (entity == QLatin1String("note"))
        change.entity = VDLCloudEntity::note;
    else if (entity == QLatin1String("label"))
        change.entity = VDLCloudEntity::label;
    else
        refuse(QStringLiteral("unknown entity \"%1\"").arg(entity));
    change.identifier = text(required(map, "identifier"), "identifier");
    const QString kind = text(required(map, "kind"), "kind");
    if (kind == QLatin1String("upsert"))
        change.kind = VDLCloudPendingKind::upsert;
    else if (kind == QLatin1String("delete"))
        change.kind = VDLCloudPendingKind::delete_;
    else
        refuse(QStringLiteral("unknown kind \"%1\"").arg(kind));
    change.queued_at = date(required(map, "queued_at"), "queued_at");
    change.attempts = integer(required(map, "attempts"), "attempts");
    return change;
}

// The braces fill VDLCloudRefetch by position, so their order must follow its members:
// record_name, zone, scope, attempts.
VDLCloudRefetch refetch_entry(const Value& value) {
    const ValueMap& map = object(value, "refetch");
    return {text(required(map, "record_name"), "record_name"), zone(required(map, "zone")),
            scope(required(map, "scope")), integer(required(map, "attempts"), "attempts")};
}

// Reads an object into a map under its own keys. A missing or null value gives an empty map, while
// one bad entry refuses everything, because read throws. Keys are taken as they stand: a refetch
// key, for instance, is not compared with the zone and record name in its entry. The caller must
// name T, as only Read can be deduced.
template <class T, class Read> std::map<QString, T> entries(const Value& value, const char* what, Read read) {
    std::map<QString, T> result;
    if (value.is_null())
        return result;
    const ValueMap& map = object(value, what);
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.emplace(it.key(), read(it.value()));
    return result;
}

// Each top-level key may be missing, which leaves the field at its default: "{}" gives version 1,
// no records and all flags false. A key that is present with the wrong type still throws, and the
// readers for single entries also refuse missing parts. A field added to the struct needs a line
// here and one in cloud_encode_state, or its value is lost between writing and reading.
VDLCloudState state(const ValueMap& map) {
    VDLCloudState state;
    if (const Value v = optional(map, "version"); !v.is_null())
        state.version = integer(v, "version");
    state.container_id = maybe(optional(map, "container_id"), text, "container_id");
    state.user_record_name = maybe(optional(map, "user_record_name"), text, "user_record_name");
    // Missing and null read as false. Anything else must be a real Boolean, so 0 or the text
    // "true" is refused.
    const auto flag = [&](const char* key) {
        const Value v = optional(map, key);
        return !v.is_null() && boolean(v, key);
    };
    state.private_zone_created = flag("private_zone_created");
    state.private_subscription_created = flag("private_subscription_created");
    state.shared_subscription_created = flag("shared_subscription_created");
    state.private_zone_token = maybe(optional(map, "private_zone_token"), bytes, "private_zone_token");
    state.shared_database_token =
        maybe(optional(map, "shared_database_token"), bytes, "shared_database_token");
    state.shared_zone_tokens =
        entries<QByteArray>(optional(map, "shared_zone_tokens"), "shared_zone_tokens",
                            [](const Value& v) { return bytes(v, "shared_zone_tokens"); });
    state.notes = entries<VDLCloudRecordMeta>(optional(map, "notes"), "notes", meta);
    state.labels = entries<VDLCloudRecordMeta>(optional(map, "labels"), "labels", meta);
    if (const Value v = optional(map, "pending"); !v.is_null()) {
        // optional() returns by value and list points into that value, so v must stay alive
        // through the loop; declaring it in the if statement ensures this. The two lists below
        // rely on the same.
        const ValueList* list = v.array_if();
        if (!list)
            refuse(QStringLiteral("\"pending\" is not an array"));
        for (const Value& change : *list)
            state.pending.append(pending_change(change));
    }
    state.tombstones = entries<plat::Date>(optional(map, "tombstones"), "tombstones",
                                           [](const Value& v) { return date(v, "tombstones"); });
    state.refetch = entries<VDLCloudRefetch>(optional(map, "refetch"), "refetch", refetch_entry);
    if (const Value v = optional(map, "deferred_label_deletes"); !v.is_null()) {
        const ValueList* list = v.array_if();
        if (!list)
            refuse(QStringLiteral("\"deferred_label_deletes\" is not an array"));
        for (const Value& name : *list)
            state.deferred_label_deletes.append(text(name, "deferred_label_deletes"));
    }
    if (const Value v = optional(map, "old_shares_to_delete"); !v.is_null()) {
        const ValueList* list = v.array_if();
        if (!list)
            refuse(QStringLiteral("\"old_shares_to_delete\" is not an array"));
        for (const Value& zguid : *list)
            state.old_shares_to_delete.append(text(zguid, "old_shares_to_delete"));
    }
    state.identity_token = maybe(optional(map, "identity_token"), bytes, "identity_token");
    state.initial_upload_done = flag("initial_upload_done");
    state.watched_until = maybe(optional(map, "watched_until"), date, "watched_until");
    state.last_sync = maybe(optional(map, "last_sync"), date, "last_sync");
    state.last_error = maybe(optional(map, "last_error"), text, "last_error");
    return state;
}

} // namespace

// Gives a complete state or an error, never a half-filled state. Code 1 means the bytes are not
// JSON, 2 that the top value is no object (such as "[]"), 3 that something inside is missing or
// has the wrong form, with the reason in the text. The version number is read but not judged here.
plat::Result<VDLCloudState> cloud_decode_state(const QByteArray& json) {
    auto parsed = plat::json_value(json);
    if (!parsed.ok())
        return plat::Error(VDLCloudStateErrorDomain, 1,
                           QStringLiteral("The sync state is not JSON: ") + parsed.error().description);
    const ValueMap* top = parsed.value().dictionary_if();
    if (!top)
        return plat::Error(VDLCloudStateErrorDomain, 2,
                           QStringLiteral("The sync state is not a JSON object"));
    try {
        // top points into parsed, which therefore has to live until the state is built.
        return state(*top);
    } catch (const Unreadable& unreadable) {
        return plat::Error(VDLCloudStateErrorDomain, 3,
                           QStringLiteral("The sync state is unreadable: ") + unreadable.why);
    }
}
