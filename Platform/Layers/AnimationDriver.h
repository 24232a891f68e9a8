#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace plat {

class Layer;

// Moves running animations along: at each frame it ends the animations
// whose time is over (which lets their transactions complete) and asks the
// hosts of the trees that animate to draw again. It runs only while some
// layer animates: after the last animation ended it asks for no more
// frames. Time is the current clock's (Clock::current()), so a test moves
// animations by moving a manual clock and turning the main queue. Main
// thread only.
class AnimationDriver {
public:
    static AnimationDriver& shared();

    // The time between frames.
    static constexpr double kFrameInterval = 1.0 / 60;

    // How the driver gets its next frame: `request` must arrange one call of
    // tick() about a frame later. By default (and after setting an empty
    // one) the main queue calls it kFrameInterval after the request, on the
    // current clock.
    void setFrameRequester(std::function<void()> request);
    void tick();
    // Whether some layer has an animation whose time is not over.
    bool isAnimating() const { return !m_layers.empty(); }

private:
    friend class Layer;
    AnimationDriver();
    void layerStartedAnimating(Layer* layer);
    void layerGone(Layer* layer);
    void requestFrame();

    std::vector<Layer*> m_layers;
    std::function<void()> m_request;
    bool m_frame_requested = false;
};

} // namespace plat
