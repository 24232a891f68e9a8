#include "Vardelle/Editor/KLPDocumentWindow.h"

#include "Vardelle/Editor/VDLWindow.h"

KLPDocumentWindow::KLPDocumentWindow(plat::Rect content_rect, std::uint32_t style_mask)
    : plat::Window(content_rect, style_mask) {
    add_window_actions(*this);
}

std::shared_ptr<KLPDocumentWindow> KLPDocumentWindow::CreateWindow() {
    // The window manager draws the title bar here; the content still takes
    // the whole frame below the menu bar.
    auto window =
        std::make_shared<KLPDocumentWindow>(plat::Rect{0, 0, default_width, default_height},
                                            plat::WindowStyleStandard | plat::WindowStyleFullSizeContentView);
    window->setMinSize({min_width, min_height});
    window->center();
    return window;
}
