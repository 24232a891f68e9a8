// Transactions and actions: nesting, completion, disabled actions, implicit
// animations of each animatable property, the action lookup, and the
// driver that runs only while something animates. Time is a manual clock.
#include "Platform/Layers/Animation.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerTransaction.h"

#include "tests/Platform/Layers/LayerTestSupport.h"

#include <variant>

using plat::Color;
using plat::Layer;
using plat::LayerTransaction;
using plat::Point;
using plat::Rect;

namespace {

// Unlike the rendering tests, these start with no transaction open. A change made outside begin
// and commit joins the implicit transaction, which the next turn of the main loop commits.
class TransactionTest : public layers_test::LayerTest {};

TEST_F(TransactionTest, CompletionWaitsForTheAnimationOfANestedTransaction) {
    auto layer = committed_layer({0, 0, 100, 100});
    int outer_done = 0;
    int inner_done = 0;
    LayerTransaction::begin();
    LayerTransaction::setCompletionBlock([&] { ++outer_done; });
    LayerTransaction::setDisableActions(true);
    layer->setPosition({10, 10}); // at once: nothing to wait for
    LayerTransaction::begin();
    // The nested transaction inherits the disabled actions, so they have to be enabled again or
    // the opacity would change without an animation to wait for.
    LayerTransaction::setDisableActions(false);
    LayerTransaction::setAnimationDuration(0.5);
    LayerTransaction::setCompletionBlock([&] { ++inner_done; });
    layer->setOpacity(0);
    LayerTransaction::commit();
    LayerTransaction::commit();

    // Runs everything already posted without moving the clock, so a completion that wrongly
    // ignored the nested animation would show here.
    drain();
    EXPECT_EQ(outer_done, 0) << "the nested animation still runs";
    advance(0.3);
    drain();
    EXPECT_EQ(outer_done, 0);
    EXPECT_EQ(inner_done, 0);
    // Now 0.55 s have passed and the 0.5 s animation ends in this frame. Its completions are only
    // posted, and the following drain runs them.
    advance(0.25);
    EXPECT_EQ(outer_done, 0) << "completions run on the main loop, not inside the frame";
    drain();
    EXPECT_EQ(outer_done, 1);
    EXPECT_EQ(inner_done, 1);
    advance(1);
    drain();
    EXPECT_EQ(outer_done, 1) << "once";
}

TEST_F(TransactionTest, CompletionWithoutAnimationRunsOnTheNextTurn) {
    auto layer = committed_layer({0, 0, 100, 100});
    int done = 0;
    LayerTransaction::begin();
    LayerTransaction::setDisableActions(true);
    LayerTransaction::setCompletionBlock([&] { ++done; });
    layer->setOpacity(0.5);
    LayerTransaction::commit();
    EXPECT_EQ(done, 0) << "never inside commit";
    turn();
    EXPECT_EQ(done, 1);

    // An empty transaction completes as well, and a nested one without
    // animations does not wait for its parent's.
    int nested = 0;
    LayerTransaction::begin();
    LayerTransaction::setCompletionBlock([&] { ++done; });
    // Changed before the inner transaction begins, so this animation belongs to the outer one and
    // holds back only the outer completion.
    layer->setOpacity(1); // animates 0.25 s
    LayerTransaction::begin();
    LayerTransaction::setCompletionBlock([&] { ++nested; });
    LayerTransaction::commit();
    LayerTransaction::commit();
    turn();
    EXPECT_EQ(nested, 1);
    // Still 1 from the first part of the test: the outer transaction waits for its opacity
    // animation.
    EXPECT_EQ(done, 1);
    advance(0.25);
    // The frame at 0.25 s ends the animation and posts the completion, which takes one more turn
    // to run.
    turn();
    EXPECT_EQ(done, 2);
}

TEST_F(TransactionTest, DisabledActionsChangeAtOnce) {
    auto layer = committed_layer({0, 0, 100, 100});
    LayerTransaction::begin();
    LayerTransaction::setDisableActions(true);
    layer->setPosition({300, 200});
    layer->setOpacity(0.25);
    layer->setBackgroundColor(Color::named(plat::NamedColor::Red));
    // A nested transaction inherits the setting.
    LayerTransaction::begin();
    EXPECT_TRUE(LayerTransaction::disableActions());
    layer->setBounds({0, 0, 10, 10});
    LayerTransaction::commit();
    LayerTransaction::commit();

    EXPECT_TRUE(layer->animationKeys().isEmpty());
    EXPECT_FALSE(plat::AnimationDriver::shared().isAnimating());
    // The presentation holds the values on screen. With nothing animating it must equal the model
    // without a frame having run.
    const auto shown = layer->presentation();
    EXPECT_EQ(shown.position, (Point{300, 200}));
    EXPECT_EQ(shown.opacity, 0.25);
    EXPECT_EQ(shown.bounds, (Rect{0, 0, 10, 10}));
    EXPECT_EQ(shown.backgroundColor, Color::named(plat::NamedColor::Red));
}

// Property changes animate from what was shown to the new value, with the
// transaction's duration and pace.
TEST_F(TransactionTest, ImplicitAnimationsShowInterpolatedValuesHalfWay) {
    using Set = void (*)(Layer&);
    struct Row {
        const char* key;
        Set set;
        // The value expected on screen at half the duration. For position, (50, 50) to (150, 250)
        // gives (100, 150); for bounds, the origin's y goes from 0 to 20 and the width from 100 to
        // 150.
        plat::LayerValue half_way;
    } rows[] = {
        {"position",
         [](Layer& l) {
             l.setPosition({150, 250});
         },
         Point{100, 150}},
        {"bounds",
         [](Layer& l) {
             l.setBounds({0, 40, 200, 100});
         },
         Rect{0, 20, 150, 100}},
        {"opacity", [](Layer& l) { l.setOpacity(0); }, 0.5},
        {"backgroundColor", [](Layer& l) { l.setBackgroundColor(Color::device_rgb(0, 0, 1)); },
         Color::device_rgb(0.5, 0, 0.5)},
        {"borderColor", [](Layer& l) { l.setBorderColor(Color::device_rgb(1, 1, 1)); },
         Color::device_rgb(0.5, 0.5, 0.5)},
        {"borderWidth", [](Layer& l) { l.setBorderWidth(4); }, 2.0},
        {"cornerRadius", [](Layer& l) { l.setCornerRadius(10); }, 5.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        auto layer = committed_layer({0, 0, 100, 100}); // position (50, 50)
        LayerTransaction::begin();
        // The starting colours are set without actions, so that the fades begin at a known red and
        // black and no other animation shows up among the keys.
        LayerTransaction::setDisableActions(true);
        layer->setBackgroundColor(Color::device_rgb(1, 0, 0));
        layer->setBorderColor(Color::device_rgb(0, 0, 0));
        LayerTransaction::commit();

        LayerTransaction::begin();
        LayerTransaction::setAnimationDuration(1.0);
        // With linear pace half the time is half the change, so the table can hold plain
        // midpoints.
        LayerTransaction::setAnimationTimingFunction(
            plat::TimingFunction::functionWithName(plat::TimingFunction::Name::Linear));
        row.set(*layer);
        LayerTransaction::commit();
        const auto model = layer->modelValues().valueForKeyPath(QString::fromLatin1(row.key));
        // Exactly one key: a change must not animate a property it leaves alone, so new bounds do
        // not start a position animation.
        EXPECT_EQ(layer->animationKeys(), QStringList{QString::fromLatin1(row.key)});

        advance(0.5);
        EXPECT_EQ(layer->presentation().valueForKeyPath(QString::fromLatin1(row.key)), row.half_way);
        EXPECT_EQ(layer->modelValues().valueForKeyPath(QString::fromLatin1(row.key)), model)
            << "the model changed at once";
        advance(0.5);
        EXPECT_TRUE(layer->animationKeys().isEmpty());
        EXPECT_EQ(layer->presentation().valueForKeyPath(QString::fromLatin1(row.key)), model);
    }
}

TEST_F(TransactionTest, AFrameChangeAnimatesPositionAndBoundsAndAChangeMidwayStartsFromTheScreen) {
    auto layer = committed_layer({0, 0, 100, 100});
    LayerTransaction::begin();
    LayerTransaction::setAnimationDuration(1.0);
    LayerTransaction::setAnimationTimingFunction(plat::TimingFunction());
    // The position goes from (50, 50) to (200, 50) and the bounds' width from 100 to 200. Half-way
    // that is (125, 50) and 150, so the frame's x is 125 - 75 = 50.
    layer->setFrame({100, 0, 200, 100});
    LayerTransaction::commit();
    EXPECT_EQ(layer->animationKeys(), (QStringList{"position", "bounds"}));

    advance(0.5);
    EXPECT_EQ(layer->presentation().frame(), (Rect{50, 0, 150, 100}));
    // Changing again half-way starts from the shown value, not from the old
    // model value, so nothing jumps.
    LayerTransaction::begin();
    LayerTransaction::setAnimationDuration(1.0);
    LayerTransaction::setAnimationTimingFunction(plat::TimingFunction());
    layer->setPosition({50, 50});
    LayerTransaction::commit();
    // No time has passed since the second change, so the layer still shows 125 although the model
    // already holds 50. Half-way from there is 87.5.
    EXPECT_EQ(layer->presentation().position, (Point{125, 50}));
    advance(0.5);
    EXPECT_EQ(layer->presentation().position, (Point{87.5, 50}));
}

TEST_F(TransactionTest, NestedTransactionsInheritAndOverrideTheirParents) {
    auto layer = committed_layer({0, 0, 100, 100});
    LayerTransaction::begin();
    LayerTransaction::setAnimationDuration(2.0);
    LayerTransaction::begin();
    EXPECT_EQ(LayerTransaction::animationDuration(), 2.0);
    // The order matters: a change takes the settings in force when it is made. The opacity
    // animates because actions are disabled only after it, the position no longer does.
    layer->setOpacity(0);
    LayerTransaction::setDisableActions(true);
    layer->setPosition({0, 0});
    LayerTransaction::commit();
    EXPECT_FALSE(LayerTransaction::disableActions()) << "the inner setting ended with its transaction";
    LayerTransaction::commit();
    EXPECT_EQ(LayerTransaction::animationDuration(), 0.25) << "the default again";
    EXPECT_EQ(layer->animationKeys(), QStringList{"opacity"});
    advance(1.9);
    EXPECT_FALSE(layer->animationKeys().isEmpty()) << "2 s from the outer transaction";
    // Reaches 2.0 s in total. With the default of 0.25 s the animation would have been gone at the
    // check before.
    advance(0.1);
    EXPECT_TRUE(layer->animationKeys().isEmpty());

    // A duration of 0 means at once.
    LayerTransaction::begin();
    LayerTransaction::setAnimationDuration(0);
    layer->setOpacity(1);
    LayerTransaction::commit();
    EXPECT_TRUE(layer->animationKeys().isEmpty());
    EXPECT_EQ(layer->presentation().opacity, 1);
}

TEST_F(TransactionTest, NewLayersTakeTheirFirstValuesWithoutAnimating) {
    auto parent = committed_layer({0, 0, 100, 100});
    auto fresh = Layer::layer();
    fresh->setFrame({10, 10, 20, 20});
    fresh->setOpacity(0.5);
    parent->addSublayer(fresh);
    EXPECT_TRUE(fresh->animationKeys().isEmpty()) << "made in this turn: not shown yet";
    // After this turn the layer counts as shown, so the next opacity change animates, starting
    // from the 0.5 it was given at first.
    turn(); // the implicit transaction commits
    fresh->setOpacity(1);
    EXPECT_EQ(fresh->animationKeys(), QStringList{"opacity"});
    EXPECT_EQ(fresh->presentation().opacity, 0.5);
}

// A delegate that answers one key.
class Delegate : public plat::LayerDelegate {
public:
    plat::LayerAction actionForLayer(Layer&, const QString& key) override {
        // Noted before answering, so the list holds every key asked for, in order, whether or not
        // this delegate decides it.
        asked.append(key);
        // The default action passes the decision on to the layer's actions map and then to the
        // built-in animations; none ends the lookup without an animation.
        return key == answered_key ? answer : plat::LayerAction::defaultAction();
    }
    QString answered_key;
    plat::LayerAction answer = plat::LayerAction::none();
    QStringList asked;
};

TEST_F(TransactionTest, ActionsComeFromTheDelegateThenTheActionsMapThenTheDefaults) {
    auto layer = committed_layer({0, 0, 100, 100});
    auto delegate = std::make_shared<Delegate>();
    layer->setDelegate(delegate);

    delegate->answered_key = QStringLiteral("opacity");
    layer->setOpacity(0.5); // None from the delegate
    EXPECT_TRUE(layer->animationKeys().isEmpty());
    layer->setPosition({1, 1}); // Default from the delegate: the default animation
    EXPECT_EQ(layer->animationKeys(), QStringList{"position"});
    EXPECT_EQ(delegate->asked, (QStringList{"opacity", "position"}));

    // The actions map: None for "bounds", an animation of its own for
    // "backgroundColor".
    auto slow = plat::BasicAnimation::animationWithKeyPath(QStringLiteral("backgroundColor"));
    slow->setDuration(4);
    layer->setActions({{QStringLiteral("bounds"), plat::LayerAction::none()},
                       {QStringLiteral("backgroundColor"), plat::LayerAction::animation(slow)}});
    layer->setBounds({0, 0, 10, 10});
    layer->setBackgroundColor(Color::device_rgb(0, 1, 0));
    // The position animation is still listed because the clock has not moved. "bounds" is missing
    // because the map answered none for it.
    EXPECT_EQ(layer->animationKeys(), (QStringList{"position", "backgroundColor"}));
    EXPECT_EQ(layer->animationForKey(QStringLiteral("backgroundColor"))->duration(), 4);

    // The delegate goes first, even over the map.
    delegate->answered_key = QStringLiteral("backgroundColor");
    // The delegate now answers none for this key, so the map's 4 s animation is not started again.
    // The model turns blue at once while the earlier animation runs on.
    layer->setBackgroundColor(Color::device_rgb(0, 0, 1));
    EXPECT_EQ(layer->animationForKey(QStringLiteral("backgroundColor"))->duration(), 4)
        << "a change without an action leaves the running animation alone";
    advance(4);
    EXPECT_EQ(layer->presentation().backgroundColor, Color::device_rgb(0, 0, 1)) << "which ends at the model";

    // Tree events ask for their actions too.
    auto child = Layer::layer();
    turn();
    // Drops the keys gathered so far, so that what follows can only come from adding the sublayer.
    delegate->asked.clear();
    layer->addSublayer(child);
    EXPECT_TRUE(delegate->asked.contains(QStringLiteral("sublayers")));
}

TEST_F(TransactionTest, TheDriverRunsOnlyWhileSomethingAnimates) {
    auto& driver = plat::AnimationDriver::shared();
    auto layer = committed_layer({0, 0, 100, 100});
    clock.advance_seconds(1);
    // pump() returns how much it ran. Zero after a second of idle time means no frame was left
    // scheduled.
    EXPECT_EQ(plat::MainQueue::shared().pump(), 0u) << "idle: no frames";

    layer->setOpacity(0); // 0.25 s
    layer->setPosition({5, 5});
    EXPECT_TRUE(driver.isAnimating());
    drain(); // the implicit transaction commits; the first frame is not due yet
    EXPECT_EQ(layer->presentation().opacity, 1);
    // 0.1 s of the default 0.25 s, so the opacity must lie strictly between its start and its end.
    advance(0.1);
    EXPECT_GT(layer->presentation().opacity, 0);
    EXPECT_LT(layer->presentation().opacity, 1);
    advance(0.2); // the frame after the end
    EXPECT_FALSE(driver.isAnimating());
    EXPECT_TRUE(layer->animationKeys().isEmpty());
    drain();
    clock.advance_seconds(1);
    EXPECT_EQ(plat::MainQueue::shared().pump(), 0u) << "no frame was asked for after the last one";
}

// A host can take the frames over (a display's refresh, or a test).
TEST_F(TransactionTest, AHostCanDriveTheFrames) {
    auto& driver = plat::AnimationDriver::shared();
    int requests = 0;
    // From here the driver asks this function for frames and the main queue no longer delivers
    // them, so the test has to call tick() itself.
    driver.setFrameRequester([&] { ++requests; });
    auto layer = committed_layer({0, 0, 100, 100});
    layer->setOpacity(0);
    layer->setPosition({5, 5});
    // Two properties animate, but they share one frame and therefore one request.
    EXPECT_EQ(requests, 1) << "one request per frame";
    clock.advance_seconds(0.1);
    // The driver reads the time from the clock, which has to be moved before the tick. At 0.1 s
    // the animations still run, so the driver asks for another frame; at 0.3 s they are over and
    // the count stays at 2.
    driver.tick();
    EXPECT_EQ(requests, 2);
    clock.advance_seconds(0.2);
    driver.tick();
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(driver.isAnimating());
    // The driver is shared by all tests and the function refers to a local variable, so it must be
    // removed before this test returns.
    driver.setFrameRequester({}); // back to the main queue
}

TEST_F(TransactionTest, ALayerThatGoesAwayEndsItsAnimationsForItsTransactions) {
    auto layer = committed_layer({0, 0, 100, 100});
    int done = 0;
    LayerTransaction::begin();
    // Ten seconds on a clock that never moves here: the animation cannot end by running out, only
    // by losing its layer.
    LayerTransaction::setAnimationDuration(10);
    LayerTransaction::setCompletionBlock([&] { ++done; });
    layer->setOpacity(0);
    LayerTransaction::commit();
    // Drops the last reference to the layer. Its animation ends with it, and the completion is
    // posted for the next turn as usual, so the transaction does not wait forever.
    layer.reset();
    EXPECT_FALSE(plat::AnimationDriver::shared().isAnimating());
    turn();
    EXPECT_EQ(done, 1);
}

} // namespace
