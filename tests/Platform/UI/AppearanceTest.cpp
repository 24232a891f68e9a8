/*
 * Checks that the palette's window colour decides whether the application is light or dark, and
 * that this reaches windows, views and the colours they draw unless one of them sets its own. The
 * palette is shared by the whole process, so the first test saves it, sets its own and puts it
 * back at the end. The second test leaves palettes alone: it sets the appearance for the length of
 * a callback and compares colours inside it.
 */
#include "Platform/UI/Appearance.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include <memory>

using namespace plat;

namespace {

class AppearanceView : public View {
public:
    using View::View;
    int changes = 0;
    Appearance seen = Appearance::Light;
    void viewDidChangeEffectiveAppearance() override {
        ++changes;
        seen = effectiveAppearance();
    }
    void drawRect(GraphicsContext& context, const Rect&) override {
        // The label colour is looked up while drawing, so a single pixel of the view tells which
        // appearance it was drawn in.
        context.setFillColor(Color::system(SystemColor::Label));
        context.fillRect(bounds());
    }
};

QPalette palette_with_window(QColor window) {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, window);
    return p;
}

// A pixel of the view's rendering away from the pinned child at the top left.
std::uint32_t rendered(View& view) {
    // At scale 1 a pixel is a point. In the 10 by 10 view this reads the pixel at 9, 9, which the
    // 5 by 5 child does not cover.
    auto bitmap = view.bitmapImageRepForCachingDisplayInRect(view.bounds(), 1);
    view.cacheDisplayInRect(view.bounds(), *bitmap);
    return bitmap->pixelAt(int(view.bounds().width()) - 1, int(view.bounds().height()) - 1);
}

} // namespace

TEST(AppearanceTest, DarkPaletteReachesViewsAndTheirColours) {
    const QPalette original = QApplication::palette();
    // Starts from a light palette whatever the desktop uses, so that the later change to dark is a
    // real change.
    QApplication::setPalette(palette_with_window(Qt::white));
    ASSERT_EQ(Application::shared().effectiveAppearance(), Appearance::Light);

    auto window = std::make_shared<Window>(Rect{0, 0, 100, 100});
    auto view = std::make_shared<AppearanceView>(Rect{0, 0, 10, 10});
    auto pinned = std::make_shared<AppearanceView>(Rect{0, 0, 5, 5});
    pinned->setAppearance(Appearance::Light); // keeps its own
    window->contentView()->addSubview(view);
    view->addSubview(pinned);
    const std::uint32_t light_label = rendered(*view);

    QApplication::setPalette(palette_with_window(QColor(30, 30, 30)));
    EXPECT_EQ(Application::shared().effectiveAppearance(), Appearance::Dark);
    EXPECT_EQ(view->changes, 1);
    EXPECT_EQ(view->seen, Appearance::Dark);
    EXPECT_EQ(pinned->changes, 0);
    EXPECT_NE(rendered(*view), light_label) << "the label colour follows the appearance";
    EXPECT_EQ(rendered(*pinned), light_label);

    // Another palette change of the same lightness is no appearance change.
    QApplication::setPalette(palette_with_window(QColor(40, 40, 40)));
    EXPECT_EQ(view->changes, 1);

    // A window's own appearance wins over the application's.
    window->setAppearance(Appearance::Light);
    EXPECT_EQ(view->changes, 2);
    EXPECT_EQ(view->seen, Appearance::Light);

    QApplication::setPalette(original);
    window->setAppearance(std::nullopt);
}

TEST(AppearanceTest, DrawingAppearanceIsRestoredAfterUse) {
    const Appearance before = currentDrawingAppearance();
    // With an argument, rgba() gives the light or dark value outright; without one it follows the
    // current drawing appearance, which is what the callbacks test.
    const auto light = Color::system(SystemColor::Label).rgba(false);
    const auto dark = Color::system(SystemColor::Label).rgba(true);
    performAsCurrentDrawingAppearance(Appearance::Dark, [&] {
        EXPECT_EQ(Color::system(SystemColor::Label).rgba(), dark);
        performAsCurrentDrawingAppearance(
            Appearance::Light, [&] { EXPECT_EQ(Color::system(SystemColor::Label).rgba(), light); });
        EXPECT_EQ(currentDrawingAppearance(), Appearance::Dark);
    });
    EXPECT_EQ(currentDrawingAppearance(), before);
    EXPECT_EQ(bestMatchFromAppearancesWithNames(Appearance::Dark, {AppearanceNameLight, AppearanceNameDark}),
              AppearanceNameDark);
    // With no dark name on offer the answer is empty; light is not used as a fallback.
    EXPECT_FALSE(bestMatchFromAppearancesWithNames(Appearance::Dark, {AppearanceNameLight}).has_value());
}
