/*
 * Maintains a tree of rectangles inside a window, each with its own coordinates, and passes
 * drawing, events and drags through it. A parent owns its subviews, while subviews hold plain
 * pointers back to the parent and the window, so adding, removing and destroying must update both
 * directions together. Changing a view does not draw it: the change marks a dirty rectangle,
 * raises layout flags and tells the window, and drawHierarchy later walks down the tree. Order in
 * the subview list is stacking order, drawn from first to last and hit-tested from last to first.
 */
#include "Platform/UI/View.h"

#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/DragBridge.h"

#include <algorithm>
#include <cassert>

namespace plat {

View::View(Rect frame) : m_frame(frame) {}

// The subviews' back pointers are plain ones and would dangle once this view is gone.
View::~View() {
    // Subviews may outlive this view (someone else holds them): detach them.
    for (auto& sub : m_subviews) {
        sub->m_superview = nullptr;
        sub->setWindowRecursively(nullptr);
    }
}

// ---------------------------------------------------------------- geometry

void View::setFrame(Rect frame) {
    PLAT_ASSERT_MAIN_THREAD("views are used on the main thread only");
    if (frame == m_frame)
        return;
    // The new frame is stored before frameDidChange runs, which reads it from the member and gets
    // the old one as its argument.
    const Rect old = m_frame;
    m_frame = frame;
    frameDidChange(old);
}

void View::setFrameOrigin(Point origin) {
    setFrame({origin, m_frame.size});
}

void View::setFrameSize(Size size) {
    setFrame({m_frame.origin, size});
}

// Carries out everything that follows from a new frame, in order: redraw, subview sizes, layout,
// then the window, an enclosing clip view and observers. A pure move skips the resizing steps.
void View::frameDidChange(Rect old) {
    const bool resized = old.size != m_frame.size;
    // Grown or shrunk at the right or bottom edge by a view whose drawing
    // stays in place: only the strips between the old and the new edges
    // change (marked from here, as they may lie outside the new bounds).
    const bool in_place = resized && old.origin == m_frame.origin && !redrawsWholeOnResize(old.size);
    if (in_place) {
        const Rect b = bounds();
        const double narrow = std::min(old.width(), m_frame.width());
        const double wide = std::max(old.width(), m_frame.width());
        const double low = std::min(old.height(), m_frame.height());
        const double high = std::max(old.height(), m_frame.height());
        // Growing from 100 x 50 to 120 x 40 marks a right strip 20 wide and 50 high at x 100, and
        // a bottom strip 120 wide and 10 high at y 40.
        setNeedsDisplayInRect({b.x() + narrow, b.y(), wide - narrow, high});
        setNeedsDisplayInRect({b.x(), b.y() + low, wide, high - low});
    } else if (m_superview) {
        // The superview is marked because frames are in its coordinates and what lay behind the
        // old place has to be drawn again.
        m_superview->setNeedsDisplayInRect(old.united(m_frame));
    }
    if (resized) {
        // Subviews are resized against the old size before this view is marked for layout, so the
        // layout pass starts from their adjusted frames.
        if (m_autoresizes_subviews)
            resizeSubviewsWithOldSize(old.size);
        setNeedsLayout(true);
        if (!in_place)
            setNeedsDisplay(true);
        viewDidChangeFrameSize(old.size);
    }
    // Constraints that mention this view are solved again by its superview.
    if (m_superview && !m_superview->m_solving && (!m_translates || m_constraint_mentions > 0))
        m_superview->setNeedsLayout(true);
    invalidateWindowRects();
    // A clip view keeps its scroll position within a document that changed.
    if (auto* clip = dynamic_cast<ClipView*>(m_superview); clip && clip->documentView() == this)
        clip->documentFrameDidChange();
    // Posted last, so observers see a view whose subviews and clip view have already been dealt
    // with.
    if (m_posts_frame)
        NotificationCenter::shared().post(ViewFrameDidChangeNotification, Value(shared()));
}

// An override that returns false promises that existing drawing stays valid when the right or
// bottom edge moves; frameDidChange then marks the changed strips alone.
bool View::redrawsWholeOnResize(Size) const {
    return true;
}

void View::setBoundsOrigin(Point origin) {
    moveBoundsOrigin(origin, true);
}

// With redraw false nothing is marked for display here, but the window is still told and the
// notification still posted.
void View::moveBoundsOrigin(Point origin, bool redraw) {
    if (origin == m_bounds_origin)
        return;
    m_bounds_origin = origin;
    if (redraw)
        setNeedsDisplay(true);
    invalidateWindowRects();
    if (m_posts_bounds)
        NotificationCenter::shared().post(ViewBoundsDidChangeNotification, Value(shared()));
}

// ---------------------------------------------------------------- the tree

void View::addSubview(const std::shared_ptr<View>& view) {
    addSubview(view, WindowOrderingMode::Above, nullptr);
}

// Besides null and itself, a view refuses any of its own ancestors, which would close the tree
// into a loop. The assertion covers the first two in debug builds; the check below it also holds
// in release builds.
void View::addSubview(const std::shared_ptr<View>& view, WindowOrderingMode place, const View* relative_to) {
    PLAT_ASSERT_MAIN_THREAD("views are used on the main thread only");
    assert(view && view.get() != this && "addSubview: a view cannot contain itself");
    if (!view || view.get() == this || isDescendantOf(view.get()))
        return;
    auto keep = view; // removal below may drop the last other reference
    if (view->m_superview)
        view->removeFromSuperview();

    // The position is worked out after the removal, which shifts later siblings. Moving A above C
    // in {A, B, C} first leaves {B, C}, so the index is 2 and the result {B, C, A}.
    std::size_t index = m_subviews.size();
    if (place == WindowOrderingMode::Below)
        index = 0;
    // If the reference view is not a subview here, the position falls back to the top for Above
    // and the bottom for Below.
    if (relative_to) {
        auto it = std::find_if(m_subviews.begin(), m_subviews.end(),
                               [&](const auto& v) { return v.get() == relative_to; });
        if (it != m_subviews.end()) {
            index = std::size_t(it - m_subviews.begin());
            if (place == WindowOrderingMode::Above)
                ++index;
        }
    }
    insertSubviewAt(view, index);
}

// The "will" hooks run while the view is still outside the tree and the "did" hooks once its
// superview and window are set, so overrides can rely on either state. The view must have no
// superview at this point.
void View::insertSubviewAt(const std::shared_ptr<View>& view, std::size_t index) {
    view->viewWillMoveToSuperview(this);
    if (view->m_window != m_window)
        view->viewWillMoveToWindow(m_window);
    m_subviews.insert(m_subviews.begin() + std::ptrdiff_t(index), view);
    view->m_superview = this;
    const bool window_changed = view->m_window != m_window;
    if (window_changed)
        view->setWindowRecursively(m_window);
    view->viewDidMoveToSuperview();
    didAddSubview(view.get());
    // This view's subtree waits for layout too: the pass reaches the new
    // view only through it.
    if (view->needsLayout() || view->m_subtree_needs_layout) {
        m_subtree_needs_layout = true;
        markSubtreeNeedsLayout();
    }
    // Constraints are solved by the superview, so a view that takes part in them makes this view
    // lay out again.
    if (!view->m_translates || view->m_constraint_mentions > 0)
        setNeedsLayout(true);
    view->setNeedsDisplay(true);
    invalidateWindowRects();
}

// Only the stacking order changes; both views keep their superview and window, so no move hooks
// run.
void View::exchangeSubviews(std::size_t index, std::size_t other_index) {
    if (index >= m_subviews.size() || other_index >= m_subviews.size() || index == other_index)
        return;
    std::swap(m_subviews[index], m_subviews[other_index]);
    setNeedsDisplay(true);
    invalidateWindowRects();
}

// The hooks for leaving run while the view is still attached, and the plain pointers are cleared
// afterwards. Without a superview the call does nothing.
void View::removeFromSuperview() {
    PLAT_ASSERT_MAIN_THREAD("views are used on the main thread only");
    View* parent = m_superview;
    if (!parent)
        return;
    auto self = shared(); // keep alive until we are done
    parent->willRemoveSubview(this);
    viewWillMoveToSuperview(nullptr);
    if (m_window)
        viewWillMoveToWindow(nullptr);
    // Called before the view is unlinked, so the window can still follow its superviews.
    if (m_window)
        m_window->viewWillLeave(this);
    // The area is marked on the parent, which has to draw what the view was covering.
    parent->setNeedsDisplayInRect(m_frame);
    auto& subs = parent->m_subviews;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& v) { return v.get() == this; }),
               subs.end());
    m_superview = nullptr;
    if (m_window)
        setWindowRecursively(nullptr);
    viewDidMoveToSuperview();
    parent->setNeedsLayout(true);
    parent->invalidateWindowRects();
}

