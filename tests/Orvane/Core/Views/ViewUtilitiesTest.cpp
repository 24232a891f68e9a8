// View, image, path, timer, main-thread and responder utilities.

#include "Orvane/Core/Views/KLPDrawingUtilities.h"
#include "Orvane/Core/Views/KLPObjectUtilities.h"
#include "Orvane/Core/Views/KLPViewUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "tests/Orvane/Support/LogCapture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using plat::Rect;

namespace {

TEST(KLPGeometry, PositiveRectanglesRaiseOriginsToZeroAndSizesToOne) {
    // Origins are raised to at least 0 and sizes to at least 1, so -3 becomes 0 while both the
    // width 0 and the height 0.5 become 1.
    EXPECT_EQ(KLPMakePosRect(-3, 4, 0, 0.5), (Rect{0, 4, 1, 1}));
    // Each value is rounded first and limited afterwards. Rounding up turns 0.2 into 1 and 10.1
    // into 11, and the height 0 is then raised to 1.
    EXPECT_EQ(KLPMakePosCeilRect({0.2, 1.5, 10.1, 0}), (Rect{1, 2, 11, 1}));
    EXPECT_EQ(KLPMakePosFloorRect({0.2, 1.5, 10.1, 0}), (Rect{0, 1, 10, 1}));
    // Rounding down takes -7.5 to -8, which is limited to 0. The width 0.4 falls to 0 and is
    // raised to 1, while 3.9 and 2.9 simply become 3 and 2.
    EXPECT_EQ(KLPMakePosFloorRect({-7.5, 3.9, 0.4, 2.9}), (Rect{0, 3, 1, 2}));
}

TEST(KLPDrawingUtilities, RoundedCornersAreLimitedToHalfTheShorterSide) {
    const Rect rect{0, 0, 20, 10};
    // The shorter side is 10, so the radius of 8 asked for below is cut to 5.
    const plat::BezierPath all = qz_bezierPathWithRoundRect(rect, 8);
    ASSERT_FALSE(all.isEmpty());
    // Radius 5: the left end is a half circle around (5, 5).
    EXPECT_EQ(all.elements().front().type, plat::BezierPath::ElementType::MoveTo);
    EXPECT_NEAR(all.elements().front().points[0].x, 0, 1e-9);
    EXPECT_NEAR(all.elements().front().points[0].y, 5, 1e-9);
    // The point is about 5.66 away from the arc's centre at (5, 5), just beyond the radius. The
    // point (1, 5) is only 4 away and so lies inside.
    EXPECT_FALSE(all.containsPoint({1, 1})) << "outside the arc of radius 5";
    EXPECT_TRUE(all.containsPoint({1, 5}));
    EXPECT_TRUE(all.containsPoint({10, 0.5}));
    EXPECT_FALSE(all.containsPoint({19, 1}));

    // One corner only: the others stay square.
    const plat::BezierPath one = qz_bezierPathWithRoundRect(rect, 8, KLPRectCornerMinXMinY);
    // With the radius limited to 5 this point is about 6.4 from (5, 5) and is cut off. The
    // matching points at the other three corners stay inside.
    EXPECT_FALSE(one.containsPoint({0.5, 0.5}));
    EXPECT_TRUE(one.containsPoint({19.5, 0.5}));
    EXPECT_TRUE(one.containsPoint({19.5, 9.5}));
    EXPECT_TRUE(one.containsPoint({0.5, 9.5}));

    // A mask of 0 rounds no corner, so even a point very near the corner is inside and the path's
    // bounds equal the rectangle.
    const plat::BezierPath none = qz_bezierPathWithRoundRect(rect, 8, 0);
    EXPECT_TRUE(none.containsPoint({0.2, 0.2}));
    EXPECT_EQ(none.controlPointBounds(), rect);
}

TEST(KLPDrawingUtilities, TintingAndResizing) {
    QImage pixels(4, 4, QImage::Format_ARGB32);
    pixels.fill(Qt::black);
    plat::Image image = plat::Image::from_qimage(pixels);
    const plat::Color red = plat::Color::device_rgb(1, 0, 0);
    const plat::Image tinted = imageTintedWithColor(image, red);
    EXPECT_EQ(QColor(tinted.qimage().pixel(1, 1)), QColor(Qt::red));
    // Equal cache keys show that the image came back with the same content and was not redrawn.
    EXPECT_EQ(imageTintedWithColor(image, std::nullopt).cache_key(), image.cache_key())
        << "no colour, a copy";

    plat::Image empty = plat::Image::from_qimage(pixels);
    // The size is kept apart from the pixels: the image still has its 4 by 4 pixels but reports no
    // area, and that alone must stop the tinting.
    empty.set_size({0, 0});
    EXPECT_EQ(imageTintedWithColor(empty, red).cache_key(), empty.cache_key()) << "zero size, untouched";

    const auto resized = imageResize(image, {8, 2});
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->size(), (plat::Size{8, 2}));
    // Resizing changes the image passed in as well as returning one, so a caller that needs the
    // old size has to save it first.
    EXPECT_EQ(image.size(), (plat::Size{8, 2})) << "the original keeps the new size";

