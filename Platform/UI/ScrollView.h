#pragma once

#include "Platform/UI/View.h"

#include <functional>
#include <vector>

namespace plat {

// The view that shows a part of a document view: its bounds origin is the
// scroll position. It posts ViewBoundsDidChangeNotification when it scrolls.
class ClipView : public View {
public:
    explicit ClipView(Rect frame = {});

    View* documentView() const;
    // Scrolls to `point` (document coordinates), kept within the document.
    void scrollToPoint(Point point);
    Point constrainBoundsOrigin(Point proposed) const;
    Rect documentRect() const;

    // Scroll positions follow the document's size changes.
    void layout() override;
    void documentFrameDidChange();

private:
    friend class ScrollView;
    void boundsDidChange();
    // The part of `shown` (what this view shows, in window coordinates)
    // whose pixels can move with a scroll along the axes given: views drawn
    // after this one or an ancestor stay in place, so the columns (rows)
    // they cover are left out. Empty when nothing can move.
    Rect movableRect(Rect shown, bool horizontal, bool vertical) const;
};

// A clip view over a document view, with overlay scroll knobs that can be
// dragged, and scrolling by the wheel.
class ScrollView : public View {
public:
    explicit ScrollView(Rect frame = {});

    std::shared_ptr<View> documentView() const;
    void setDocumentView(const std::shared_ptr<View>& view);
    ClipView& contentView() const { return *m_clip; }
    std::shared_ptr<ClipView> sharedContentView() const { return m_clip; }
    Size contentSize() const { return m_clip->frame().size; }
    // The part of the document shown, in document coordinates.
    Rect documentVisibleRect() const;

    bool hasVerticalScroller() const { return m_vertical; }
    void setHasVerticalScroller(bool on);
    bool hasHorizontalScroller() const { return m_horizontal; }
    void setHasHorizontalScroller(bool on);
    bool autohidesScrollers() const { return m_autohides; }
    void setAutohidesScrollers(bool on) { m_autohides = on; }
    // Points scrolled per wheel step of a mouse without precise deltas.
    double lineScroll() const { return m_line_scroll; }
    void setLineScroll(double points) { m_line_scroll = points; }

    // Brings the knobs in line with the clip view after it scrolled.
    void reflectScrolledClipView(ClipView& clip);
    // Scrolls the clip view so that `rect` (document coordinates) is visible.
    void scrollRectToVisible(Rect rect);

    // Knob rectangles in the scroll view's coordinates (empty when hidden).
    Rect verticalKnobRect() const;
    Rect horizontalKnobRect() const;

    void scrollWheel(const Event& e) override;
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    View* hitTest(Point point) override;
    void drawOverlay(GraphicsContext& context, const Rect& dirty) override;
    void resizeSubviewsWithOldSize(Size old_size) override;

private:
    friend class ClipView;
    void tile();
    // The clip view's pixels moved by (dx, dy) with the knobs' among them:
    // marks where the copy put them and where they stand.
    void knobPixelsMoved(double dx, double dy);
    // Marks where the knobs were last placed and where they stand now.
    void markKnobs();

    std::shared_ptr<ClipView> m_clip;
    bool m_vertical = true;
    bool m_horizontal = false;
    bool m_autohides = true;
    double m_line_scroll = 40;
    // Knob dragging: which knob, and the grab offset along its axis.
    int m_dragging_axis = -1;
    double m_grab = 0;
    // Where the knobs were placed when last marked: what the screen shows
    // once the marks are drawn.
    Rect m_marked_vertical_knob;
    Rect m_marked_horizontal_knob;
};

} // namespace plat
