#pragma once

// The engine's cycles: one pull or push at a time, with a slot each for the
// pull and the push asked for meanwhile. A cycle passes the zone step (the
// zone "Notes" and its subscription, saved when the state lacks them), then
// fetches and applies (a pull, VDLCloudFetcher) or sends the pending
// changes (a push, VDLCloudPush); its end records the outcome in the state
// and the status, resets or extends the back-off, and starts what waits.
// Errors that an immediate pull mends get a few quick retries, then back
// off like any other.
//
// The engine owns the cycles and runs every member on its sync queue.

#include "Platform/Cloud/CloudError.h"
#include "Vardelle/Sync/VDLCloudScheduler.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class VDLCloudSync;

class VDLCloudCycles {
public:
    using Reason = VDLCloudScheduler::Reason;
    using ZoneDone = std::function<void(std::optional<plat::CloudError>)>;

    explicit VDLCloudCycles(VDLCloudSync& engine) : m_engine(engine) {}
    VDLCloudCycles(const VDLCloudCycles&) = delete;
    VDLCloudCycles& operator=(const VDLCloudCycles&) = delete;

    // A pull or push cycle of the ready engine, or the slot's when one runs.
    void pull(Reason reason);
    void push(Reason reason);
    // Fills both slots (a pull first) and starts the pull unless a cycle runs.
    void queue(Reason reason);
    // Fills the pull slot and starts it unless a cycle runs.
    void queue_pull(Reason reason);
    // Starts what waits in the slots, unless a cycle runs or the engine is
    // not ready; during a back-off they go to the scheduler instead.
    void run_queued();

    bool in_progress() const { return m_in_progress; }
    // Whether a cycle may begin now (none runs, no catch-up holds the gate);
    // if so it has begun.
    bool begin_cycle();
    void cycle_finished(bool success, const std::optional<plat::CloudError>& error);
    // Logs the error and reacts: an account to check again, a zone the user
    // deleted, a quick re-pull, or the back-off.
    void cycle_failed(const plat::CloudError& error, const QString& context);
    // The user deleted the data on the server: sync is turned off.
    void handle_zone_deleted_by_user();
    // `waiter` gets the success of the next moment no cycle runs (false
    // when the engine stops first).
    void when_idle(std::function<void(bool)> waiter);

    // The start's catch-up holds the gate: no cycle begins until it ends,
    // then the first cycle is queued with `reason`.
    void catch_up_started() { m_catch_up_running = true; }
    void catch_up_ended(Reason reason);
    // The engine stopped: the gate opens and idle waiters hear of failure.
    void stopped();

    // The zone "Notes" and its subscription, saved when the state lacks
    // them; `done` gets the failure, if any, on the sync queue.
    void zone_step(ZoneDone done);

    // --- what the pull and push report
    // A fetch that ended well: records the sync, answers the first pull, ends
    // the cycle and pushes what is pending.
    void pull_finished();
    // A pull brought every shared zone up to date.
    void shared_zones_complete();
    // A pull could not bring every shared zone up to date; how many pulls
    // in a row could not, this one included.
    int shared_zones_incomplete();
    // Adds a line to the notice the cycle leaves as the status's last error.
    void add_notice(const QString& text);
    // The changes the last push left out (given up, too large), as the
    // status shows them after any good cycle without a notice of its own.
    void held_back(std::optional<QString> notice) { m_held_back_notice = std::move(notice); }

private:
    void push_pending(Reason reason, std::optional<plat::CloudError> zone_error);
    void pull_after_zone(std::optional<plat::CloudError> zone_error);
    void shared_subscription_step(ZoneDone done);
    void notify_idle_waiters(bool success);

    VDLCloudSync& m_engine;
    bool m_in_progress = false;
    // The start's catch-up is reading the local notes: no cycle begins
    // until it has queued what changed while no engine watched, or a pull
    // (one a notification asked for) could apply a remote deletion over an
    // edit made meanwhile.
    bool m_catch_up_running = false;
    std::optional<Reason> m_queued_pull;
    std::optional<Reason> m_queued_push;
    QList<std::function<void(bool)>> m_idle_waiters;
    std::optional<QString> m_failure_message;
    std::optional<QString> m_cycle_notice;
    std::optional<QString> m_held_back_notice;
    // The cause of the last immediate re-pull and how often it came in a row.
    std::optional<int> m_quick_retry_code;
    int m_quick_retries = 0;
    // Pulls in a row whose shared zones could not all be brought up to date.
    int m_shared_zone_retries = 0;
};
