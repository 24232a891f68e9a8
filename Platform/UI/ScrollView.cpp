/*
 * Scrolls a document inside a ClipView and draws overlay knobs above it. The scroll position is
 * the clip view's bounds origin, and wheel, knob drags and scrollRectToVisible() all change it
 * through ClipView::scrollToPoint(), which limits it, rounds it and copies pixels where it can.
 * The clip view then reports back through reflectScrolledClipView(), and ScrollView marks the old
 * and new knob places for drawing. Knob rects are computed from document, clip and view sizes on
 * demand; only the last marked ones are stored.
 */
#include "Platform/UI/ScrollView.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace plat {

namespace {

// Sizes in view coordinates. The minimum length keeps the knob of a very long document large
// enough to grab.
constexpr double kKnobThickness = 6;
constexpr double kKnobInset = 2;
constexpr double kMinKnobLength = 24;

} // namespace

// ---------------------------------------------------------------- ClipView

ClipView::ClipView(Rect frame) : View(frame) {
    setPostsBoundsChangedNotifications(true);
}

View* ClipView::documentView() const {
    // The document is by convention the first subview; ScrollView::setDocumentView() removes the
    // others.
    return subviews().empty() ? nullptr : subviews().front().get();
}

Rect ClipView::documentRect() const {
    View* doc = documentView();
    return doc ? doc->frame() : Rect{};
}

Point ClipView::constrainBoundsOrigin(Point p) const {
    const Rect doc = documentRect();
    const Size visible = bounds().size;
    // The outer max keeps the upper limit from falling below the lower one, which std::clamp
    // requires. A document from 0 to 1000 seen through 300 scrolls up to 700; one only 200 high
    // gives a limit of 0 and stays at its start.
    const double max_x = std::max(doc.min_x(), doc.max_x() - visible.width);
    const double max_y = std::max(doc.min_y(), doc.max_y() - visible.height);
    return {std::clamp(p.x, doc.min_x(), max_x), std::clamp(p.y, doc.min_y(), max_y)};
}

namespace {

// A scroll position on whole points, so that a scroll moves the document by
// whole pixels and the pixels shown can be copied. At either end it rounds
// outwards: all of the document shows (its inset at the far end too), with
// less than a point of what lies behind it beyond.
double snapped(double v, double lo, double hi) {
    // Absorbs floating-point error, so that an end at 700.0000000001 rounds to 700 and not to 701.
    // A real fraction still rounds outwards: with the end at 700.4, scrolling there gives 701.
    constexpr double kSlack = 1e-6;
    if (v >= hi - kSlack)
        return std::ceil(hi - kSlack);
    if (v <= lo + kSlack)
        return std::floor(lo + kSlack);
    return std::clamp(std::round(v), std::floor(lo + kSlack), std::ceil(hi - kSlack));
}

} // namespace

void ClipView::scrollToPoint(Point point) {
    const Point constrained = constrainBoundsOrigin(point);
    const Rect doc = documentRect();
    const Size visible = bounds().size;
    const Point target{
        snapped(constrained.x, doc.min_x(), std::max(doc.min_x(), doc.max_x() - visible.width)),
        snapped(constrained.y, doc.min_y(), std::max(doc.min_y(), doc.max_y() - visible.height))};
    const Point before = bounds().origin;
    // An unchanged position sends no boundsDidChange(), so callers that changed a size must update
    // the knobs themselves.
    if (target == before)
        return;
    // Moving by whole pixels: what the screen shows is copied, and only
    // what comes into view is drawn, with what lies under views drawn over
    // this one (they stay in place while the pixels under them move).
    const double dx = before.x - target.x;
    // The distance the picture moves, opposite to the origin: going from y 100 to 130 gives -30.
    const double dy = before.y - target.y;
    Window* w = window();
    const Rect shown = convertRect_toView(visibleRect(), nullptr);
    const Rect movable = w ? movableRect(shown, dx != 0, dy != 0) : Rect{};
    // The copy works on what is drawn for the old position, so it comes before the origin moves.
    // moveBoundsOrigin() is then told whether the pixels still have to be brought up to date.
    const bool copied = !movable.empty() && w->scrollDrawing(shown, movable, dx, dy);
    moveBoundsOrigin(target, !copied);
    if (copied)
        if (auto* scroll = dynamic_cast<ScrollView*>(superview()))
            scroll->knobPixelsMoved(dx, dy);
    boundsDidChange();
}

