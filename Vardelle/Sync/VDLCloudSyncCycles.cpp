// The engine's cycles: gates, the zone step, queued slots, the two ends of a
// cycle and the reactions to its errors; the reset at launch, the full
// re-enqueue and the acceptance of share links.

#include "Vardelle/Sync/VDLCloudSync.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudFetcher.h"
#include "Vardelle/Sync/VDLCloudIntake.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudPush.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

namespace {

// Tombstones older than this are forgotten at the end of a good cycle.
constexpr double kTombstoneLifetime = 2'592'000.0; // 30 days
// In seconds, the delay of the re-pull that cycle_failed asks for; only errors still within
// quick_retry_limit use it, the others go to the scheduler's back-off.
constexpr double kQuickRetryDelay = 1.0;

const QString kCyclesSyncEnabledKey = QStringLiteral("LarkspanCloudSyncEnabled");

plat::CloudZoneID notes_zone() {
    return plat::CloudZoneID{VDLCloudSync::zone_name, plat::cloud_current_user_owner};
}

} // namespace

// Sends the pending changes in a cycle of its own: begin_cycle, the zone step, then push_pending.
// When the engine isn't ready the call is dropped without touching the pending changes, so they
// wait in the store for a later push.
void VDLCloudSync::push(Reason reason) {
    assert_on_queue();
    const auto store = this->store();
    if (!ready() || !store)
        return;
    // A running cycle or catch-up turns this one away. There is one slot for pushes, so several
    // requests during one cycle leave a single push with the last reason; run_queued takes it up.
    if (!begin_cycle()) {
        m_queued_push = reason;
        return;
    }
    // Nothing to send ends the cycle as a success without asking the server. That still goes
    // through cycle_finished, because begin_cycle has already set the flag and shown syncing.
    if (store->read([](const VDLCloudState& state) { return state.pending.isEmpty(); })) {
        cycle_finished(true, std::nullopt);
        return;
    }
    zone_step([weak = weak_from_this(), reason](std::optional<plat::CloudError> error) {
        if (const auto self = weak.lock())
            self->push_pending(reason, std::move(error));
    });
}

// Second half of push, run when the zone step has answered. Each way out before
// VDLCloudPush::start must call cycle_finished, or the cycle flag would stay set and begin_cycle
// would refuse every later cycle.
void VDLCloudSync::push_pending(Reason reason, std::optional<plat::CloudError> zone_error) {
    assert_on_queue();
    if (zone_error) {
        cycle_failed(*zone_error, QStringLiteral("zone"));
        cycle_finished(false, zone_error);
        return;
    }
    const auto store = this->store();
    // The zone step took time on the server, during which the engine may have stopped, so the
    // store and the transport are looked up again here.
    if (!store || !m_transport) {
        cycle_finished(false, cloud_sync_error_value(cloud_sync_error::not_started));
        return;
    }
    VDLCloudPush::start(shared_from_this(), reason, store, m_transport);
}

// Brings in the server's changes, through gates that each end differently: sync off drops the
// call, a wait for the server restarts the engine, an engine that isn't ready checks the account
// with the same reason, and a running cycle queues it.
void VDLCloudSync::pull(Reason reason) {
    assert_on_queue();
    if (!m_config->sync_enabled())
        return;
    // The back-off after a server that couldn't be used has ended.
    if (!m_started && m_waiting_for_server) {
        run_start();
        return;
    }
    if (!m_started || !m_transport)
        return;
    const auto store = this->store();
    // Recorded ahead of the remaining gates, so the time moves on even when this pull ends up
    // checking the account or waiting in the slot.
    if (store) {
        const plat::Date now = plat::Date::now();
        store->mutate([now](VDLCloudState& state) { state.watched_until = now; });
    }
    // The reason goes along with the account check, since no cycle has begun and nothing is put in
    // the queued slot.
    if (!ready()) {
        check_account(reason);
        return;
    }
    if (!store)
        return;
    if (!begin_cycle()) {
        m_queued_pull = reason;
        return;
    }
    QVRLogger::app_log().verbose(QStringLiteral("cloud pull (") + VDLCloudScheduler::raw_value(reason) +
                                 QStringLiteral(")"));
    zone_step([weak = weak_from_this(), reason](std::optional<plat::CloudError> error) {
        if (const auto self = weak.lock())
            self->pull_after_zone(reason, std::move(error));
    });
}

