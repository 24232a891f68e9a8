/*
 * Follows the desktop's light or dark preference through the settings portal on D-Bus. start opens
 * a connection, subscribes to changes and reads the current value once; later changes arrive as
 * signals in settingChanged and pass through the stored callback. Both routes end in
 * color_scheme_changed, which maps the number to an appearance and tells the application only when
 * the result differs.
 */
#include "Platform/UI/DesktopAppearance.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/internal/DesktopPortalWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>

namespace plat {

namespace {

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings_interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance_namespace = QStringLiteral("org.freedesktop.appearance");
const QString color_scheme_key = QStringLiteral("color-scheme");
// A portal answers at once or not at all; a start must not hang on it.
constexpr int read_timeout_ms = 1000;

// The portal wraps the value in one variant (ReadOne) or two (Read).
std::optional<unsigned> color_scheme_of(QVariant value) {
    // A 1 wrapped in two variants takes two passes; the limit of four bounds the work on an oddly
    // nested reply.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    bool ok = false;
    const unsigned scheme = value.toUInt(&ok);
    return ok ? std::optional<unsigned>(scheme) : std::nullopt;
}

} // namespace

DesktopPortalWatcher::DesktopPortalWatcher(const QString& connection_name, Changed changed)
    : m_connection_name(connection_name), m_changed(std::move(changed)) {
    // The bus as the environment names it now, or the user's bus at its usual
    // place; never one started on the fly (libdbus's autolaunch).
    QString address = QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    if (address.isEmpty()) {
        const QString runtime = QString::fromUtf8(qgetenv("XDG_RUNTIME_DIR"));
        if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
            address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    }
    // Without an address the watcher still exists but stays unconnected: no signals arrive and
    // read_color_scheme returns nothing.
    if (address.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::connectToBus(address, connection_name);
    if (bus.isConnected())
        bus.connect(portal_service, portal_path, settings_interface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QDBusMessage)));
}

DesktopPortalWatcher::~DesktopPortalWatcher() {
    // Qt keeps named connections in its own registry, so destroying a QDBusConnection handle does
    // not close one; it has to be released by name.
    QDBusConnection::disconnectFromBus(m_connection_name);
}

std::optional<unsigned> DesktopPortalWatcher::read_color_scheme() const {
    // Looks up the connection that the constructor registered under this name; it does not open a
    // new one.
    QDBusConnection bus(m_connection_name);
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(portal_service, portal_path, settings_interface,
                                                       QStringLiteral("Read"));
    call << appearance_namespace << color_scheme_key;
    // Blocks the calling thread until the reply or the timeout. An error, a timeout and an empty
    // reply all end as no value.
    const QDBusMessage reply = bus.call(call, QDBus::Block, read_timeout_ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return color_scheme_of(reply.arguments().constFirst());
}

void DesktopPortalWatcher::settingChanged(const QDBusMessage& message) {
    // SettingChanged (namespace, key, value).
    const QList<QVariant> args = message.arguments();
    // The signal is shared by all portal settings, so others are dropped here. A colour scheme
    // that is not a number still goes on, as no value, and clears the preference.
    if (args.size() != 3 || args[0].toString() != appearance_namespace ||
        args[1].toString() != color_scheme_key)
        return;
    m_changed(color_scheme_of(args[2]));
}

// ---------------------------------------------------------------- DesktopAppearance

struct DesktopAppearance::Watcher {
    DesktopPortalWatcher portal;
};

DesktopAppearance& DesktopAppearance::shared() {
    // Never destroyed: the bus connection must not outlive Qt's bus thread.
    static DesktopAppearance* appearance = new DesktopAppearance;
    return *appearance;
}

// Defaulted here, where Watcher is a complete type, because destroying m_watcher needs its
// definition.
DesktopAppearance::DesktopAppearance() = default;
DesktopAppearance::~DesktopAppearance() = default;

std::optional<Appearance> DesktopAppearance::appearance_for_color_scheme(unsigned value) {
    switch (value) {
    case 1:
        return Appearance::Dark;
    case 2:
        return Appearance::Light;
    default:
        return std::nullopt;
    }
}

void DesktopAppearance::start() {
    // The old watcher goes first, so its callback cannot run beside the new one. Each start uses a
    // fresh name, because connectToBus returns the existing connection when a name is already in
    // use.
    m_watcher.reset();
    static int connections = 0;
    m_watcher.reset(new Watcher{
        DesktopPortalWatcher(QStringLiteral("plat-desktop-appearance-%1").arg(++connections),
                             [this](std::optional<unsigned> value) { color_scheme_changed(value); })});
    // Read after the constructor has subscribed, so a change between the two steps is not missed.
    color_scheme_changed(m_watcher->portal.read_color_scheme());
}

void DesktopAppearance::stop() {
    // Dropped before the preference is cleared, so no late signal can set it again.
    m_watcher.reset();
    color_scheme_changed(std::nullopt);
}

void DesktopAppearance::color_scheme_changed(std::optional<unsigned> value) {
    const std::optional<Appearance> preference = value ? appearance_for_color_scheme(*value) : std::nullopt;
    // Compares appearances, not raw numbers: going from 0 to 3 leaves no preference both times and
    // notifies nobody.
    if (preference == m_preference)
        return;
    // Stored before notifying, so code run by the notification sees the new preference.
    m_preference = preference;
    Application::shared().systemAppearanceDidChange();
}

} // namespace plat
