// The animation driver's frames while the trees it moves change under it:
// hosts that drop or animate layers when told to draw, completions that
// remove layers or start animations, layers that go in the middle of a
// frame. Run under AddressSanitizer too (tools/sanitize.sh), which turns a
// layer touched after it went into a report.
#include "Platform/Layers/Animation.h"

#include "tests/Platform/Layers/LayerTestSupport.h"

#include <functional>
#include <random>
#include <vector>

using plat::AnimationDriver;
using plat::BasicAnimation;
using plat::Layer;
using plat::LayerTransaction;
using plat::Rect;

namespace {

class AnimationDriverTest : public layers_test::LayerTest {
protected:
    // A root shown by a host whose drawing code is `on_display`.
    std::shared_ptr<Layer> hosted_root(std::function<void()> on_display) {
        auto root = committed_layer({0, 0, 400, 400});
        root->setDisplayObserver(std::move(on_display));
        return root;
    }
    std::shared_ptr<Layer> child_of(Layer& parent, Rect frame) {
        auto layer = Layer::layer();
        LayerTransaction::begin();
        LayerTransaction::setDisableActions(true);
        layer->setFrame(frame);
        parent.addSublayer(layer);
        LayerTransaction::commit();
        drain();
        return layer;
    }
    static std::shared_ptr<BasicAnimation> fade(double duration) {
        auto a = BasicAnimation::animationWithKeyPath(QStringLiteral("opacity"));
        a->setFromValue(1.0);
        a->setToValue(0.0);
        a->setDuration(duration);
        return a;
    }
};

// A host that lays its tree out again when told to draw may drop the very
// layer whose frame is being taken: the frame must not touch it afterwards.
TEST_F(AnimationDriverTest, AHostThatDropsTheAnimatingLayerWhileDrawing) {
    std::shared_ptr<Layer> row;
    bool in_frame = false;
    auto root = hosted_root([&] {
        if (in_frame && row) {
            row->removeFromSuperlayer();
            row.reset(); // the last reference
        }
    });
    row = child_of(*root, {0, 0, 100, 20});
    const std::weak_ptr<Layer> watched = row;
    row->addAnimation(*fade(0.4), QStringLiteral("row"));
    // Also one that ends in this frame, so that the layer has work left
    // to do after it was told to draw.
    row->addAnimation(*fade(0.01), QStringLiteral("short"));
    in_frame = true;
    advance(0.05);
    EXPECT_TRUE(watched.expired());
    advance(1);
    EXPECT_FALSE(AnimationDriver::shared().isAnimating());
}

// Random changes between frames and inside them, against what must hold
// whatever the order: every completion runs once, every layer that stays
// ends at its model values, and nothing animates after the last end. Under
// AddressSanitizer this also shows any layer or animation touched after it
// was freed.
TEST_F(AnimationDriverTest, RandomChangesBetweenAndInsideFramesSettle) {
    std::mt19937 random(20261215);
    auto chance = [&](int percent) { return int(random() % 100) < percent; };
    auto duration = [&] { return 0.02 + double(random() % 40) / 100; };

    std::vector<std::shared_ptr<Layer>> layers;
    std::shared_ptr<Layer> root;
    auto any_layer = [&]() -> std::shared_ptr<Layer> {
        return layers.empty() ? nullptr : layers[random() % layers.size()];
    };
    auto drop = [&](const std::shared_ptr<Layer>& layer) {
        layer->removeFromSuperlayer();
        std::erase(layers, layer);
    };
    auto animate = [&](Layer& layer) {
        switch (random() % 4) {
        case 0:
            layer.addAnimation(*fade(duration()), QStringLiteral("fade"));
            break;
        case 1: {
            auto held = fade(duration());
            held->setRemovedOnCompletion(false);
            held->setFillMode(plat::FillMode::Forwards);
            layer.addAnimation(*held);
            break;
        }
        case 2: {
            auto group = plat::AnimationGroup::animation();
            group->setDuration(duration());
            group->setAnimations(
                {fade(0), BasicAnimation::animationWithKeyPath(QStringLiteral("position.y"))});
            layer.addAnimation(*group, QStringLiteral("group"));
            break;
        }
        default:
            LayerTransaction::begin();
            LayerTransaction::setAnimationDuration(duration());
            layer.setPosition({double(random() % 300), double(random() % 300)});
            layer.setOpacity(double(random() % 10) / 10);
            LayerTransaction::commit();
        }
    };

    // The host's drawing code changes the tree now and then.
    root = hosted_root([&] {
        if (!AnimationDriver::shared().isAnimating() || !chance(10))
            return;
        if (auto layer = any_layer(); layer && chance(50))
            drop(layer);
        else if (layer)
            animate(*layer);
    });

    int completions_started = 0;
    int completions_run = 0;
    for (int step = 0; step < 400; ++step) {
        if (layers.size() < 30 && chance(30)) {
            auto parent = chance(50) ? any_layer() : root;
            layers.push_back(child_of(parent ? *parent : *root, {0, 0, 50, 20}));
        }
        if (auto layer = any_layer()) {
            if (chance(40)) {
                // A completion that removes another layer or starts an animation.
                ++completions_started;
                LayerTransaction::begin();
                LayerTransaction::setCompletionBlock([&, weak = std::weak_ptr(layer)] {
                    ++completions_run;
                    if (auto other = any_layer(); other && chance(50))
                        drop(other);
                    else if (auto self = weak.lock())
                        animate(*self);
                });
                animate(*layer);
                LayerTransaction::commit();
            } else if (chance(20)) {
                layer->removeAllAnimations();
            } else if (chance(20)) {
                layer->removeAnimationForKey(QStringLiteral("fade"));
            } else if (chance(10)) {
                drop(layer);
            }
        }
        advance(double(random() % 5) / 60);
    }
    // No more changes: everything ends.
    root->setDisplayObserver({});
    for (int i = 0; i < 100 && AnimationDriver::shared().isAnimating(); ++i)
        advance(0.5);
    drain();
    EXPECT_FALSE(AnimationDriver::shared().isAnimating());
    EXPECT_EQ(completions_run, completions_started);
    for (const auto& layer : layers) {
        for (const QString& key : layer->animationKeys())
            EXPECT_TRUE(layer->animationForKey(key)->holdsEndValue()) << key.toStdString();
        layer->removeAllAnimations();
        EXPECT_EQ(layer->presentation().opacity, layer->opacity());
        EXPECT_EQ(layer->presentation().position, layer->position());
    }
}

} // namespace
