/*
 * Takes cloud sync from start to stop: it opens the store and the container, checks the account,
 * finds out which user is signed in, and only then lets cycles run. The path is run_start,
 * check_account, account_result, verify_identity, user_record_result, delete_old_shares,
 * account_verified, account_ready, with the server's answers brought back onto the engine's queue.
 * The steps share m_started, m_account_status, m_identity_verified and m_transport, which ready()
 * reads together. Those fields belong to the engine's queue; store() and available() go through a
 * lock instead. The tracker and the observers are set up and taken down on the main queue.
 */
#include "Vardelle/Sync/VDLCloudRun.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudApplier.h"
#include "Vardelle/Sync/VDLCloudBackend.h"
#include "Vardelle/Sync/VDLCloudCatchUp.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudCycles.h"
#include "Vardelle/Sync/VDLCloudIntake.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudShares.h"
#include "Vardelle/Sync/VDLCloudStore.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

#include <QCoreApplication>

namespace {

// Below this many seconds after the last pull, coming to the front pulls nothing.
constexpr double kForegroundPullGap = 60.0;

const QString kResetAtLaunchKey = QStringLiteral("LarkspanCloudResetAtLaunch");
// Deleting the user's server data takes a second launch argument, so that one
// mistyped argument can't wipe it.
const QString kResetConfirmKey = QStringLiteral("LarkspanCloudResetAtLaunchConfirm");

// The zone owned by the signed-in user, so the reset below deletes that user's own notes zone and
// not one shared by somebody else.
plat::CloudZoneID run_notes_zone() {
    return plat::CloudZoneID{VDLCloudSync::zone_name, plat::cloud_current_user_owner};
}

} // namespace

VDLCloudRun::VDLCloudRun(VDLCloudSync& engine, MakeContainer make_container)
    : m_engine(engine), m_make_container(std::move(make_container)) {
    plat::UserDefaults& defaults = engine.config().defaults();
    // Launch arguments only: a value kept in the settings file never counts.
    const auto argument_on = [&](const QString& key) {
        return !defaults.argument_value(key).is_null() && defaults.boolean(key);
    };
    if (argument_on(kResetAtLaunchKey)) {
        // The confirming argument alone does nothing, as it is read only when the first one is on;
        // the first one alone leads to the warning below.
        m_reset_at_launch = argument_on(kResetConfirmKey);
        if (!m_reset_at_launch)
            QVRLogger::app_log().warn(QStringLiteral("cloud sync: ") + kResetAtLaunchKey +
                                      QStringLiteral(" ignored: the server data is deleted only when ") +
                                      kResetConfirmKey + QStringLiteral(" YES is given too"));
    }
}

VDLCloudRun::~VDLCloudRun() {
    remove_observers();
}

std::shared_ptr<VDLCloudStore> VDLCloudRun::store() const {
    // The caller gets its own shared reference, so the store it works with stays alive when
    // run_start puts another one in place. The result is null until a start has opened a store.
    std::lock_guard guard(m_refs_lock);
    return m_store;
}

bool VDLCloudRun::available() const {
    std::lock_guard guard(m_refs_lock);
    return m_available;
}

void VDLCloudRun::update_available() {
    // Has to run after a change to any of these four inputs, or available() keeps giving the old
    // answer. They are read outside the lock, on the engine's queue; the lock covers only the
    // result that other threads read.
    const bool now = m_started && m_account_status == plat::CloudAccountStatus::available &&
                     m_identity_verified && m_transport != nullptr;
    std::lock_guard guard(m_refs_lock);
    m_available = now;
}

bool VDLCloudRun::ready() const {
    // The conditions of update_available plus the user's sync switch, read straight from the
    // fields and so meant for the engine's queue.
    return m_started && m_account_status == plat::CloudAccountStatus::available && m_identity_verified &&
           m_transport && m_engine.config().sync_enabled();
}

