/*
 * Checks, compares and converts the plain values of the cloud database: names, IDs, share records,
 * query filters and push payloads. A filter matches only a field holding the type the comparison
 * needs, and once the types agree the template query_compare does the comparing.
 * CloudNotification::payload and from_payload are two halves of one format and must change
 * together, because both use the keys defined above them.
 */
#include "Platform/Cloud/CloudTypes.h"

#include "Platform/Foundation/Uuid.h"

#include <QHashFunctions>

namespace plat {

bool cloud_name_is_valid(const QString& name) {
    if (name.isEmpty() || name.contains(QChar(0)))
        return false;
    // The limit counts UTF-8 bytes, not characters: 200 letters that take two bytes each make 400
    // bytes and are refused, although 200 plain ASCII letters pass.
    return name.toUtf8().size() <= cloud_max_name_bytes;
}

// Both hashes cover exactly the fields that operator== compares, so equal IDs hash alike. A field
// added to an ID belongs here too.
size_t qHash(const CloudZoneID& zone, size_t seed) {
    return qHashMulti(seed, zone.name, zone.owner);
}

size_t qHash(const CloudRecordID& id, size_t seed) {
    return qHashMulti(seed, id.name, id.zone.name, id.zone.owner);
}

void CloudRecord::set(const QString& key, std::optional<CloudValue> value) {
    if (value)
        fields.insert(key, std::move(*value));
    else
        fields.remove(key);
}

CloudRecord CloudRecord::make_share(const CloudRecord& root, const QString& title,
                                    const QString& share_type) {
    CloudRecord share(cloud_share_record_type,
                      CloudRecordID{QStringLiteral("Share-") + new_uuid_string(), root.record_id.zone});
    CloudShareData data;
    data.root_record_name = root.record_id.name;
    data.title = title;
    data.share_type = share_type;
    data.public_permission = CloudSharePermission::none;
    share.share = std::move(data);
    return share;
}

bool CloudQueryFilter::is_valid() const {
    if (!cloud_name_is_valid(field))
        return false;
    if (comparison == Comparison::contains)
        return std::holds_alternative<QString>(value);
    return std::holds_alternative<QString>(value) || std::holds_alternative<qint64>(value) ||
           std::holds_alternative<Date>(value);
}

namespace {

template <class T> bool query_compare(const T& a, const T& b, CloudQueryFilter::Comparison comparison) {
    using C = CloudQueryFilter::Comparison;
    switch (comparison) {
    case C::equals:
        return a == b;
    case C::not_equals:
        return a != b;
    case C::less:
        return a < b;
    case C::less_or_equal:
        return a <= b;
    case C::greater:
        // The greater comparisons swap the operands, so a type needs only <, <= and the equality
        // operators.
        return b < a;
    case C::greater_or_equal:
        return b <= a;
    case C::contains:
        return false;
    }
    return false;
}

} // namespace

bool CloudQueryFilter::matches(const CloudRecord& record) const {
    const auto it = record.fields.constFind(field);
    // A record without the field never matches, not even with not_equals; the same goes for a
    // field of another type below.
    if (it == record.fields.cend() || !is_valid())
        return false;
    if (comparison == Comparison::contains) {
        const auto* list = std::get_if<QStringList>(&*it);
        return list && list->contains(std::get<QString>(value));
    }
    // Must come before the std::get calls, which throw when the variant holds another alternative.
    if (it->index() != value.index())
        return false;
    if (const auto* text = std::get_if<QString>(&value))
        return query_compare(std::get<QString>(*it), *text, comparison);
    if (const auto* number = std::get_if<qint64>(&value))
        return query_compare(std::get<qint64>(*it), *number, comparison);
    return query_compare(std::get<Date>(*it).seconds_since_1970(), std::get<Date>(value).seconds_since_1970(),
                         comparison);
}

namespace {
const QString kContainerKey = QStringLiteral("container");
const QString kTypeKey = QStringLiteral("type");
const QString kSubscriptionKey = QStringLiteral("subscription");
const QString kMarkerKey = QStringLiteral("cloud_notification");
} // namespace

ValueMap CloudNotification::payload() const {
    ValueMap map;
    map.insert(kMarkerKey, Value(1));
    map.insert(kTypeKey, Value(int(type)));
    if (container_id)
        map.insert(kContainerKey, Value(*container_id));
    if (subscription_id)
        map.insert(kSubscriptionKey, Value(*subscription_id));
    return map;
}

std::optional<CloudNotification> CloudNotification::from_payload(const ValueMap& payload) {
    if (payload.value(kMarkerKey).to_integer() != 1)
        return std::nullopt;
    const Value type = payload.value(kTypeKey);
    if (!type.is_integer())
        return std::nullopt;
    CloudNotification notification;
    // Only the listed numbers are turned into a Type. A payload with type 3, say, is refused as a
    // whole and never becomes an enum value without a name.
    switch (type.to_integer()) {
    case int(Type::record_zone):
        notification.type = Type::record_zone;
        break;
    case int(Type::database):
        notification.type = Type::database;
        break;
    default:
        return std::nullopt;
    }
    const Value container = payload.value(kContainerKey);
    // A missing container is fine and stays unset, but one that is there with another type refuses
    // the whole payload. The subscription below follows the same rule.
    if (container.is_string())
        notification.container_id = container.to_string();
    else if (!container.is_null())
        return std::nullopt;
    const Value subscription = payload.value(kSubscriptionKey);
    if (subscription.is_string())
        notification.subscription_id = subscription.to_string();
    else if (!subscription.is_null())
        return std::nullopt;
    return notification;
}

} // namespace plat
