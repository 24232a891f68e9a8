/*
 * Remembers the last cursor set and shows it on the key window's canvas.
 */
#include "Platform/UI/Cursor.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

namespace plat {

namespace {
Cursor g_current;
}

void Cursor::set() const {
    // Recorded first, so currentCursor reports it even without a key window.
    g_current = *this;
    if (Window* key = Application::shared().keyWindow())
        if (key->impl().host)
            key->impl().host->canvas()->setCursor(to_qt(m_shape));
}

Cursor Cursor::currentCursor() {
    return g_current;
}

} // namespace plat
