#pragma once

// The application's part in notices and pushes: local notices are always
// shown and are removed when clicked; pushes of the sync server and opened
// share links go to the sync engine; the result of the registration for
// notices is kept in the configuration (its token in hexadecimal, and
// whether notices may be shown at all).
//
// Main thread.

#include "Platform/Cloud/CloudTypes.h"
#include "Platform/Foundation/Error.h"
#include "Platform/System/UserNotifications.h"

#include <QByteArray>

#include <memory>

class QVRConfig;
class VDLCloudSync;

class VDLAppNotifications final : public plat::UserNotificationCenterDelegate,
                                  public std::enable_shared_from_this<VDLAppNotifications> {
public:
    // Becomes the delegate of `center`, whose notices it removes when clicked.
    static std::shared_ptr<VDLAppNotifications> install(plat::UserNotificationCenter& center,
                                                        std::weak_ptr<VDLCloudSync> engine);

    bool should_present(const plat::UserNotification&) override { return true; }
    void did_deliver(const plat::UserNotification&) override {}
    void did_activate(const plat::UserNotification& notification) override;

    // A push of the sync server: logged, then handed to the engine.
    void did_receive_remote_notification(const plat::ValueMap& payload);
    // A share link the user accepted: logged, then handed to the engine.
    void user_did_accept_share(const plat::CloudShareMetadata& metadata);
    // The registration for notices: asks the desktop's service and records
    // the outcome in `config`.
    void register_for_notifications(QVRConfig& config);
    static void did_register(const QByteArray& token, bool enabled, QVRConfig& config);
    static void did_fail_to_register(const plat::Error& error, bool enabled, QVRConfig& config);
    // Each byte as two lower-case hexadecimal digits, in order.
    static QString token_text(const QByteArray& token);

    explicit VDLAppNotifications(plat::UserNotificationCenter& center, std::weak_ptr<VDLCloudSync> engine)
        : m_center(center), m_engine(std::move(engine)) {}

private:
    plat::UserNotificationCenter& m_center;
    std::weak_ptr<VDLCloudSync> m_engine;
};
