// Explicit animations and groups on key paths, added and removed by key,
// with their fill modes, and the timing curves.
#include "Platform/Layers/Animation.h"
#include "Platform/Layers/TimingFunction.h"

#include "tests/Platform/Layers/LayerTestSupport.h"

#include <cmath>

using plat::AnimationGroup;
using plat::BasicAnimation;
using plat::Layer;
using plat::LayerTransaction;
using plat::Point;
using plat::Rect;
using plat::TimingFunction;

namespace {

// Checks what a layer shows while explicit animations run on it, and that its model values stay as
// they were set. The tests build their animations with basic(), add them to a committed layer,
// move time with advance() and compare presentation() with values worked out for even progress
// from start to end. Where a completion block is counted, drain() comes before the count is read.
// The animation driver is shared, so two tests also check that it has stopped. The curve test
// needs no layer: it compares TimingFunction with sampled(), a brute-force reference.
class AnimationTest : public layers_test::LayerTest {};

// An end given as std::nullopt stays unset, and the tests rely on what then stands in for it: the
// model value for a missing `to`, the value on show for a missing `from`. A duration of 0 likewise
// counts as none of its own, so the group or the transaction supplies it.
std::shared_ptr<BasicAnimation> basic(const char* key_path, std::optional<plat::LayerValue> from,
                                      std::optional<plat::LayerValue> to, double duration) {
    auto a = BasicAnimation::animationWithKeyPath(QString::fromLatin1(key_path));
    a->setFromValue(std::move(from));
    a->setToValue(std::move(to));
    a->setDuration(duration);
    return a;
}

TEST_F(AnimationTest, BasicAnimationsRunOnKeyPathsWhileTheModelStays) {
    auto layer = committed_layer({0, 0, 100, 100}); // position (50, 50)
    layer->addAnimation(*basic("position.y", 0.0, 200.0, 2), QStringLiteral("slide"));
    layer->addAnimation(*basic("opacity", 1.0, std::nullopt, 1), QStringLiteral("fade"));
    EXPECT_EQ(layer->animationKeys(), (QStringList{"slide", "fade"}));
    // The slide shows its from value as soon as it is added, before any time passes. x is not on
    // its key path and keeps the model's 50.
    EXPECT_EQ(layer->presentation().position, (Point{50, 0}));

    layer->setOpacity(0.0); // the fade ends at the model value, whatever it becomes
    // A quarter of the slide gives y = 200 * 0.25 = 50, which happens to be the model's y too;
    // half of the fade gives 1 - 0.5 = 0.5.
    advance(0.5);
    EXPECT_EQ(layer->presentation().position, (Point{50, 50}));
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 0.5);
    EXPECT_EQ(layer->position(), (Point{50, 50})) << "the model is not touched";
    // 2 s in all: both animations have ended and are gone, so y falls back from 200 to the model's
    // 50.
    advance(1.5);
    EXPECT_TRUE(layer->animationKeys().isEmpty());
    EXPECT_EQ(layer->presentation().position, (Point{50, 50}));
}

TEST_F(AnimationTest, AnimationsAreAddedAndRemovedByKey) {
    auto layer = committed_layer({0, 0, 100, 100});
    int done = 0;
    // The completion waits for the animation added inside this transaction. No time passes in this
    // test, so `done` can only change because that animation is replaced.
    LayerTransaction::begin();
    LayerTransaction::setCompletionBlock([&] { ++done; });
    auto fade = basic("opacity", 1.0, 0.0, 5);
    layer->addAnimation(*fade, QStringLiteral("knob_fade"));
    LayerTransaction::commit();
    fade->setDuration(1); // the layer runs its own copy
    EXPECT_EQ(layer->animationForKey(QStringLiteral("knob_fade"))->duration(), 5);

    // The same key replaces; the replaced animation no longer holds up its
    // transaction.
    layer->addAnimation(*basic("opacity", 0.5, 0.0, 5), QStringLiteral("knob_fade"));
    EXPECT_EQ(layer->animationKeys(), QStringList{"knob_fade"});
    drain();
    EXPECT_EQ(done, 1);
    // The replacement shows its own from value at once, not the 1 that the first fade started at.
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 0.5);

    layer->addAnimation(*basic("cornerRadius", 0.0, 8.0, 5)); // no key: one of its own
    layer->addAnimation(*basic("cornerRadius", 0.0, 8.0, 5));
    // knob_fade and the two without a key: equal animations added without a key do not replace
    // each other.
    EXPECT_EQ(layer->animationKeys().size(), 3);
    layer->removeAnimationForKey(QStringLiteral("knob_fade"));
    // Removal needs no frame to take effect: the model's opacity, which nothing here changed,
    // shows again immediately.
    EXPECT_EQ(layer->presentation().opacity, 1);
    EXPECT_EQ(layer->animationKeys().size(), 2);
    layer->removeAllAnimations();
    EXPECT_TRUE(layer->animationKeys().isEmpty());
    EXPECT_FALSE(plat::AnimationDriver::shared().isAnimating());
}