void VDLCloudRun::sync_now() {
    m_engine.assert_on_queue();
    if (!m_started) {
        // The server couldn't be used: try it again now.
        if (m_waiting_for_server && m_engine.config().sync_enabled())
            run_start();
        return;
    }
    // When something is missing, the account check comes first and carries the manual reason
    // along; account_ready then passes it to the cycle or the catch-up.
    if (ready())
        m_engine.cycles().queue(Reason::manual);
    else
        check_account(Reason::manual);
}

bool VDLCloudRun::ready_to_pull(Reason reason) {
    // True only when a pull can begin at once. On false, whatever was missing may already be under
    // way: a new start, or an account check that carries the reason on.
    m_engine.assert_on_queue();
    if (!m_engine.config().sync_enabled())
        return false;
    // The back-off after a server that couldn't be used has ended.
    if (!m_started && m_waiting_for_server) {
        run_start();
        return false;
    }
    if (!m_started || !m_transport)
        return false;
    if (const auto store = this->store()) {
        // Stamped before the ready check, so the time moves on even when the account isn't ready
        // and no pull follows.
        const plat::Date now = plat::Date::now();
        store->mutate([now](VDLCloudState& state) { state.watched_until = now; });
    }
    if (!ready()) {
        check_account(reason);
        return false;
    }
    return true;
}

void VDLCloudRun::run_start() {
    m_engine.assert_on_queue();
    // A call while already started changes nothing, so the retries and sync_now can both come here
    // without setting up a second transport.
    if (m_started)
        return;
    const QString container_id = m_engine.config().container_identifier();
    std::shared_ptr<VDLCloudStore> store = this->store();
    // The store outlives stop(), so a restart with the same container identifier goes on with the
    // one already open. Another identifier gets a store of its own.
    if (!store || store->container_id() != container_id) {
        store = VDLCloudStore::make(m_engine.config().state_directory(), container_id);
        if (!store) {
            QVRLogger::app_log().error(QStringLiteral("cloud sync: no state folder"));
            return;
        }
    }
    {
        std::lock_guard guard(m_refs_lock);
        m_store = store;
    }
    const VDLCloudMadeContainer made =
        m_make_container ? m_make_container(container_id) : VDLCloudMadeContainer(nullptr);
    // A null container counts as a failure too. It brings no error of its own, hence the general
    // text; a real error is shown with its description.
    if (!made || !made.value()) {
        server_unusable(made ? KLPLocalizedString(QStringLiteral("The sync server can't be reached."))
                             : made.error().description);
        return;
    }
    const std::shared_ptr<plat::CloudContainer>& container = made.value();
    // Clears the waiting state and remembers whether there was one. The scheduler stopped here is
    // started afresh near the end of this method.
    if (std::exchange(m_waiting_for_server, false)) {
        // The retries' back-off ends here; the account check says what is next.
        m_engine.scheduler()->stop();
        m_engine.publish([](VDLCloudStatus& status) {
            status.account.reset();
            status.last_error.reset();
        });
    }
    // The handler may live as long as the container, so it holds the engine weakly: with a strong
    // reference the two could keep each other alive.
    const std::weak_ptr<VDLCloudSync> weak = m_engine.weak_from_this();
    container->set_notification_handler([weak](const plat::CloudNotification& notification) {
        if (const auto self = weak.lock())
            self->did_receive_remote_notification(notification.payload());
    });
    // The transport asks for the incoming folder through the shared config, which the closure
    // keeps alive, so the lookup doesn't depend on the engine still existing.
    const auto config = m_engine.shared_config();
    m_transport =
        std::make_shared<VDLCloudKitTransport>(container, [config] { return config->incoming_directory(); });
    update_available();
    // Must be set, as must the transport, before check_account is called below: that method
    // returns at once while either is missing.
    m_started = true;
    update_available();
    const VDLCloudState state = store->snapshot();
    // Label deletions a quit left undecided are decided when the first cycle ends.
    m_engine.intake().defer_label_deletes(state.deferred_label_deletes);
    m_engine.publish([pending = state.pending.size(), last_sync = state.last_sync](VDLCloudStatus& status) {
        status.running = true;
        status.pending = pending;
        status.last_sync = last_sync;
    });
    // The engine may be gone by the time this block runs, so it is locked again inside. stop()
    // takes the tracker and the observers down on the same queue.
    plat::MainQueue::shared().async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->tracker()->delegate = std::static_pointer_cast<VDLCloudChangeTrackerDelegate>(self);
        self->tracker()->start();
        self->run().install_observers();
    });
    m_engine.scheduler()->start();
    check_account(Reason::launch);
}

