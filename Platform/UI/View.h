#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Cursor.h"
#include "Platform/UI/DragOperation.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/Responder.h"

#include <QString>
#include <QStringList>

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class BitmapContext;
class DraggingInfo;
class DraggingSource;
class GraphicsContext;
class PasteboardItem;
class Menu;
class ScrollView;
class TrackingArea;
class ViewController;
class Window;

// Which parts of a view follow its superview's size changes (x: left margin,
// width, right margin; y: top margin, height, bottom margin — the minimum y
// margin is the top one, as y grows downwards).
enum AutoresizingMask : std::uint32_t {
    ViewNotSizable = 0,
    ViewMinXMargin = 1,
    ViewWidthSizable = 2,
    ViewMaxXMargin = 4,
    ViewMinYMargin = 8,
    ViewHeightSizable = 16,
    ViewMaxYMargin = 32,
};

enum class WindowOrderingMode { Below = -1, Out = 0, Above = 1 };

inline const QString ViewFrameDidChangeNotification = QStringLiteral("ViewFrameDidChangeNotification");
inline const QString ViewBoundsDidChangeNotification = QStringLiteral("ViewBoundsDidChangeNotification");

// "No intrinsic size along this axis."
inline constexpr double ViewNoIntrinsicMetric = -1;

// One item of a drag started by a view: the data, where it starts (view
// coordinates) and what the drag image shows.
struct DraggingItem {
    std::shared_ptr<PasteboardItem> item;
    Rect frame;
    // Draws the image of the item into a context of the frame's size (origin
    // at the frame's top left); no image when empty.
    std::function<void(GraphicsContext&, Rect bounds)> draw_contents;
};

// Answers tooltip texts for the rectangles registered with addToolTipRect.
class ToolTipOwner {
public:
    virtual ~ToolTipOwner() = default;
    virtual QString stringForToolTip(View& view, int tag, Point point, const std::any& user_data) = 0;
};

// A rectangle of a view, drawn through a graphics context, in a tree of
// views. Geometry is in points with the origin at the top left and y growing
// downwards; a view's frame is in its superview's bounds coordinates, its
// bounds in its own (a bounds origin other than zero scrolls the content).
// Views are light objects: a window draws and routes events for the whole
// tree itself. Views are created with std::make_shared and owned by their
// superview. Like everything of the user interface, views are used on the
// main thread only.
class View : public Responder {
public:
    explicit View(Rect frame = {});
    ~View() override;

    std::shared_ptr<View> shared() { return std::static_pointer_cast<View>(shared_from_this()); }
    QString class_name() const override { return QStringLiteral("View"); }

    // --- geometry
    Rect frame() const { return m_frame; }
    void setFrame(Rect frame);
    void setFrameOrigin(Point origin);
    void setFrameSize(Size size);
    Rect bounds() const { return {m_bounds_origin, m_frame.size}; }
    void setBoundsOrigin(Point origin);
    // Whether frame and bounds changes are posted (ViewFrameDidChange- and
    // ViewBoundsDidChangeNotification, the view as object). Off by default;
    // clip views post their bounds changes.
    bool postsFrameChangedNotifications() const { return m_posts_frame; }
    void setPostsFrameChangedNotifications(bool on) { m_posts_frame = on; }
    bool postsBoundsChangedNotifications() const { return m_posts_bounds; }
    void setPostsBoundsChangedNotifications(bool on) { m_posts_bounds = on; }
    // Always true: every view is top-left based. Kept so that code asking
    // reads naturally.
    virtual bool isFlipped() const { return true; }

