#pragma once

#include <QString>

#include <memory>

namespace plat {
class View;
class Window;
} // namespace plat

// Watches the application's appearance through an off-screen window and
// posts "dark_mode_changed_noty" (no object) on the main thread at every
// switch between light and dark. Main thread only.
class QVRDarkMode {
public:
    static inline const QString changed_notification = QStringLiteral("dark_mode_changed_noty");

    static QVRDarkMode& shared();

    // Whether the application currently shows a dark appearance.
    bool darkmode = false;

    // The observed off-screen window, made and watched on first use.
    plat::Window& window();
    // With a view: whether its effective appearance is dark; without one,
    // whether the application's is.
    bool is_dark_appearance(const plat::View* view) const;
    // Recomputes `darkmode`; a switch is logged and announced.
    void appearance_changed(const plat::View* view);

private:
    QVRDarkMode() = default;
    std::shared_ptr<plat::Window> m_window;
};