void VDLCloudRun::server_unusable(const QString& why) {
    m_engine.assert_on_queue();
    QVRLogger::app_log().error(QStringLiteral("cloud sync: no server for ") +
                               m_engine.config().container_identifier() + QStringLiteral(": ") + why);
    // This flag with m_started still false marks a start that is waiting for a server; sync_now
    // and ready_to_pull see the pair and call run_start again.
    m_waiting_for_server = true;
    // run_start starts the scheduler only after it has a container, so a first failure has to
    // start it here for the back-off. A repeated failure usually finds it running.
    if (!m_engine.scheduler()->running())
        m_engine.scheduler()->start();
    m_engine.scheduler()->back_off(std::nullopt);
    m_engine.publish([why](VDLCloudStatus& status) {
        status.account = plat::CloudAccountStatus::could_not_determine;
        status.last_error = why;
    });
    // No first pull can come now: a first start goes on without one.
    m_engine.finish_first_pull(std::nullopt);
}

QString VDLCloudRun::server_error_text(const QString& description) const {
    // Without a configured server name the description is passed on unchanged. With the name
    // "Home" and the description "timeout" the untranslated text is "The sync server Home can't be
    // used: timeout".
    const QString server = cloud_configured_server_name(m_engine.config().defaults());
    if (server.isEmpty())
        return description;
    return KLPLocalizedString(QStringLiteral("The sync server %1 can't be used: %2"))
        .arg(server, description);
}

void VDLCloudRun::install_observers() {
    // Makes a repeated install harmless: the earlier observers go first, so one event isn't
    // handled twice.
    remove_observers();
    const std::weak_ptr<VDLCloudSync> weak = m_engine.weak_from_this();
    auto& center = plat::NotificationCenter::shared();
    const QString container_id = m_engine.config().container_identifier();
    m_observers.append(center.add_observer(
        plat::CloudAccountChangedNotification, [weak, container_id](const plat::Notification& notification) {
            // Account changes are announced per container; those of another container are ignored.
            if (notification.object.to_string() != container_id)
                return;
            VDLCloudSync::on_queue(weak, [](VDLCloudSync& engine) { engine.run().account_changed(); });
        }));
    m_observers.append(
        center.add_observer(plat::ApplicationDidBecomeActiveNotification, [weak](const plat::Notification&) {
            // account_changed and became_active assert the engine's queue, so both observers only
            // hop there.
            VDLCloudSync::on_queue(weak, [](VDLCloudSync& engine) { engine.run().became_active(); });
        }));
    if (auto* application = QCoreApplication::instance())
        m_quit_connection = QObject::connect(application, &QCoreApplication::aboutToQuit, [weak] {
            // Called directly and not through the queue, since a block queued this late might not
            // run before the process ends.
            if (const auto self = weak.lock())
                self->will_terminate();
        });
}

void VDLCloudRun::remove_observers() {
    // The list is emptied as it is taken, so calling this again, from stop() and then from the
    // destructor, removes no token twice.
    for (const plat::ObserverToken token : std::exchange(m_observers, {}))
        plat::NotificationCenter::shared().remove_observer(token);
    if (m_quit_connection)
        QObject::disconnect(m_quit_connection);
}

