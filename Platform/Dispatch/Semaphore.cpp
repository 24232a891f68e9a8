/*
 * Counts units under a mutex in a shared state, where wait() sleeps until the value is positive
 * and signal() wakes one waiter for the unit it adds.
 */
#include "Platform/Dispatch/Semaphore.h"

#include "Platform/Dispatch/ClockWait.h"

namespace plat {

struct Semaphore::State : detail::Waitable {
    long value = 0;
};

Semaphore::Semaphore(long value) : m_state(std::make_shared<State>()) {
    m_state->value = value;
}

void Semaphore::signal() {
    std::lock_guard lock(m_state->mutex);
    ++m_state->value;
    m_state->cv.notify_one();
}

bool Semaphore::wait(std::optional<Clock::Duration> timeout) {
    std::unique_lock lock(m_state->mutex);
    // A time-out leaves without taking a unit.
    if (!detail::wait_on(m_state, lock, timeout, [this] { return m_state->value > 0; }))
        return false;
    --m_state->value;
    return true;
}

} // namespace plat
