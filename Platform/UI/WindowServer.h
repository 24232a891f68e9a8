#pragma once

#include "Platform/Text/Image.h"

#include <optional>

namespace plat {

class Window;

// What the desktop's window server knows of a window, as opposed to what
// the program draws. Main thread only; each answers "no" for a window that
// has no system window yet (or without a display).

// Whether the window is minimised (iconified) by the window server.
bool window_is_minimized(Window& window);
// Minimises the window, or shows it normally again.
void set_window_minimized(Window& window, bool minimized);
// Whether some part of the window lies on one of the screens.
bool window_is_on_screen(Window& window);
// The window server's own picture of the window's content area, in pixels,
// drawn now: only on X11, which keeps the pixels of a shown window (other
// desktop layers, Wayland and offscreen among them, give none), and only
// while the window is shown and not minimised.
std::optional<Image> window_server_image(Window& window);

} // namespace plat
