// The scroll view, driven by wheel events through a hosting window: with and
// without phases, pull-to-refresh by trackpad and by mouse, knobs, resizes.
#include "Vardelle/ViewKit/TNDScrollView.h"

#include "tests/Vardelle/ViewKit/ViewKitTestSupport.h"

#include <QApplication>

#include <cmath>
#include <vector>

using namespace viewkit_test;
using plat::EventPhase;
using plat::EventType;
using plat::Point;
using plat::Rect;

namespace {

// Synthetic wheel and mouse events, direct scroll_to calls and resizes drive a hosted
// TNDScrollView, and the tests then read its offset, knobs and flags. A Delegate records what the
// scroll view reports, and a Notice compares as a whole, so one expectation checks position, cause
// and animation together. The offset takes its final value at once, while the notice of an
// animated scroll comes when the animation ends. Tests therefore call advance to let animations
// and waits run out, and often check both before and after it.
struct Notice {
    double x, y;
    tnd_scroll source;
    bool animated;
    friend bool operator==(const Notice&, const Notice&) = default;
};

class Delegate : public TNDScrollViewProtocol {
public:
    std::vector<Notice> scrolls;
    int pulls = 0;
    QStringList swipes;
    void scroll_view_did_scroll(double x, double y, tnd_scroll source, bool animated) override {
        scrolls.push_back({x, y, source, animated});
    }
    void scroll_view_pull_to_refresh() override { ++pulls; }
    void scroll_view_swipe_began(const TNDEvent&) override { swipes << "began"; }
    void scroll_view_swipe_changed(const TNDEvent&) override { swipes << "changed"; }
    void scroll_view_swipe_ended(const TNDEvent&) override { swipes << "ended"; }
};

// A 200 × 100 scroll view filling the window, over 1000 points of content,
// vertical only (as the table's).
class ScrollViewTest : public KitTest {
protected:
    // The order matters: the window is hosted before the scroll view is attached to its host
    // layer, and the content height is set last, over a frame of 100 points. The largest offset is
    // then 1000 - 100 = 900.
    void SetUp() override {
        KitTest::SetUp();
        host(std::make_shared<TNDNSViewController>(), {200, 100});
        scroll = TNDView::make<TNDScrollView>();
        scroll->scroll_delegatex = delegate;
        scroll->knob_visibility = knob_visibility::vertical;
        immediately([&] {
            scroll->setFrame({0, 0, 200, 100});
            controller->my_host_layer->attach_kit_layer(scroll);
        });
        set_content_height(1000);
        drain();
    }

    // content_size and the document's frame are separate values, so both get the new height, and
    // refresh_knobs comes after them to work from the new size. The width stays equal to the
    // frame's, so nothing scrolls sideways.
    void set_content_height(double height) {
        immediately([&] {
            scroll->content_size = {200, height};
            scroll->document->setFrame({0, 0, 200, height});
            scroll->refresh_knobs();
        });
    }

    // `dy` in lines (deltaY). Events with phases come from a touchpad, which
    // reports points, ten to a line.
    void wheel(double dy, EventPhase phase = EventPhase::None, EventPhase momentum = EventPhase::None) {
        // Either phase makes the event precise: wheel(-2, Began) sends -20 points, while wheel(-1)
        // without phases sends -1 as a mouse step.
        const bool precise = phase != EventPhase::None || momentum != EventPhase::None;
        send(plat::Event::scrollEvent({100, 50}, 0, precise ? dy * 10 : dy, precise, phase, momentum));
    }
    // The offset is the origin of the scroller's bounds: positive y is scrolled down, negative y
    // is content pulled below the top.
    Point offset() const { return scroll->scroller->bounds().origin; }

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<TNDScrollView> scroll;
};

} // namespace

