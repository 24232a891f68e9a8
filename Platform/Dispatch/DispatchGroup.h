#pragma once

#include "Platform/Foundation/Clock.h"

#include <functional>
#include <memory>
#include <optional>

namespace plat {

class DispatchQueue;

// Tracks a set of tasks and tells when all have ended. A handle: copies refer
// to the same group (it can travel in a notification's user info).
class DispatchGroup {
public:
    DispatchGroup();

    // One more task has begun / ended. Leaving more often than entering is a
    // bug (asserted).
    void enter();
    void leave();
    // Runs `work` on `queue` with the group entered until it has run.
    void async(DispatchQueue& queue, std::function<void()> work);
    // Queues `work` on `queue` once the group is empty: at once when it is
    // empty now, else when the last task leaves. Each notification runs once.
    void notify(DispatchQueue& queue, std::function<void()> work);
    // Blocks until the group is empty, or until `timeout` has passed on the
    // current clock (none: no limit). Returns whether the group emptied.
    bool wait(std::optional<Clock::Duration> timeout = std::nullopt);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace plat
