#pragma once

#include "Platform/Foundation/Clock.h"

#include <memory>
#include <optional>

namespace plat {

// A counting semaphore: wait() takes one unit, blocking while none is left;
// signal() adds one.
class Semaphore {
public:
    explicit Semaphore(long value = 0);

    void signal();
    // Returns false when `timeout` passed on the current clock first.
    bool wait(std::optional<Clock::Duration> timeout = std::nullopt);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace plat
