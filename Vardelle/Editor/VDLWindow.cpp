#include "Vardelle/Editor/VDLWindow.h"

void add_window_actions(plat::Window& window) {
    window.add_action(QStringLiteral("performClose:"),
                      [&window](plat::UserInterfaceItem* sender) { window.performClose(sender); });
    window.add_action(QStringLiteral("toggleFullScreen:"),
                      [&window](plat::UserInterfaceItem* sender) { window.toggleFullScreen(sender); });
}

VDLWindow::VDLWindow(plat::Rect content_rect, std::uint32_t style_mask)
    : plat::Window(content_rect, style_mask) {
    add_window_actions(*this);
}
