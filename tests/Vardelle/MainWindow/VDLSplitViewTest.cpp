/*
 * Drives VDLSplitView with mouse events sent to a real window and reads back divider positions,
 * pane widths and drawn pixels. ThreePanes builds the window and offers the dragging and drawing
 * steps, so a test mostly states the numbers it expects. Saved positions live in the standard user
 * defaults, which outlast a window, so the test that saves them opens several windows one after
 * another under the same name and removes that key before and after.
 */
#include "Vardelle/MainWindow/VDLSplitView.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"

#include <gtest/gtest.h>

namespace {

// Three panes (sidebar, list, editor) in a window of 800 by 400.
struct ThreePanes {
    std::shared_ptr<plat::Window> window = std::make_shared<plat::Window>(plat::Rect{0, 0, 800, 400});
    std::shared_ptr<VDLSplitView> split = std::make_shared<VDLSplitView>(plat::Rect{0, 0, 800, 400});

    explicit ThreePanes(const QString& autosave = {}) {
        // The widths add up to 798. With two dividers one point wide the panes fill the 800 points
        // exactly, which puts the dividers at 200 and 451.
        for (double width : {200.0, 250.0, 348.0})
            split->addSubview(std::make_shared<plat::View>(plat::Rect{0, 0, width, 400}));
        split->adjustSubviews();
        split->setAutosave_name(autosave);
        window->contentView()->addSubview(split);
        window->makeKeyAndOrderFront();
    }
    // The window holds the split view through its content view, so it is closed here before the
    // next ThreePanes of the same test opens its own.
    ~ThreePanes() { window->close(); }

