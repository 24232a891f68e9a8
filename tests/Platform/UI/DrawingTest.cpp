#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/GraphicsContextImpl.h"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>

using namespace plat;

namespace {

constexpr std::uint32_t kRed = 0xffff0000;
constexpr std::uint32_t kBlue = 0xff0000ff;
constexpr std::uint32_t kGreen = 0xff00ff00;
constexpr std::uint32_t kClear = 0x00000000;

class FilledView : public View {
public:
    FilledView(Rect frame, QColor color) : View(frame), m_color(color) {}
    void drawRect(GraphicsContext& context, const Rect&) override {
        set_fill_color(context, m_color);
        context.fillRect(bounds());
    }

private:
    QColor m_color;
};

} // namespace

// A small tree: red background, a scrolled container showing a blue square,
// a half-transparent green view and a hidden one.
TEST(DrawingTest, RenderingAViewTreeGivesTheExpectedPixels) {
    auto root = std::make_shared<FilledView>(Rect{0, 0, 40, 30}, Qt::red);
    auto container = std::make_shared<View>(Rect{20, 0, 20, 20});
    container->setBoundsOrigin({10, 0}); // scrolled: the square at x 10 shows at the container's left
    auto square = std::make_shared<FilledView>(Rect{10, 0, 5, 5}, Qt::blue);
    auto hidden = std::make_shared<FilledView>(Rect{0, 0, 40, 30}, Qt::green);
    hidden->setHidden(true);
    root->addSubview(container);
    container->addSubview(square);
    root->addSubview(hidden);

    auto bitmap = root->bitmapImageRepForCachingDisplayInRect(root->bounds(), 2);
    root->cacheDisplayInRect(root->bounds(), *bitmap);
    ASSERT_EQ(bitmap->pixelsWide(), 80);
    ASSERT_EQ(bitmap->pixelsHigh(), 60);
    EXPECT_EQ(bitmap->pixelAt(10, 50), kRed);
    EXPECT_EQ(bitmap->pixelAt(2 * 20 + 1, 1), kBlue) << "the scrolled square at the container's origin";
    EXPECT_EQ(bitmap->pixelAt(2 * 20 + 11, 1), kRed) << "outside the square";

    // Only a part: its origin is the rectangle's origin.
    auto part = root->bitmapImageRepForCachingDisplayInRect({20, 0, 10, 10}, 1);
    root->cacheDisplayInRect({20, 0, 10, 10}, *part);
    EXPECT_EQ(part->pixelAt(0, 0), kBlue);
    EXPECT_EQ(part->pixelAt(9, 9), kRed);
}

TEST(DrawingTest, CompositingModesAndAlpha) {
    BitmapContext bitmap({10, 10}, 1);
    GraphicsContext& c = bitmap.context();
    set_fill_color(c, Qt::red);
    c.fillRect({0, 0, 5, 10});
    // Source-atop paints only where something is: a tint.
    c.setCompositingOperation(CompositingOperation::SourceAtop);
    set_fill_color(c, Qt::blue);
    c.fillRect({0, 0, 10, 5});
    // Copy replaces, transparent included.
    c.setCompositingOperation(CompositingOperation::Copy);
    set_fill_color(c, Qt::transparent);
    c.fillRect({0, 8, 10, 2});
    c.setCompositingOperation(CompositingOperation::SourceOver);
    c.saveGState();
    c.multiplyAlpha(0.5);
    set_fill_color(c, Qt::green);
    c.fillRect({6, 6, 2, 2});
    c.restoreGState();
    EXPECT_EQ(bitmap.pixelAt(1, 1), kBlue);
    EXPECT_EQ(bitmap.pixelAt(7, 1), kClear) << "nothing under source-atop";
    EXPECT_EQ(bitmap.pixelAt(1, 6), kRed);
    EXPECT_EQ(bitmap.pixelAt(1, 9), kClear) << "copied transparency";
    const std::uint32_t half_green = bitmap.pixelAt(6, 6);
    EXPECT_NEAR(double(half_green >> 24), 128, 2);
    EXPECT_EQ(half_green & 0x00ffffff, kGreen & 0x00ffffff);
    EXPECT_FALSE(bitmap.pngData().isEmpty());
}

TEST(DrawingTest, PathsWithArcsAndPerCornerRounding) {
    // A rectangle rounded only at the top left.
    const auto path = BezierPath::roundedRect({0, 0, 20, 20}, CornerRadii{10, 0, 0, 0});
    EXPECT_FALSE(path.containsPoint({1, 1}));
    EXPECT_TRUE(path.containsPoint({19, 1})) << "square top-right corner";
    EXPECT_TRUE(path.containsPoint({1, 19}));
    EXPECT_TRUE(path.containsPoint({5, 5}));
    const Rect bounds = path.controlPointBounds();
    EXPECT_NEAR(bounds.x(), 0, 1e-9);
    EXPECT_NEAR(bounds.y(), 0, 1e-9);
    EXPECT_NEAR(bounds.max_x(), 20, 1e-9);
    EXPECT_NEAR(bounds.max_y(), 20, 1e-9);

    // Radii larger than half the side are clamped, giving a circle.
    const auto circle = BezierPath::roundedRect({0, 0, 10, 10}, CornerRadii{50, 50, 50, 50});
    EXPECT_FALSE(circle.containsPoint({0.5, 0.5}));
    EXPECT_TRUE(circle.containsPoint({5, 0.5}));

    // A clockwise half circle below its centre (y grows downwards).
    BezierPath arc;
    arc.appendArc({10, 10}, 10, 0, 180, true);
    arc.closePath();
    EXPECT_TRUE(arc.containsPoint({10, 15}));
    EXPECT_FALSE(arc.containsPoint({10, 5}));
    BezierPath other;
    other.appendArc({10, 10}, 10, 0, 180, false);
    other.closePath();
    EXPECT_TRUE(other.containsPoint({10, 5}));

    BitmapContext bitmap({20, 20}, 1);
    set_fill_color(bitmap.context(), Qt::blue);
    bitmap.context().fillPath(path);
    EXPECT_EQ(bitmap.pixelAt(0, 0), kClear);
    EXPECT_EQ(bitmap.pixelAt(19, 0), kBlue);
}