// A mouse wheel step moves the desktop's wheel step, three lines unless the
// desktop says otherwise, of twelve points each (regression: one line).
TEST_F(ScrollViewTest, AMouseWheelStepScrollsTheDesktopsLinesAndStopsAtTheEnds) {
    ASSERT_EQ(QApplication::wheelScrollLines(), 3);
    wheel(-1);
    EXPECT_EQ(offset(), (Point{0, 36}));
    EXPECT_TRUE(delegate->scrolls.empty()) << "an animated scroll tells the delegate when it ends";
    advance(0.3);
    ASSERT_EQ(delegate->scrolls.size(), 1u);
    EXPECT_EQ(delegate->scrolls[0], (Notice{0, 36, tnd_scroll::wheel, true}));

    QApplication::setWheelScrollLines(5);
    wheel(-1);
    // The line count belongs to the whole application, so it is put back before the check; left at
    // 5, it would change the distances of later steps and tests. This step adds 5 × 12 = 60 to the
    // 36 already scrolled.
    QApplication::setWheelScrollLines(3);
    EXPECT_EQ(offset(), (Point{0, 96})) << "five lines on a desktop set so";
    advance(0.3);

    // A hundred steps ask for 100 × 3 × 12 = 3600 points and are cut to 900. The step after them
    // cannot move further, so the three notices are those for 36, 96 and 900.
    wheel(-100);
    EXPECT_EQ(offset(), (Point{0, 900})) << "content height minus frame height";
    wheel(-1);
    advance(0.3);
    EXPECT_EQ(delegate->scrolls.size(), 3u)
        << "at the end a further request changes nothing and tells nobody";

    wheel(+100);
    EXPECT_EQ(offset(), (Point{0, 0})) << "no pulling without pull-to-refresh";
}

TEST_F(ScrollViewTest, TrackpadEventsWithPhasesScrollEightPointsAUnit) {
    wheel(-2, EventPhase::Began);
    wheel(-1, EventPhase::Changed);
    wheel(0, EventPhase::Ended);
    // Momentum scrolls at the same rate as the fingers: 2 + 1 + 1 units of 8 points make 32, and
    // the Ended event adds nothing.
    wheel(-1, EventPhase::None, EventPhase::Changed); // momentum
    EXPECT_EQ(offset(), (Point{0, 32}));
}

TEST_F(ScrollViewTest, ContentThatFitsTakesNoWheelAndLeavesTheKnobHidden) {
    // At 100.5 two rules part: the knob stays hidden, yet the wheel is accepted because the
    // content is still taller than the frame. At exactly 100 the wheel is refused too.
    set_content_height(100.5);
    EXPECT_TRUE(scroll->vertical_knob->isHidden()) << "at most half a point taller";
    const auto wheel_event = plat::Event::scrollEvent({100, 50}, 0, -1, false);
    const TNDEvent e{controller->view().get(), wheel_event};
    EXPECT_TRUE(scroll->accepts_scroll_wheel(e));
    set_content_height(100);
    EXPECT_FALSE(scroll->accepts_scroll_wheel(e));

    struct Case {
        knob_visibility visibility;
        plat::Size content;
        bool accepts;
    };
    // The frame is 200 × 100. With one knob the content must exceed the frame along that axis;
    // with all it must do so along both, so {200, 500} is refused for its width. With none, even
    // content smaller than the frame takes the wheel.
    const Case cases[] = {
        {knob_visibility::vertical, {200, 500}, true},   {knob_visibility::vertical, {500, 100}, false},
        {knob_visibility::horizontal, {500, 100}, true}, {knob_visibility::horizontal, {200, 500}, false},
        {knob_visibility::all, {200, 500}, false},       {knob_visibility::all, {500, 500}, true},
        {knob_visibility::none, {10, 10}, true},
    };
    for (const Case& c : cases) {
        scroll->knob_visibility = c.visibility;
        scroll->content_size = c.content;
        EXPECT_EQ(scroll->accepts_scroll_wheel(e), c.accepts) << int(c.visibility) << " " << c.content.width;
    }
    // The last case left the visibility at none, which has just accepted the wheel, so the refusal
    // comes from scroll_enabled alone.
    scroll->scroll_enabled = false;
    EXPECT_FALSE(scroll->accepts_scroll_wheel(e));
}

