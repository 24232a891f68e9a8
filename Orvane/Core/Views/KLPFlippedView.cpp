/*
 * Implements a configurable view with an optional hover tracking area, and a variant that draws
 * through a closure. The tracking area is rebuilt when updateTrackingAreas runs with tracking on.
 */
#include "Orvane/Core/Views/KLPFlippedView.h"

#include "Platform/UI/TrackingArea.h"

KLPFlippedView::KLPFlippedView(plat::Rect frame) : plat::View(frame) {}
KLPFlippedView::~KLPFlippedView() = default;

// Tags that differ only above the int's range share one platform tag: with a 32-bit int,
// 4294967301 becomes 5. Use tagx to tell them apart.
void KLPFlippedView::setTagx(std::int64_t tag) {
    m_tagx = tag;
    setTag(int(tag));
}

bool KLPFlippedView::acceptsFirstMouse(const plat::Event*) const {
    return m_accpets_events;
}

void KLPFlippedView::updateTrackingAreas() {
    plat::View::updateTrackingAreas();
    if (m_track_area)
        create_tracking_area();
}

void KLPFlippedView::create_tracking_area() {
    if (m_tracking_area)
        removeTrackingArea(m_tracking_area.get());
    // The area holds the bounds of this moment, so a resized view needs a new one.
    m_tracking_area = std::make_shared<plat::TrackingArea>(
        bounds(), plat::TrackingArea::MouseEnteredAndExited | plat::TrackingArea::ActiveInKeyWindow,
        shared());
    addTrackingArea(m_tracking_area);
}

QString KLPFlippedView::description() const {
    if (m_namex.isEmpty())
        return plat::View::description();
    return class_name() + u' ' + m_namex;
}

void KLPDrawView::drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) {
    if (!m_drawing_block)
        return;
    // The closure may drop the last other reference to the view.
    const auto keep = shared();
    // Runs a copy, so a closure that replaces the view's drawing block does not destroy itself
    // while running.
    const DrawingBlock block = m_drawing_block;
    block(*this, context, dirty);
}