// A view counts as its own descendant, which addSubview and ancestorSharedWithView depend on.
bool View::isDescendantOf(const View* ancestor) const {
    for (const View* v = this; v; v = v->m_superview)
        if (v == ancestor)
            return true;
    return false;
}

// Walks upwards from this view, so the nearest shared ancestor wins; it may be either view itself.
// The result is null for views in separate trees or a null argument.
const View* View::ancestorSharedWithView(const View* other) const {
    for (const View* v = this; v; v = v->m_superview)
        if (other && other->isDescendantOf(v))
            return v;
    return nullptr;
}

ViewController* View::viewController() const {
    return m_controller.lock().get();
}

// Sets the pointer on this view before its subviews, but calls viewDidMoveToWindow on the way
// back, subviews first. The caller sends viewWillMoveToWindow for the topmost view; the loop sends
// it for those below. A view already in the window ends the walk, so a subtree is expected to
// share one window.
void View::setWindowRecursively(Window* window) {
    if (m_window == window)
        return;
    const bool had_window = m_window != nullptr;
    if (had_window && !window)
        m_window->viewWillLeave(this);
    m_window = window;
    for (auto& sub : m_subviews) {
        if (sub->m_window != window)
            sub->viewWillMoveToWindow(window);
        sub->setWindowRecursively(window);
    }
    viewDidMoveToWindow();
    if (auto controller = m_controller.lock())
        controller->viewDidMoveToWindow();
    // Layout requested while the view had no window could not reach one, so it is reported now.
    if (m_window && (m_needs_layout || m_subtree_needs_layout))
        m_window->viewNeedsLayout();
}

