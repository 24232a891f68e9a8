#pragma once

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/AnimationDriver.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerTransaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace plat {
inline void PrintTo(Point p, std::ostream* os) {
    *os << '(' << p.x << ", " << p.y << ')';
}
inline void PrintTo(Size s, std::ostream* os) {
    *os << s.width << " x " << s.height;
}
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ')';
}
} // namespace plat

namespace layers_test {

// Runs on a manual clock. Each test starts with the main loop drained, so
// no transaction is open and earlier completions have run.
class LayerTest : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }

    // One turn of the main loop: commits the implicit transaction, runs the
    // animation frame that fell due and the completions posted before it.
    static void turn() { plat::MainQueue::shared().run_one_turn(); }
    // Turns the main loop until nothing is left.
    static void drain() { plat::MainQueue::shared().pump(); }
    // Moves time on and turns the main loop once: the animation driver
    // takes its frame (completions that frame ends run on the next turn).
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        turn();
    }
    // A layer with its frame, already shown once (so that its changes
    // animate from now on).
    static std::shared_ptr<plat::Layer> committed_layer(plat::Rect frame) {
        auto layer = plat::Layer::layer();
        layer->setFrame(frame);
        drain();
        return layer;
    }

    plat::ManualClock clock;
    plat::ScopedClock scope{clock};
};

// Builds trees at once: every test runs inside one transaction with actions
// disabled.
class StaticLayerTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setDisableActions(true);
    }
    void TearDown() override {
        plat::LayerTransaction::commit();
        LayerTest::TearDown();
    }

    static std::shared_ptr<plat::Layer> make(plat::Rect frame, plat::Layer* parent = nullptr,
                                             plat::Color background = {}) {
        auto layer = plat::Layer::layer();
        layer->setFrame(frame);
        layer->setBackgroundColor(background);
        if (parent)
            parent->addSublayer(layer);
        return layer;
    }
};

} // namespace layers_test