    LogCapture log;
    plat::Image null_image;
    EXPECT_FALSE(imageResize(null_image, {8, 2}));
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid Image")));
}

TEST(KLPViewUtilities, ConstraintsToTheSuperviewPlaceTheView) {
    auto root = std::make_shared<plat::View>(Rect{0, 0, 300, 200});
    auto child = std::make_shared<plat::View>();
    {
        // The capture is set up before the calls so that their messages land in it, and the inner
        // block ends it before the rest of the test.
        LogCapture log;
        EXPECT_TRUE(utilFillSuperview(*child).empty());
        EXPECT_TRUE(log.contains(QStringLiteral("utilFillSuperview nil superview")));
        // Without a superview there is nothing to align to. The helpers that make one constraint
        // return null, and the filling one returns an empty list.
        EXPECT_EQ(utilAlignTopAnchor(*child, 4), nullptr);
    }
    root->addSubview(child);
    EXPECT_EQ(utilFillSuperview(*child).size(), 4u);
    // The helper switched this off itself; the test never does. Left on, the constraints derived
    // from the view's old frame could conflict with the new ones.
    EXPECT_FALSE(child->translatesAutoresizingMaskIntoConstraints());
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(child->frame(), (Rect{0, 0, 300, 200}));

    auto label = std::make_shared<plat::View>();
    root->addSubview(label);
    utilAlignLeftAnchor(*label, 20);
    utilAlignRightAnchor(*label, 20);
    utilCenterYAnchor(*label);
    auto height = utilHeightAnchor(*label, 20);
    height->setIdentifier(QStringLiteral("label-height"));
    root->layoutSubtreeIfNeeded();
    // The right margin is measured inwards, so the width is 300 - 20 - 20 = 260. Centring a height
    // of 20 in 200 puts the top at 90.
    EXPECT_EQ(label->frame(), (Rect{20, 90, 260, 20}));
    EXPECT_EQ(utilFindConstraint(*label, QStringLiteral("label-height")), height);
    EXPECT_EQ(utilFindConstraint(*label, QStringLiteral("none")), nullptr);

    auto below = std::make_shared<plat::View>();
    root->addSubview(below);
    utilAlignTopAnchorToBottomOfView(*below, *label, 5);
    utilAlignLeftAnchorToLeftOfView(*below, *label, 0);
    utilWidthAnchor(*below, 50);
    utilHeightAnchor(*below, 10);
    root->layoutSubtreeIfNeeded();
    // The label ends at 90 + 20 = 110, and the gap of 5 puts this view at 115. Its left edge is
    // taken from the label, hence 20 and not 0.
    EXPECT_EQ(below->frame(), (Rect{20, 115, 50, 10}));
}

TEST(KLPViewUtilities, SubviewsAndChildControllersAreReorderedAndRemoved) {
    auto root = std::make_shared<plat::View>(Rect{0, 0, 100, 100});
    std::vector<std::shared_ptr<plat::View>> views;
    for (int i = 0; i < 3; ++i) {
        views.push_back(std::make_shared<plat::View>());
        views.back()->setTag(i);
        root->addSubview(views.back());
    }
    utilExchangeSubviewAtIndex(*root, 0, 2);
    EXPECT_EQ(root->subviews()[0], views[2]);
    EXPECT_EQ(root->subviews()[2], views[0]);
    // Only indexes 0 to 2 exist. One bad index is enough to cancel the whole exchange, even though
    // the other is valid.
    utilExchangeSubviewAtIndex(*root, 0, 7);
    EXPECT_EQ(root->subviews()[0], views[2]) << "out of range: nothing";
    auto extra = std::make_shared<plat::View>();
    // The new view goes directly after the one given as reference, which now sits at index 0.
    utilInsertSubview(*root, extra, views[2].get());
    EXPECT_EQ(root->subviews()[1], extra);
    utilRemoveSubviews(*root);
    EXPECT_TRUE(root->subviews().empty());
    // The vector still owns the removed views, so their link to the parent can be checked after
    // removal.
    EXPECT_EQ(views[1]->superview(), nullptr);

    // a ─ b ─ d
    //   └ c
    auto a = std::make_shared<plat::ViewController>();
    auto b = std::make_shared<plat::ViewController>();
    auto c = std::make_shared<plat::ViewController>();
    auto d = std::make_shared<plat::ViewController>();
    a->addChildViewController(b);
    a->addChildViewController(c);
    b->addChildViewController(d);
    // The list starts with the controller itself and goes down each branch before moving to the
    // next sibling, so d comes before c.
    const auto unrolled = utilUnrollChildViewControllers(a);
    EXPECT_EQ(unrolled, (std::vector<std::shared_ptr<plat::ViewController>>{a, b, d, c}));
    utilExchangeViewControllerAtIndex(*a, 0, 1);
    EXPECT_EQ(a->childViewControllers(), (std::vector<std::shared_ptr<plat::ViewController>>{c, b}));
    // The removal works through the whole tree: b loses its own child as well, and d no longer has
    // a parent.
    utilRemoveChildViewControllers(*a);
    EXPECT_TRUE(a->childViewControllers().empty());
    EXPECT_TRUE(b->childViewControllers().empty()) << "grandchildren go first";
    EXPECT_EQ(d->parentViewController(), nullptr);
}

