#include "Platform/Layers/AnimationDriver.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/Layer.h"

#include <algorithm>
#include <chrono>

namespace plat {

AnimationDriver& AnimationDriver::shared() {
    static AnimationDriver driver;
    return driver;
}

void AnimationDriver::setFrameRequester(std::function<void()> request) {
    m_request = std::move(request);
    m_frame_requested = false;
    if (isAnimating())
        requestFrame();
}

void AnimationDriver::tick() {
    m_frame_requested = false;
    const double now = std::chrono::duration<double>(Clock::current().monotonic()).count();
    // Ending an animation can run code that adds or removes animations or
    // layers: work on a snapshot, then keep the layers that still animate.
    const std::vector<Layer*> layers = m_layers;
    for (Layer* layer : layers) {
        if (std::find(m_layers.begin(), m_layers.end(), layer) == m_layers.end())
            continue; // gone meanwhile
        layer->displayChanged();
        layer->advanceAnimations(now);
    }
    std::erase_if(m_layers, [](Layer* layer) { return !layer->hasActiveAnimations(); });
    if (isAnimating())
        requestFrame();
}

void AnimationDriver::layerStartedAnimating(Layer* layer) {
    if (std::find(m_layers.begin(), m_layers.end(), layer) == m_layers.end())
        m_layers.push_back(layer);
    requestFrame();
}

void AnimationDriver::layerGone(Layer* layer) {
    std::erase(m_layers, layer);
}

void AnimationDriver::requestFrame() {
    if (m_frame_requested || !m_request)
        return;
    m_frame_requested = true;
    m_request();
}

} // namespace plat