// Finds the part of `shown`, in window coordinates, that no other view covers. It climbs from the
// clip view to the root and at each level cuts away the visible siblings that come later in the
// subview list, as those lie on top.
Rect ClipView::movableRect(Rect shown, bool horizontal, bool vertical) const {
    Rect area = shown;
    for (const View* v = this; v->superview() && !area.empty(); v = v->superview()) {
        const View* parent = v->superview();
        const auto& siblings = parent->subviews();
        auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == v; });
        for (++it; it < siblings.end() && !area.empty(); ++it) {
            if ((*it)->isHidden())
                continue;
            const Rect cover = parent->convertRect_toView((*it)->frame(), nullptr).intersected(area);
            if (cover.empty())
                continue;
            // Moving along both axes leaves neither whole rows nor whole columns to keep, so any
            // cover rules out copying.
            if (horizontal && vertical)
                return {};
            // Scrolling up or down, the columns a view covers are left out
            // whole (the wider side of them is kept); left or right, its rows.
            if (vertical) {
                // With the area from x 0 to 400 and a cover from 300 to 400, left is 300 and right
                // is 0, so the columns from 0 to 300 remain.
                const double left = cover.min_x() - area.min_x();
                const double right = area.max_x() - cover.max_x();
                area = left >= right ? Rect{area.min_x(), area.min_y(), left, area.height()}
                                     : Rect{cover.max_x(), area.min_y(), right, area.height()};
            } else {
                const double above = cover.min_y() - area.min_y();
                const double below = area.max_y() - cover.max_y();
                area = above >= below ? Rect{area.min_x(), area.min_y(), area.width(), above}
                                      : Rect{area.min_x(), cover.max_y(), area.width(), below};
            }
        }
    }
    // A cover spanning the full width or height leaves a strip of size zero, which is returned as
    // the empty rect.
    return area.width() > 0 && area.height() > 0 ? area : Rect{};
}

void ClipView::layout() {
    View::layout();
    documentFrameDidChange();
}

void ClipView::documentFrameDidChange() {
    // A document that shrank must not leave the view scrolled past its end.
    scrollToPoint(bounds().origin);
    // Needed even when the position did not change: the knob's length depends on the document's
    // size, and scrollToPoint() returns early in that case.
    if (auto* scroll = dynamic_cast<ScrollView*>(superview()))
        scroll->reflectScrolledClipView(*this);
}

void ClipView::boundsDidChange() {
    if (auto* scroll = dynamic_cast<ScrollView*>(superview()))
        scroll->reflectScrolledClipView(*this);
}

// ---------------------------------------------------------------- ScrollView

ScrollView::ScrollView(Rect frame) : View(frame), m_clip(std::make_shared<ClipView>(Rect{{}, frame.size})) {}

std::shared_ptr<View> ScrollView::documentView() const {
    View* doc = m_clip->documentView();
    return doc ? doc->shared() : nullptr;
}

void ScrollView::setDocumentView(const std::shared_ptr<View>& view) {
    if (!m_clip->superview())
        addSubview(m_clip);
    // Iterates over a copy, because removing a view changes the clip view's own list.
    for (auto& old : std::vector<std::shared_ptr<View>>(m_clip->subviews()))
        old->removeFromSuperview();
    if (view)
        m_clip->addSubview(view);
    // The clip view gets its size first, since scrollToPoint() limits the position by it. The
    // knobs are updated explicitly afterwards because a new document at the same position would
    // not trigger it.
    tile();
    m_clip->scrollToPoint(view ? view->frame().origin : Point{});
    reflectScrolledClipView(*m_clip);
}

Rect ScrollView::documentVisibleRect() const {
    return m_clip->bounds();
}

void ScrollView::setHasVerticalScroller(bool on) {
    m_vertical = on;
    setNeedsDisplay(true);
    markKnobs();
}

void ScrollView::setHasHorizontalScroller(bool on) {
    m_horizontal = on;
    setNeedsDisplay(true);
    markKnobs();
}

void ScrollView::tile() {
    // Overlay knobs take no room: the clip view fills the scroll view.
    if (!m_clip->superview())
        addSubview(m_clip);
    m_clip->setFrame(bounds());
}

void ScrollView::resizeSubviewsWithOldSize(Size old_size) {
    View::resizeSubviewsWithOldSize(old_size);
    tile();
    // Growing can leave the position past the end: a document of 1000 scrolled to 700 in a view of
    // 300 must go back to 500 once the view is 500 high.
    m_clip->scrollToPoint(m_clip->bounds().origin);
    markKnobs();
}