    // --- the tree
    View* superview() const { return m_superview; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    // Adds on top of the other subviews (removing the view from its old
    // superview first).
    void addSubview(const std::shared_ptr<View>& view);
    // Adds above or below `relative_to` (a subview), or at the top or
    // bottom when that is null.
    void addSubview(const std::shared_ptr<View>& view, WindowOrderingMode place, const View* relative_to);
    void removeFromSuperview();
    // Swaps two subviews in the drawing order; nothing when an index is out
    // of range. The views stay in the tree (no move notifications).
    void exchangeSubviews(std::size_t index, std::size_t other_index);
    bool isDescendantOf(const View* ancestor) const;
    const View* ancestorSharedWithView(const View* other) const;
    Window* window() const { return m_window; }
    // The controller whose view this is, when it still exists.
    ViewController* viewController() const;

    virtual void viewWillMoveToWindow(Window* window);
    virtual void viewDidMoveToWindow();
    virtual void viewWillMoveToSuperview(View* superview);
    virtual void viewDidMoveToSuperview();
    virtual void didAddSubview(View* subview);
    virtual void willRemoveSubview(View* subview);

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    // The first view of this subtree (this one included) with the tag.
    View* viewWithTag(int tag);

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha);
    bool wantsLayer() const { return m_wants_layer; }
    void setWantsLayer(bool wants) { m_wants_layer = wants; }
    // Whether drawing of this view and its subviews is clipped to its
    // bounds (true by default).
    bool clipsToBounds() const { return m_clips; }
    void setClipsToBounds(bool clips) { m_clips = clips; }

    // --- hit testing and conversion
    // The deepest visible view under `point` (in the superview's
    // coordinates), this one or a subview; null when the point is outside.
    // Later subviews are above earlier ones.
    virtual View* hitTest(Point point);
    // A view of nullptr means the window's content coordinates.
    Point convertPoint_fromView(Point point, const View* from) const;
    Point convertPoint_toView(Point point, const View* to) const;
    Rect convertRect_fromView(Rect rect, const View* from) const;
    Rect convertRect_toView(Rect rect, const View* to) const;
    // The part of the bounds not clipped away by the ancestors (empty when
    // hidden or outside).
    Rect visibleRect() const;
    ScrollView* enclosingScrollView() const;

    // --- layout
    std::uint32_t autoresizingMask() const { return m_autoresizing; }
    void setAutoresizingMask(std::uint32_t mask) { m_autoresizing = mask; }
    bool autoresizesSubviews() const { return m_autoresizes_subviews; }
    void setAutoresizesSubviews(bool on) { m_autoresizes_subviews = on; }
    // Applies the subviews' autoresizing masks after a size change.
    virtual void resizeSubviewsWithOldSize(Size old_size);
    virtual void resizeWithOldSuperviewSize(Size old_superview_size);
    // False: the view is placed by constraints instead of its mask.
    bool translatesAutoresizingMaskIntoConstraints() const { return m_translates; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on);

    bool needsLayout() const { return m_needs_layout; }
    void setNeedsLayout(bool needs);
    // Places the subviews: the default solves the constraints of the
    // subviews that do not translate their masks. Overrides call the base.
    virtual void layout();
    // Runs layout() on this view and every view below that needs it, top down.
    void layoutSubtreeIfNeeded();
    virtual Size intrinsicContentSize() const { return {ViewNoIntrinsicMetric, ViewNoIntrinsicMetric}; }
    void invalidateIntrinsicContentSize();

