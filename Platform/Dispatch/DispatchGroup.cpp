/*
 * Counts running tasks in a state that copies of the handle share, and stores the work to queue
 * when the count falls to zero. The leave() that reaches zero wakes blocked wait() calls and hands
 * the stored notifications to their queues. One mutex guards both the count and the list.
 */
#include "Platform/Dispatch/DispatchGroup.h"

#include "Platform/Dispatch/ClockWait.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/WorkerPool.h"

#include <cassert>
#include <utility>
#include <vector>

namespace plat {

struct DispatchGroup::State : detail::Waitable {
    long count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup() : m_state(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(m_state->mutex);
    ++m_state->count;
}

void DispatchGroup::leave() {
    decltype(State::notifications) ready;
    {
        std::lock_guard lock(m_state->mutex);
        assert(m_state->count > 0 && "DispatchGroup::leave without a matching enter");
        if (--m_state->count > 0)
            return;
        ready.swap(m_state->notifications);
        m_state->cv.notify_all();
    }
    // The mutex is already released here, so the queues' code does not run under the group's lock.
    for (auto& [queue, work] : ready)
        queue->async(std::move(work));
}

void DispatchGroup::async(DispatchQueue& queue, std::function<void()> work) {
    enter();
    // The captured copy of the handle keeps the state alive until leave(), even if the caller's
    // group is gone.
    queue.async([group = *this, work = std::move(work)]() mutable {
        detail::run_work(work);
        group.leave();
    });
}

void DispatchGroup::notify(DispatchQueue& queue, std::function<void()> work) {
    {
        // Testing the count and storing the work under one lock keeps the last leave() from
        // slipping in between, which would strand the notification.
        std::lock_guard lock(m_state->mutex);
        if (m_state->count > 0) {
            m_state->notifications.emplace_back(queue.shared_from_this(), std::move(work));
            return;
        }
    }
    queue.async(std::move(work));
}

bool DispatchGroup::wait(std::optional<Clock::Duration> timeout) {
    std::unique_lock lock(m_state->mutex);
    return detail::wait_on(m_state, lock, timeout, [this] { return m_state->count == 0; });
}

} // namespace plat
