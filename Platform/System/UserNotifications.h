#pragma once

// Notices to the desktop: the notification service every Linux desktop runs
// on the session bus (org.freedesktop.Notifications). The application shows
// a notice, learns when the user clicks one, and removes it; the delegate
// hears each step. A desktop without the service shows nothing, and saying
// so is all that happens.
//
// Main thread: the delegate is called on it.

#include "Platform/Foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace plat {

struct UserNotification {
    QString title;
    QString informative_text;
    // Given by the desktop when delivered; 0 before.
    quint32 identifier = 0;

    friend bool operator==(const UserNotification&, const UserNotification&) = default;
};

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // Whether a notice is shown while the application is in front; a notice
    // it declines is not sent.
    virtual bool should_present(const UserNotification&) { return true; }
    virtual void did_deliver(const UserNotification&) {}
    // The user clicked the notice.
    virtual void did_activate(const UserNotification&) {}
};

class UserNotificationCenter {
public:
    // The center of the user's session bus.
    static UserNotificationCenter& default_center();
    // A center on the bus at `bus_address` (a private bus of tests).
    explicit UserNotificationCenter(const QString& bus_address);
    ~UserNotificationCenter();
    UserNotificationCenter(const UserNotificationCenter&) = delete;
    UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

    void set_delegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
        m_delegate = std::move(delegate);
    }

    // Shows the notice; the delivered notice with its identifier, or the
    // reason nothing was shown.
    Result<UserNotification> deliver(UserNotification notification);
    // The notices shown and not yet removed or closed by the desktop.
    QList<UserNotification> delivered_notifications() const { return m_delivered; }
    void remove_delivered_notification(quint32 identifier);

    // What the service can show ("body", "actions", …); its error when no
    // service answers. The application's registration for notices.
    Result<QStringList> capabilities();

    struct Watcher; // the bus side, private to the .cpp

private:
    void activated(quint32 identifier, const QString& action);
    void closed(quint32 identifier);

    QString m_connection_name;
    std::unique_ptr<Watcher> m_watcher;
    std::weak_ptr<UserNotificationCenterDelegate> m_delegate;
    QList<UserNotification> m_delivered;
};

} // namespace plat
