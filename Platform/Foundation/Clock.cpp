#include "Platform/Foundation/Clock.h"

#include <QtGlobal>

#include <cmath>
#include <vector>

namespace plat {

namespace {
std::atomic<Clock*> g_installed{nullptr};
// The installed clock's monotonic time at its last change, in nanoseconds.
std::atomic<Clock::Duration::rep> g_installed_monotonic{0};

// Seconds added to the system's wall time: 0, or what the environment
// variable LARKSPAN_TEST_CLOCK_OFFSET says (a number of seconds, at most a
// day either way), read once. Test harnesses run a program with a clock
// that is off this way, as on a machine whose clock is wrong; it is no
// setting of the product and leaves monotonic time alone.
double wall_offset() {
    static const double offset = [] {
        bool ok = false;
        const double seconds = qEnvironmentVariable("LARKSPAN_TEST_CLOCK_OFFSET").toDouble(&ok);
        return ok && std::isfinite(seconds) && std::abs(seconds) <= 86'400.0 ? seconds : 0.0;
    }();
    return offset;
}

std::mutex g_listeners_mutex;
std::vector<Clock::ChangeListener>& listeners() {
    static auto* list = new std::vector<Clock::ChangeListener>;
    return *list;
}
} // namespace

Clock& Clock::current() {
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : SystemClock::shared();
}

void Clock::install(Clock* clock) {
    g_installed.store(clock, std::memory_order_release);
    notify_changed();
}

Clock::Duration Clock::monotonic_for_background() {
    if (!g_installed.load(std::memory_order_acquire))
        return SystemClock::shared().monotonic();
    return Duration(g_installed_monotonic.load(std::memory_order_acquire));
}

void Clock::add_change_listener(ChangeListener listener) {
    std::lock_guard lock(g_listeners_mutex);
    listeners().push_back(listener);
}

void Clock::notify_changed() {
    // Runs on the thread that installed or moved the clock, so the clock is
    // alive here.
    if (Clock* installed = g_installed.load(std::memory_order_acquire))
        g_installed_monotonic.store(installed->monotonic().count(), std::memory_order_release);
    std::vector<ChangeListener> copy;
    {
        std::lock_guard lock(g_listeners_mutex);
        copy = listeners();
    }
    for (ChangeListener listener : copy)
        listener();
}

SystemClock& SystemClock::shared() {
    // Never destroyed: threads that wait for deadlines read it until the
    // process ends.
    static auto* clock = new SystemClock;
    return *clock;
}

double SystemClock::wall_seconds() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() + wall_offset();
}

Clock::Duration SystemClock::monotonic() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

double ManualClock::wall_seconds() const {
    std::lock_guard lock(m_mutex);
    return m_wall;
}

Clock::Duration ManualClock::monotonic() const {
    std::lock_guard lock(m_mutex);
    return m_mono;
}

void ManualClock::advance(Duration d) {
    {
        std::lock_guard lock(m_mutex);
        m_mono += d;
        m_wall += std::chrono::duration<double>(d).count();
    }
    notify_changed();
}

void ManualClock::set_wall_seconds(double s) {
    {
        std::lock_guard lock(m_mutex);
        m_wall = s;
    }
    notify_changed();
}

} // namespace plat
