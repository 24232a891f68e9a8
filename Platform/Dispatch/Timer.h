#pragma once

#include "Platform/Foundation/Clock.h"

#include <functional>
#include <memory>

namespace plat {

class DispatchQueue;

// A timer whose handler runs on a queue, on the current clock's monotonic
// time (a change of the wall clock does not move it).
//
// The handle owns the timer: destroying it, or assigning another timer to it,
// cancels it. After cancel() returns the handler does not start again, not
// even a firing already queued; a call that is running finishes. Calls of
// one timer's handler never overlap, even on a concurrent queue: firings that
// come while a call is queued or running fold into one call after it.
class Timer {
public:
    using Handler = std::function<void()>;

    Timer() = default; // no timer
    ~Timer();
    Timer(Timer&& other) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;

    // Fires once, `delay` from now.
    static Timer once(DispatchQueue& queue, Clock::Duration delay, Handler handler);
    // Fires `first_delay` from now (zero: at once) and then every `interval`.
    // Firings the clock jumped over (a sleeping machine, a test advancing by
    // several intervals) fold into one, and the timer keeps its phase: after
    // a jump from t to t + 3.5 intervals it fires once, then at t + 4.
    static Timer repeating(DispatchQueue& queue, Clock::Duration first_delay, Clock::Duration interval,
                           Handler handler);

    void cancel();
    // Not cancelled, and for a one-shot timer, not fired yet.
    bool is_active() const;
    explicit operator bool() const { return m_state != nullptr; }

private:
    struct State;
    static void start(const std::shared_ptr<State>& state, Clock::Duration first_delay);
    std::shared_ptr<State> m_state;
};

} // namespace plat
