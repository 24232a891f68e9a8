#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"

#include "tests/Support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <memory>
#include <vector>

using namespace plat;
using plat::test::run_events_until;

namespace {

constexpr std::uint32_t kRed = 0xffff0000;
constexpr std::uint32_t kBlue = 0xff0000ff;
constexpr std::uint32_t kGreen = 0xff00ff00;
constexpr std::uint32_t kClear = 0x00000000;

class FilledView : public View {
public:
    FilledView(Rect frame, Color color) : View(frame), m_color(color) {}
    void drawRect(GraphicsContext& context, const Rect&) override {
        context.setFillColor(m_color);
        context.fillRect(bounds());
    }

    void setColor(Color color) { m_color = color; }

private:
    Color m_color;
};

// The pixel at `p` of the window as the display shows it: read back from
// the X server on a real display, from the backing store offscreen.
std::uint32_t shown_pixel(Window& window, QPoint p) {
    QWidget* canvas = static_cast<WindowHost*>(host_widget(window))->canvas();
    const QPoint on_host = canvas->mapTo(canvas->window(), p);
    const QImage grabbed = canvas->screen()
                               ->grabWindow(canvas->window()->winId(), on_host.x(), on_host.y(), 1, 1)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    return grabbed.isNull() ? 0u : grabbed.pixel(0, 0);
}

} // namespace

// A window repaints what its views marked as changed, on the display, and
// leaves the rest as it was drawn: a key in a long note repainted the whole
// window. A view that changed without saying so keeps its old pixels until
// the whole window is displayed. Read back from the screen, since a part
// left unpainted looks right in a test that renders the views itself.
TEST(DrawingTest, AWindowRepaintsOnlyWhatChangedAndShowsIt) {
    auto window = std::make_shared<Window>(Rect{60, 60, 200, 100});
    window->setShowsMainMenu(false);
    auto left = std::make_shared<FilledView>(Rect{0, 0, 100, 100}, Color::named(NamedColor::Red));
    auto right = std::make_shared<FilledView>(Rect{100, 0, 100, 100}, Color::named(NamedColor::Red));
    window->contentView()->addSubview(left);
    window->contentView()->addSubview(right);
    window->makeKeyAndOrderFront();
    QWidget* host = host_widget(*window);
    ASSERT_TRUE(run_events_until([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }));
    window->display();
    ASSERT_TRUE(run_events_until([&] { return shown_pixel(*window, {50, 50}) == kRed; }));
    EXPECT_EQ(shown_pixel(*window, {150, 50}), kRed);

    left->setColor(Color::named(NamedColor::Blue));
    left->setNeedsDisplay(true);
    right->setColor(Color::named(NamedColor::Green)); // changed without a word
    window->displayIfNeeded();
    EXPECT_EQ(shown_pixel(*window, {50, 50}), kBlue) << "the changed view is not on the screen";
    EXPECT_EQ(shown_pixel(*window, {150, 50}), kRed) << "a view that did not change was repainted";

    // Two changes far apart: both drawn, the view between them left alone.
    auto middle = std::make_shared<FilledView>(Rect{90, 0, 20, 100}, Color::named(NamedColor::Red));
    window->contentView()->addSubview(middle);
    window->display();
    left->setColor(Color::named(NamedColor::Red));
    right->setColor(Color::named(NamedColor::Blue));
    middle->setColor(Color::named(NamedColor::Green));
    left->setNeedsDisplayInRect({0, 0, 10, 10});
    right->setNeedsDisplayInRect({90, 90, 10, 10});
    window->displayIfNeeded();
    EXPECT_EQ(shown_pixel(*window, {5, 5}), kRed);
    EXPECT_EQ(shown_pixel(*window, {195, 95}), kBlue);
    EXPECT_EQ(shown_pixel(*window, {100, 50}), kRed) << "the view between the changes was repainted";
    EXPECT_EQ(shown_pixel(*window, {20, 20}), kBlue) << "drawn outside the part that changed";

    window->display();
    EXPECT_EQ(shown_pixel(*window, {150, 50}), kBlue);
    EXPECT_EQ(shown_pixel(*window, {100, 50}), kGreen);
    window->close();
}

