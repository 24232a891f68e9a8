/*
 * Wraps timers, calls on the main thread and walks of the responder chain in free functions that
 * accept null or empty arguments. The chain functions build on each other: window, then its first
 * responder, then the responders after it.
 */
#include "Orvane/Core/Views/KLPObjectUtilities.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"

#include <algorithm>
#include <chrono>

std::shared_ptr<plat::Timer> utilCreateDispatchTimer(std::uint64_t interval_ns, std::uint64_t leeway_ns,
                                                     plat::DispatchQueue* queue,
                                                     std::function<void()> block) {
    (void)leeway_ns;
    // An interval of 0 is refused, as it would leave no time between firings.
    if (!queue || !block || interval_ns == 0)
        return nullptr;
    const auto interval = std::chrono::nanoseconds(interval_ns);
    return std::make_shared<plat::Timer>(
        plat::Timer::repeating(*queue, std::chrono::nanoseconds(0), interval, std::move(block)));
}

void utilCancelTimer(const std::shared_ptr<plat::Timer>& timer) {
    if (timer)
        timer->cancel();
}

void utilMT(std::function<void()> block) {
    // An empty std::function throws when called, so it is dropped here and never reaches the
    // queue.
    if (block)
        plat::MainQueue::shared().run_on_main(std::move(block));
}

// Since the caller waits, the block may refer to the caller's local variables; with utilMT they
// could be gone by the time a queued block runs.
void utilMTWait(std::function<void()> block) {
    if (block)
        plat::MainQueue::shared().sync(std::move(block));
}

plat::Window* util_first_responder_window() {
    plat::Application& app = plat::Application::shared();
    if (plat::Window* key = app.keyWindow())
        return key;
    return app.mainWindow();
}

plat::Responder* util_first_responder() {
    plat::Window* window = util_first_responder_window();
    return window ? window->firstResponder() : nullptr;
}

std::vector<plat::Responder*> util_responder_chain() {
    return util_responder_chain(util_first_responder());
}

// The pointers are not owned, so use the result only while the responders live.
std::vector<plat::Responder*> util_responder_chain(plat::Responder* responder) {
    std::vector<plat::Responder*> chain;
    if (!responder)
        return chain;
    for (plat::Responder* next = responder->nextResponder(); next; next = next->nextResponder()) {
        // A chain that loops back would never end; stop at the first repeat.
        if (std::find(chain.begin(), chain.end(), next) != chain.end() || next == responder)
            break;
        chain.push_back(next);
    }
    return chain;
}
