/*
 * Runs the engine's sync work as cycles, one at a time: a push or pull opens with begin_cycle,
 * makes sure the notes zone and its subscription exist, hands over to the pusher or fetcher, and
 * closes through cycle_finished. A request that arrives while a cycle is open is remembered and
 * started by run_queued afterwards, the pull before the push. On failure, cycle_failed comes first
 * and picks between backing off, a quick retry and turning sync off; cycle_finished then records
 * and publishes the result. Each method asserts that it is on the engine's queue, so the flags
 * shared between cycles carry no lock.
 */
#include "Vardelle/Sync/VDLCloudCycles.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudFetcher.h"
#include "Vardelle/Sync/VDLCloudIntake.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudPush.h"
#include "Vardelle/Sync/VDLCloudRun.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

namespace {

// Tombstones older than this are forgotten at the end of a good cycle.
constexpr double kTombstoneLifetime = 2'592'000.0; // 30 days
// Delay of the pull that follows an expired change token or a missing zone, used in place of the
// scheduler's back-off.
constexpr double kQuickRetryDelay = 1.0;

// Written as false when the user deleted the zone, so the stored switch agrees with the stopped
// engine.
const QString kCyclesSyncEnabledKey = QStringLiteral("LarkspanCloudSyncEnabled");

// Creating the zone and subscribing to it both take the ID from here, so the two requests name the
// same zone in the current user's own database.
plat::CloudZoneID notes_zone() {
    return plat::CloudZoneID{VDLCloudSync::zone_name, plat::cloud_current_user_owner};
}

} // namespace

// Once begin_cycle has returned true, each way out has to reach cycle_finished; otherwise
// m_in_progress stays set and later requests are only queued.
void VDLCloudCycles::push(Reason reason) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!m_engine.ready() || !store)
        return;
    if (!begin_cycle()) {
        // One slot, not a list: three pushes asked for during a cycle leave one push, with the
        // last reason.
        m_queued_push = reason;
        return;
    }
    // Checked before zone_step, so a push with nothing to send makes no request. It still ends as
    // a successful cycle, which resets the back-off step and the quick retry count.
    if (store->read([](const VDLCloudState& state) { return state.pending.isEmpty(); })) {
        cycle_finished(true, std::nullopt);
        return;
    }
    // The engine is held weakly while the server answers, so a slow reply doesn't keep it alive;
    // if it is gone by then, nothing more runs.
    zone_step([weak = m_engine.weak_from_this(), reason](std::optional<plat::CloudError> error) {
        if (const auto engine = weak.lock())
            engine->cycles().push_pending(reason, std::move(error));
    });
}

void VDLCloudCycles::push_pending(Reason reason, std::optional<plat::CloudError> zone_error) {
    m_engine.assert_on_queue();
    if (zone_error) {
        cycle_failed(*zone_error, QStringLiteral("zone"));
        cycle_finished(false, zone_error);
        return;
    }
    const auto store = m_engine.store();
    const auto transport = m_engine.transport();
    // Looked up again rather than carried over from push, because the engine may have lost either
    // one while the zone request was under way.
    if (!store || !transport) {
        cycle_finished(false, cloud_sync_error_value(cloud_sync_error::not_started));
        return;
    }
    VDLCloudPush::start(m_engine.shared_from_this(), reason, store, transport);
}

// Has the same shape as push, but goes to the server even when nothing is pending locally, since
// only the server can tell whether there are changes.
void VDLCloudCycles::pull(Reason reason) {
    m_engine.assert_on_queue();
    if (!m_engine.ready() || !m_engine.store())
        return;
    if (!begin_cycle()) {
        m_queued_pull = reason;
        return;
    }
    QVRLogger::app_log().verbose(QStringLiteral("cloud pull (") + VDLCloudScheduler::raw_value(reason) +
                                 QStringLiteral(")"));
    zone_step([weak = m_engine.weak_from_this()](std::optional<plat::CloudError> error) {
        if (const auto engine = weak.lock())
            engine->cycles().pull_after_zone(std::move(error));
    });
}

void VDLCloudCycles::pull_after_zone(std::optional<plat::CloudError> zone_error) {
    m_engine.assert_on_queue();
    if (zone_error) {
        // cycle_failed has to precede cycle_finished: the latter consumes the failure message and
        // starts queued work, so both the message and any back-off must be set by then.
        cycle_failed(*zone_error, QStringLiteral("zone"));
        cycle_finished(false, zone_error);
        return;
    }
    // The zone and its subscription are in place: fetch and apply the
    // changes. The shared database's subscription is saved after them, so
    // that a server refusing it can't hold back the notes' own changes.
    VDLCloudFetcher::start(
        m_engine.shared_from_this(),
        [](VDLCloudSync& engine, std::optional<plat::CloudError> error, const QString& context) {
            VDLCloudCycles& self = engine.cycles();
            if (error) {
                self.cycle_failed(*error, context);
                self.cycle_finished(false, error);
                return;
            }
            self.shared_subscription_step([&self](std::optional<plat::CloudError> refused) {
                // Shared notes still come with every pull; the subscription is
                // tried again at the next one.
                if (refused)
                    QVRLogger::app_log().error(QStringLiteral("cloud shared subscription: ") +
                                               refused->description);
                self.pull_finished();
            });
        });
}