void VDLCloudRun::account_changed() {
    m_engine.assert_on_queue();
    if (!m_started)
        return;
    // The old verification is withdrawn before the server is asked, so ready() stays false until
    // the new check has succeeded and sync_now can't queue a cycle under the old identity.
    m_account_status = plat::CloudAccountStatus::could_not_determine;
    update_available();
    m_identity_verified = false;
    update_available();
    // The deletion holds m_account_check_in_flight, so check_account would return without doing
    // anything. The flag set here makes the deletion's completion start the check instead.
    if (m_old_shares_going) {
        // The user record answered before this change: it may name an
        // account that is no longer signed in.
        m_account_changed_again = true;
        return;
    }
    check_account(Reason::account);
}

void VDLCloudRun::account_unknown() {
    // Forgets the account as account_changed does but starts no check itself. The next sync_now or
    // ready_to_pull finds ready() false and asks again.
    m_engine.assert_on_queue();
    m_account_status = plat::CloudAccountStatus::could_not_determine;
    m_identity_verified = false;
    update_available();
    m_engine.publish(
        [](VDLCloudStatus& status) { status.account = plat::CloudAccountStatus::could_not_determine; });
}

void VDLCloudRun::became_active() {
    m_engine.assert_on_queue();
    if (!m_started || !m_transport || !m_engine.config().sync_enabled())
        return;
    const auto store = this->store();
    const auto last_sync =
        store ? store->read([](const VDLCloudState& state) { return state.last_sync; }) : std::nullopt;
    // A last sync 59 seconds ago skips the pull, one 60 seconds ago doesn't. Without any last sync
    // the pull is requested.
    if (last_sync && plat::Date::now().seconds_since(*last_sync) < kForegroundPullGap)
        return;
    m_engine.scheduler()->request_pull(Reason::foreground, 0);
}

void VDLCloudRun::check_account(Reason reason) {
    m_engine.assert_on_queue();
    // Only one check runs at a time; a second call is dropped together with its reason.
    if (!m_started || !m_transport || !m_engine.config().sync_enabled() || m_account_check_in_flight)
        return;
    m_account_check_in_flight = true;
    m_transport->account_status(
        VDLCloudSync::completion_on_queue<plat::CloudResult<plat::CloudAccountStatus>>(
            m_engine.weak_from_this(),
            [reason](VDLCloudSync& self, const plat::CloudResult<plat::CloudAccountStatus>& result) {
                self.run().account_result(reason, result);
            }));
}

void VDLCloudRun::account_result(Reason reason, const plat::CloudResult<plat::CloudAccountStatus>& result) {
    m_engine.assert_on_queue();
    // Cleared before the m_started test, so an answer that arrives after stop() doesn't block the
    // checks of the next start.
    m_account_check_in_flight = false;
    if (!m_started)
        return;
    if (!result.ok()) {
        const plat::CloudError& error = result.error();
        QVRLogger::app_log().error(QStringLiteral("cloud account status ") + error.description);
        m_account_status = plat::CloudAccountStatus::could_not_determine;
        update_available();
        m_identity_verified = false;
        update_available();
        m_engine.publish([text = server_error_text(error.description)](VDLCloudStatus& status) {
            status.account = plat::CloudAccountStatus::could_not_determine;
            status.last_error = text;
        });
        m_engine.scheduler()->back_off(cloud_retry_after(error));
        // The server can't be asked now: a first start doesn't wait for it.
        m_engine.finish_first_pull(std::nullopt);
        return;
    }
    const plat::CloudAccountStatus account = result.value();
    m_account_status = account;
    update_available();
    m_engine.publish([account](VDLCloudStatus& status) { status.account = account; });
    // This status only says that somebody is signed in, not who, so the identity is verified
    // before anything is queued.
    if (account == plat::CloudAccountStatus::available) {
        verify_identity(reason);
        return;
    }
    m_identity_verified = false;
    update_available();
    QVRLogger::app_log().verbose(QStringLiteral("cloud account not available: ") +
                                 QString::number(int(account)));
    // With these two there is no account to pull from, so a first start stops waiting. Another
    // status, such as could_not_determine, doesn't end the wait here.
    if (account == plat::CloudAccountStatus::restricted || account == plat::CloudAccountStatus::no_account)
        m_engine.finish_first_pull(std::nullopt);
}

