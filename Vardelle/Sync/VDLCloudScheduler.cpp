/*
 * Turns requests for a pull or a push into calls of on_pull and on_push: at once, after a delay,
 * or when a back-off ends. The timers hold the scheduler weakly, so a pending one doesn't keep it
 * alive. Requests do nothing before start or after stop; during a back-off they only set a flag,
 * which backoff_ended replays and stop drops.
 */
#include "Vardelle/Sync/VDLCloudScheduler.h"

#include "Vardelle/Shell/QVRLogger.h"

#include <cmath>

namespace {

// In the order of Reason, since both conversions use the index as the enum value: Reason::push is
// 2 and gives "push". A new case needs its name at the same place.
constexpr const char* kReasonNames[] = {"launch",         "foreground",   "push",  "periodic",
                                        "manual",         "local_change", "retry", "account",
                                        "share_accepted", "background"};

} // namespace

QString VDLCloudScheduler::raw_value(Reason reason) {
    return QString::fromLatin1(kReasonNames[int(reason)]);
}

std::optional<VDLCloudScheduler::Reason> VDLCloudScheduler::reason_from_raw(const QString& raw) {
    for (int i = 0; i < int(std::size(kReasonNames)); ++i)
        if (raw == QLatin1String(kReasonNames[i]))
            return Reason(i);
    return std::nullopt;
}

// The constructor is private, out of make_shared's reach. A shared_ptr must own the scheduler
// before a timer is set, as weak_from_this is empty without one.
std::shared_ptr<VDLCloudScheduler> VDLCloudScheduler::make(std::shared_ptr<plat::DispatchQueue> queue) {
    return std::shared_ptr<VDLCloudScheduler>(new VDLCloudScheduler(std::move(queue)));
}

bool VDLCloudScheduler::backing_off() const {
    return m_backoff_until && *m_backoff_until > plat::Date::now();
}

plat::Timer VDLCloudScheduler::once(double delay, void (VDLCloudScheduler::*handler)(Reason), Reason reason) {
    return plat::Timer::once(*m_queue, plat::duration_from_seconds(delay),
                             [weak = weak_from_this(), handler, reason] {
                                 if (const auto self = weak.lock())
                                     ((*self).*handler)(reason);
                             });
}

void VDLCloudScheduler::start() {
    m_running = true;
    const auto interval = plat::duration_from_seconds(periodic_interval);
    m_periodic_timer = plat::Timer::repeating(*m_queue, interval, interval, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->request_pull(Reason::periodic, 0);
    });
}

void VDLCloudScheduler::stop() {
    m_running = false;
    m_push_timer = {};
    m_pull_timer = {};
    m_periodic_timer = {};
    m_backoff_until.reset();
    m_deferred_push = false;
    m_deferred_pull = false;
}

void VDLCloudScheduler::request_pull(Reason reason, double delay) {
    if (!m_running)
        return;
    if (backing_off()) {
        m_deferred_pull = true;
        return;
    }
    if (delay <= 0) {
        if (on_pull)
            on_pull(reason);
        return;
    }
    m_pull_timer = once(delay, &VDLCloudScheduler::pull_timer_fired, reason);
}

void VDLCloudScheduler::request_push(Reason reason) {
    if (!m_running)
        return;
    if (backing_off()) {
        m_deferred_push = true;
        return;
    }
    // Replacing the pending timer restarts the 2 s, so a burst of changes ends in one push.
    m_push_timer = once(push_delay, &VDLCloudScheduler::push_timer_fired, reason);
}

void VDLCloudScheduler::pull_timer_fired(Reason reason) {
    m_pull_timer = {};
    if (on_pull)
        on_pull(reason);
}

void VDLCloudScheduler::push_timer_fired(Reason reason) {
    m_push_timer = {};
    if (on_push)
        on_push(reason);
}

void VDLCloudScheduler::back_off(std::optional<double> retry_after) {
    if (!m_running)
        return;
    double delay = 0;
    // The server's delay is capped and leaves the step alone: 1200 gives 900. Without a usable one
    // (none, zero, negative or NaN) the scheduler's own step is used and then doubled: 5, 10, 20
    // and so on to 640, then 900.
    if (retry_after && *retry_after > 0) { // NaN fails the test as well
        delay = std::min(*retry_after, longest_backoff);
    } else {
        delay = backoff_step;
        backoff_step = std::min(backoff_step * 2, longest_backoff);
    }
    m_backoff_until = plat::Date::now().adding(delay);
    QVRLogger::app_log().warn(
        QStringLiteral("cloud sync: backing off for %1 s").arg(static_cast<long long>(delay)));
    m_push_timer = {};
    m_pull_timer = once(delay, &VDLCloudScheduler::backoff_ended, Reason::retry);
}

void VDLCloudScheduler::backoff_ended(Reason) {
    m_pull_timer = {};
    m_backoff_until.reset();
    // Both flags are taken before either callback, so what a callback defers by backing off again
    // isn't lost. With nothing held it pulls; with only a push held it only pushes; with both, the
    // pull goes first.
    const bool push = std::exchange(m_deferred_push, false);
    const bool pull = std::exchange(m_deferred_pull, false);
    if ((pull || !push) && on_pull)
        on_pull(Reason::retry);
    if (push && on_push)
        on_push(Reason::retry);
}