// Stamps last_sync before cycle_finished, which reads it back from the store to publish it.
void VDLCloudCycles::pull_finished() {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (store) {
        const plat::Date now = plat::Date::now();
        store->mutate([now](VDLCloudState& state) { state.last_sync = now; });
        m_engine.finish_first_pull(
            store->read([](const VDLCloudState& state) { return qint64(state.notes.size()); }));
    }
    cycle_finished(true, std::nullopt);
    // Applying the changes may leave notes to send, or local edits may have come in meanwhile. A
    // push already waiting keeps its own reason. If cycle_finished has just started another cycle,
    // run_queued returns at once and this push waits for that cycle's end.
    if (store && !store->read([](const VDLCloudState& state) { return state.pending.isEmpty(); })) {
        if (!m_queued_push)
            m_queued_push = Reason::retry;
        run_queued();
    }
}

void VDLCloudCycles::shared_zones_complete() {
    m_engine.assert_on_queue();
    m_shared_zone_retries = 0;
}

// Returns the number of incomplete rounds since the last complete one, this one included: 1, 2, 3,
// then 1 again after shared_zones_complete.
int VDLCloudCycles::shared_zones_incomplete() {
    m_engine.assert_on_queue();
    return ++m_shared_zone_retries;
}

// Does only what the stored flags say is still to be done: create and subscribe, subscribe alone,
// or nothing. Each flag is set only after its own request succeeded, so if the zone is created but
// the subscription fails, the next cycle repeats just the subscription.
void VDLCloudCycles::zone_step(ZoneDone done) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    // The two flags alone: a copy of the whole state costs as much as the
    // notes it knows, on every cycle.
    const auto [zone_created, subscription_created] = store ? store->read([](const VDLCloudState& s) {
        return std::pair(s.private_zone_created, s.private_subscription_created);
    })
                                                            : std::pair(false, false);
    const std::weak_ptr<VDLCloudSync> weak = m_engine.weak_from_this();
    // Uses the transport without checking it, so whoever calls this must have checked it first, as
    // both callers below do.
    const auto subscribe = [weak, store, done](VDLCloudSync& engine) {
        engine.transport()->subscribe_zone(
            VDLCloudSync::zone_subscription_id, notes_zone(),
            VDLCloudSync::completion_on_queue<std::optional<plat::CloudError>>(
                weak, [store, done](VDLCloudSync&, std::optional<plat::CloudError> error) {
                    if (!error && store)
                        store->mutate([](VDLCloudState& s) { s.private_subscription_created = true; });
                    done(error);
                }));
    };
    const auto transport = m_engine.transport();
    if (!transport) {
        VDLCloudSync::on_queue(
            weak, [done](VDLCloudSync&) { done(cloud_sync_error_value(cloud_sync_error::not_started)); });
        return;
    }
    if (!zone_created) {
        const bool subscribed = subscription_created;
        transport->create_zone(
            notes_zone(), VDLCloudSync::completion_on_queue<std::optional<plat::CloudError>>(
                              weak, [store, done, subscribed,
                                     subscribe](VDLCloudSync& engine, std::optional<plat::CloudError> error) {
                                  if (error) {
                                      done(error);
                                      return;
                                  }
                                  if (store)
                                      store->mutate([](VDLCloudState& s) { s.private_zone_created = true; });
                                  // The transport may have gone while the zone was being created.
                                  // No error is reported here in that case; push_pending checks
                                  // the transport again itself.
                                  if (subscribed || !engine.transport())
                                      done(std::nullopt);
                                  else
                                      subscribe(engine);
                              }));
    } else if (!subscription_created) {
        subscribe(m_engine);
    } else {
        VDLCloudSync::on_queue(weak, [done](VDLCloudSync&) { done(std::nullopt); });
    }
}

