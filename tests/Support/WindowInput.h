#pragma once

// Input sent through a window's real event routing, as a person gives it:
// clicks on a view, keys and typed text. Each call runs the main queue
// afterwards, so that what the input started has happened when it returns.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>

namespace window_input {

inline void mouse(plat::Window& window, plat::EventType type, plat::Point at, plat::ModifierFlags flags = 0) {
    window.sendEvent(plat::Event::mouseEvent(type, at, flags, 1, &window));
}

// A click in the middle of `view`, or at `at` in its coordinates.
inline void click(plat::View& view, std::optional<plat::Point> at = std::nullopt) {
    plat::Window* window = view.window();
    ASSERT_TRUE(window) << "the view is in no window";
    window->layoutIfNeeded();
    const plat::Point local = at.value_or(view.bounds().center());
    const plat::Point point = view.convertPoint_toView(local, nullptr);
    mouse(*window, plat::EventType::LeftMouseDown, point);
    mouse(*window, plat::EventType::LeftMouseUp, point);
    plat::MainQueue::shared().pump();
}

inline void key(plat::Window& window, Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString& text = {}) {
    window.sendEvent(
        plat::Event::keyEventForQtKey(plat::EventType::KeyDown, code, modifiers, text, false, &window));
    plat::MainQueue::shared().pump();
}

inline void type(plat::Window& window, const QString& text) {
    for (const QChar c : text)
        key(window, Qt::Key(c.toUpper().unicode()), Qt::NoModifier, QString(c));
}

} // namespace window_input