void View::viewWillMoveToWindow(Window*) {}
void View::viewDidMoveToWindow() {}
void View::viewWillMoveToSuperview(View*) {}
void View::viewDidMoveToSuperview() {}
void View::didAddSubview(View*) {}
void View::willRemoveSubview(View*) {}

// Searches this view first, then each subview's whole branch in order; with duplicate tags the
// first one met is returned.
View* View::viewWithTag(int tag) {
    if (m_tag == tag)
        return this;
    for (auto& sub : m_subviews)
        if (View* found = sub->viewWithTag(tag))
            return found;
    return nullptr;
}

void View::setHidden(bool hidden) {
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    if (m_window) {
        if (hidden)
            m_window->viewWillLeave(this);
        // The superview draws what is uncovered or covered; a root view has none and marks itself.
        if (m_superview)
            m_superview->setNeedsDisplayInRect(m_frame);
        else
            setNeedsDisplay(true);
    }
    invalidateWindowRects();
}

bool View::isHiddenOrHasHiddenAncestor() const {
    for (const View* v = this; v; v = v->m_superview)
        if (v->m_hidden)
            return true;
    return false;
}

void View::setAlphaValue(double alpha) {
    // Clamped so that 1.5 is stored as 1. At 0, drawHierarchy skips the view together with its
    // subviews.
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha == m_alpha)
        return;
    m_alpha = alpha;
    setNeedsDisplay(true);
}

// Events climb from a view to its controller, or else its superview. The window follows only after
// its content view, so a detached view ends the chain.
Responder* View::defaultNextResponder() const {
    if (auto controller = m_controller.lock())
        return controller.get();
    if (m_superview)
        return m_superview;
    if (m_window && m_window->contentView().get() == this)
        return m_window;
    return nullptr;
}

// ------------------------------------------------- hit testing, conversion

