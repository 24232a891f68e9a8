#include "Vardelle/Editor/KLPDetachedBarView.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"

namespace {

// An event's location on the screen: its window's content origin plus the
// location in the content.
plat::Point screen_location(const plat::Event& e, const plat::Window& window) {
    const plat::Rect content = window.contentRectForFrameRect(window.frame());
    return {content.x() + e.locationInWindow().x, content.y() + e.locationInWindow().y};
}

} // namespace

std::shared_ptr<KLPDetachedBarView> KLPDetachedBarView::make(plat::Rect frame) {
    auto bar = std::make_shared<KLPDetachedBarView>(frame);
    bar->setArrow_cursor(true);
    return bar;
}

void KLPDetachedBarView::mouseDown(const plat::Event& e) {
    plat::Window* host = window();
    if (!host || !mouseDownCanMoveWindow())
        return KLPControllerView::mouseDown(e);
    m_drag_start = screen_location(e, *host);
    m_window_origin = host->frame().origin;
}

void KLPDetachedBarView::mouseDragged(const plat::Event& e) {
    plat::Window* host = window();
    if (!host || !m_drag_start)
        return KLPControllerView::mouseDragged(e);
    // Measured against the window's current frame, the pointer's screen
    // position is the same whether or not the window already moved.
    const plat::Point now = screen_location(e, *host);
    const plat::Point origin{m_window_origin.x + now.x - m_drag_start->x,
                             m_window_origin.y + now.y - m_drag_start->y};
    host->setFrameOrigin(origin);
}

void KLPDetachedBarView::mouseUp(const plat::Event& e) {
    if (!m_drag_start)
        return KLPControllerView::mouseUp(e);
    m_drag_start.reset();
}
