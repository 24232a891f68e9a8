/*
 * Answers questions about a window by asking the Qt widget that hosts it. Each function first gets
 * that host from shown_host and gives up quietly when it is null, so a hidden window or a process
 * without a GUI needs no check by the caller. window_server_image also draws the window and then
 * reads its pixels back from the X server.
 */
#include "Platform/UI/WindowServer.h"

#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace plat {

namespace {

// The system window of a shown window; null for one never shown.
WindowHost* shown_host(Window& window) {
    if (!window.isVisible() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    return dynamic_cast<WindowHost*>(host_widget(window));
}

} // namespace

bool window_is_minimized(Window& window) {
    const WindowHost* host = shown_host(window);
    return host && host->isMinimized();
}

void set_window_minimized(Window& window, bool minimized) {
    WindowHost* host = shown_host(window);
    if (!host)
        return;
    if (minimized)
        host->showMinimized();
    else
        host->showNormal();
}

bool window_is_on_screen(Window& window) {
    const WindowHost* host = shown_host(window);
    if (!host)
        return false;
    // The frame includes the title bar and borders, so a window with only its title bar on a
    // screen still counts as on screen.
    const QRect frame = host->frameGeometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(frame))
            return true;
    return false;
}

std::optional<Image> window_server_image(Window& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    WindowHost* host = shown_host(window);
    if (!host || host->isMinimized() || !host->canvas())
        return std::nullopt;
    // What the program drew last must be on the server before it is read.
    window.display();
    QScreen* screen = host->screen();
    if (!screen)
        return std::nullopt;
    // The canvas's place inside the host, so the picture leaves out what surrounds the canvas.
    // Sizes here are in points: at a device pixel ratio of 2, a 400 by 300 canvas gives 800 by 600
    // pixels.
    const QRect content = host->canvas()->geometry();
    const QPixmap pixels =
        screen->grabWindow(host->winId(), content.x(), content.y(), content.width(), content.height());
    if (pixels.isNull())
        return std::nullopt;
    return Image::from_qimage(pixels.toImage(), pixels.devicePixelRatio());
}

} // namespace plat
