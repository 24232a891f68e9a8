#pragma once

#include "Platform/Foundation/Geometry.h"

#include <optional>
#include <vector>

namespace plat {

// A display, in screen coordinates (top-left origin, y downwards).
class Screen {
public:
    Screen(Rect frame, Rect visible_frame, double scale)
        : m_frame(frame), m_visible(visible_frame), m_scale(scale) {}

    // The screen with the key window, else the primary one; none without a
    // display connection.
    static std::optional<Screen> mainScreen();
    static std::vector<Screen> screens();

    Rect frame() const { return m_frame; }
    // The frame less panels and docks of the desktop.
    Rect visibleFrame() const { return m_visible; }
    double backingScaleFactor() const { return m_scale; }

private:
    Rect m_frame;
    Rect m_visible;
    double m_scale;
};

} // namespace plat
