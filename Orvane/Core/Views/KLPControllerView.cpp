/*
 * Keeps the arrow cursor over a controller's root view and passes scale and appearance changes to
 * the controller. One flag drives two mechanisms: cursor rectangles, collected in
 * resetCursorRects, and a tracking area of its own, whose enter and move events set the cursor
 * directly. Events of other tracking areas go on to the base class, so its own hover tracking
 * works beside this one.
 */
#include "Orvane/Core/Views/KLPControllerView.h"

#include "Orvane/Core/Views/KLPCursorRects.h"
#include "Orvane/Core/Views/KLPViewControllerProtocol.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/Window.h"

KLPControllerView::KLPControllerView(plat::Rect frame) : KLPFlippedView(frame) {}
KLPControllerView::~KLPControllerView() = default;

// The flag is stored first because the rebuild below and the later resetCursorRects both read it.
void KLPControllerView::setArrow_cursor(bool arrow) {
    if (arrow == m_arrow_cursor)
        return;
    m_arrow_cursor = arrow;
    update_arrow_tracking_area();
    if (plat::Window* w = window())
        w->invalidateCursorRectsForView(this);
}

// Always drops the old area before deciding on a new one, so repeated calls leave at most one
// registered and turning the flag off leaves none.
void KLPControllerView::update_arrow_tracking_area() {
    if (m_arrow_area) {
        removeTrackingArea(m_arrow_area.get());
        m_arrow_area.reset();
    }
    if (!m_arrow_cursor)
        return;
    // The rectangle is empty because InVisibleRect makes the area follow the view's visible part.
    m_arrow_area = std::make_shared<plat::TrackingArea>(
        plat::Rect{},
        plat::TrackingArea::MouseEnteredAndExited | plat::TrackingArea::MouseMoved |
            plat::TrackingArea::ActiveInActiveApp | plat::TrackingArea::InVisibleRect,
        shared());
    addTrackingArea(m_arrow_area);
}

// The null test matters: without it an event with no tracking area would match while m_arrow_area
// is null.
bool KLPControllerView::is_arrow_tracking_event(const plat::Event& event) const {
    return m_arrow_area && event.trackingArea() == m_arrow_area.get() &&
           (event.type() == plat::EventType::MouseEntered || event.type() == plat::EventType::MouseExited);
}

void KLPControllerView::viewDidChangeBackingProperties() {
    KLPFlippedView::viewDidChangeBackingProperties();
    if (auto controller = view_controller())
        controller->viewDidChangeBackingProperties();
}

void KLPControllerView::viewDidChangeEffectiveAppearance() {
    KLPFlippedView::viewDidChangeEffectiveAppearance();
    if (auto controller = view_controller())
        controller->viewDidChangeEffectiveAppearance();
}

void KLPControllerView::updateTrackingAreas() {
    KLPFlippedView::updateTrackingAreas();
    update_arrow_tracking_area();
}

void KLPControllerView::resetCursorRects() {
    KLPFlippedView::resetCursorRects();
    if (m_arrow_cursor)
        KLPAddArrowCursorRects(*this);
}

void KLPControllerView::mouseEntered(const plat::Event& e) {
    if (is_arrow_tracking_event(e))
        KLPSetArrowCursorForEvent(*this, e);
    else
        KLPFlippedView::mouseEntered(e);
}

// The exit of the arrow area stops here, so the base class does not see it as the pointer leaving
// its own area.
void KLPControllerView::mouseExited(const plat::Event& e) {
    if (!is_arrow_tracking_event(e))
        KLPFlippedView::mouseExited(e);
}

void KLPControllerView::mouseMoved(const plat::Event& e) {
    if (m_arrow_cursor)
        KLPSetArrowCursorForEvent(*this, e);
    else
        KLPFlippedView::mouseMoved(e);
}
