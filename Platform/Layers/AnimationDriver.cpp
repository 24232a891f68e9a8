#include "Platform/Layers/AnimationDriver.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/Layer.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace plat {

AnimationDriver& AnimationDriver::shared() {
    static AnimationDriver driver;
    return driver;
}

namespace {

void request_from_main_queue() {
    MainQueue::shared().after_seconds(AnimationDriver::kFrameInterval,
                                      [] { AnimationDriver::shared().tick(); });
}

} // namespace

AnimationDriver::AnimationDriver() : m_request(request_from_main_queue) {}

void AnimationDriver::setFrameRequester(std::function<void()> request) {
    m_request = request ? std::move(request) : request_from_main_queue;
    m_frame_requested = false;
    if (isAnimating())
        requestFrame();
}

void AnimationDriver::tick() {
    m_frame_requested = false;
    const double now = std::chrono::duration<double>(Clock::current().monotonic()).count();
    const std::vector<Layer*> layers = m_layers;
    // Ending animations runs no code outside the layers (transaction
    // completions are posted to the main loop), so every layer of the list
    // is alive through this pass.
    for (Layer* layer : layers)
        layer->advanceAnimations(now);
    // Telling the hosts to draw runs their code, which may add or remove
    // animations or layers, the layer being told included: each layer is
    // looked up again before it is told, and not touched after.
    for (Layer* layer : layers)
        if (std::find(m_layers.begin(), m_layers.end(), layer) != m_layers.end())
            layer->displayChanged();
    std::erase_if(m_layers, [](Layer* layer) { return !layer->hasActiveAnimations(); });
    if (isAnimating())
        requestFrame();
}

void AnimationDriver::layerStartedAnimating(Layer* layer) {
    assert(MainQueue::is_main_thread() && "layers animate on the main thread only");
    if (std::find(m_layers.begin(), m_layers.end(), layer) == m_layers.end())
        m_layers.push_back(layer);
    requestFrame();
}

void AnimationDriver::layerGone(Layer* layer) {
    assert(MainQueue::is_main_thread() && "layers are freed on the main thread only");
    std::erase(m_layers, layer);
    // A frame asked for while something animated matters no more: the next
    // animation asks afresh (a late frame only ticks once too often).
    if (m_layers.empty())
        m_frame_requested = false;
}

void AnimationDriver::requestFrame() {
    if (m_frame_requested)
        return;
    m_frame_requested = true;
    m_request();
}

} // namespace plat
