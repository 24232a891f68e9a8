#pragma once

#include "Platform/Text/Color.h"
#include "Platform/UI/View.h"

#include <memory>

namespace plat {

class SplitView;

inline const QString SplitViewWillResizeSubviewsNotification =
    QStringLiteral("SplitViewWillResizeSubviewsNotification");
inline const QString SplitViewDidResizeSubviewsNotification =
    QStringLiteral("SplitViewDidResizeSubviewsNotification");

// Decides the panes' sizes. Positions are coordinates of a divider's
// leading edge along the split axis; dividers are numbered from the left
// (or top) among the panes present.
class SplitViewDelegate {
public:
    virtual ~SplitViewDelegate() = default;
    // Lays out every pane after the split view changed size; answer true when
    // done (otherwise the panes share the change in proportion).
    virtual bool splitView_resizeSubviewsWithOldSize(SplitView&, Size) { return false; }
    virtual double splitView_constrainMinCoordinate(SplitView&, double proposed, int) { return proposed; }
    virtual double splitView_constrainMaxCoordinate(SplitView&, double proposed, int) { return proposed; }
    virtual double splitView_constrainSplitPosition(SplitView&, double proposed, int) { return proposed; }
    virtual bool splitView_canCollapseSubview(SplitView&, View&) { return false; }
    virtual void splitViewWillResizeSubviews(SplitView&) {}
    virtual void splitViewDidResizeSubviews(SplitView&) {}
};

// Panes side by side (vertical dividers) or stacked, with draggable
// dividers; the delegate may lay the panes out itself.
class SplitView : public View {
public:
    enum class DividerStyle { Thin, Thick, PaneSplitter };

    explicit SplitView(Rect frame = {});
    QString class_name() const override { return QStringLiteral("SplitView"); }

    // True (the default): panes side by side.
    bool isVertical() const { return m_vertical; }
    void setVertical(bool vertical);
    DividerStyle dividerStyle() const { return m_style; }
    void setDividerStyle(DividerStyle style);
    double dividerThickness() const;
    // The colour of every divider; subclasses may colour each one.
    virtual Color dividerColor() const { return Color::system(SystemColor::Separator); }
    virtual Color dividerColorAtIndex(int) const { return dividerColor(); }

    SplitViewDelegate* delegate() const { return m_delegate.lock().get(); }
    void setDelegate(const std::shared_ptr<SplitViewDelegate>& delegate) { m_delegate = delegate; }

    std::vector<std::shared_ptr<View>> arrangedSubviews() const { return subviews(); }
    // The divider after pane `index`, in the split view's coordinates.
    Rect dividerRect(int index) const;
    virtual double minPossiblePositionOfDividerAtIndex(int index) const;
    virtual double maxPossiblePositionOfDividerAtIndex(int index) const;
    // Moves divider `index` to `position`: the pane before it ends there and
    // the one after starts past the divider. Tells the delegate before and
    // after.
    void setPosition(double position, int index);
    // Shares the length among the panes in proportion to their current
    // lengths and stacks them with the dividers between.
    void adjustSubviews();

    void resizeSubviewsWithOldSize(Size old_size) override;
    View* hitTest(Point point) override;
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    void resetCursorRects() override;
    void drawOverlay(GraphicsContext& context, const Rect& dirty) override;

    // The index of the divider under a point (split view coordinates), -1
    // when none; the grab area is a little wider than a thin divider.
    int dividerIndexAtPoint(Point point) const;

private:
    void willResize();
    void didResize();
    double along(Point p) const { return m_vertical ? p.x : p.y; }
    double minOf(const Rect& r) const { return m_vertical ? r.min_x() : r.min_y(); }
    double maxOf(const Rect& r) const { return m_vertical ? r.max_x() : r.max_y(); }

    bool m_vertical = true;
    DividerStyle m_style = DividerStyle::Thin;
    std::weak_ptr<SplitViewDelegate> m_delegate;
    int m_dragging = -1;
    double m_grab = 0;
};

} // namespace plat
