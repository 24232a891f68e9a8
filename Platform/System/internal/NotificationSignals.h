#pragma once

// The bus side of UserNotificationCenter: hears the notification service's
// ActionInvoked and NotificationClosed signals. Private to Platform/System.

#include <QDBusMessage>
#include <QObject>

#include <functional>

namespace plat {

class NotificationSignals final : public QObject {
    Q_OBJECT
public:
    std::function<void(quint32 identifier, const QString& action)> activated;
    std::function<void(quint32 identifier)> closed;

public Q_SLOTS:
    void actionInvoked(const QDBusMessage& message);
    void notificationClosed(const QDBusMessage& message);
};

} // namespace plat