TEST_F(ScrollViewTest, ATrackpadPullBouncesBackReportsOnceAndTheRestOfTheGestureIsIgnored) {
    auto pull_view = TNDView::make<TNDView>();
    immediately([&] {
        pull_view->setFrame({0, 0, 200, 60});
        scroll->add_pull_to_refresh_view(pull_view);
    });
    // The span is the pull view's height less 20, here 60 - 20 = 40. The view itself is moved to y
    // = -60, right above the content, where a pull uncovers it.
    EXPECT_EQ(scroll->span_vertical_pull_to_refresh, 40);
    EXPECT_EQ(pull_view->frame(), (Rect{0, -60, 200, 60}));

    wheel(+5, EventPhase::Began);
    EXPECT_EQ(offset(), (Point{0, -40})) << "the first step from the top goes as requested";
    wheel(+5, EventPhase::Changed);
    // Both steps together ask for 80 points. With s = 60 the band gives 180 × log10(2.333), about
    // 66.2, and floor on the negative value makes the offset -67.
    const double s = 1.5 * 40;
    EXPECT_EQ(offset().y, std::floor(-3.0 * s * std::log10(80 / s + 1))) << "then the rubber band resists";
    wheel(0, EventPhase::Ended);
    EXPECT_TRUE(scroll->ending_pull_to_refresh);
    // The offset reads 0 as soon as the fingers lift; the bounce still runs as an animation, and
    // the report waits for its end.
    EXPECT_EQ(offset(), (Point{0, 0}));
    EXPECT_EQ(delegate->pulls, 0) << "told when the 0.2 s bounce has ended";
    advance(0.25);
    EXPECT_EQ(delegate->pulls, 1);

    // While ending_pull_to_refresh is set, momentum left over from the pull is dropped. Otherwise
    // these two events would scroll the content down by 2 × 3 × 8 = 48 points.
    wheel(-3, EventPhase::None, EventPhase::Began); // momentum of the same gesture
    wheel(-3, EventPhase::None, EventPhase::Changed);
    EXPECT_EQ(offset(), (Point{0, 0})) << "ignored after the bounce";

    // A mouse wheel always scrolls: a user without a trackpad is never stuck.
    wheel(-1);
    EXPECT_EQ(offset(), (Point{0, 36})) << "one step of three lines";
    EXPECT_FALSE(scroll->ending_pull_to_refresh);
    EXPECT_EQ(delegate->pulls, 1);
}

TEST_F(ScrollViewTest, TheWaitAfterATrackpadPullEndsByItselfOrWithANewGesture) {
    auto pull_view = TNDView::make<TNDView>();
    immediately([&] {
        pull_view->setFrame({0, 0, 200, 60});
        scroll->add_pull_to_refresh_view(pull_view);
    });
    wheel(+5, EventPhase::Began);
    wheel(0, EventPhase::Ended);
    ASSERT_TRUE(scroll->ending_pull_to_refresh);
    // No event arrives during this wait, so the flag is cleared by time alone. The second half
    // sets it again and ends it with a Began event instead.
    advance(TNDScrollView::kEndingPullTimeout);
    EXPECT_FALSE(scroll->ending_pull_to_refresh);

    wheel(+5, EventPhase::Began);
    wheel(0, EventPhase::Ended);
    ASSERT_TRUE(scroll->ending_pull_to_refresh);
    wheel(-2, EventPhase::Began);
    EXPECT_EQ(offset(), (Point{0, 16})) << "a new gesture scrolls at once";
}

TEST_F(ScrollViewTest, MomentumNeverPullsTheContentDown) {
    // Pulling is switched on, so it is the momentum phase that holds the content at the top; the
    // same +5 sent as Began does pull it down.
    scroll->enable_pull_to_refresh = true;
    wheel(+5, EventPhase::None, EventPhase::Changed);
    EXPECT_EQ(offset(), (Point{0, 0}));
    EXPECT_EQ(delegate->pulls, 0);
}

TEST_F(ScrollViewTest, SeveralWheelClicksWhilePulledReportOnePullAfterTheLast) {
    scroll->enable_pull_to_refresh = true;
    // Mouse steps carry no phase that ends a pull, so the wait counts from the last click. Nothing
    // is reported in the 0.6 s of the loop, and the report comes within 0.45 s of the third click.
    for (int i = 0; i < 3; ++i) {
        wheel(+1);
        advance(0.2);
    }
    EXPECT_LT(offset().y, 0);
    EXPECT_EQ(delegate->pulls, 0);
    advance(0.25);
    EXPECT_EQ(delegate->pulls, 1);
    EXPECT_EQ(offset(), (Point{0, 0}));
    // Another second shows that the waits of the earlier clicks do not bring reports of their own.
    advance(1);
    EXPECT_EQ(delegate->pulls, 1);
}

