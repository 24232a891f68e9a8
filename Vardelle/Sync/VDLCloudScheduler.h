#pragma once

// Decides when the engine pulls and pushes: a pull every 600 s, pushes
// debounced by 2 s, and after a failure a growing back-off that holds every
// request back and replays what it held with the reason `retry`.
//
// No lock: every call, and every callback, runs on the engine's serial queue.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/Foundation/Date.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class VDLCloudScheduler final : public std::enable_shared_from_this<VDLCloudScheduler> {
public:
    enum class Reason {
        launch,
        foreground,
        push,
        periodic,
        manual,
        local_change,
        retry,
        account,
        share_accepted,
        background
    };
    static QString raw_value(Reason reason);
    // Exact case names only.
    static std::optional<Reason> reason_from_raw(const QString& raw);

    static constexpr double periodic_interval = 600.0;
    static constexpr double push_delay = 2.0;
    static constexpr double first_backoff_step = 5.0;
    static constexpr double longest_backoff = 900.0;

    static std::shared_ptr<VDLCloudScheduler> make(std::shared_ptr<plat::DispatchQueue> queue);

    std::function<void(Reason)> on_push;
    std::function<void(Reason)> on_pull;

    void start();
    void stop();
    void request_pull(Reason reason, double delay);
    void request_push(Reason reason);
    // `retry_after`: the server's delay in seconds, when it named one.
    void back_off(std::optional<double> retry_after);

    bool running() const { return m_running; }
    // The end of the back-off on the wall clock; none when not backing off.
    const std::optional<plat::Date>& backoff_until() const { return m_backoff_until; }
    bool backing_off() const;
    double backoff_step = first_backoff_step;

private:
    explicit VDLCloudScheduler(std::shared_ptr<plat::DispatchQueue> queue) : m_queue(std::move(queue)) {}
    plat::Timer once(double delay, void (VDLCloudScheduler::*handler)(Reason), Reason reason);
    void pull_timer_fired(Reason reason);
    void push_timer_fired(Reason reason);
    void backoff_ended(Reason);

    const std::shared_ptr<plat::DispatchQueue> m_queue;
    plat::Timer m_push_timer;
    plat::Timer m_pull_timer; // also the timer that ends a back-off
    plat::Timer m_periodic_timer;
    std::optional<plat::Date> m_backoff_until;
    bool m_running = false;
    bool m_deferred_push = false;
    bool m_deferred_pull = false;
};