// Work that waits for a window's next drawing runs once the system has
// drawn it, after the paint and not in it; a window that shows nothing
// holds nothing back.
TEST(DrawingTest, WorkAfterTheNextDisplayRunsOnceTheWindowIsDrawn) {
    struct Counting : FilledView {
        using FilledView::FilledView;
        int draws = 0;
        void drawRect(GraphicsContext& context, const Rect& dirty) override {
            ++draws;
            FilledView::drawRect(context, dirty);
        }
    };
    auto window = std::make_shared<Window>(Rect{60, 200, 200, 100});
    window->setShowsMainMenu(false);
    auto view = std::make_shared<Counting>(Rect{0, 0, 200, 100}, Color::named(NamedColor::Red));
    window->contentView()->addSubview(view);
    window->makeKeyAndOrderFront();
    QWidget* host = host_widget(*window);
    ASSERT_TRUE(run_events_until([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }));
    // The first paints over, nothing waits to be drawn.
    const auto settle = [] { plat::test::run_events_for(300); };
    settle();

    std::vector<int> draws_seen;
    window->performAfterNextDisplay([&] { draws_seen.push_back(view->draws); });
    const int before = view->draws;
    QCoreApplication::processEvents();
    EXPECT_TRUE(draws_seen.empty()) << "ran without a paint";
    view->setNeedsDisplay(true);
    window->displayIfNeeded();
    EXPECT_TRUE(draws_seen.empty()) << "ran inside the paint";
    ASSERT_TRUE(run_events_until([&] { return !draws_seen.empty(); }));
    EXPECT_GT(draws_seen.front(), before);
    // Once: a later paint runs nothing again.
    window->display();
    settle();
    EXPECT_EQ(draws_seen.size(), 1u);

    window->close();
    bool ran = false;
    window->performAfterNextDisplay([&] { ran = true; });
    EXPECT_TRUE(run_events_until([&] { return ran; })) << "a closed window held the work back";
}

// A small tree: red background, a scrolled container showing a blue square,
// a half-transparent green view and a hidden one.
TEST(DrawingTest, RenderingAViewTreeGivesTheExpectedPixels) {
    auto root = std::make_shared<FilledView>(Rect{0, 0, 40, 30}, Color::named(NamedColor::Red));
    auto container = std::make_shared<View>(Rect{20, 0, 20, 20});
    container->setBoundsOrigin({10, 0}); // scrolled: the square at x 10 shows at the container's left
    auto square = std::make_shared<FilledView>(Rect{10, 0, 5, 5}, Color::named(NamedColor::Blue));
    auto hidden = std::make_shared<FilledView>(Rect{0, 0, 40, 30}, Color::named(NamedColor::Green));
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
    c.setFillColor(Color::named(NamedColor::Red));
    c.fillRect({0, 0, 5, 10});
    // Source-atop paints only where something is: a tint.
    c.setCompositingOperation(CompositingOperation::SourceAtop);
    c.setFillColor(Color::named(NamedColor::Blue));
    c.fillRect({0, 0, 10, 5});
    // Copy replaces, transparent included.
    c.setCompositingOperation(CompositingOperation::Copy);
    c.setFillColor(Color::named(NamedColor::Clear));
    c.fillRect({0, 8, 10, 2});
    c.setCompositingOperation(CompositingOperation::SourceOver);
    c.saveGState();
    c.multiplyAlpha(0.5);
    c.setFillColor(Color::named(NamedColor::Green));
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
    bitmap.context().setFillColor(Color::named(NamedColor::Blue));
    bitmap.context().fillPath(path);
    EXPECT_EQ(bitmap.pixelAt(0, 0), kClear);
    EXPECT_EQ(bitmap.pixelAt(19, 0), kBlue);
}

TEST(DrawingTest, ImagesDrawWithFractionAndTintAndBitmapsBecomeImages) {
    BitmapContext source({4, 4}, 2);
    source.context().setFillColor(Color::named(NamedColor::Red));
    source.context().fillRect({0, 0, 2, 4}); // left half red, right half clear
    const Image image = source.image();
    ASSERT_EQ(image.size(), (Size{4, 4}));
    ASSERT_EQ(image.pixel_width(), 8);

    BitmapContext target({8, 8}, 1);
    GraphicsContext& c = target.context();
    c.drawImage(image, {0, 0, 8, 8}); // scaled up: left half red
    c.drawImage(image, {0, 0, 4, 4}, {0, 0, 2, 2}, CompositingOperation::SourceOver, 0.5);
    c.setFillColor(Color::named(NamedColor::Blue));
    c.setCompositingOperation(CompositingOperation::SourceAtop);
    c.fillRect({0, 6, 8, 2}); // tints only the red part of the bottom rows
    EXPECT_EQ(target.pixelAt(1, 5), kRed);
    EXPECT_EQ(target.pixelAt(6, 5), kClear);
    EXPECT_EQ(target.pixelAt(1, 7), kBlue);
    EXPECT_EQ(target.pixelAt(6, 7), kClear);
}

TEST(DrawingTest, StringsDrawInsideTheirRectangleOnly) {
    BitmapContext bitmap({120, 40}, 1);
    const Font font = Font::system(13);
    const Size size = string_size(QStringLiteral("Larkspan"), font);
    EXPECT_GT(size.width, 20);
    EXPECT_GT(size.height, 10);
    EXPECT_GT(string_size(QStringLiteral("Larkspan Larkspan"), font).width, size.width);

    bitmap.context().drawString(QStringLiteral("Larkspan is a long title that cannot fit"), {10, 10, 60, 20},
                                font, Color::named(NamedColor::Black));
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            const bool in = x >= 10 && x < 70 && y >= 10 && y < 30;
            if (bitmap.pixelAt(x, y) >> 24)
                (in ? inside : outside)++;
        }
    EXPECT_GT(inside, 30);
    EXPECT_EQ(outside, 0) << "truncated to the rectangle";
}