TEST_F(AnimationTest, AnUnsetFromValueStartsAtWhatIsShown) {
    auto layer = committed_layer({0, 0, 100, 100});
    layer->addAnimation(*basic("opacity", 1.0, 0.0, 1), QStringLiteral("out"));
    advance(0.25);
    // The new animation replaces the old one under the same key, yet starts from what the old one
    // was showing, 1 - 0.25 = 0.75. Starting from the model's 1 instead would make the layer jump.
    layer->addAnimation(*basic("opacity", std::nullopt, 1.0, 1), QStringLiteral("out"));
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 0.75);
    // Halfway from 0.75 to 1: 0.75 + 0.25 * 0.5 = 0.875.
    advance(0.5);
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 0.875);
}

TEST_F(AnimationTest, GroupsRunTheirMembersInTheGroupsTime) {
    auto layer = committed_layer({0, 0, 100, 100});
    auto group = AnimationGroup::animation();
    auto slide = basic("position.y", 0.0, 100.0, 0); // lasts as long as the group
    auto grow = basic("bounds", Rect{0, 0, 100, 100}, Rect{0, 0, 100, 300}, 0.5);
    auto fade = basic("opacity", 0.0, 0.4, 0.5);
    fade->setFillMode(plat::FillMode::Forwards);
    group->setAnimations({slide, grow, fade});
    group->setDuration(1);
    layer->addAnimation(*group, QStringLiteral("expand_group"));

    // A quarter of the group's second puts the slide at 100 * 0.25 = 25. The members of 0.5 s are
    // halfway: height 100 + 200 * 0.5 = 200, opacity 0.4 * 0.5 = 0.2.
    advance(0.25);
    auto shown = layer->presentation();
    EXPECT_DOUBLE_EQ(shown.position.y, 25);
    EXPECT_EQ(shown.bounds, (Rect{0, 0, 100, 200}));
    EXPECT_DOUBLE_EQ(shown.opacity, 0.2);
    // At 0.75 s the group still runs but grow and fade are past their 0.5 s, so only the fill mode
    // decides what each of them shows.
    advance(0.5);
    shown = layer->presentation();
    EXPECT_DOUBLE_EQ(shown.position.y, 75);
    EXPECT_EQ(shown.bounds, (Rect{0, 0, 100, 100})) << "an ended member returns to the model";
    EXPECT_DOUBLE_EQ(shown.opacity, 0.4) << "unless it fills forwards";
    advance(0.25);
    EXPECT_TRUE(layer->animationKeys().isEmpty());
    // A member's fill lasts no longer than its group: the opacity is the model's 1 again, not 0.4.
    EXPECT_EQ(layer->presentation().opacity, 1);
}

