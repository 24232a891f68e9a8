#pragma once

// The desktop's settings portal as a test's own service: the name
// "org.freedesktop.portal.Desktop" on a bus the test started, answering Read
// and ReadOne for "org.freedesktop.appearance" "color-scheme" and announcing
// each new value with SettingChanged, as the desktop does when its user
// switches between light and dark.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace test_support {

class DesktopPortalStandIn {
public:
    // color-scheme values: 0 no preference, 1 dark, 2 light.
    static constexpr unsigned no_preference = 0, prefer_dark = 1, prefer_light = 2;

    DesktopPortalStandIn(const QString& bus_address, unsigned color_scheme)
        : m_object(std::make_unique<Object>(color_scheme)),
          m_bus(QDBusConnection::connectToBus(bus_address, QStringLiteral("test-desktop-portal"))) {
        // The program reads the setting with a blocking call from the main
        // thread, as it would from another process: the service answers on
        // a thread of its own.
        m_thread.start();
        m_object->moveToThread(&m_thread);
        m_ok = m_bus.isConnected() &&
               m_bus.registerVirtualObject(QString::fromLatin1(path), m_object.get(),
                                           QDBusConnection::SingleNode) &&
               m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~DesktopPortalStandIn() {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_bus.unregisterObject(QString::fromLatin1(path));
        QDBusConnection::disconnectFromBus(QStringLiteral("test-desktop-portal"));
        m_thread.quit();
        m_thread.wait();
    }
    DesktopPortalStandIn(const DesktopPortalStandIn&) = delete;
    DesktopPortalStandIn& operator=(const DesktopPortalStandIn&) = delete;

    bool ok() const { return m_ok; }
    int reads() const { return m_object->reads; }

    // The user switches: the new value, announced as the portal does.
    void set_color_scheme(unsigned value) {
        m_object->scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(path), QString::fromLatin1(interface_name), QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

private:
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface_name = "org.freedesktop.portal.Settings";

    // Called on the bus library's thread.
    struct Object final : QDBusVirtualObject {
        explicit Object(unsigned value) : scheme(value) {}
        QString introspect(const QString&) const override {
            return QStringLiteral(
                "<interface name=\"org.freedesktop.portal.Settings\">"
                "<method name=\"Read\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                "<arg type=\"v\" direction=\"out\"/></method>"
                "<method name=\"ReadOne\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
                "direction=\"in\"/>"
                "<arg type=\"v\" direction=\"out\"/></method>"
                "<signal name=\"SettingChanged\"><arg type=\"s\"/><arg type=\"s\"/><arg type=\"v\"/></signal>"
                "</interface>");
        }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            const QList<QVariant> args = message.arguments();
            const bool read = message.member() == QLatin1String("Read");
            if ((!read && message.member() != QLatin1String("ReadOne")) || args.size() != 2)
                return false;
            ++reads;
            if (args[0].toString() != QLatin1String("org.freedesktop.appearance") ||
                args[1].toString() != QLatin1String("color-scheme")) {
                connection.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                             QStringLiteral("Requested setting not found")));
                return true;
            }
            const QVariant value = QVariant::fromValue(QDBusVariant(unsigned(scheme)));
            // Read wraps the value in a second variant, ReadOne does not.
            connection.send(message.createReply(read ? QVariant::fromValue(QDBusVariant(value)) : value));
            return true;
        }
        std::atomic<unsigned> scheme;
        std::atomic<int> reads = 0;
    };

    QThread m_thread;
    std::unique_ptr<Object> m_object;
    QDBusConnection m_bus;
    bool m_ok = false;
};

} // namespace test_support