void VDLCloudRun::verify_identity(Reason reason) {
    m_engine.assert_on_queue();
    const auto store = this->store();
    if (!store || !m_transport)
        return;
    // An identity already verified isn't asked for again. account_changed, account_unknown and
    // stop() clear the flag and so force a new question.
    if (m_identity_verified) {
        account_ready(reason);
        return;
    }
    // The store is captured with the request, so the answer is compared with the state it was
    // asked for, even if m_store has been replaced since.
    m_transport->fetch_user_record_name(VDLCloudSync::completion_on_queue<plat::CloudResult<QString>>(
        m_engine.weak_from_this(),
        [reason, store](VDLCloudSync& self, const plat::CloudResult<QString>& result) {
            self.run().user_record_result(reason, result, store);
        }));
}

void VDLCloudRun::user_record_result(Reason reason, const plat::CloudResult<QString>& result,
                                     const std::shared_ptr<VDLCloudStore>& store) {
    m_engine.assert_on_queue();
    if (!m_started)
        return;
    if (!result.ok()) {
        const plat::CloudError& error = result.error();
        QVRLogger::app_log().error(QStringLiteral("cloud user record ") + error.description);
        m_engine.publish([text = server_error_text(error.description)](VDLCloudStatus& status) {
            status.last_error = text;
        });
        m_engine.scheduler()->back_off(cloud_retry_after(error));
        return;
    }
    const QString name = result.value();
    const auto stored = store->read([](const VDLCloudState& state) { return state.user_record_name; });
    // Three cases: no name stored yet, so this one is adopted; the same name, so the state is
    // kept; another name, so the state starts again for the new account.
    if (!stored) {
        store->mutate([&](VDLCloudState& state) {
            // Tested again inside the mutation, because the name may have been filled in since the
            // read above.
            if (!state.user_record_name)
                state.user_record_name = name;
        });
    } else if (*stored != name) {
        QVRLogger::app_log().warn(
            QStringLiteral("cloud sync: another account on the sync server, the sync state starts again"));
        store->leave_account(name);
        // A restart before the deletion below has succeeded finds the notes
        // still listed in the state, and deletes them before going on.
        store->flush();
    }
    // Runs for an unchanged user too: a list left by an earlier run may still be waiting for its
    // deletion.
    delete_old_shares(reason, store);
}