TEST_F(ScrollViewTest, HorizontalTrackpadGesturesGoToTheDelegateAsSwipes) {
    scroll->trackpad_swipe_enabled = true;
    // The first event settles the direction: -4 across against 0 down sets horizontal_trackpad. It
    // holds until Ended, so the vertical -1 of the next event does not move the offset.
    send(plat::Event::scrollEvent({100, 50}, -4, 0, true, EventPhase::Began));
    EXPECT_TRUE(scroll->horizontal_trackpad);
    // scrollingDeltaX of a precise event is its horizontal delta.
    send(plat::Event::scrollEvent({100, 50}, -6, -1, true, EventPhase::Changed));
    send(plat::Event::scrollEvent({100, 50}, 0, 0, true, EventPhase::Ended));
    EXPECT_EQ(delegate->swipes, (QStringList{"began", "changed", "ended"}));
    EXPECT_FALSE(scroll->horizontal_trackpad);
    EXPECT_EQ(offset(), (Point{0, 0}));

    // A vertical gesture scrolls as usual.
    wheel(-2, EventPhase::Began);
    EXPECT_EQ(offset(), (Point{0, 16}));
    EXPECT_EQ(delegate->swipes.size(), 3);
}

TEST_F(ScrollViewTest, TheVerticalKnobFollowsTheOffsetAndFadesASecondAfterTheLastScroll) {
    EXPECT_FALSE(scroll->vertical_knob->isHidden());
    // track 96, length max(floor(100 × 96 / 1000), 24) = 24, at the right edge.
    EXPECT_EQ(scroll->vertical_knob->frame(), (Rect{192, 2, 6, 24}));
    scroll->scroll_to(0, 450, tnd_scroll::programmatic, false);
    // 450 is half of the largest offset, so the knob has gone half of the 96 - 24 = 72 points it
    // can travel: 2 + 36 = 38.
    EXPECT_EQ(scroll->vertical_knob->frame(), (Rect{192, 2 + (96 - 24) * 0.5, 6, 24}));
    EXPECT_EQ(scroll->vertical_knob->opacity(), 1);
    ASSERT_EQ(delegate->scrolls.size(), 1u);
    EXPECT_EQ(delegate->scrolls[0], (Notice{0, 450, tnd_scroll::programmatic, false}));

    advance(0.9);
    EXPECT_EQ(scroll->vertical_knob->opacity(), 1);
    scroll->scroll_to(0, 460, tnd_scroll::programmatic, false); // restarts the wait
    advance(0.9);
    EXPECT_EQ(scroll->vertical_knob->opacity(), 1);
    EXPECT_NE(scroll->knob_fade_item(), nullptr);
    advance(0.2);
    // 1.1 s after the second scroll the pending item has run. The opacity already reads 0 while
    // the knob_fade animation is still on the knob.
    EXPECT_EQ(scroll->vertical_knob->opacity(), 0);
    EXPECT_NE(scroll->vertical_knob->animationForKey(QStringLiteral("knob_fade")), nullptr);
    EXPECT_EQ(scroll->knob_fade_item(), nullptr);
}

TEST_F(ScrollViewTest, DraggingTheKnobScrollsTheContent) {
    // The knob sits at (192, 2, 6, 24); drag it half its track down.
    mouse(EventType::LeftMouseDown, {195, 10});
    mouse(EventType::LeftMouseDragged, {195, 46});
    mouse(EventType::LeftMouseUp, {195, 46});
    // From y 10 to 46 the knob moves 36 of its 72 free points, which puts it at 38 and the offset
    // at 36 / 72 × 900 = 450.
    EXPECT_EQ(scroll->vertical_knob->frame().y(), 38);
    EXPECT_EQ(offset(), (Point{0, 450}));
    ASSERT_FALSE(delegate->scrolls.empty());
    EXPECT_EQ(delegate->scrolls.back(), (Notice{0, 450, tnd_scroll::drag_knob, false}));

    // This press must hit the knob where the first drag left it, between y 38 and 62.
    mouse(EventType::LeftMouseDown, {195, 50});
    mouse(EventType::LeftMouseDragged, {195, 500}); // far past the bottom
    mouse(EventType::LeftMouseUp, {195, 500});
    // A drag can take the knob to 76, two points beyond the 2 + 72 = 74 that belongs to the last
    // offset, and the offset is still held at 900.
    EXPECT_EQ(scroll->vertical_knob->frame().y(), 100 - 24) << "kept inside the scroll view";
    EXPECT_EQ(offset(), (Point{0, 900}));
}

