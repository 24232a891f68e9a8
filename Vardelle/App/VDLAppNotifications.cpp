/*
 * Connects the program to the desktop's notices and writes the outcome of registration into the
 * configuration it is given. install makes the object and hands it to the center as its delegate.
 * register_for_notifications then asks the center for its capabilities and ends in exactly one of
 * the two outcome functions, which are static and touch only the log and that configuration.
 */
#include "Vardelle/App/VDLAppNotifications.h"

#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"

std::shared_ptr<VDLAppNotifications> VDLAppNotifications::install(plat::UserNotificationCenter& center) {
    auto made = std::make_shared<VDLAppNotifications>(center);
    center.set_delegate(made);
    return made;
}

void VDLAppNotifications::did_activate(const plat::UserNotification& notification) {
    m_center.remove_delivered_notification(notification.identifier);
}

void VDLAppNotifications::register_for_notifications(QVRConfig& config) {
    // The desktop's service gives no token: registering is learning what it
    // can show, and nothing it can show means notices are off.
    auto capabilities = m_center.capabilities();
    if (!capabilities) {
        did_fail_to_register(capabilities.error(), false, config);
        return;
    }
    did_register(QByteArray(), !capabilities.value().isEmpty(), config);
}

void VDLAppNotifications::did_register(const QByteArray& token, bool enabled, QVRConfig& config) {
    QVRLogger::app_log().verbose(QStringLiteral("didRegisterForRemoteNotificationsWithDeviceToken ") +
                                 QString::number(token.size()) + QStringLiteral(" bytes"));
    // An empty token gives an empty text, so registering through the desktop clears a token stored
    // earlier.
    config.apn_token = token_text(token);
    config.notification_user_permission_enabled = enabled;
}

void VDLAppNotifications::did_fail_to_register(const plat::Error& error, bool enabled, QVRConfig& config) {
    QVRLogger::app_log().error(QStringLiteral("didFailToRegisterForRemoteNotificationsWithError ") +
                               error.description);
    // Only the permission changes here; a token stored earlier stays as it was.
    config.notification_user_permission_enabled = enabled;
}

QString VDLAppNotifications::token_text(const QByteArray& token) {
    return QString::fromLatin1(token.toHex());
}