TEST(KLPViewUtilities, SnapshotDrawsTheView) {
    auto view = std::make_shared<plat::View>(Rect{0, 0, 10, 6});
    // The scale affects only the pixels. The picture keeps the view's size of 10 by 6 while its
    // bitmap is 10 × 2 = 20 pixels wide.
    const plat::Image picture = utilSnapshot(*view, 2);
    EXPECT_EQ(picture.size(), (plat::Size{10, 6}));
    EXPECT_EQ(picture.pixel_width(), 20);
    auto empty = std::make_shared<plat::View>();
    // A view without area has nothing to draw and yields a null image.
    EXPECT_TRUE(utilSnapshot(*empty).is_null());
}

TEST(KLPObjectUtilities, MainThreadHandOff) {
    int ran = 0;
    utilMT([&] { ++ran; });
    EXPECT_EQ(ran, 1) << "on the main thread: at once";

    std::atomic<bool> waited{false};
    std::atomic<bool> ran_on_main{false};
    // The worker stays blocked until the main thread has run its block. The queue must therefore
    // be run before the join; joining first would leave both threads waiting for each other.
    std::thread worker([&] {
        utilMTWait([&] { ran_on_main = plat::MainQueue::is_main_thread(); });
        waited = true;
    });
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return ran_on_main.load(); }));
    worker.join();
    EXPECT_TRUE(waited);

    std::atomic<bool> queued{false};
    // This call does not wait, so the thread can be joined before the queue is pumped. The block
    // runs later and refers to a local, which is why the pump comes within the same test.
    std::thread other([&] { utilMT([&] { queued = true; }); });
    other.join();
    EXPECT_FALSE(queued) << "from another thread: queued";
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(queued);
}

TEST(KLPObjectUtilities, DispatchTimersFireAtOnceAndCancel) {
    // A missing queue and a zero interval are each enough to be refused with a null timer.
    EXPECT_EQ(utilCreateDispatchTimer(1000, 0, nullptr, [] {}), nullptr);
    EXPECT_EQ(utilCreateDispatchTimer(0, 0, &plat::MainQueue::shared(), [] {}), nullptr);
    int fired = 0;
    // The interval is far longer than the test runs, so one call can only be the immediate first
    // firing, and a second is not to be expected before the timer is cancelled.
    auto timer =
        utilCreateDispatchTimer(3'600'000'000'000, 1000, &plat::MainQueue::shared(), [&] { ++fired; });
    ASSERT_NE(timer, nullptr);
    plat::MainQueue::shared().run_until([&] { return fired > 0; });
    EXPECT_EQ(fired, 1);
    // The handler writes to a local variable, so the timer has to be cancelled before the test
    // ends. Cancelling a null timer is allowed as well.
    utilCancelTimer(timer);
    EXPECT_FALSE(timer->is_active());
    utilCancelTimer(nullptr);
}

TEST(KLPObjectUtilities, ResponderChainFollowsNextResponders) {
    auto root = std::make_shared<plat::View>();
    auto middle = std::make_shared<plat::View>();
    auto leaf = std::make_shared<plat::View>();
    root->addSubview(middle);
    middle->addSubview(leaf);
    // The chain leaves out the view it starts from and lists the nearest parent first. It ends at
    // the root, which has no parent here.
    EXPECT_EQ(util_responder_chain(leaf.get()), (std::vector<plat::Responder*>{middle.get(), root.get()}));
    EXPECT_TRUE(util_responder_chain(root.get()).empty()) << "no next responder";
    EXPECT_TRUE(util_responder_chain(nullptr).empty());
}

} // namespace