View* View::hitTest(Point point) {
    // The point is in the superview's coordinates, like the frame. A subview reaching outside this
    // frame cannot be hit there, as the search stops here first.
    if (m_hidden || !m_frame.contains(point))
        return nullptr;
    // For a frame at {10, 20} with a bounds origin of {0, 100}, the point {15, 30} becomes {5,
    // 110}.
    const Point local{point.x - m_frame.origin.x + m_bounds_origin.x,
                      point.y - m_frame.origin.y + m_bounds_origin.y};
    // Runs backwards because the last subview is drawn on top.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it)
        if (View* hit = (*it)->hitTest(local))
            return hit;
    return this;
}

namespace {

// Offset from a view's coordinates to the window's content coordinates
// (the coordinates of the root view's superview).
Point offset_to_window(const View* v) {
    // Each level adds its frame origin and takes away its bounds origin. A view at {10, 10} inside
    // a superview at {5, 5} scrolled to {0, 50} gets {15, -35}.
    Point p;
    for (; v; v = v->superview()) {
        p.x += v->frame().origin.x - v->bounds().origin.x;
        p.y += v->frame().origin.y - v->bounds().origin.y;
    }
    return p;
}

} // namespace

// Goes through window coordinates; a null view stands for the window itself. Both views have to be
// in the same tree for the result to mean anything.
Point View::convertPoint_fromView(Point point, const View* from) const {
    const Point from_offset = from ? offset_to_window(from) : Point{};
    const Point to_offset = offset_to_window(this);
    return {point.x + from_offset.x - to_offset.x, point.y + from_offset.y - to_offset.y};
}

Point View::convertPoint_toView(Point point, const View* to) const {
    const Point from_offset = offset_to_window(this);
    const Point to_offset = to ? offset_to_window(to) : Point{};
    return {point.x + from_offset.x - to_offset.x, point.y + from_offset.y - to_offset.y};
}

Rect View::convertRect_fromView(Rect rect, const View* from) const {
    // Views only shift coordinates and do not scale them, so the size carries over.
    return {convertPoint_fromView(rect.origin, from), rect.size};
}

Rect View::convertRect_toView(Rect rect, const View* to) const {
    return {convertPoint_toView(rect.origin, to), rect.size};
}

// Only clipping ancestors narrow the result; the others let subviews show outside their bounds. A
// hidden view or ancestor gives an empty rectangle.
Rect View::visibleRect() const {
    if (isHiddenOrHasHiddenAncestor())
        return {};
    Rect visible = bounds();
    for (const View* v = m_superview; v; v = v->m_superview)
        if (v->m_clips)
            visible = visible.intersected(convertRect_fromView(v->bounds(), v));
    return visible;
}

ScrollView* View::enclosingScrollView() const {
    for (View* v = m_superview; v; v = v->m_superview)
        if (auto* scroll = dynamic_cast<ScrollView*>(v))
            return scroll;
    return nullptr;
}

// ---------------------------------------------------------------- drawing

void View::setNeedsDisplay(bool needs) {
    PLAT_ASSERT_MAIN_THREAD("views are used on the main thread only");
    // Passing false clears the flag alone; an area already reported to the window is not
    // withdrawn.
    m_needs_display = needs;
    if (needs && m_window)
        m_window->viewNeedsDisplay(convertRect_toView(bounds(), nullptr));
}

void View::setNeedsDisplayInRect(Rect rect) {
    PLAT_ASSERT_MAIN_THREAD("views are used on the main thread only");
    m_needs_display = true;
    if (m_window)
        m_window->viewNeedsDisplay(convertRect_toView(rect, nullptr));
}

void View::drawRect(GraphicsContext&, const Rect&) {}
void View::drawOverlay(GraphicsContext&, const Rect&) {}

