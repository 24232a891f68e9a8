#pragma once

// The bus side of DesktopAppearance: one private connection to the session
// bus, the portal's "color-scheme" read once and its changes heard. Private
// to Platform/UI.

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace plat {

class DesktopPortalWatcher final : public QObject {
    Q_OBJECT
public:
    using Changed = std::function<void(std::optional<unsigned>)>;

    // Connects under `connection_name` and subscribes to the portal's
    // setting changes; `changed` hears each new "color-scheme" value.
    DesktopPortalWatcher(const QString& connection_name, Changed changed);
    ~DesktopPortalWatcher() override;

    // The portal's current "color-scheme", or none without a portal.
    std::optional<unsigned> read_color_scheme() const;

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    QString m_connection_name;
    Changed m_changed;
};

} // namespace plat