// Keeps the same bargain as push_pending: a zone error is first judged by cycle_failed, which
// picks the reaction, and then closed by cycle_finished.
void VDLCloudSync::pull_after_zone(Reason, std::optional<plat::CloudError> zone_error) {
    assert_on_queue();
    if (zone_error) {
        cycle_failed(*zone_error, QStringLiteral("zone"));
        cycle_finished(false, zone_error);
        return;
    }
    pull_succeeded();
}

// Despite its name this starts the fetch: it runs once the zone step has answered without an
// error. A fetch error ends the cycle here, while a good fetch goes on to pull_finished.
void VDLCloudSync::pull_succeeded() {
    assert_on_queue();
    // The zone and its subscription are in place: fetch and apply the
    // changes. The shared database's subscription is saved after them, so
    // that a server refusing it can't hold back the notes' own changes.
    VDLCloudFetcher::start(shared_from_this(), [](VDLCloudSync& self, std::optional<plat::CloudError> error,
                                                  const QString& context) {
        if (error) {
            self.cycle_failed(*error, context);
            self.cycle_finished(false, error);
            return;
        }
        // Capturing the engine by reference holds because the step answers either within this call
        // or through completion_on_queue, which runs nothing once the engine is gone.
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

// Makes sure the private zone and its subscription exist, creating only what the store's flags say
// is missing. `done` gets none on success and runs in a later turn of the sync queue on every
// path, not inside this call; it isn't called at all once the engine is gone.
void VDLCloudSync::zone_step(std::function<void(std::optional<plat::CloudError>)> done) {
    assert_on_queue();
    const auto store = this->store();
    // The two flags alone: a copy of the whole state costs as much as the
    // notes it knows, on every cycle.
    const auto [zone_created, subscription_created] = store ? store->read([](const VDLCloudState& s) {
        return std::pair(s.private_zone_created, s.private_subscription_created);
    })
                                                            : std::pair(false, false);
    const std::weak_ptr<VDLCloudSync> weak = weak_from_this();
    const auto subscribe = [weak, store, done](VDLCloudSync& self) {
        self.m_transport->subscribe_zone(
            zone_subscription_id, notes_zone(),
            completion_on_queue<std::optional<plat::CloudError>>(
                weak, [store, done](VDLCloudSync&, std::optional<plat::CloudError> error) {
                    // The flag is set only after the server agreed, and in the store the step
                    // began with. A refusal leaves it false, so the next cycle subscribes again.
                    if (!error && store)
                        store->mutate([](VDLCloudState& s) { s.private_subscription_created = true; });
                    done(error);
                }));
    };
    if (!m_transport) {
        on_queue([done](VDLCloudSync&) { done(cloud_sync_error_value(cloud_sync_error::not_started)); });
        return;
    }
    // The zone has to come first, as the subscription is for that zone. The two flags are kept
    // apart: if the zone is made but the subscription fails, the next cycle finds zone_created
    // true and only subscribes.
    if (!zone_created) {
        const bool subscribed = subscription_created;
        m_transport->create_zone(
            notes_zone(), completion_on_queue<std::optional<plat::CloudError>>(
                              weak, [store, done, subscribed,
                                     subscribe](VDLCloudSync& self, std::optional<plat::CloudError> error) {
                                  if (error) {
                                      done(error);
                                      return;
                                  }
                                  if (store)
                                      store->mutate([](VDLCloudState& s) { s.private_zone_created = true; });
                                  // The transport may have gone while the zone was being made. The
                                  // step then reports success with the subscription flag still
                                  // false, which leaves subscribing to a later cycle.
                                  if (subscribed || !self.m_transport)
                                      done(std::nullopt);
                                  else
                                      subscribe(self);
                              }));
    } else if (!subscription_created) {
        subscribe(*this);
    } else {
        on_queue([done](VDLCloudSync&) { done(std::nullopt); });
    }
}

// Saves the shared database's subscription once per store state. Unlike zone_step it may call
// `done` before returning, when the flag is already set or the store or transport is missing.
void VDLCloudSync::shared_subscription_step(std::function<void(std::optional<plat::CloudError>)> done) {
    assert_on_queue();
    const auto store = this->store();
    if (!store || !m_transport ||
        store->read([](const VDLCloudState& state) { return state.shared_subscription_created; })) {
        done(std::nullopt);
        return;
    }
    m_transport->subscribe_database(
        shared_subscription_id, VDLCloudScope::shared_db,
        completion_on_queue<std::optional<plat::CloudError>>(
            weak_from_this(), [store, done](VDLCloudSync&, std::optional<plat::CloudError> error) {
                if (!error)
                    store->mutate([](VDLCloudState& s) { s.shared_subscription_created = true; });
                done(error);
            }));
}

// Takes up what was asked for during a cycle. At most one slot is started per call; the other
// waits for the cycle_finished of the cycle begun here, which calls this again.
void VDLCloudSync::run_queued() {
    assert_on_queue();
    if (m_cycle_in_progress || !ready())
        return;
    // cycle_failed sets the back-off before cycle_finished gets here, so after a failure the slots
    // go to the scheduler instead of running straight into the same error.
    const auto& until = m_scheduler->backoff_until();
    if (until && *until > plat::Date::now()) {
        if (const auto pull = std::exchange(m_queued_pull, std::nullopt))
            m_scheduler->request_pull(*pull, 0);
        if (const auto push = std::exchange(m_queued_push, std::nullopt))
            m_scheduler->request_push(*push);
        return;
    }
    // The pull goes first and the push only when no pull was queued. The slot is emptied before
    // the call, so a pull that is turned away and queues itself again isn't wiped.
    if (const auto pull = std::exchange(m_queued_pull, std::nullopt))
        this->pull(*pull);
    else if (const auto push = std::exchange(m_queued_push, std::nullopt))
        this->push(*push);
}

// Claims the one cycle that may run at a time; false means the caller has to queue itself. Each
// true must be matched by one cycle_finished, which gives the claim back.
bool VDLCloudSync::begin_cycle() {
    assert_on_queue();
    if (m_cycle_in_progress || m_catch_up_running)
        return false;
    m_cycle_in_progress = true;
    publish([](VDLCloudStatus& status) { status.syncing = true; });
    return true;
}

// Closes every cycle, good or failed: settles the back-off and the last error, publishes the
// status, starts queued work and writes the store. After an error, cycle_failed must have run
// before it, since that sets the back-off and the message read here.
void VDLCloudSync::cycle_finished(bool success, const std::optional<plat::CloudError>& error) {
    assert_on_queue();
    // Cleared ahead of run_queued below, which returns at once while a cycle is in progress.
    m_cycle_in_progress = false;
    m_intake->cycle_ended();
    const auto store = this->store();
    if (success) {
        // One good cycle forgets earlier failures: the back-off starts from its first step again
        // and the quick retries count from zero.
        m_scheduler->backoff_step = VDLCloudScheduler::first_backoff_step;
        m_quick_retry_code.reset();
        m_quick_retries = 0;
        const plat::Date cutoff = plat::Date::now().adding(-kTombstoneLifetime);
        if (store)
            store->mutate([&](VDLCloudState& state) {
                // With neither notice set this clears the error shown before. The cycle's notice
                // is reset below after each cycle, whereas the held-back one is left as it is and
                // shows again after the next good cycle.
                state.last_error = m_cycle_notice ? m_cycle_notice : m_held_back_notice;
                // Written as "not later than the cutoff", so an entry exactly at it goes too: a
                // tombstone of 31 days ago is erased, one of 29 days stays.
                std::erase_if(state.tombstones, [&](const auto& entry) { return !(entry.second > cutoff); });
            });
    }
    if (error) {
        // The most specific text wins: a message set by the reaction to the error, then the
        // cycle's notice, then the error's own description.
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
    // Published before run_queued, because a cycle started there publishes syncing = true in its
    // turn and this false must not come after it.
    publish([pending = shown.pending, last_sync = shown.last_sync,
             last_error = shown.last_error](VDLCloudStatus& status) {
        status.syncing = false;
        status.pending = pending;
        status.last_sync = last_sync;
        status.last_error = last_error;
    });
    run_queued();
    // Waiters are told only when no queued work has started a cycle that is still running;
    // otherwise that cycle's end tells them.
    if (!m_cycle_in_progress)
        notify_idle_waiters(success);
    if (store)
        store->flush();
}

// Chooses what happens after an error: an account check state, sync turned off, a quick pull or
// the back-off. It doesn't end the cycle; the caller does that next with cycle_finished.
void VDLCloudSync::cycle_failed(const plat::CloudError& error, const QString& context) {
    assert_on_queue();
    QVRLogger::app_log().error(QStringLiteral("cloud ") + context + QStringLiteral(": ") + error.description);
    const std::optional<plat::CloudError> cloud = cloud_ck_error(error);
    const int code = cloud ? cloud->code : 0;
    using Code = plat::CloudErrorCode;
    // The account can no longer be relied on, so its status and the verified identity are both
    // withdrawn, which the engine must establish again before further cycles.
    if (code == int(Code::not_authenticated) || code == int(Code::account_temporarily_unavailable)) {
        m_account_status = plat::CloudAccountStatus::could_not_determine;
        update_available();
        m_identity_verified = false;
        update_available();
        publish(
            [](VDLCloudStatus& status) { status.account = plat::CloudAccountStatus::could_not_determine; });
        m_scheduler->back_off(cloud_retry_after(error));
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
        m_quick_retry_code = code;
        if (m_quick_retries <= quick_retry_limit) {
            // Without the zone, what the store knows of the server no longer holds, so it is reset
            // first and then everything local is queued for upload again. An expired token needs
            // no such upload.
            if (code == int(Code::zone_not_found)) {
                if (const auto store = this->store())
                    store->reset_server_state();
                m_intake->enqueue_everything();
            }
            m_scheduler->request_pull(Reason::retry, kQuickRetryDelay);
            return;
        }
    }
    m_scheduler->back_off(cloud_retry_after(error));
}

// Treats the deletion as the user's wish: the notes aren't uploaded again until sync is turned on
// by hand.
void VDLCloudSync::handle_zone_deleted_by_user() {
    assert_on_queue();
    QVRLogger::app_log().warn(
        QStringLiteral("cloud sync: the data on the sync server was deleted by the user, sync turned off"));
    const auto store = this->store();
    if (store)
        store->reset_server_state();
    const QString text = KLPLocalizedString(
        QStringLiteral("The data of Larkspan on the sync server was deleted: sync is turned "
                       "off. Turn it on to upload the notes again."));
    // cycle_finished, which the caller runs after this, would otherwise replace the text with the
    // error's plain description.
    m_failure_message = text;
    if (store)
        store->mutate([&](VDLCloudState& state) { state.last_error = text; });
    // A failed write is only logged; the engine stops all the same.
    if (auto stored = m_config->defaults().set(kCyclesSyncEnabledKey, false); !stored.ok())
        QVRLogger::app_log().error(QStringLiteral("cloud switch: ") + stored.error().description);
    publish([](VDLCloudStatus& status) { status.enabled = false; });
    stop();
}

// --- reset at launch

void VDLCloudSync::reset_at_launch_run(Reason reason) {
    assert_on_queue();
    const auto store = this->store();
    const auto transport = m_transport;
    if (!store || !transport) {
        // With no store or transport nothing can be deleted, so the start simply goes on, with the
        // local state untouched.
        on_queue([reason](VDLCloudSync& self) { self.account_ready(reason); });
        return;
    }
    QVRLogger::app_log().warn(QStringLiteral("cloud sync: reset requested at launch, deleting the zone ") +
                              zone_name + QStringLiteral(" and the subscriptions of ") +
                              store->container_id());
    const auto log_step = [](const QString& label, const std::optional<plat::CloudError>& error) {
        // "Zone not found" and "unknown item" count as deleted, since what was to go isn't there.
        const auto cloud = error ? cloud_ck_error(*error) : std::nullopt;
        if (!error || (cloud && (cloud->has_code(plat::CloudErrorCode::zone_not_found) ||
                                 cloud->has_code(plat::CloudErrorCode::unknown_item))))
            QVRLogger::app_log().warn(QStringLiteral("cloud reset: ") + label + QStringLiteral(" deleted"));
        else
            QVRLogger::app_log().error(QStringLiteral("cloud reset: ") + label + QStringLiteral(": ") +
                                       error->description);
    };
    const std::weak_ptr<VDLCloudSync> weak = weak_from_this();
    // Every step goes on whatever its answer.
    transport->delete_subscriptions(
        {zone_subscription_id}, VDLCloudScope::private_db,
        [weak, transport, log_step, reason](std::optional<plat::CloudError> first) {
            log_step(QStringLiteral("subscription ") + zone_subscription_id, first);
            // The closures hold the transport strongly, so the chain of deletions can finish even
            // if the engine lets go of it; the engine itself is held weakly.
            transport->delete_subscriptions(
                {shared_subscription_id}, VDLCloudScope::shared_db,
                [weak, transport, log_step, reason](std::optional<plat::CloudError> second) {
                    log_step(QStringLiteral("subscription ") + shared_subscription_id, second);
                    transport->delete_zone(
                        notes_zone(), [weak, log_step, reason](std::optional<plat::CloudError> third) {
                            log_step(QStringLiteral("zone ") + zone_name, third);
                            // The deletions' answers don't go through completion_on_queue, so this
                            // hop is what brings the work back to the sync queue that fresh_state
                            // asserts.
                            on_queue(weak, [reason](VDLCloudSync& engine) { engine.fresh_state(reason); });
                        });
                });
        });
}

// Starts the local state over for the same account: the user's record name is read before the
// reset, which is given it to keep, and the result is flushed before account_ready goes on.
void VDLCloudSync::fresh_state(Reason reason) {
    assert_on_queue();
    if (const auto store = this->store()) {
        const auto name = store->read([](const VDLCloudState& state) { return state.user_record_name; });
        store->reset_for_account(name);
        store->flush();
    }
    m_intake->forget_deferred_labels();
    publish([](VDLCloudStatus& status) {
        status.pending = 0;
        status.last_sync.reset();
        status.last_error.reset();
    });
    account_ready(reason);
}

// --- share links

void VDLCloudSync::accept_pending_shares() {
    assert_on_queue();
    if (!ready())
        return;
    fetch_pending_share_links();
    if (m_pending_share_metadatas.isEmpty())
        return;
    // The list is emptied before the request, so a second call while it runs can't send the same
    // shares again. The batch travels with the closure, which gives accept_finished both the
    // request and its result.
    const auto metadatas = std::exchange(m_pending_share_metadatas, {});
    m_transport->accept_shares(
        metadatas, [weak = weak_from_this(), metadatas](plat::CloudResult<QList<plat::CloudRecord>> result) {
            on_queue(weak, [metadatas, result = std::move(result)](VDLCloudSync& engine) {
                engine.accept_finished(metadatas, result);
            });
        });
}