TEST_F(ScrollViewTest, AViewThatGrowsTallerThanItsContentScrollsBackToTheTop) {
    set_content_height(300);
    scroll->scroll_to(0, 150, tnd_scroll::programmatic, false);
    // Drops the notice of the programmatic scroll, so the single one counted below comes from the
    // resize.
    delegate->scrolls.clear();
    window->setContentSize({200, 400});
    window->layoutIfNeeded();
    // A frame of 400 is taller than the 300 of content, so the largest offset falls from 200 to 0
    // and the old 150 no longer fits.
    immediately([&] { scroll->setFrame({0, 0, 200, 400}); });
    EXPECT_EQ(offset(), (Point{0, 0}));
    ASSERT_EQ(delegate->scrolls.size(), 1u);
    EXPECT_EQ(delegate->scrolls[0], (Notice{0, 0, tnd_scroll::resize, false}));
    EXPECT_TRUE(scroll->vertical_knob->isHidden());
    EXPECT_EQ(scroll->scroller->frame(), (Rect{0, 0, 200, 400})) << "the scroller follows";
}

TEST_F(ScrollViewTest, DocumentLayersAreInsertedAtTheirIndexAndFitTheContent) {
    auto first = TNDView::make<TNDView>();
    auto second = TNDView::make<TNDView>();
    immediately([&] {
        first->setFrame({0, 0, 150, 40});
        second->setFrame({0, 40, 120, 1500});
        // Index 5 lies beyond the end of the document's layers and is cut to 0, the index
        // returned. The second layer then goes in at 0, ahead of the first.
        EXPECT_EQ(scroll->add_document_layer(first, 5, false), 0u);
        EXPECT_EQ(scroll->add_document_layer(second, 0, true), 0u);
    });
    EXPECT_EQ(scroll->document->sublayers().front(), second);
    // The width is the larger of 150 and 120, the height the lowest bottom edge, 40 + 1500. The
    // 200 × 1000 set by the fixture no longer counts.
    EXPECT_EQ(scroll->content_size, (plat::Size{150, 1540}));
    EXPECT_EQ(second->nsview.lock(), scroll->nsview.lock());
}

TEST_F(ScrollViewTest, ZeroSizesNeitherCrashNorProduceNonFiniteOffsets) {
    auto empty = TNDView::make<TNDScrollView>();
    immediately([&] { controller->my_host_layer->attach_kit_layer(empty); });
    EXPECT_TRUE(empty->vertical_knob->isHidden());
    // A view without size has no room to scroll, so the request for 10, 10 is cut to 0, 0.
    empty->scroll_to(10, 10, tnd_scroll::programmatic, false);
    EXPECT_EQ(empty->current_offset(), (Point{0, 0}));
    empty->fit_document();
    EXPECT_EQ(empty->content_size, (plat::Size{0, 0}));

    // A horizontal knob as wide as the view has no track.
    immediately([&] { empty->setFrame({0, 0, 40, 0}); });
    empty->content_size = {400, 0};
    const Point o = empty->offset_for_knob(*empty->horizontal_knob);
    EXPECT_TRUE(std::isfinite(o.x) && std::isfinite(o.y));
    EXPECT_EQ(o, (Point{0, 0}));

    // A pull view 20 points high leaves a span of 0: the rubber band still holds.
    auto pull_view = TNDView::make<TNDView>();
    immediately([&] {
        pull_view->setFrame({0, 0, 200, 20});
        scroll->add_pull_to_refresh_view(pull_view);
    });
    // The empty view is 0 points tall, so the pointer at (100, 50) is over the fixture's scroll
    // view. A span of 0 makes s = 0 in the formula of the pull test, and 0 × log10(infinity) would
    // be NaN. Two steps are sent because the first one from the top goes as requested, before the
    // band resists.
    wheel(+2);
    wheel(+2);
    EXPECT_TRUE(std::isfinite(offset().y));
    EXPECT_LT(offset().y, 0);
}
