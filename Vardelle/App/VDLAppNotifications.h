#pragma once

// The application's part in notices: local notices are always shown and
// are removed when clicked; the result of the registration for notices is
// kept in the configuration (its token in hexadecimal, and whether notices
// may be shown at all). Pushes of the sync server reach the sync engine
// from its own connection, and share links through the note-link route.
//
// Main thread.

#include "Platform/Foundation/Error.h"
#include "Platform/System/UserNotifications.h"

#include <QByteArray>

#include <memory>

class QVRConfig;

class VDLAppNotifications final : public plat::UserNotificationCenterDelegate,
                                  public std::enable_shared_from_this<VDLAppNotifications> {
public:
    // Becomes the delegate of `center`, whose notices it removes when clicked.
    static std::shared_ptr<VDLAppNotifications> install(plat::UserNotificationCenter& center);

    bool should_present(const plat::UserNotification&) override { return true; }
    void did_deliver(const plat::UserNotification&) override {}
    void did_activate(const plat::UserNotification& notification) override;

    // The registration for notices: asks the desktop's service and records
    // the outcome in `config`.
    void register_for_notifications(QVRConfig& config);
    static void did_register(const QByteArray& token, bool enabled, QVRConfig& config);
    static void did_fail_to_register(const plat::Error& error, bool enabled, QVRConfig& config);
    // Each byte as two lower-case hexadecimal digits, in order.
    static QString token_text(const QByteArray& token);

    explicit VDLAppNotifications(plat::UserNotificationCenter& center) : m_center(center) {}

private:
    plat::UserNotificationCenter& m_center;
};