void VDLCloudRun::delete_old_shares(Reason reason, const std::shared_ptr<VDLCloudStore>& store) {
    m_engine.assert_on_queue();
    // This copy is what the completion later strikes off, whatever has been added to the state in
    // between.
    const QStringList doomed =
        store->read([](const VDLCloudState& state) { return QStringList(state.old_shares_to_delete); });
    if (doomed.isEmpty()) {
        account_verified(reason);
        return;
    }
    // The other account's shared notes go before anything is queued for
    // this one: the first upload reads every note in the store and would
    // send them up into this account. No other account check starts
    // meanwhile.
    m_account_check_in_flight = true;
    m_old_shares_going = true;
    VDLCloudApplier::delete_notes_locally(
        m_engine.shared_from_this(), doomed, false,
        [weak = m_engine.weak_from_this(), reason, store, doomed](bool deleted) {
            const auto self = weak.lock();
            if (!self)
                return;
            // Both flags are released before any later return; otherwise a stop or a failed
            // deletion would leave check_account blocked for good.
            self->run().m_account_check_in_flight = false;
            self->run().m_old_shares_going = false;
            // Taken and cleared before the m_started test, so a change noted before a stop doesn't
            // carry over into the next start.
            const bool again = std::exchange(self->run().m_account_changed_again, false);
            if (!self->run().m_started)
                return;
            if (!deleted) {
                // The account stays unverified: the back-off's retry checks
                // it again and tries the deletion once more.
                const QString text = QStringLiteral("The notes shared with the previous account could not be "
                                                    "removed from this computer.");
                QVRLogger::app_log().error(
                    QStringLiteral("cloud sync: old shares not deleted, nothing goes up"));
                self->publish([text](VDLCloudStatus& status) { status.last_error = text; });
                self->scheduler()->back_off(std::nullopt);
                return;
            }
            // Removes just the notes this round deleted: with A and B doomed and C listed since, C
            // stays for the next round.
            store->mutate([&](VDLCloudState& state) {
                state.old_shares_to_delete.removeIf(
                    [&](const QString& zguid) { return doomed.contains(zguid); });
            });
            // An account change during the deletion makes the earlier user record doubtful, so the
            // account is checked from the start instead of being taken as verified.
            if (again)
                self->run().check_account(Reason::account);
            else
                self->run().account_verified(reason);
        });
}

void VDLCloudRun::account_verified(Reason reason) {
    m_engine.assert_on_queue();
    // The one place that sets this flag; before it ready() can't be true. It comes after the old
    // shares are gone, so nothing is queued for upload while they are still in the store.
    m_identity_verified = true;
    update_available();
    account_ready(reason);
}

void VDLCloudRun::account_ready(Reason reason) {
    m_engine.assert_on_queue();
    if (m_reset_at_launch) {
        // Cleared before the reset runs, because fresh_state comes back through account_ready and
        // would otherwise start the reset again.
        m_reset_at_launch = false;
        reset_at_launch_run(reason);
        return;
    }
    const auto store = this->store();
    const bool uploaded =
        store && store->read([](const VDLCloudState& state) { return state.initial_upload_done; });
    // Repeated at each pass until the first upload is marked done, so one that was cut short is
    // queued in full again.
    if (store && !uploaded)
        m_engine.intake().enqueue_everything();
    m_engine.shares().accept_pending_shares();
    // The catch-up is tried once per start; later account checks go straight to a cycle until
    // stop() clears the flag.
    if (m_caught_up) {
        m_engine.cycles().queue(reason);
        return;
    }
    m_caught_up = true;
    // What changed while no engine watched is queued before the first cycle;
    // before the first upload everything is queued anyway.
    if (!uploaded) {
        m_engine.cycles().queue(reason);
        return;
    }
    // The cycles are told before the catch-up starts. No cycle is queued here: the catch-up is
    // handed the reason instead.
    m_engine.cycles().catch_up_started();
    VDLCloudCatchUp::start(m_engine.shared_from_this(), reason);
}

void VDLCloudRun::stop() {
    m_engine.assert_on_queue();
    if (!m_started) {
        // Switched off while no server could be used: no more retries.
        if (std::exchange(m_waiting_for_server, false))
            m_engine.scheduler()->stop();
        return;
    }
    // Set first, so that answers still on their way from the server find it false and return
    // without touching the stopped engine.
    m_started = false;
    update_available();
    m_identity_verified = false;
    update_available();
    m_caught_up = false;
    ++m_stops;
    m_engine.intake().stopped();
    m_engine.scheduler()->stop();
    m_transport.reset();
    update_available();
    // The time up to which changes were watched is written out at once, so it isn't lost if the
    // process ends soon after.
    if (const auto store = this->store()) {
        const plat::Date now = plat::Date::now();
        store->mutate([now](VDLCloudState& state) { state.watched_until = now; });
        store->flush();
    }
    // The counterpart of the main queue block in run_start. Until it has run, an observer may
    // still fire, and account_changed and became_active then return because m_started is false.
    plat::MainQueue::shared().async([weak = m_engine.weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->tracker()->stop();
            self->run().remove_observers();
        }
    });
    m_engine.publish([](VDLCloudStatus& status) {
        status.running = false;
        status.syncing = false;
    });
    m_engine.cycles().stopped();
    // A first start still waiting for its pull is released, since none will come from a stopped
    // engine.
    m_engine.finish_first_pull(std::nullopt);
}

