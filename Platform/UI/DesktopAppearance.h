#pragma once

#include "Platform/UI/Appearance.h"

#include <memory>
#include <optional>

namespace plat {

// The desktop's own light or dark preference, as the settings portal on the
// session bus publishes it ("org.freedesktop.appearance" "color-scheme":
// 1 prefers dark, 2 prefers light, 0 states no preference). While a
// preference is known it decides the system appearance; without a portal,
// or with no preference, the Qt palette does (Application::
// effectiveAppearance). Main thread only.
class DesktopAppearance {
public:
    static DesktopAppearance& shared();

    // Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS as it is
    // now (the user's bus when unset), reads the preference and follows its
    // changes, each of which reaches Application::systemAppearanceDidChange.
    // A second start drops the earlier connection first.
    void start();
    // Lets go of the bus and of the preference read from it.
    void stop();

    // The preference read last, or none (no portal, no preference, stopped).
    std::optional<Appearance> preference() const { return m_preference; }

    // A value of the portal's "color-scheme" key as an appearance, or none.
    static std::optional<Appearance> appearance_for_color_scheme(unsigned value);

    // Called by the bus watcher with a new "color-scheme" value.
    void color_scheme_changed(std::optional<unsigned> value);

private:
    DesktopAppearance();
    ~DesktopAppearance();

    struct Watcher;
    std::unique_ptr<Watcher> m_watcher;
    std::optional<Appearance> m_preference;
};

} // namespace plat
