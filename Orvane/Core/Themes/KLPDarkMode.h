#pragma once

#include <memory>

namespace plat {
class View;
class Window;
} // namespace plat

// Keeps one flag telling whether the application shows the dark appearance,
// watching an off-screen view of its own; posts "xdark_mode_changed" when the
// answer changes.
class KLPDarkMode {
public:
    static KLPDarkMode& shared();

    bool dark_mode() const { return m_my_dark_mode; }
    // Overwrites the flag without looking at the appearance.
    void set_dark_mode(bool flag) { m_my_dark_mode = flag; }
    // Whether `view`'s appearance counts as dark.
    bool check_dark_mode(const plat::View& view) const;
    // Re-checks; on a change stores it, logs it and announces it.
    void dark_mode_changed(const plat::View& view);
    // The whole application in the light appearance (true) or the dark one.
    void force_white_appearance(bool white);

    ~KLPDarkMode();

private:
    KLPDarkMode();
    bool m_my_dark_mode = false;
    std::shared_ptr<plat::Window> m_dark_mode_window;
    std::shared_ptr<plat::View> m_dark_mode_view;
};