// --- reset at launch

void VDLCloudRun::reset_at_launch_run(Reason reason) {
    m_engine.assert_on_queue();
    const auto store = this->store();
    // The callbacks below carry this copy, so the remaining steps can go on even if stop() drops
    // m_transport meanwhile.
    const auto transport = m_transport;
    if (!store || !transport) {
        VDLCloudSync::on_queue(m_engine.weak_from_this(),
                               [reason](VDLCloudSync& engine) { engine.run().account_ready(reason); });
        return;
    }
    QVRLogger::app_log().warn(QStringLiteral("cloud sync: reset requested at launch, deleting the zone ") +
                              VDLCloudSync::zone_name + QStringLiteral(" and the subscriptions of ") +
                              store->container_id());
    const auto log_step = [](const QString& label, const std::optional<plat::CloudError>& error) {
        // A zone or subscription the server doesn't know is logged as deleted, since there is
        // nothing left to remove; another error is logged with its description.
        const auto cloud = error ? cloud_ck_error(*error) : std::nullopt;
        if (!error || (cloud && (cloud->has_code(plat::CloudErrorCode::zone_not_found) ||
                                 cloud->has_code(plat::CloudErrorCode::unknown_item))))
            QVRLogger::app_log().warn(QStringLiteral("cloud reset: ") + label + QStringLiteral(" deleted"));
        else
            QVRLogger::app_log().error(QStringLiteral("cloud reset: ") + label + QStringLiteral(": ") +
                                       error->description);
    };
    const std::weak_ptr<VDLCloudSync> weak = m_engine.weak_from_this();
    // Every step goes on whatever its answer.
    transport->delete_subscriptions(
        {VDLCloudSync::zone_subscription_id}, VDLCloudScope::private_db,
        [weak, transport, log_step, reason](std::optional<plat::CloudError> first) {
            log_step(QStringLiteral("subscription ") + VDLCloudSync::zone_subscription_id, first);
            transport->delete_subscriptions(
                {VDLCloudSync::shared_subscription_id}, VDLCloudScope::shared_db,
                [weak, transport, log_step, reason](std::optional<plat::CloudError> second) {
                    log_step(QStringLiteral("subscription ") + VDLCloudSync::shared_subscription_id, second);
                    transport->delete_zone(
                        run_notes_zone(), [weak, log_step, reason](std::optional<plat::CloudError> third) {
                            log_step(QStringLiteral("zone ") + VDLCloudSync::zone_name, third);
                            // fresh_state asserts the engine's queue, so the last answer hops
                            // there first.
                            VDLCloudSync::on_queue(
                                weak, [reason](VDLCloudSync& engine) { engine.run().fresh_state(reason); });
                        });
                });
        });
}

void VDLCloudRun::fresh_state(Reason reason) {
    m_engine.assert_on_queue();
    if (const auto store = this->store()) {
        // The user's name is read before the reset and handed back to it, so the next identity
        // check doesn't take the same user for another account.
        const auto name = store->read([](const VDLCloudState& state) { return state.user_record_name; });
        store->reset_for_account(name);
        store->flush();
    }
    // Label deletions still waiting for a decision belong to the state just discarded and must not
    // be applied to the new one.
    m_engine.intake().forget_deferred_labels();
    m_engine.publish([](VDLCloudStatus& status) {
        status.pending = 0;
        status.last_sync.reset();
        status.last_error.reset();
    });
    // The second pass skips the reset, and the state's initial_upload_done decides there whether
    // everything is queued for upload again.
    account_ready(reason);
}
