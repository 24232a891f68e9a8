/*
 * Turns Qt's screens into Screen values, which are snapshots: they do not follow later changes of
 * resolution or desktop panels. Without a GUI both queries come back empty.
 */
#include "Platform/UI/Screen.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QGuiApplication>
#include <QScreen>

namespace plat {

namespace {

Screen from(const QScreen* s) {
    return Screen(from_qt(s->geometry()), from_qt(s->availableGeometry()), s->devicePixelRatio());
}

} // namespace

std::optional<Screen> Screen::mainScreen() {
    if (!qt_gui_available())
        return std::nullopt;
    // A key window without a host, or whose host has no screen, falls through to the primary
    // screen.
    if (Window* key = Application::shared().keyWindow())
        if (key->impl().host)
            if (QScreen* s = key->impl().host->screen())
                return from(s);
    if (QScreen* s = QGuiApplication::primaryScreen())
        return from(s);
    return std::nullopt;
}

std::vector<Screen> Screen::screens() {
    std::vector<Screen> list;
    if (!qt_gui_available())
        return list;
    for (const QScreen* s : QGuiApplication::screens())
        list.push_back(from(s));
    return list;
}

} // namespace plat