// Calls `done` directly when there is nothing to do, and otherwise once the server has answered.
// The flag is stored only on success, so a refused subscription is requested again by the next
// pull that gets this far.
void VDLCloudCycles::shared_subscription_step(ZoneDone done) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    const auto transport = m_engine.transport();
    if (!store || !transport ||
        store->read([](const VDLCloudState& state) { return state.shared_subscription_created; })) {
        done(std::nullopt);
        return;
    }
    transport->subscribe_database(
        VDLCloudSync::shared_subscription_id, VDLCloudScope::shared_db,
        VDLCloudSync::completion_on_queue<std::optional<plat::CloudError>>(
            m_engine.weak_from_this(), [store, done](VDLCloudSync&, std::optional<plat::CloudError> error) {
                if (!error)
                    store->mutate([](VDLCloudState& s) { s.shared_subscription_created = true; });
                done(error);
            }));
}

// Fills both slots, but run_queued starts only the pull. The push follows from that cycle's
// cycle_finished, so remote versions are dealt with before local changes go out.
void VDLCloudCycles::queue(Reason reason) {
    m_engine.assert_on_queue();
    m_queued_pull = reason;
    m_queued_push = reason;
    run_queued();
}

void VDLCloudCycles::queue_pull(Reason reason) {
    m_engine.assert_on_queue();
    m_queued_pull = reason;
    run_queued();
}

// Starts at most one cycle per call. The other slot stays filled until cycle_finished calls this
// again.
void VDLCloudCycles::run_queued() {
    m_engine.assert_on_queue();
    if (m_in_progress || !m_engine.ready())
        return;
    const auto& scheduler = m_engine.scheduler();
    const auto& until = scheduler->backoff_until();
    // While backing off, both requests move to the scheduler and the slots are emptied, so nothing
    // is lost and no cycle starts from here before the time is up.
    if (until && *until > plat::Date::now()) {
        if (const auto pull = std::exchange(m_queued_pull, std::nullopt))
            scheduler->request_pull(*pull, 0);
        if (const auto push = std::exchange(m_queued_push, std::nullopt))
            scheduler->request_push(*push);
        return;
    }
    // The slot is emptied before the call, because a push that begin_cycle refuses, as during a
    // catch-up, puts its reason back into the slot. Clearing it afterwards would drop that
    // request.
    if (const auto pull = std::exchange(m_queued_pull, std::nullopt))
        m_engine.pull(*pull);
    else if (const auto push = std::exchange(m_queued_push, std::nullopt))
        this->push(*push);
}

// Refuses while a cycle is open or the catch-up is running. The caller must then store its reason
// and return without calling cycle_finished, which would close a cycle it doesn't own.
bool VDLCloudCycles::begin_cycle() {
    m_engine.assert_on_queue();
    if (m_in_progress || m_catch_up_running)
        return false;
    m_in_progress = true;
    m_engine.publish([](VDLCloudStatus& status) { status.syncing = true; });
    return true;
}

// The waiter runs once, when a cycle ends with no other one started after it, or with false when
// the engine stops. It isn't called at once, even if nothing is running now.
void VDLCloudCycles::when_idle(std::function<void(bool)> waiter) {
    m_engine.assert_on_queue();
    m_idle_waiters.append(std::move(waiter));
}

void VDLCloudCycles::notify_idle_waiters(bool success) {
    m_engine.assert_on_queue();
    // The list is taken out before the calls, so a waiter that registers another one adds it to
    // the fresh list, for the next idle moment, and doesn't change the list being walked.
    const auto waiters = std::exchange(m_idle_waiters, {});
    for (const auto& waiter : waiters)
        waiter(success);
}

void VDLCloudCycles::catch_up_ended(Reason reason) {
    m_engine.assert_on_queue();
    // Cleared before queueing, since begin_cycle would otherwise refuse the very pull started
    // here.
    m_catch_up_running = false;
    queue(reason);
}

void VDLCloudCycles::stopped() {
    m_engine.assert_on_queue();
    m_catch_up_running = false;
    notify_idle_waiters(false);
}

// Notices of one cycle are joined by line breaks: "a" and then "b" gives "a\nb". They become the
// last error shown even if the cycle succeeds, and are dropped when it ends.
void VDLCloudCycles::add_notice(const QString& text) {
    m_engine.assert_on_queue();
    m_cycle_notice = m_cycle_notice ? *m_cycle_notice + QLatin1Char('\n') + text : text;
}

