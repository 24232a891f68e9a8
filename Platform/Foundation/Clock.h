#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace plat {

// The time source of everything that asks for "now": dates, timers, delays.
// Tests install a ManualClock so that no test sleeps.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    // Wall time: seconds since 1970-01-01 00:00 UTC.
    virtual double wall_seconds() const = 0;
    // Monotonic time since an arbitrary fixed origin; never goes back.
    virtual Duration monotonic() const = 0;

    // The clock in use: the system clock unless a test installed another.
    static Clock& current();
    // Installs `clock` (not owned; nullptr restores the system clock).
    static void install(Clock* clock);

    // The current clock's monotonic time for threads that run on their own
    // and never move the clock (network engines, pollers). With the system
    // clock installed it is the system clock's time; with another clock, the
    // time that clock had at its last change (installed, moved or set) —
    // which for a clock moved by hand is its time. Such threads must not call
    // current(): a test's clock may be destroyed right after it is uninstalled.
    static Duration monotonic_for_background();

    // Whatever waits for a deadline (timers, delayed work) registers here to
    // look at the time again whenever it moves other than by itself: a clock
    // moved by hand, or another clock installed. Listeners are called on the
    // thread that moved the clock, after the move, outside any lock of the
    // clock. A listener is never removed.
    using ChangeListener = void (*)();
    static void add_change_listener(ChangeListener listener);

protected:
    static void notify_changed();
};

class SystemClock final : public Clock {
public:
    double wall_seconds() const override;
    Duration monotonic() const override;
    static SystemClock& shared();
};

// A clock that moves only when told to. Thread-safe.
class ManualClock : public Clock {
public:
    explicit ManualClock(double wall_start = 1'700'000'000.0) : m_wall(wall_start) {}

    double wall_seconds() const override;
    Duration monotonic() const override;

    // Moves both times forward.
    void advance(Duration d);
    void advance_seconds(double s) {
        advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)));
    }
    // Sets the wall time alone (a jump of the system clock); monotonic time stays.
    void set_wall_seconds(double s);

private:
    mutable std::mutex m_mutex;
    double m_wall;
    Duration m_mono{0};
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::install(&clock); }
    ~ScopedClock() { Clock::install(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace plat