    double divider(int index) const { return split->dividerRect(index).x(); }
    double width(int pane) const { return split->subviews()[std::size_t(pane)]->frame().width(); }
    // The fixed y of 100 lies inside the 400 high panes, so x alone decides whether a divider or a
    // pane is hit.
    void mouse(plat::EventType type, double x) {
        window->sendEvent(plat::Event::mouseEvent(type, {x, 100}, 0, 1, window.get()));
    }
    // Drags divider `index` by `dx`, letting go at `release_x` when given.
    void drag(int index, double dx, std::optional<double> release_x = {}) {
        // Half a point in is the middle of the one point wide divider. The drag adds `dx` to that
        // same point, so the divider itself moves by `dx`: pressed at 200.5 and dragged by -60 to
        // 140.5, it goes from 200 to 140.
        const double at = divider(index) + 0.5;
        mouse(plat::EventType::LeftMouseDown, at);
        mouse(plat::EventType::LeftMouseDragged, at + dx);
        mouse(plat::EventType::LeftMouseUp, release_x.value_or(at + dx));
    }
    // The colour drawn at the middle of divider `index`.
    std::uint32_t pixel_of_divider(int index) {
        // At scale 1 a pixel is a point, so cutting the divider's x down to an int gives the one
        // column that the divider fills.
        plat::BitmapContext bitmap({800, 400}, 1);
        window->drawContent(bitmap.context(), {0, 0, 800, 400});
        bitmap.finish();
        return bitmap.pixelAt(int(divider(index)), 200);
    }
};

// Expected colours are drawn through the same kind of bitmap as the window, so both sides of a
// comparison go through the same conversion to pixels.
std::uint32_t argb(const plat::Color& color) {
    plat::BitmapContext bitmap({1, 1}, 1);
    bitmap.context().setFillColor(color);
    bitmap.context().fillRect({0, 0, 1, 1});
    bitmap.finish();
    return bitmap.pixelAt(0, 0);
}

TEST(VDLSplitView, StartsSideBySideWithThinSeparatorColouredDividers) {
    VDLSplitView split;
    EXPECT_TRUE(split.isVertical());
    EXPECT_EQ(split.dividerStyle(), plat::SplitView::DividerStyle::Thin);
    EXPECT_EQ(split.base_divider_color(), plat::Color::system(plat::SystemColor::Separator));
    // This view has no panes yet: asking for a divider's colour must work before the divider
    // exists.
    EXPECT_EQ(split.divider_color_for_divider_index(0), split.base_divider_color());
    EXPECT_FALSE(split.is_dragging());
}

TEST(VDLSplitView, EachDividerDrawsInItsOwnColourElseTheBaseColour) {
    ThreePanes panes;
    const plat::Color red = plat::Color::srgb(1, 0, 0);
    const plat::Color blue = plat::Color::srgb(0, 0, 1);
    const std::uint32_t separator = argb(plat::Color::system(plat::SystemColor::Separator));
    EXPECT_EQ(panes.pixel_of_divider(0), separator);
    EXPECT_EQ(panes.pixel_of_divider(1), separator);

    panes.split->setBase_divider_color(blue);
    EXPECT_EQ(panes.pixel_of_divider(1), argb(blue));
    // No value means back to the separator colour, not a divider without a colour.
    panes.split->setBase_divider_color(std::nullopt);
    EXPECT_EQ(panes.split->base_divider_color(), plat::Color::system(plat::SystemColor::Separator));
    EXPECT_EQ(panes.pixel_of_divider(1), separator);

    panes.split->set_divider_color(red, 0);
    EXPECT_EQ(panes.pixel_of_divider(0), argb(red)) << "right of the first pane";
    EXPECT_EQ(panes.pixel_of_divider(1), separator) << "the other divider keeps the base colour";
    panes.split->set_divider_color(std::nullopt, 0);
    EXPECT_EQ(panes.pixel_of_divider(0), separator);
}

TEST(VDLSplitView, IsDraggingOnlyWhileADividerDragLastsAlsoWhenItEndsOutside) {
    ThreePanes panes;
    const double start = panes.divider(0);
    // The press alone starts the drag, before the pointer has moved.
    panes.mouse(plat::EventType::LeftMouseDown, start + 0.5);
    EXPECT_TRUE(panes.split->is_dragging());
    // The press was 0.5 into the divider and that offset is kept, so a pointer at 240.5 puts the
    // divider at 240.
    panes.mouse(plat::EventType::LeftMouseDragged, start + 40.5);
    EXPECT_TRUE(panes.split->is_dragging());
    EXPECT_DOUBLE_EQ(panes.divider(0), start + 40);
    // Far beyond the 800 wide window: the release must still reach the split view, or it would
    // stay in the dragging state.
    panes.mouse(plat::EventType::LeftMouseUp, 5000);
    EXPECT_FALSE(panes.split->is_dragging());
    EXPECT_DOUBLE_EQ(panes.divider(0), start + 40) << "letting go outside moves nothing further";
}

TEST(VDLSplitView, DraggingAndResizingKeepTheMinimumWidths) {
    ThreePanes panes;
    panes.split->set_minimum_width(150, 0);
    panes.split->set_minimum_width(180, 1);
    panes.split->set_minimum_width(200, 2);

    // From 200 this asks for -300, so the sidebar's minimum of 150 decides where the divider ends.
    panes.drag(0, -500);
    EXPECT_DOUBLE_EQ(panes.width(0), 150) << "the sidebar stops at its minimum";
    panes.drag(0, +500);
    EXPECT_DOUBLE_EQ(panes.width(1), 180) << "the list stops at its minimum";
    panes.drag(1, +500);
    EXPECT_DOUBLE_EQ(panes.width(2), 200) << "the editor stops at its minimum";

    // A narrower window: the panes share the loss, none below its minimum.
    panes.split->setFrameSize({560, 400});
    EXPECT_GE(panes.width(0), 150);
    EXPECT_GE(panes.width(1), 180);
    EXPECT_GE(panes.width(2), 200);
    EXPECT_DOUBLE_EQ(panes.width(0) + panes.width(1) + panes.width(2) + 2, 560);
}

TEST(VDLSplitView, TheDividersComeBackWhereTheUserLeftThem) {
    (void)plat::UserDefaults::standard().remove(VDLSplitView::autosave_key("main"));
    // Kept outside the blocks, because each block closes its window at the end and the next one
    // has to compare with these positions.
    double first = 0, second = 0;
    {
        ThreePanes panes("main");
        panes.drag(0, -60);
        panes.drag(1, 90);
        first = panes.divider(0);
        second = panes.divider(1);
    }
    {
        // The panes are built with their first widths again. Building them must not write over
        // what was saved, or the dividers would come back at 200 and 451.
        ThreePanes reopened("main");
        ASSERT_TRUE(reopened.split->restore_divider_positions());
        EXPECT_DOUBLE_EQ(reopened.divider(0), first);
        EXPECT_DOUBLE_EQ(reopened.divider(1), second);
    }
    {
        // Positions saved with less room for the list than it now needs are
        // brought within the minimum widths.
        ThreePanes reopened("main");
        reopened.split->set_minimum_width(400, 1);
        ASSERT_TRUE(reopened.split->restore_divider_positions());
        EXPECT_GE(reopened.width(1), 400);
    }
    {
        // A failed restore leaves the layout as it was built, so the sidebar still has its 200.
        ThreePanes other("another");
        EXPECT_FALSE(other.split->restore_divider_positions()) << "nothing saved under this name";
        EXPECT_DOUBLE_EQ(other.width(0), 200);
    }
    (void)plat::UserDefaults::standard().remove(VDLSplitView::autosave_key("main"));
}

} // namespace
