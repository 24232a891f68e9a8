/*
 * Shows desktop notices over D-Bus and tracks which of them are still up. The constructor opens a
 * bus connection under a name of its own and subscribes to two signals of the service; later calls
 * look the connection up again by that name. deliver() records a shown notice in m_delivered under
 * the identifier the service gave, and the signal handlers use that list to recognise the
 * program's own notices: a click goes to the delegate, a close drops the entry. Without a bus the
 * object still exists, and deliver() and capabilities() return an error.
 */
#include "Platform/System/UserNotifications.h"

#include "Platform/System/internal/NotificationSignals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace plat {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDomain = QStringLiteral("UserNotificationCenter");
// The service answers at once or not at all; a notice must not hang the program.
constexpr int kCallTimeoutMs = 2000;
// Clicking the notice's body invokes this action.
const QString kDefaultAction = QStringLiteral("default");

// The session bus as the environment names it, or the user's bus at its
// usual place; never one started on the fly.
QString session_bus_address() {
    // With the variable unset and XDG_RUNTIME_DIR at /run/user/1000, the result is
    // unix:path=/run/user/1000/bus if that file exists. Otherwise it is empty, which the
    // constructor takes as no bus.
    QString address = QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    if (address.isEmpty()) {
        const QString runtime = QString::fromUtf8(qgetenv("XDG_RUNTIME_DIR"));
        if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
            address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    }
    return address;
}

Error bus_error(const QString& text) {
    return Error(kDomain, 1, text);
}

} // namespace

// The slot receives the whole message, so its shape is checked here: the identifier, then the
// action's name. Anything else is dropped.
void NotificationSignals::actionInvoked(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() == 2 && activated)
        activated(args[0].toUInt(), args[1].toString());
}

// The signal also carries a reason for closing; only the identifier is used.
void NotificationSignals::notificationClosed(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (!args.isEmpty() && closed)
        closed(args[0].toUInt());
}

struct UserNotificationCenter::Watcher {
    NotificationSignals listener;
};

UserNotificationCenter& UserNotificationCenter::default_center() {
    // Never destroyed: the bus connection must not outlive Qt's bus thread.
    static UserNotificationCenter* center = new UserNotificationCenter(session_bus_address());
    return *center;
}

UserNotificationCenter::UserNotificationCenter(const QString& bus_address) {
    static int connections = 0;
    // Qt hands back the existing connection when a name is used twice, so the counter gives each
    // center its own (plat-user-notifications-1, then -2). With a shared name, destroying one
    // center would disconnect the other.
    m_connection_name = QStringLiteral("plat-user-notifications-%1").arg(++connections);
    m_watcher = std::make_unique<Watcher>();
    m_watcher->listener.activated = [this](quint32 id, const QString& action) { activated(id, action); };
    m_watcher->listener.closed = [this](quint32 id) { closed(id); };
    // No connection exists under m_connection_name then, so later calls find isConnected() false.
    if (bus_address.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::connectToBus(bus_address, m_connection_name);
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), &m_watcher->listener,
                SLOT(actionInvoked(QDBusMessage)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), &m_watcher->listener,
                SLOT(notificationClosed(QDBusMessage)));
}

UserNotificationCenter::~UserNotificationCenter() {
    // The listener goes first because its callbacks point at this center.
    m_watcher.reset();
    QDBusConnection::disconnectFromBus(m_connection_name);
}

Result<UserNotification> UserNotificationCenter::deliver(UserNotification notification) {
    // Locked once and held to the end, so the delegate that was asked is also the one told, even
    // if it is released elsewhere during the call.
    const auto delegate = m_delegate.lock();
    if (delegate && !delegate->should_present(notification))
        return bus_error(QStringLiteral("the notice was declined"));
    QDBusConnection bus(m_connection_name);
    if (!bus.isConnected())
        return bus_error(QStringLiteral("no session bus"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QString application = QCoreApplication::applicationName().isEmpty()
                                    ? QStringLiteral("Larkspan")
                                    : QCoreApplication::applicationName();
    // The order and the integer types are fixed by the service's Notify method: 0 replaces no
    // earlier notice, the empty string means no icon, actions come as pairs of name and label, and
    // -1 leaves the display time to the desktop.
    call << application << quint32(0) << QString() << notification.title << notification.informative_text
         << QStringList{kDefaultAction, QStringLiteral("Open")} << QVariantMap() << qint32(-1);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A timeout comes back as an error message rather than a reply, so it ends here too.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return bus_error(reply.errorMessage().isEmpty()
                             ? QStringLiteral("the notification service did not answer")
                             : reply.errorMessage());
    notification.identifier = reply.arguments().constFirst().toUInt();
    // Recorded before the delegate is told, so did_deliver() already finds the notice in
    // delivered_notifications().
    m_delivered.append(notification);
    if (delegate)
        delegate->did_deliver(notification);
    return notification;
}

void UserNotificationCenter::remove_delivered_notification(quint32 identifier) {
    // The entry goes even when there is no bus. The service's later closing signal then finds
    // nothing to remove, which does no harm.
    m_delivered.removeIf([&](const UserNotification& n) { return n.identifier == identifier; });
    QDBusConnection bus(m_connection_name);
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << identifier;
    // The reply is not looked at: the notice is already off the list whatever the service says.
    bus.call(call, QDBus::Block, kCallTimeoutMs);
}

Result<QStringList> UserNotificationCenter::capabilities() {
    QDBusConnection bus(m_connection_name);
    if (!bus.isConnected())
        return bus_error(QStringLiteral("no session bus"));
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")),
        QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return bus_error(reply.errorMessage().isEmpty()
                             ? QStringLiteral("the notification service did not answer")
                             : reply.errorMessage());
    return reply.arguments().constFirst().toStringList();
}

// The action's name is ignored, since deliver() offers a single action. The notice stays on the
// list until it is closed or removed.
void UserNotificationCenter::activated(quint32 identifier, const QString&) {
    const auto it = std::find_if(m_delivered.cbegin(), m_delivered.cend(),
                                 [&](const UserNotification& n) { return n.identifier == identifier; });
    if (it == m_delivered.cend())
        return; // another application's notice
    // A copy, because the delegate may remove the notice while handling the click, and that would
    // leave the iterator dangling.
    const UserNotification notification = *it;
    if (const auto delegate = m_delegate.lock())
        delegate->did_activate(notification);
}

void UserNotificationCenter::closed(quint32 identifier) {
    // An identifier that isn't on the list, such as another program's, changes nothing.
    m_delivered.removeIf([&](const UserNotification& n) { return n.identifier == identifier; });
}

} // namespace plat
