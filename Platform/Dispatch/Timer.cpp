/*
 * Turns deadlines from the timekeeper into handler calls on a dispatch queue. Each firing re-arms
 * a repeating timer under the state's mutex and then adds to a pending count; only the firing that
 * raises it from zero posts a call, and run() posts another if more came in meanwhile. A scheduled
 * deadline holds the state weakly, a posted call strongly, and both test the cancelled flag.
 */
#include "Platform/Dispatch/Timer.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Timekeeper.h"

#include <atomic>
#include <cassert>
#include <mutex>

namespace plat {

struct Timer::State : std::enable_shared_from_this<Timer::State> {
    std::shared_ptr<DispatchQueue> queue;
    Handler handler;
    Clock::Duration interval{0}; // zero: one-shot

    std::atomic<bool> cancelled{false};
    std::atomic<bool> fired{false};
    std::atomic<int> pending{0}; // firings not yet served by a handler call

    std::mutex mutex; // guards deadline and entry against cancel()
    Clock::Duration deadline{0};
    detail::Timekeeper::Id entry = 0;

    // Called with `mutex` held.
    void arm() {
        std::weak_ptr<State> weak = weak_from_this();
        entry = detail::Timekeeper::shared().schedule(deadline, [weak] {
            if (const auto s = weak.lock())
                s->fire();
        });
    }

    void fire() {
        {
            std::lock_guard lock(mutex);
            if (cancelled.load())
                return;
            if (interval > Clock::Duration::zero()) {
                const Clock::Duration now = Clock::current().monotonic();
                // With deadline 10, interval 4 and now 19, missed is 9 / 4 = 2, so the deadline
                // moves by 12 to 22, the first one in phase after now.
                const auto missed = (now - deadline) / interval; // firings jumped over
                deadline += interval * (missed + 1);
                arm();
            } else {
                fired.store(true);
            }
        }
        // A call queued or running already serves this firing (it folds in),
        // or posts the one call that follows it.
        if (pending.fetch_add(1) == 0)
            post();
    }

    void post() {
        queue->async([self = shared_from_this()] { self->run(); });
    }

    void run() {
        const int served = pending.load();
        if (cancelled.load())
            return;
        handler();
        // fetch_sub returns the count before subtracting: with 1 served and two firings during the
        // handler it returns 3, leaves 2, and one call is posted for both.
        if (pending.fetch_sub(served) != served && !cancelled.load())
            post();
    }
};

void Timer::start(const std::shared_ptr<State>& state, Clock::Duration first_delay) {
    {
        std::lock_guard lock(state->mutex);
        state->deadline = Clock::current().monotonic() + first_delay;
        state->arm();
    }
    // Called after the mutex is released, because a due action runs fire() on this thread and that
    // locks it again.
    detail::Timekeeper::shared().fire_due(); // a first delay of zero fires now
}

Timer::~Timer() {
    cancel();
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // Dropping the pointer alone would not stop a call already queued, which holds its own
        // reference.
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

Timer Timer::once(DispatchQueue& queue, Clock::Duration delay, Handler handler) {
    Timer timer;
    timer.m_state = std::make_shared<State>();
    timer.m_state->queue = queue.shared_from_this();
    timer.m_state->handler = std::move(handler);
    start(timer.m_state, delay);
    return timer;
}

Timer Timer::repeating(DispatchQueue& queue, Clock::Duration first_delay, Clock::Duration interval,
                       Handler handler) {
    assert(interval > Clock::Duration::zero() && "a repeating timer needs an interval");
    Timer timer;
    timer.m_state = std::make_shared<State>();
    timer.m_state->queue = queue.shared_from_this();
    timer.m_state->handler = std::move(handler);
    timer.m_state->interval = interval;
    start(timer.m_state, first_delay);
    return timer;
}

void Timer::cancel() {
    if (!m_state)
        return;
    detail::Timekeeper::Id entry;
    {
        // A firing that got the mutex first has stored its newest entry id; one that comes later
        // sees the flag and does not re-arm.
        std::lock_guard lock(m_state->mutex);
        m_state->cancelled.store(true);
        entry = m_state->entry;
    }
    detail::Timekeeper::shared().cancel(entry);
}

bool Timer::is_active() const {
    return m_state && !m_state->cancelled.load() && !m_state->fired.load();
}

} // namespace plat