    LayoutAnchor leftAnchor() { return anchor(LayoutAttribute::Left); }
    LayoutAnchor rightAnchor() { return anchor(LayoutAttribute::Right); }
    LayoutAnchor topAnchor() { return anchor(LayoutAttribute::Top); }
    LayoutAnchor bottomAnchor() { return anchor(LayoutAttribute::Bottom); }
    LayoutAnchor leadingAnchor() { return anchor(LayoutAttribute::Leading); }
    LayoutAnchor trailingAnchor() { return anchor(LayoutAttribute::Trailing); }
    LayoutAnchor widthAnchor() { return anchor(LayoutAttribute::Width); }
    LayoutAnchor heightAnchor() { return anchor(LayoutAttribute::Height); }
    LayoutAnchor centerXAnchor() { return anchor(LayoutAttribute::CenterX); }
    LayoutAnchor centerYAnchor() { return anchor(LayoutAttribute::CenterY); }
    // The active constraints that position this view.
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return m_constraints; }

    // --- drawing
    bool needsDisplay() const { return m_needs_display; }
    void setNeedsDisplay(bool needs);
    void setNeedsDisplayInRect(Rect rect);
    // Draws the view's own content; `dirty` is the part that needs it, in
    // the view's coordinates. The context is already translated and clipped.
    virtual void drawRect(GraphicsContext& context, const Rect& dirty);
    // Draws above the subviews (scroll knobs, focus rings); empty by default.
    virtual void drawOverlay(GraphicsContext& context, const Rect& dirty);
    virtual bool isOpaque() const { return false; }
    // Draws this view and its subviews into `context` whose origin is this
    // view's bounds origin (used by windows and by image rendering).
    void drawHierarchy(GraphicsContext& context, const Rect& dirty);
    // A transparent bitmap of `rect`'s size (view coordinates) at `scale`
    // pixels per point (0: the window's backing scale), for
    // cacheDisplayInRect.
    std::unique_ptr<BitmapContext> bitmapImageRepForCachingDisplayInRect(Rect rect, double scale = 0) const;
    // Draws the part `rect` of this view and its subviews into `bitmap`,
    // laying out first. The bitmap's origin is the rectangle's origin.
    void cacheDisplayInRect(Rect rect, BitmapContext& bitmap);

    // --- appearance and scale
    std::optional<Appearance> appearance() const { return m_appearance; }
    void setAppearance(std::optional<Appearance> appearance);
    Appearance effectiveAppearance() const;
    virtual void viewDidChangeEffectiveAppearance() {}
    // The window's backing scale; 1.0 without a window.
    double backingScaleFactor() const;
    virtual void viewDidChangeBackingProperties() {}
    // After every change of the frame's size (setFrame, setFrameSize,
    // autoresizing), once the subviews were resized; nothing by default.
    virtual void viewDidChangeFrameSize(Size old_size) { (void)old_size; }
    // Whether a change of the frame's size from `old_size` redraws the whole
    // view (the default). A view whose drawing stays in place when its right
    // or bottom edge moves answers false: then only what lies between the old
    // and the new edges is redrawn, and the view marks what else it changed.
    virtual bool redrawsWholeOnResize(Size old_size) const;

    // --- accessibility: the elements below this view that assistive
    // technology is offered (by default its visible subviews), and those
    // of them that are selected (none by default).
    virtual std::vector<std::shared_ptr<View>> accessibilityChildren() const;
    virtual std::vector<std::shared_ptr<View>> accessibilitySelectedChildren() const { return {}; }

    // --- events
    // Shows menuForEvent's menu, or passes the event on when there is none.
    void rightMouseDown(const Event& e) override;
    // Asks the subviews in order.
    bool performKeyEquivalent(const Event& e) override;
    virtual bool acceptsFirstMouse(const Event* e) const;
    // Whether Tab and Shift+Tab may move the focus here (Window's key view
    // loop): views that take the focus and have no use of their own for Tab.
    virtual bool canBecomeKeyView() const { return false; }
    virtual std::shared_ptr<Menu> menuForEvent(const Event& e);
    std::shared_ptr<Menu> menu() const { return m_menu; }
    void setMenu(std::shared_ptr<Menu> menu) { m_menu = std::move(menu); }

    // --- tracking areas, cursor rectangles and tooltips
    void addTrackingArea(const std::shared_ptr<TrackingArea>& area);
    void removeTrackingArea(const TrackingArea* area);
    const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return m_tracking_areas; }
    // Called when the view's geometry or visibility changed, so that areas
    // can be rebuilt; the default does nothing.
    virtual void updateTrackingAreas() {}

    // Overrides call addCursorRect; the window asks again after
    // Window::invalidateCursorRectsForView.
    virtual void resetCursorRects() {}
    void addCursorRect(Rect rect, Cursor cursor);
    void discardCursorRects();
    struct CursorRect {
        Rect rect;
        Cursor cursor;
    };
    const std::vector<CursorRect>& cursorRects() const { return m_cursor_rects; }

    QString toolTip() const { return m_tool_tip; }
    void setToolTip(const QString& tip) { m_tool_tip = tip; }
    // Registers a rectangle whose text the owner answers (held weakly);
    // returns a tag for removeToolTip.
    int addToolTipRect(Rect rect, const std::shared_ptr<ToolTipOwner>& owner, std::any user_data = {});
    void removeToolTip(int tag);
    void removeAllToolTips();
    // The text at `point` (view coordinates): a tooltip rectangle's owner's
    // answer, else toolTip(); empty when none.
    QString toolTipAtPoint(Point point);

    // --- dragging destination
    void registerForDraggedTypes(const QStringList& types);
    void unregisterDraggedTypes();
    const QStringList& registeredDraggedTypes() const { return m_dragged_types; }
    virtual DragOperations draggingEntered(DraggingInfo& info);
    virtual DragOperations draggingUpdated(DraggingInfo& info);
    virtual void draggingExited(DraggingInfo* info);
    virtual bool prepareForDragOperation(DraggingInfo& info);
    virtual bool performDragOperation(DraggingInfo& info);
    virtual void concludeDragOperation(DraggingInfo& info);
    virtual void draggingEnded(DraggingInfo& info);

    // --- dragging source
    // Starts a drag of `items` for a mouse event in this view and returns
    // when the drop is over; the source is asked for the allowed operations
    // and told where the drag ended. The items also go on the drag
    // pasteboard. False when no drag could start (no system window).
    bool beginDraggingSession(std::vector<DraggingItem> items, const Event& event, DraggingSource& source);