TEST_F(AnimationTest, FillingForwardsHoldsTheEndOnlyWhileTheAnimationStays) {
    auto layer = committed_layer({0, 0, 100, 100});
    auto held = basic("opacity", 1.0, 0.0, 1);
    held->setFillMode(plat::FillMode::Forwards);
    // Holding the end takes both settings. `dropped` has the fill mode alone, so it goes when it
    // ends and its 10 with it.
    held->setRemovedOnCompletion(false);
    layer->addAnimation(*held, QStringLiteral("opacity"));
    auto dropped = basic("cornerRadius", 0.0, 10.0, 1);
    dropped->setFillMode(plat::FillMode::Forwards); // but removed on completion
    layer->addAnimation(*dropped, QStringLiteral("cornerRadius"));

    int done = 0;
    // The two animations were added without a begin() as well, so they belong to this same
    // transaction and its block waits for both to end.
    LayerTransaction::setCompletionBlock([&] { ++done; }); // the implicit transaction
    advance(2);
    drain();
    EXPECT_EQ(done, 1) << "a held animation has still ended";
    EXPECT_EQ(layer->animationKeys(), QStringList{"opacity"});
    EXPECT_EQ(layer->presentation().opacity, 0);
    EXPECT_EQ(layer->presentation().cornerRadius, 0);
    // The held animation is still on the layer, but a value that no longer changes needs no
    // frames.
    EXPECT_FALSE(plat::AnimationDriver::shared().isAnimating());
    layer->removeAnimationForKey(QStringLiteral("opacity"));
    EXPECT_EQ(layer->presentation().opacity, 1);
}

TEST_F(AnimationTest, AnAnimationWithoutDurationTakesTheTransactions) {
    auto layer = committed_layer({0, 0, 100, 100});
    LayerTransaction::begin();
    LayerTransaction::setAnimationDuration(0.25);
    auto group = AnimationGroup::animation();
    group->setAnimations({basic("opacity", 1.0, 0.0, 0)});
    layer->addAnimation(*group, QStringLiteral("hide_note_animation_group"));
    LayerTransaction::commit();
    // The duration is settled when the animation is added: it can be read back with no time
    // passed.
    EXPECT_EQ(layer->animationForKey(QStringLiteral("hide_note_animation_group"))->duration(), 0.25);

    layer->addAnimation(*basic("opacity", 1.0, 0.0, 0), QStringLiteral("plain"));
    EXPECT_EQ(layer->animationForKey(QStringLiteral("plain"))->duration(), 0.25) << "the default";
}

// The curve y(x) sampled finely from its parametric form: obviously right,
// slow.
double sampled(double c1x, double c1y, double c2x, double c2y, double x) {
    // One coordinate of a cubic Bezier running from 0 to 1, with inner control values p1 and p2;
    // the start point's term is 0 and drops out. For ease in ease out at t = 0.5, x = 0.375 * 0.42
    // + 0.375 * 0.58 + 0.125 = 0.5.
    auto bez = [](double p1, double p2, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double best_t = 0;
    // More than any distance met here, as x and the curve's x both lie between 0 and 1, so the
    // first sample always replaces it.
    double best = 2;
    for (int i = 0; i <= 200000; ++i) {
        const double t = i / 200000.0;
        const double d = std::abs(bez(c1x, c2x, t) - x);
        if (d < best) {
            best = d;
            best_t = t;
        }
    }
    return bez(c1y, c2y, best_t);
}

TEST(TimingFunctionTest, NamedAndCustomCurvesFollowTheirBezier) {
    using N = TimingFunction::Name;
    // `f` is the curve under test and the four numbers are the control points handed to sampled(),
    // so a named curve is held to the numbers written in its row.
    struct Row {
        const char* what;
        TimingFunction f;
        double c1x, c1y, c2x, c2y;
    } rows[] = {
        {"ease out", TimingFunction::functionWithName(N::EaseOut), 0, 0, 0.58, 1},
        {"ease in", TimingFunction::functionWithName(N::EaseIn), 0.42, 0, 1, 1},
        {"ease in ease out", TimingFunction::functionWithName(N::EaseInEaseOut), 0.42, 0, 0.58, 1},
        {"default", TimingFunction::functionWithName(N::Default), 0.25, 0.1, 0.25, 1},
        {"overshooting pill curve", TimingFunction::functionWithControlPoints(0.12, 0.51, 0, 1), 0.12, 0.51,
         0, 1},
        {"flat start", TimingFunction::functionWithControlPoints(0, 0, 0.55, 1), 0, 0, 0.55, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (double x : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0})
            EXPECT_NEAR(row.f.apply(x), sampled(row.c1x, row.c1y, row.c2x, row.c2y, x), 1e-4) << x;
    }
    // A default-constructed function returns its input unchanged, hence the exact comparison.
    const TimingFunction linear;
    EXPECT_EQ(linear.apply(0.3), 0.3);
    EXPECT_EQ(linear.apply(1.7), 1) << "clamped";
}

} // namespace