void VDLCloudCycles::cycle_finished(bool success, const std::optional<plat::CloudError>& error) {
    m_engine.assert_on_queue();
    // Cleared first, because run_queued below does nothing while a cycle counts as open.
    m_in_progress = false;
    m_engine.intake().cycle_ended();
    const auto store = m_engine.store();
    if (success) {
        m_engine.scheduler()->backoff_step = VDLCloudScheduler::first_backoff_step;
        m_quick_retry_code.reset();
        m_quick_retries = 0;
        const plat::Date cutoff = plat::Date::now().adding(-kTombstoneLifetime);
        if (store)
            store->mutate([&](VDLCloudState& state) {
                // With neither notice present this assigns none, which is how a good cycle clears
                // the error of an earlier one.
                state.last_error = m_cycle_notice ? m_cycle_notice : m_held_back_notice;
                // A tombstone 29 days old stays; one exactly 30 days old goes, as only those later
                // than the cutoff are kept.
                std::erase_if(state.tombstones, [&](const auto& entry) { return !(entry.second > cutoff); });
            });
    }
    if (error) {
        // The most specific text wins: the message set for a deleted zone, then the cycle's
        // notices, then the error's own description.
        const QString text = m_failure_message ? *m_failure_message
                             : m_cycle_notice  ? *m_cycle_notice
                                               : error->description;
        if (store)
            store->mutate([&](VDLCloudState& state) { state.last_error = text; });
    }
    m_failure_message.reset();
    m_cycle_notice.reset();
    struct Shown {
        qsizetype pending = 0;
        std::optional<plat::Date> last_sync;
        std::optional<QString> last_error;
    };
    const Shown shown = store ? store->read([](const VDLCloudState& state) {
        return Shown{state.pending.size(), state.last_sync, state.last_error};
    })
                              : Shown();
    m_engine.publish([pending = shown.pending, last_sync = shown.last_sync,
                      last_error = shown.last_error](VDLCloudStatus& status) {
        status.syncing = false;
        status.pending = pending;
        status.last_sync = last_sync;
        status.last_error = last_error;
    });
    // May open the next cycle right here. The waiters are then left for that cycle's end, so they
    // hear of real idleness and get the result of the last cycle in the chain.
    run_queued();
    if (!m_in_progress)
        notify_idle_waiters(success);
    if (store)
        store->flush();
}

// Decides only what happens next; the cycle stays open until the caller's cycle_finished. Errors
// without a branch of their own end in the back-off at the bottom, which takes the server's retry
// time if the error carries one.
void VDLCloudCycles::cycle_failed(const plat::CloudError& error, const QString& context) {
    m_engine.assert_on_queue();
    QVRLogger::app_log().error(QStringLiteral("cloud ") + context + QStringLiteral(": ") + error.description);
    const std::optional<plat::CloudError> cloud = cloud_ck_error(error);
    const int code = cloud ? cloud->code : 0;
    using Code = plat::CloudErrorCode;
    const auto& scheduler = m_engine.scheduler();
    if (code == int(Code::not_authenticated) || code == int(Code::account_temporarily_unavailable)) {
        m_engine.run().account_unknown();
        scheduler->back_off(cloud_retry_after(error));
        return;
    }
    if (code == int(Code::user_deleted_zone)) {
        handle_zone_deleted_by_user();
        return;
    }
    if (code == int(Code::change_token_expired) || code == int(Code::zone_not_found)) {
        // An immediate pull mends these; one that keeps coming back is a
        // failure like any other rather than a pull every second.
        m_quick_retries = m_quick_retry_code == code ? m_quick_retries + 1 : 1;
        // Set after the comparison above, which needs the previous code. Three missing zones in a
        // row count 1, 2, 3; an expired token after them starts again at 1. A successful cycle
        // clears both count and code.
        m_quick_retry_code = code;
        if (m_quick_retries <= VDLCloudSync::quick_retry_limit) {
            // Only a missing zone drops the stored server state and queues the notes again; an
            // expired token gets just the pull.
            if (code == int(Code::zone_not_found)) {
                if (const auto store = m_engine.store())
                    store->reset_server_state();
                m_engine.intake().enqueue_everything();
            }
            scheduler->request_pull(Reason::retry, kQuickRetryDelay);
            return;
        }
    }
    scheduler->back_off(cloud_retry_after(error));
}

void VDLCloudCycles::handle_zone_deleted_by_user() {
    m_engine.assert_on_queue();
    QVRLogger::app_log().warn(
        QStringLiteral("cloud sync: the data on the sync server was deleted by the user, sync turned off"));
    const auto store = m_engine.store();
    if (store)
        store->reset_server_state();
    const QString text = KLPLocalizedString(
        QStringLiteral("The data of Larkspan on the sync server was deleted: sync is turned "
                       "off. Turn it on to upload the notes again."));
    // Kept beside last_error because the caller's cycle_finished writes last_error again, and
    // would otherwise replace this text with the error's plain description.
    m_failure_message = text;
    if (store)
        store->mutate([&](VDLCloudState& state) { state.last_error = text; });
    if (auto stored = m_engine.config().defaults().set(kCyclesSyncEnabledKey, false); !stored.ok())
        QVRLogger::app_log().error(QStringLiteral("cloud switch: ") + stored.error().description);
    m_engine.publish([](VDLCloudStatus& status) { status.enabled = false; });
    m_engine.stop();
}
