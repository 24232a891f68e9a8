#include "Platform/Foundation/Clock.h"

namespace plat {

namespace {
std::atomic<Clock*> g_installed{nullptr};
}

Clock& Clock::current() {
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : SystemClock::shared();
}

void Clock::install(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

double SystemClock::wall_seconds() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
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
    std::lock_guard lock(m_mutex);
    m_mono += d;
    m_wall += std::chrono::duration<double>(d).count();
}

void ManualClock::set_wall_seconds(double s) {
    std::lock_guard lock(m_mutex);
    m_wall = s;
}

} // namespace plat