// Expects a context already moved to this view's coordinates, with the dirty rectangle in them
// too. Draws the view, then its subviews, then the overlay, so the overlay lands on top of
// everything below this view.
void View::drawHierarchy(GraphicsContext& context, const Rect& dirty) {
    if (m_hidden || m_alpha <= 0)
        return;
    DrawingAppearanceScope appearance(effectiveAppearance());
    context.saveGState();
    if (m_alpha < 1)
        context.multiplyAlpha(m_alpha);
    const Rect own = bounds();
    // A view that does not clip may draw outside its bounds, so it gets the uncut rectangle and is
    // drawn even when that is empty.
    const Rect area = m_clips ? dirty.intersected(own) : dirty;
    if (m_clips)
        context.clipToRect(own);
    if (!area.empty() || !m_clips)
        drawRect(context, area);
    m_needs_display = false;
    for (auto& sub : m_subviews) {
        const Rect sub_dirty = dirty.intersected(sub->m_frame);
        // A subview that does not clip is visited even if its frame misses the dirty area, since
        // it or its own subviews may reach into it.
        if (sub->m_hidden || (sub->m_clips && sub_dirty.empty()))
            continue;
        context.saveGState();
        context.translate(sub->m_frame.origin.x - sub->m_bounds_origin.x,
                          sub->m_frame.origin.y - sub->m_bounds_origin.y);
        Rect local = sub->m_clips ? sub_dirty : dirty;
        // The rectangle moves opposite to the context. With a frame at {10, 20} and a bounds
        // origin of {0, 5}, the context shifts by {10, 15} and a dirty corner at {30, 40} becomes
        // {20, 25}.
        local = local.offset(-sub->m_frame.origin.x + sub->m_bounds_origin.x,
                             -sub->m_frame.origin.y + sub->m_bounds_origin.y);
        sub->drawHierarchy(context, local);
        context.restoreGState();
    }
    drawOverlay(context, area);
    context.restoreGState();
}

// Creates an empty bitmap of the right size; cacheDisplayInRect does the drawing. A scale of 0 or
// less takes the view's own.
std::unique_ptr<BitmapContext> View::bitmapImageRepForCachingDisplayInRect(Rect rect, double scale) const {
    return std::make_unique<BitmapContext>(rect.size, scale > 0 ? scale : backingScaleFactor());
}

void View::cacheDisplayInRect(Rect rect, BitmapContext& bitmap) {
    // Pending layout is done first, or the bitmap would show subviews at outdated places.
    layoutSubtreeIfNeeded();
    GraphicsContext& context = bitmap.context();
    context.saveGState();
    // Puts the corner of the rectangle at the bitmap's origin.
    context.translate(-rect.x(), -rect.y());
    drawHierarchy(context, rect);
    context.restoreGState();
    bitmap.finish();
}

// ------------------------------------------------------ appearance, scale

void View::setAppearance(std::optional<Appearance> appearance) {
    const Appearance before = effectiveAppearance();
    m_appearance = appearance;
    // Compares what is in effect, so setting explicitly what was already inherited notifies
    // nobody.
    if (effectiveAppearance() != before)
        notifyAppearanceChanged();
}

// The nearest view with its own appearance decides, then the window, then the application.
Appearance View::effectiveAppearance() const {
    for (const View* v = this; v; v = v->m_superview)
        if (v->m_appearance)
            return *v->m_appearance;
    if (m_window)
        return m_window->effectiveAppearance();
    return Application::shared().effectiveAppearance();
}

void View::notifyAppearanceChanged() {
    viewDidChangeEffectiveAppearance();
    // Loops over a copy, as a hook may add or remove subviews. Those with their own appearance are
    // skipped with their branch, which inherits from them.
    for (auto& sub : std::vector<std::shared_ptr<View>>(m_subviews))
        if (!sub->m_appearance)
            sub->notifyAppearanceChanged();
    setNeedsDisplay(true);
}

double View::backingScaleFactor() const {
    return m_window ? m_window->backingScaleFactor() : 1.0;
}

void View::notifyBackingChanged() {
    viewDidChangeBackingProperties();
    for (auto& sub : std::vector<std::shared_ptr<View>>(m_subviews))
        sub->notifyBackingChanged();
}

// ---------------------------------------------------------------- events

void View::rightMouseDown(const Event& e) {
    if (auto menu = menuForEvent(e)) {
        Menu::popUpContextMenu(menu, e, this);
        return;
    }
    Responder::rightMouseDown(e);
}

bool View::performKeyEquivalent(const Event& e) {
    if (m_hidden)
        return false;
    // Subviews are asked in list order until one handles the key; the copy guards against handlers
    // that change the list.
    for (auto& sub : std::vector<std::shared_ptr<View>>(m_subviews))
        if (sub->performKeyEquivalent(e))
            return true;
    return false;
}

