#pragma once

#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/AnimationDriver.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Layers/TransactionState.h"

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

    // One turn of the main loop: commits the implicit transaction and runs
    // the completions posted before it.
    static void turn() { plat::layers_detail::run_main_loop_turn(); }
    // Turns the main loop until nothing is left.
    static void drain() {
        for (int i = 0; i < 100 && plat::layers_detail::run_main_loop_turn() > 0; ++i) {
        }
    }
    // Moves time on and lets the animation driver take a frame.
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        plat::AnimationDriver::shared().tick();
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

} // namespace layers_test