void ScrollView::reflectScrolledClipView(ClipView&) {
    // The content redraws what it moved itself; only the knobs follow here.
    markKnobs();
}

// Marks both the place a knob left and the one it takes, and nothing when it stayed. The stored
// rects say where knobs were last expected on screen, which knobPixelsMoved() relies on.
void ScrollView::markKnobs() {
    const Rect vertical = verticalKnobRect();
    const Rect horizontal = horizontalKnobRect();
    if (vertical != m_marked_vertical_knob) {
        setNeedsDisplayInRect(m_marked_vertical_knob);
        setNeedsDisplayInRect(vertical);
    }
    if (horizontal != m_marked_horizontal_knob) {
        setNeedsDisplayInRect(m_marked_horizontal_knob);
        setNeedsDisplayInRect(horizontal);
    }
    m_marked_vertical_knob = vertical;
    m_marked_horizontal_knob = horizontal;
}

// The copy in scrollToPoint() drags the knobs' pixels along with the document. With dy at -30, a
// knob at y 50 leaves an image at y 20, so both places are redrawn. It runs before
// boundsDidChange(), while the stored rects still describe the old knobs.
void ScrollView::knobPixelsMoved(double dx, double dy) {
    for (const Rect& knob : {m_marked_vertical_knob, m_marked_horizontal_knob}) {
        setNeedsDisplayInRect(knob);
        setNeedsDisplayInRect(knob.offset(dx, dy));
    }
}

void ScrollView::scrollRectToVisible(Rect rect) {
    const Rect visible = m_clip->bounds();
    Point origin = visible.origin;
    // Scroll positions are whole points: rounded outwards, so that all of
    // `rect` shows.
    constexpr double kSlack = 1e-6;
    // The start wins when the rect sticks out on both sides. With 0 to 300 visible, a rect ending
    // at 420.5 needs 120.5 and is scrolled to 121. A rect already in view leaves the origin alone.
    if (rect.min_x() < visible.min_x())
        origin.x = std::floor(rect.min_x() + kSlack);
    else if (rect.max_x() > visible.max_x())
        origin.x = std::ceil(rect.max_x() - visible.width() - kSlack);
    if (rect.min_y() < visible.min_y())
        origin.y = std::floor(rect.min_y() + kSlack);
    else if (rect.max_y() > visible.max_y())
        origin.y = std::ceil(rect.max_y() - visible.height() - kSlack);
    m_clip->scrollToPoint(origin);
}

namespace {

// A knob along one axis: its offset from the track's start and its length,
// or none when the whole document is visible along it.
struct KnobSpan {
    // Counted from the view's edge, so kKnobInset is already included.
    double offset;
    double length;
};

std::optional<KnobSpan> knob_span(double doc_min, double doc_len, double visible_min, double visible_len,
                                  double view_len) {
    // Less than half a point of overflow shows no knob. An empty document also ends here, which
    // keeps the division below from meeting a zero length.
    if (doc_len <= visible_len + 0.5)
        return std::nullopt;
    // A document of 1000 in a view of 300 has a track of 296 and a knob of 88.8. Scrolled to 350
    // of the possible 700, the fraction is 0.5 and the offset 2 + 207.2 * 0.5 = 105.6.
    const double track = view_len - 2 * kKnobInset;
    const double length = std::max(kMinKnobLength, track * visible_len / doc_len);
    const double range = doc_len - visible_len;
    const double fraction = range > 0 ? (visible_min - doc_min) / range : 0;
    return KnobSpan{kKnobInset + (track - length) * fraction, length};
}

} // namespace

Rect ScrollView::verticalKnobRect() const {
    const Rect doc = m_clip->documentRect();
    const Rect visible = m_clip->bounds();
    const auto span =
        knob_span(doc.min_y(), doc.height(), visible.min_y(), visible.height(), bounds().height());
    if (!m_vertical || !span)
        return {};
    return {bounds().max_x() - kKnobThickness - kKnobInset, bounds().min_y() + span->offset, kKnobThickness,
            span->length};
}

Rect ScrollView::horizontalKnobRect() const {
    const Rect doc = m_clip->documentRect();
    const Rect visible = m_clip->bounds();
    const auto span = knob_span(doc.min_x(), doc.width(), visible.min_x(), visible.width(), bounds().width());
    if (!m_horizontal || !span)
        return {};
    return {bounds().min_x() + span->offset, bounds().max_y() - kKnobThickness - kKnobInset, span->length,
            kKnobThickness};
}

