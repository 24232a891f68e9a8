/*
 * Lays panes out along one axis with a gap for a divider between neighbours, and lets the user
 * drag those gaps. A divider's position is not stored but read from the frame of the pane before
 * it, so moving a divider means rewriting frames. A press on a divider is claimed by hitTest,
 * mouseDown records which divider and where it was grabbed, and mouseDragged turns the pointer
 * into a limited position for setPosition. A change of the view's own size goes through
 * resizeSubviewsWithOldSize, where the delegate may replace the proportional layout.
 */
#include "Platform/UI/SplitView.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"

#include <algorithm>

namespace plat {

namespace {

// Extra grab room on each side of a thin divider.
constexpr double kGrabMargin = 3;

} // namespace

SplitView::SplitView(Rect frame) : View(frame) {}

void SplitView::setVertical(bool vertical) {
    m_vertical = vertical;
    adjustSubviews();
}

void SplitView::setDividerStyle(DividerStyle style) {
    m_style = style;
    adjustSubviews();
}

double SplitView::dividerThickness() const {
    switch (m_style) {
    case DividerStyle::Thin:
        return 1;
    case DividerStyle::Thick:
        return 9;
    case DividerStyle::PaneSplitter:
        return 10;
    }
    return 1;
}

// The last pane has no divider after it, so an index without a following pane gives an empty
// rectangle.
Rect SplitView::dividerRect(int index) const {
    const auto& panes = subviews();
    if (index < 0 || index + 1 >= int(panes.size()))
        return {};
    const Rect pane = panes[std::size_t(index)]->frame();
    const double d = dividerThickness();
    return m_vertical ? Rect{pane.max_x(), 0, d, bounds().height()}
                      : Rect{0, pane.max_y(), bounds().width(), d};
}

double SplitView::minPossiblePositionOfDividerAtIndex(int index) const {
    const auto& panes = subviews();
    if (index < 0 || index + 1 >= int(panes.size()))
        return 0;
    return minOf(panes[std::size_t(index)]->frame());
}

double SplitView::maxPossiblePositionOfDividerAtIndex(int index) const {
    const auto& panes = subviews();
    if (index < 0 || index + 1 >= int(panes.size()))
        return 0;
    // Leaves room for the divider itself: with the next pane ending at 300 and a thickness of 9
    // the limit is 291, where that pane has shrunk to nothing.
    return maxOf(panes[std::size_t(index) + 1]->frame()) - dividerThickness();
}

void SplitView::willResize() {
    if (auto* d = delegate())
        d->splitViewWillResizeSubviews(*this);
    NotificationCenter::shared().post(SplitViewWillResizeSubviewsNotification, Value(shared()));
}

void SplitView::didResize() {
    setNeedsDisplay(true);
    // Cursor rectangles lie over the dividers and are stale once the panes have moved.
    if (Window* w = window())
        w->invalidateCursorRectsForView(this);
    if (auto* d = delegate())
        d->splitViewDidResizeSubviews(*this);
    NotificationCenter::shared().post(SplitViewDidResizeSubviewsNotification, Value(shared()));
}

void SplitView::setPosition(double position, int index) {
    // A copy of the list, so the panes stay valid if the delegate or an observer changes the
    // subviews during willResize.
    const auto panes = subviews();
    if (index < 0 || index + 1 >= int(panes.size()))
        return;
    auto keep = shared();
    willResize();
    View& before = *panes[std::size_t(index)];
    View& after = *panes[std::size_t(index) + 1];
    const double d = dividerThickness();
    // The far edge of the second pane stays put, so the other panes are untouched. With panes at 0
    // to 100 and 101 to 300 and a thin divider, position 150 makes the first 150 long and starts
    // the second at 151 with length 149.
    const double end = maxOf(after.frame());
    const Rect b = before.frame();
    const Rect a = after.frame();
    if (m_vertical) {
        before.setFrame({b.x(), b.y(), std::max(0.0, position - b.x()), b.height()});
        after.setFrame({position + d, a.y(), std::max(0.0, end - position - d), a.height()});
    } else {
        before.setFrame({b.x(), b.y(), b.width(), std::max(0.0, position - b.y())});
        after.setFrame({a.x(), position + d, a.width(), std::max(0.0, end - position - d)});
    }
    didResize();
}

void SplitView::adjustSubviews() {
    const auto panes = subviews();
    if (panes.empty())
        return;
    const double d = dividerThickness();
    const double length = m_vertical ? bounds().width() : bounds().height();
    // Dividers keep their thickness and only the rest is shared. Thin-divided panes of 100 and 200
    // in a view grown to 601 share 600 and become 200 and 400, the second starting at 201.
    const double available = std::max(0.0, length - d * double(panes.size() - 1));
    double total = 0;
    for (const auto& p : panes)
        total += std::max(0.0, m_vertical ? p->frame().width() : p->frame().height());
    double at = 0;
    for (const auto& p : panes) {
        const double old = std::max(0.0, m_vertical ? p->frame().width() : p->frame().height());
        // Panes that all have zero length give no proportion to keep, so they get equal shares.
        const double len = total > 0 ? available * old / total : available / double(panes.size());
        p->setFrame(m_vertical ? Rect{at, 0, len, bounds().height()} : Rect{0, at, bounds().width(), len});
        at += len + d;
    }
    setNeedsDisplay(true);
}

void SplitView::resizeSubviewsWithOldSize(Size old_size) {
    // Holds the view while the delegate and the observers run, since they could drop the last
    // other reference to it.
    auto keep = shared();
    willResize();
    if (auto* d = delegate(); !d || !d->splitView_resizeSubviewsWithOldSize(*this, old_size))
        adjustSubviews();
    didResize();
}

int SplitView::dividerIndexAtPoint(Point point) const {
    for (int i = 0; i + 1 < int(subviews().size()); ++i) {
        // A thin divider at 100 is grabbed from 97 to 104; the thicker styles are wide enough
        // without a margin.
        const double margin = m_style == DividerStyle::Thin ? kGrabMargin : 0;
        const Rect grab = m_vertical ? dividerRect(i).inset(-margin, 0) : dividerRect(i).inset(0, -margin);
        if (grab.contains(point))
            return i;
    }
    return -1;
}

View* SplitView::hitTest(Point point) {
    if (isHidden() || !frame().contains(point))
        return nullptr;
    // The point arrives in the superview's coordinates, while divider rectangles are in this
    // view's own.
    const Point local{point.x - frame().x() + bounds().x(), point.y - frame().y() + bounds().y()};
    // Asked before the panes, because the grab margin overlaps them and they would otherwise take
    // the press.
    if (dividerIndexAtPoint(local) >= 0)
        return this;
    return View::hitTest(point);
}

void SplitView::mouseDown(const Event& e) {
    const Point p = convertPoint_fromView(e.locationInWindow(), nullptr);
    m_dragging = dividerIndexAtPoint(p);
    if (m_dragging < 0) {
        View::mouseDown(e);
        return;
    }
    // Keeps the divider from jumping to the pointer: a divider at 100 grabbed at 102 stores 2, so
    // a drag to 150 proposes 148.
    m_grab = along(p) - minOf(dividerRect(m_dragging));
}

void SplitView::mouseDragged(const Event& e) {
    if (m_dragging < 0) {
        View::mouseDragged(e);
        return;
    }
    const int i = m_dragging;
    double proposed = along(convertPoint_fromView(e.locationInWindow(), nullptr)) - m_grab;
    double low = minPossiblePositionOfDividerAtIndex(i);
    double high = maxPossiblePositionOfDividerAtIndex(i);
    if (auto* d = delegate()) {
        low = d->splitView_constrainMinCoordinate(*this, low, i);
        high = d->splitView_constrainMaxCoordinate(*this, high, i);
    }
    // The delegate's limits may cross, and std::clamp is undefined when its lower bound exceeds
    // the upper one, hence the ordering.
    proposed = std::clamp(proposed, std::min(low, high), std::max(low, high));
    if (auto* d = delegate())
        proposed = d->splitView_constrainSplitPosition(*this, proposed, i);
    // A drag that leaves the divider where it is sends no resize messages.
    if (proposed != minOf(dividerRect(i)))
        setPosition(proposed, i);
}

void SplitView::mouseUp(const Event& e) {
    if (m_dragging < 0)
        View::mouseUp(e);
    m_dragging = -1;
}

void SplitView::resetCursorRects() {
    const Cursor cursor = m_vertical ? Cursor::resizeLeftRightCursor() : Cursor::resizeUpDownCursor();
    for (int i = 0; i + 1 < int(subviews().size()); ++i) {
        // The same margin as in dividerIndexAtPoint, so the resize cursor shows where a press
        // would grab; change both together.
        const double margin = m_style == DividerStyle::Thin ? kGrabMargin : 0;
        addCursorRect(m_vertical ? dividerRect(i).inset(-margin, 0) : dividerRect(i).inset(0, -margin),
                      cursor);
    }
}

void SplitView::drawOverlay(GraphicsContext& context, const Rect&) {
    for (int i = 0; i + 1 < int(subviews().size()); ++i) {
        context.setFillColor(dividerColorAtIndex(i));
        context.fillRect(dividerRect(i));
    }
}

} // namespace plat
