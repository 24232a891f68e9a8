#pragma once

// A desktop notification service of the test's own: a private session bus
// (dbus-daemon) and on it a real D-Bus object that owns
// org.freedesktop.Notifications, as a desktop's service does: it answers
// Notify, CloseNotification and GetCapabilities, and sends ActionInvoked
// and NotificationClosed when the test makes "the user" click or the desktop
// close a notice. The object runs on a thread of its own, so that callers on
// the main thread may block on their calls. The bus ends with the process.
// Needs an application object.

#include "Platform/Scripting/ScriptService.h"
#include "tests/Support/EventLoopWait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

class PrivateNotificationService {
public:
    struct Notice {
        quint32 id = 0;
        QString app_name;
        QString summary;
        QString body;
        QStringList actions;
        bool closed = false;
    };

    PrivateNotificationService() {
        if (m_bus.address().isEmpty()) {
            m_error = m_bus.error();
            return;
        }
        m_address = m_bus.address();
        static int services = 0;
        m_connection_name = QStringLiteral("larkspan-test-notifications-%1").arg(++services);
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, m_connection_name);
        m_thread.start();
        m_object = std::make_unique<Object>(*this);
        m_object->moveToThread(&m_thread);
        if (!connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"),
                                              m_object.get()) ||
            !connection.registerService(QStringLiteral("org.freedesktop.Notifications")))
            m_error = QStringLiteral("the notification service could not take its name");
    }
    ~PrivateNotificationService() {
        // The object leaves the connection before it is deleted. A connection
        // that closes forgets its objects' deletion, yet touches each object
        // still registered when it closes again, as it does when the bus ends.
        QDBusConnection(m_connection_name).unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_thread.quit();
        m_thread.wait();
        m_object.reset();
        QDBusConnection::disconnectFromBus(m_connection_name);
    }

    // Empty when the service runs; else why it doesn't (for GTEST_SKIP).
    const QString& error() const { return m_error; }
    const QString& bus_address() const { return m_address; }

    QList<Notice> notices() const {
        std::lock_guard guard(m_mutex);
        return m_notices;
    }
    // The user clicks a notice: ActionInvoked(id, "default").
    void click(quint32 id) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        QDBusConnection(m_connection_name).send(signal);
    }

    // Lets the main thread's event loop run until `done` holds; false after
    // ten seconds (a guard, never waited out when things work).
    static bool process_until(const std::function<bool()>& done) {
        return plat::test::run_events_until(done, 10'000);
    }

private:
    class Object final : public QDBusVirtualObject {
    public:
        explicit Object(PrivateNotificationService& service) : m_service(service) {}
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            const QList<QVariant> args = message.arguments();
            const QString member = message.member();
            if (member == QLatin1String("Notify") && args.size() == 8) {
                Notice notice;
                notice.app_name = args[0].toString();
                notice.summary = args[3].toString();
                notice.body = args[4].toString();
                notice.actions = args[5].toStringList();
                {
                    std::lock_guard guard(m_service.m_mutex);
                    notice.id = ++m_service.m_next_id;
                    m_service.m_notices.append(notice);
                }
                connection.send(message.createReply(QVariant::fromValue(notice.id)));
                return true;
            }
            if (member == QLatin1String("CloseNotification") && args.size() == 1) {
                const quint32 id = args[0].toUInt();
                {
                    std::lock_guard guard(m_service.m_mutex);
                    for (Notice& notice : m_service.m_notices)
                        if (notice.id == id)
                            notice.closed = true;
                }
                connection.send(message.createReply());
                QDBusMessage closed = QDBusMessage::createSignal(
                    QStringLiteral("/org/freedesktop/Notifications"),
                    QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("NotificationClosed"));
                closed << id << quint32(3);
                connection.send(closed);
                return true;
            }
            if (member == QLatin1String("GetCapabilities")) {
                connection.send(
                    message.createReply(QStringList{QStringLiteral("body"), QStringLiteral("actions")}));
                return true;
            }
            return false;
        }

    private:
        PrivateNotificationService& m_service;
    };

    plat::PrivateBus m_bus;
    QString m_address;
    QString m_error;
    QString m_connection_name;
    QThread m_thread;
    std::unique_ptr<Object> m_object;
    mutable std::mutex m_mutex; // guards what follows
    QList<Notice> m_notices;
    quint32 m_next_id = 0;
};
