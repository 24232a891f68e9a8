#include "Platform/Cloud/CloudTypes.h"

#include "Platform/Foundation/Uuid.h"

#include <QHashFunctions>

namespace plat {

bool cloud_name_is_valid(const QString& name) {
    if (name.isEmpty() || name.contains(QChar(0)))
        return false;
    return name.toUtf8().size() <= cloud_max_name_bytes;
}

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