protected:
    Responder* defaultNextResponder() const override;
    // Moves the bounds origin; `redraw` false when the window already moved
    // what the screen shows along with it (a scroll that copied pixels).
    void moveBoundsOrigin(Point origin, bool redraw);

private:
    friend class ViewController;
    friend class Window;
    friend class LayoutConstraint;

    LayoutAnchor anchor(LayoutAttribute a) { return LayoutAnchor(shared(), a); }
    void insertSubviewAt(const std::shared_ptr<View>& view, std::size_t index);
    void setWindowRecursively(Window* window);
    void markSubtreeNeedsLayout();
    void frameDidChange(Rect old_frame);
    void solveSubviewConstraints();
    void notifyAppearanceChanged();
    void notifyBackingChanged();
    void invalidateWindowRects();

    Rect m_frame;
    Point m_bounds_origin;
    View* m_superview = nullptr;
    Window* m_window = nullptr;
    std::vector<std::shared_ptr<View>> m_subviews;
    std::weak_ptr<ViewController> m_controller;

    bool m_posts_frame = false;
    bool m_posts_bounds = false;
    int m_tag = 0;
    QString m_identifier;
    bool m_hidden = false;
    double m_alpha = 1.0;
    bool m_wants_layer = false;
    bool m_clips = true;
    std::uint32_t m_autoresizing = ViewNotSizable;
    bool m_autoresizes_subviews = true;
    bool m_translates = true;
    bool m_needs_layout = false;
    bool m_subtree_needs_layout = false;
    bool m_needs_display = false;
    int m_constraint_mentions = 0;
    bool m_solving = false; // frames set by our own solve need no new layout
    std::vector<std::shared_ptr<LayoutConstraint>> m_constraints;
    std::optional<Appearance> m_appearance;
    std::shared_ptr<Menu> m_menu;

    std::vector<std::shared_ptr<TrackingArea>> m_tracking_areas;
    std::vector<CursorRect> m_cursor_rects;
    QString m_tool_tip;
    struct ToolTipRect {
        int tag;
        Rect rect;
        std::weak_ptr<ToolTipOwner> owner;
        std::any user_data;
    };
    std::vector<ToolTipRect> m_tool_tip_rects;
    int m_next_tool_tip_tag = 1;
    QStringList m_dragged_types;
};

} // namespace plat