bool View::acceptsFirstMouse(const Event*) const {
    return false;
}

std::shared_ptr<Menu> View::menuForEvent(const Event&) {
    return m_menu;
}

// ------------------------------------------ tracking areas, cursors, tips

void View::addTrackingArea(const std::shared_ptr<TrackingArea>& area) {
    if (area)
        m_tracking_areas.push_back(area);
}

void View::removeTrackingArea(const TrackingArea* area) {
    std::erase_if(m_tracking_areas, [area](const auto& a) { return a.get() == area; });
}

void View::addCursorRect(Rect rect, Cursor cursor) {
    m_cursor_rects.push_back({rect, cursor});
}

void View::discardCursorRects() {
    m_cursor_rects.clear();
}

int View::addToolTipRect(Rect rect, const std::shared_ptr<ToolTipOwner>& owner, std::any user_data) {
    // Tags count upwards and are not reused after a removal, so an old tag cannot remove a newer
    // rectangle.
    const int tag = m_next_tool_tip_tag++;
    m_tool_tip_rects.push_back({tag, rect, owner, std::move(user_data)});
    return tag;
}

void View::removeToolTip(int tag) {
    std::erase_if(m_tool_tip_rects, [tag](const auto& t) { return t.tag == tag; });
}

void View::removeAllToolTips() {
    m_tool_tip_rects.clear();
}

QString View::toolTipAtPoint(Point point) {
    // Later rectangles win, as they were added over earlier ones.
    for (auto it = m_tool_tip_rects.rbegin(); it != m_tool_tip_rects.rend(); ++it) {
        if (!it->rect.contains(point))
            continue;
        // If the topmost rectangle has lost its owner, the result is empty; neither a lower
        // rectangle nor the view's own tip steps in.
        if (auto owner = it->owner.lock())
            return owner->stringForToolTip(*this, it->tag, point, it->user_data);
        return {};
    }
    return m_tool_tip;
}

std::vector<std::shared_ptr<View>> View::accessibilityChildren() const {
    std::vector<std::shared_ptr<View>> children;
    for (const auto& subview : m_subviews)
        if (!subview->isHidden())
            children.push_back(subview);
    return children;
}

void View::invalidateWindowRects() {
    if (m_window)
        m_window->viewGeometryChanged();
}

// ------------------------------------------------------ dragging defaults

void View::registerForDraggedTypes(const QStringList& types) {
    for (const auto& t : types)
        if (!m_dragged_types.contains(t))
            m_dragged_types.append(t);
}

void View::unregisterDraggedTypes() {
    m_dragged_types.clear();
}

// Refuses by default. Since draggingUpdated forwards here, overriding this alone covers both, but
// an override that forwards to draggingUpdated, as TextView's does, must override that as well or
// the two would call each other endlessly.
DragOperations View::draggingEntered(DraggingInfo&) {
    return DragOperationNone;
}
DragOperations View::draggingUpdated(DraggingInfo& info) {
    return draggingEntered(info);
}
void View::draggingExited(DraggingInfo*) {}
bool View::prepareForDragOperation(DraggingInfo&) {
    return true;
}
// Preparing succeeds by default but performing does not, so a view that accepts drops has to
// override this one.
bool View::performDragOperation(DraggingInfo&) {
    return false;
}
void View::concludeDragOperation(DraggingInfo&) {}
void View::draggingEnded(DraggingInfo&) {}

bool View::beginDraggingSession(std::vector<DraggingItem> items, const Event& event, DraggingSource& source) {
    if (items.empty() || !m_window)
        return false;
    auto pasteboard = Pasteboard::dragPasteboard();
    // The drag pasteboard is shared, so what an earlier drag left on it goes first.
    pasteboard->clearContents();
    std::vector<std::shared_ptr<PasteboardItem>> data;
    // An item without pasteboard data adds nothing here but is still handed to the system drag
    // below.
    for (const auto& i : items)
        if (i.item)
            data.push_back(i.item);
    pasteboard->writeObjects(data);
    return run_system_drag(*this, items, event, source);
}

} // namespace plat
