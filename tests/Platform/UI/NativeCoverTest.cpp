// A cover (a view that hides what lies below it, as a locked note's cover
// does) keeps the native widgets of the views below it out of its area:
// the canvas draws the cover, and every native widget is drawn above the
// canvas.

#include "Platform/UI/NativeCover.h"

#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/NativeWidgets.h"

#include <gtest/gtest.h>

#include <QRegion>
#include <QWidget>

using namespace plat;

namespace {

struct NativeCoverTest : testing::Test {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 400, 300});
    // A page-like view with its native widget, and a cover over the window.
    std::shared_ptr<View> page = std::make_shared<View>(Rect{20, 20, 200, 100});
    std::shared_ptr<View> cover = std::make_shared<View>(Rect{0, 0, 400, 300});
    QWidget* widget = nullptr;

    void SetUp() override {
        window->contentView()->addSubview(page);
        window->makeKeyAndOrderFront();
        widget = attach_native_widget(*window, *page, new QWidget);
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisibleTo(widget->parentWidget()));
    }
    void TearDown() override {
        set_covers_native_widgets(*cover, false);
        remove_native_widget(widget);
        window->close();
    }
    bool shows() {
        place_native_widgets(*window);
        return widget->isVisibleTo(widget->parentWidget());
    }
    // The part of the page's widget that shows, in the window's coordinates.
    QRegion shown_part() {
        place_native_widgets(*window);
        if (!widget->isVisibleTo(widget->parentWidget()))
            return {};
        const QRegion whole(widget->geometry());
        return widget->mask().isEmpty() ? whole : widget->mask().translated(widget->pos());
    }
};

} // namespace

TEST_F(NativeCoverTest, AWidgetUnderACoverHidesAndShowsAgainWhenTheCoverGoes) {
    set_covers_native_widgets(*cover, true);
    EXPECT_TRUE(shows()) << "a cover in no window hides nothing";

    window->contentView()->addSubview(cover);
    EXPECT_FALSE(shows()) << "the page's widget draws over the cover";
    cover->setHidden(true);
    EXPECT_TRUE(shows()) << "a hidden cover hides nothing";
    cover->setHidden(false);
    EXPECT_FALSE(shows());
    cover->removeFromSuperview();
    EXPECT_TRUE(shows());

    // An ordinary view again covers nothing.
    window->contentView()->addSubview(cover);
    set_covers_native_widgets(*cover, false);
    EXPECT_TRUE(shows());
}

TEST_F(NativeCoverTest, APartlyCoveredWidgetShowsOnlyOutsideTheCover) {
    cover->setFrame({120, 0, 280, 300});
    window->contentView()->addSubview(cover);
    set_covers_native_widgets(*cover, true);
    EXPECT_EQ(shown_part(), QRegion(20, 20, 100, 100));
}

TEST_F(NativeCoverTest, TheCoversOwnWidgetsStay) {
    window->contentView()->addSubview(cover);
    set_covers_native_widgets(*cover, true);
    auto field = std::make_shared<View>(Rect{100, 130, 200, 40});
    cover->addSubview(field);
    QWidget* own = attach_native_widget(*window, *field, new QWidget);
    ASSERT_NE(own, nullptr);
    place_native_widgets(*window);
    EXPECT_TRUE(own->isVisibleTo(own->parentWidget())) << "the cover's field was hidden";
    EXPECT_TRUE(own->mask().isEmpty());
    EXPECT_FALSE(shows());
    remove_native_widget(own);
}