void ScrollView::scrollWheel(const Event& e) {
    // Precise deltas are used as distances; the others count lines and are scaled by
    // m_line_scroll.
    const double dx =
        e.hasPreciseScrollingDeltas() ? e.scrollingDeltaX() : e.scrollingDeltaX() * m_line_scroll;
    const double dy =
        e.hasPreciseScrollingDeltas() ? e.scrollingDeltaY() : e.scrollingDeltaY() * m_line_scroll;
    const Point before = m_clip->bounds().origin;
    // Positive deltas move the content down (towards the document's start).
    m_clip->scrollToPoint({before.x - (m_horizontal ? dx : 0), before.y - (m_vertical ? dy : 0)});
    if (m_clip->bounds().origin == before)
        View::scrollWheel(e); // at an end: let an outer scroll view have it
}

View* ScrollView::hitTest(Point point) {
    if (isHidden() || !frame().contains(point))
        return nullptr;
    // The knobs lie over the document and take clicks first.
    const Point local{point.x - frame().x() + bounds().x(), point.y - frame().y() + bounds().y()};
    // The negative inset widens the target by 2 on each side. mouseDown() uses the same margin, so
    // a click claimed here also starts a drag there.
    if (verticalKnobRect().inset(-2, -2).contains(local) ||
        horizontalKnobRect().inset(-2, -2).contains(local))
        return this;
    return View::hitTest(point);
}

void ScrollView::mouseDown(const Event& e) {
    const Point p = convertPoint_fromView(e.locationInWindow(), nullptr);
    const Rect v = verticalKnobRect();
    const Rect h = horizontalKnobRect();
    if (v.inset(-2, -2).contains(p)) {
        // 1 drags the vertical knob, 0 the horizontal one, and -1 means that no knob is held.
        // m_grab keeps the distance from the knob's start to the pointer, so the knob does not
        // jump when the drag begins.
        m_dragging_axis = 1;
        m_grab = p.y - v.y();
    } else if (h.inset(-2, -2).contains(p)) {
        m_dragging_axis = 0;
        m_grab = p.x - h.x();
    } else {
        m_dragging_axis = -1;
        View::mouseDown(e);
    }
}

void ScrollView::mouseDragged(const Event& e) {
    if (m_dragging_axis < 0) {
        View::mouseDragged(e);
        return;
    }
    const Point p = convertPoint_fromView(e.locationInWindow(), nullptr);
    const Rect doc = m_clip->documentRect();
    const Rect visible = m_clip->bounds();
    if (m_dragging_axis == 1) {
        const Rect knob = verticalKnobRect();
        // The reverse of knob_span(): here `track` is the free travel, without the knob's length.
        // In a view of 300 with a knob of 88.8 it is 207.2, so a knob start at 105.6 gives 0.5
        // and, for a document of 1000, position 350. Pulling past an end gives a fraction outside
        // 0 to 1, which scrollToPoint() limits.
        const double track = bounds().height() - 2 * kKnobInset - knob.height();
        const double fraction = track > 0 ? (p.y - m_grab - bounds().min_y() - kKnobInset) / track : 0;
        m_clip->scrollToPoint({visible.x(), doc.min_y() + fraction * (doc.height() - visible.height())});
    } else {
        const Rect knob = horizontalKnobRect();
        const double track = bounds().width() - 2 * kKnobInset - knob.width();
        const double fraction = track > 0 ? (p.x - m_grab - bounds().min_x() - kKnobInset) / track : 0;
        m_clip->scrollToPoint({doc.min_x() + fraction * (doc.width() - visible.width()), visible.y()});
    }
}

void ScrollView::mouseUp(const Event& e) {
    // The release of a knob drag is not passed on, matching its mouse-down. The axis is reset only
    // after this test.
    if (m_dragging_axis < 0)
        View::mouseUp(e);
    m_dragging_axis = -1;
}

void ScrollView::drawOverlay(GraphicsContext& context, const Rect&) {
    const bool dark = effectiveAppearance() == Appearance::Dark;
    for (const Rect& knob : {verticalKnobRect(), horizontalKnobRect()}) {
        if (knob.empty())
            continue;
        context.saveGState();
        // Translucent white on a dark appearance and translucent black on a light one, so the
        // document shows through. A corner radius of half the thickness rounds the ends fully.
        context.setFillColor(dark ? Color::white(1, 0.35) : Color::white(0, 0.35));
        context.fillPath(BezierPath::roundedRect(knob, kKnobThickness / 2, kKnobThickness / 2));
        context.restoreGState();
    }
}

} // namespace plat
