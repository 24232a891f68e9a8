/*
 * Turns change tokens and the system fields of records into bytes that a caller can store, and
 * back again. Each encoder builds a CBOR map and puts the marker of its kind in front; each
 * decoder checks that marker, parses the map and reads the entries through helpers that check
 * their types. A required entry that is missing or of the wrong type makes the whole decoding
 * answer none, so no half-filled token or record gets out. The keys are part of the stored format,
 * so an encoder and its decoder must change together.
 */
#include "Platform/Cloud/CloudEncoding.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

namespace plat {

namespace {

// Every encoding starts with a marker of its kind and its version; a reader
// refuses any other. The rest is a CBOR map.
const QByteArray kTokenMagic = QByteArrayLiteral("LKT\x01");
// Differs from the token's marker, so bytes of one kind given to the other decoder are refused
// before any CBOR is parsed.
const QByteArray kSystemFieldsMagic = QByteArrayLiteral("LKS\x01");

QByteArray wrap(const QByteArray& magic, const QCborMap& map) {
    return magic + QCborValue(map).toCbor();
}

// The marker is compared first and the parser sees only what follows it: after a marker of four
// bytes, parsing starts at byte 4. Input shorter than the marker, empty input included, already
// fails the comparison.
std::optional<QCborMap> unwrap(const QByteArray& magic, const QByteArray& bytes) {
    if (!bytes.startsWith(magic))
        return std::nullopt;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes.mid(magic.size()), &error);
    // Parsing without an error isn't enough: a lone number or an array is valid CBOR too, but has
    // no keys to look up.
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    return value.toMap();
}

// A missing key yields an undefined value, which isn't a string, so absence and a wrong type look
// alike to the caller. An empty string still counts as present.
std::optional<QString> text(const QCborMap& map, QLatin1StringView key) {
    const QCborValue v = map.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// Accepts CBOR integers only: a 12 stored as the floating-point 12.0 gives none.
std::optional<qint64> integer(const QCborMap& map, QLatin1StringView key) {
    const QCborValue v = map.value(key);
    if (!v.isInteger())
        return std::nullopt;
    return v.toInteger();
}

// None stands for an absent date as well as for an entry that isn't a double. The record decoder
// takes both as "no date" and doesn't refuse the record for it.
std::optional<Date> date(const QCborMap& map, QLatin1StringView key) {
    const QCborValue v = map.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return Date(v.toDouble());
}

// Role, permission and status are stored as the numbers of their enumerators, so renumbering one
// of those enums changes the meaning of bytes that callers already hold.
QCborMap share_to_cbor(const CloudShareData& share) {
    QCborArray participants;
    for (const CloudShareParticipant& p : share.participants) {
        QCborMap m;
        m.insert(QLatin1StringView("user"), p.user_record_name);
        m.insert(QLatin1StringView("role"), int(p.role));
        m.insert(QLatin1StringView("permission"), int(p.permission));
        m.insert(QLatin1StringView("status"), int(p.status));
        participants.append(m);
    }
    QCborMap m;
    m.insert(QLatin1StringView("root"), share.root_record_name);
    m.insert(QLatin1StringView("title"), share.title);
    m.insert(QLatin1StringView("type"), share.share_type);
    m.insert(QLatin1StringView("public"), int(share.public_permission));
    m.insert(QLatin1StringView("participants"), participants);
    m.insert(QLatin1StringView("url"), share.url);
    return m;
}

std::optional<CloudShareData> share_from_cbor(const QCborMap& m) {
    CloudShareData share;
    const auto root = text(m, QLatin1StringView("root"));
    const auto title = text(m, QLatin1StringView("title"));
    const auto type = text(m, QLatin1StringView("type"));
    const auto pub = integer(m, QLatin1StringView("public"));
    const auto url = text(m, QLatin1StringView("url"));
    const QCborValue participants = m.value(QLatin1StringView("participants"));
    // Every entry is required, so adding one here makes shares stored without it unreadable, and
    // with them the records that carry them.
    if (!root || !title || !type || !pub || !url || !participants.isArray())
        return std::nullopt;
    share.root_record_name = *root;
    share.title = *title;
    share.share_type = *type;
    share.public_permission = CloudSharePermission(*pub);
    share.url = *url;
    // One unreadable participant refuses the whole share; otherwise the caller would get a list
    // with somebody missing and no sign of it. An empty list is accepted.
    for (const QCborValue& v : participants.toArray()) {
        if (!v.isMap())
            return std::nullopt;
        const QCborMap pm = v.toMap();
        const auto user = text(pm, QLatin1StringView("user"));
        const auto role = integer(pm, QLatin1StringView("role"));
        const auto permission = integer(pm, QLatin1StringView("permission"));
        const auto status = integer(pm, QLatin1StringView("status"));
        if (!user || !role || !permission || !status)
            return std::nullopt;
        share.participants.append({*user, CloudParticipantRole(*role), CloudSharePermission(*permission),
                                   CloudParticipantStatus(*status)});
    }
    return share;
}

} // namespace

QByteArray CloudChangeToken::encoded() const {
    QCborMap map;
    map.insert(QLatin1StringView("i"), m_incarnation);
    map.insert(QLatin1StringView("s"), m_sequence);
    return wrap(kTokenMagic, map);
}

std::optional<CloudChangeToken> CloudChangeToken::decode(const QByteArray& bytes) {
    const auto map = unwrap(kTokenMagic, bytes);
    if (!map)
        return std::nullopt;
    const auto incarnation = text(*map, QLatin1StringView("i"));
    const auto sequence = integer(*map, QLatin1StringView("s"));
    // Sequence 0 passes, since a default token has it; -1 refuses the token.
    if (!incarnation || !sequence || *sequence < 0)
        return std::nullopt;
    return CloudChangeToken(*incarnation, *sequence);
}

QByteArray cloud_encode_system_fields(const CloudRecord& record) {
    QCborMap map;
    map.insert(QLatin1StringView("type"), record.record_type);
    map.insert(QLatin1StringView("name"), record.record_id.name);
    map.insert(QLatin1StringView("zone"), record.record_id.zone.name);
    map.insert(QLatin1StringView("owner"), record.record_id.zone.owner);
    map.insert(QLatin1StringView("tag"), record.system.change_tag);
    // A date that isn't set gets no key, which reads back as no date.
    if (record.system.creation_date)
        map.insert(QLatin1StringView("created"), record.system.creation_date->seconds_since_1970());
    if (record.system.modification_date)
        map.insert(QLatin1StringView("modified"), record.system.modification_date->seconds_since_1970());
    map.insert(QLatin1StringView("by"), record.system.last_modified_by);
    if (record.system.share) {
        map.insert(QLatin1StringView("share"), record.system.share->name);
        map.insert(QLatin1StringView("share_zone"), record.system.share->zone.name);
        map.insert(QLatin1StringView("share_owner"), record.system.share->zone.owner);
    }
    if (record.share)
        map.insert(QLatin1StringView("share_data"), share_to_cbor(*record.share));
    return wrap(kSystemFieldsMagic, map);
}

std::optional<CloudRecord> cloud_record_from_system_fields(const QByteArray& bytes) {
    const auto map = unwrap(kSystemFieldsMagic, bytes);
    if (!map)
        return std::nullopt;
    const auto type = text(*map, QLatin1StringView("type"));
    const auto name = text(*map, QLatin1StringView("name"));
    const auto zone = text(*map, QLatin1StringView("zone"));
    const auto owner = text(*map, QLatin1StringView("owner"));
    const auto tag = text(*map, QLatin1StringView("tag"));
    const auto by = text(*map, QLatin1StringView("by"));
    // Names are checked here and not when encoding: a record whose name, zone or owner isn't valid
    // can be encoded, but its bytes give no record back.
    if (!type || !name || !zone || !owner || !tag || !by || !cloud_name_is_valid(*name) ||
        !cloud_name_is_valid(*zone) || !cloud_name_is_valid(*owner))
        return std::nullopt;
    CloudRecord record(*type, CloudRecordID{*name, CloudZoneID{*zone, *owner}});
    record.system.change_tag = *tag;
    record.system.creation_date = date(*map, QLatin1StringView("created"));
    record.system.modification_date = date(*map, QLatin1StringView("modified"));
    record.system.last_modified_by = *by;
    // The helper can't tell an absent entry from a damaged one, so the key is looked for first.
    // Without it the record simply has no share reference; with it, all three parts must be
    // readable.
    if (map->contains(QLatin1StringView("share"))) {
        const auto share = text(*map, QLatin1StringView("share"));
        const auto share_zone = text(*map, QLatin1StringView("share_zone"));
        const auto share_owner = text(*map, QLatin1StringView("share_owner"));
        if (!share || !share_zone || !share_owner)
            return std::nullopt;
        record.system.share = CloudRecordID{*share, CloudZoneID{*share_zone, *share_owner}};
    }
    if (map->contains(QLatin1StringView("share_data"))) {
        const QCborValue v = map->value(QLatin1StringView("share_data"));
        if (!v.isMap())
            return std::nullopt;
        auto share = share_from_cbor(v.toMap());
        if (!share)
            return std::nullopt;
        record.share = std::move(*share);
    }
    // A share record must carry share data and any other record must not. A mismatch in either
    // direction counts as unreadable.
    if (record.is_share() != record.share.has_value())
        return std::nullopt;
    return record;
}

} // namespace plat
