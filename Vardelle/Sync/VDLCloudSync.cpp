#include "Vardelle/Sync/VDLCloudSync.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"

#include <cmath>

namespace {

const QString kSyncEnabledKey = QStringLiteral("LarkspanCloudSyncEnabled");
const QString kContainerKey = QStringLiteral("LarkspanCloudContainer");
const QString kResetAtLaunchKey = QStringLiteral("LarkspanCloudResetAtLaunch");
// Deleting the user's server data takes a second launch argument, so that one
// mistyped argument can't wipe it.
const QString kResetConfirmKey = QStringLiteral("LarkspanCloudResetAtLaunchConfirm");

// An echo of what sync itself applied carries the update date it set.
constexpr double kEchoTolerance = 0.001;

} // namespace

void VDLCloudOnce::run(bool flag) {
    std::function<void(bool)> block;
    {
        std::lock_guard guard(m_lock);
        block = std::exchange(m_block, nullptr);
    }
    if (block)
        block(flag);
}

std::shared_ptr<VDLCloudSync> VDLCloudSync::make(VDLCloudSyncEnvironment environment) {
    std::shared_ptr<VDLCloudSync> engine(new VDLCloudSync(std::move(environment)));
    engine->init_scheduler();
    return engine;
}

VDLCloudSync::VDLCloudSync(VDLCloudSyncEnvironment environment)
    : m_config(std::move(environment.config)),
      m_stack(environment.stack ? std::move(environment.stack) : plat::DataStack::default_stack()),
      m_make_container(std::move(environment.make_container)),
      m_status(std::make_shared<VDLCloudSyncStatus>()),
      m_queue(
          plat::DispatchQueue::make_serial("com.morvell.note.cloud.sync", plat::QualityOfService::utility)) {
    m_tracker = VDLCloudChangeTracker::make(m_config, m_stack);
    m_status->container_id = m_config->container_identifier();
    m_status->container_overridden = !m_config->defaults().object(kContainerKey).is_null();
    plat::UserDefaults& defaults = m_config->defaults();
    // Launch arguments only: a value kept in the settings file never counts.
    const auto argument_on = [&](const QString& key) {
        return !defaults.argument_value(key).is_null() && defaults.boolean(key);
    };
    if (argument_on(kResetAtLaunchKey)) {
        m_reset_at_launch = argument_on(kResetConfirmKey);
        if (!m_reset_at_launch)
            QVRLogger::app_log().warn(QStringLiteral("cloud sync: ") + kResetAtLaunchKey +
                                      QStringLiteral(" ignored: the server data is deleted only when ") +
                                      kResetConfirmKey + QStringLiteral(" YES is given too"));
    }
}

VDLCloudSync::~VDLCloudSync() {
    // Nothing else holds the engine now, so its main-thread fields may be
    // read here; the tracker's monitors are left on the main thread.
    for (const plat::ObserverToken token : std::exchange(m_observers, {}))
        plat::NotificationCenter::shared().remove_observer(token);
    if (m_quit_connection)
        QObject::disconnect(m_quit_connection);
    if (plat::MainQueue::is_main_thread())
        m_tracker->stop();
    else
        plat::MainQueue::shared().async([tracker = std::move(m_tracker)] { tracker->stop(); });
}

void VDLCloudSync::init_scheduler() {
    m_scheduler = VDLCloudScheduler::make(m_queue);
    const std::weak_ptr<VDLCloudSync> weak = weak_from_this();
    m_scheduler->on_push = [weak](Reason reason) {
        if (const auto self = weak.lock())
            self->push(reason);
    };
    m_scheduler->on_pull = [weak](Reason reason) {
        if (const auto self = weak.lock())
            self->pull(reason);
    };
}

void VDLCloudSync::run_on_queue(std::function<void(VDLCloudSync&)> fn) {
    m_queue->async([weak = weak_from_this(), fn = std::move(fn)] {
        if (const auto self = weak.lock())
            fn(*self);
    });
}

void VDLCloudSync::publish(std::function<void(VDLCloudSyncStatus&)> change) {
    plat::MainQueue::shared().run_on_main(
        [status = m_status, change = std::move(change)] { status->change(change); });
}

std::shared_ptr<VDLCloudStore> VDLCloudSync::store() const {
    std::lock_guard guard(m_refs_lock);
    return m_store;
}

bool VDLCloudSync::available() const {
    std::lock_guard guard(m_refs_lock);
    return m_available;
}

void VDLCloudSync::update_available() {
    const bool now = m_started && m_account_status == plat::CloudAccountStatus::available &&
                     m_identity_verified && m_transport != nullptr;
    std::lock_guard guard(m_refs_lock);
    m_available = now;
}

bool VDLCloudSync::ready() const {
    return m_started && m_account_status == plat::CloudAccountStatus::available && m_identity_verified &&
           m_transport && m_config->sync_enabled();
}

// --- entry points

void VDLCloudSync::start() {
    const bool entitled = m_config->is_entitled();
    const bool enabled = m_config->sync_enabled();
    const QString container = m_config->container_identifier();
    const bool overridden = !m_config->defaults().object(kContainerKey).is_null();
    publish([=](VDLCloudSyncStatus& status) {
        status.entitled = entitled;
        status.enabled = enabled;
        status.container_id = container;
        status.container_overridden = overridden;
    });
    if (!entitled) {
        QVRLogger::app_log().verbose(QStringLiteral("cloud sync disabled: binary not entitled for ") +
                                     container);
        return;
    }
    if (enabled)
        run_on_queue([](VDLCloudSync& self) { self.run_start(); });
    else
        QVRLogger::app_log().verbose(QStringLiteral("cloud sync disabled by the user"));
}

void VDLCloudSync::set_enabled(bool enabled) {
    if (auto stored = m_config->defaults().set(kSyncEnabledKey, enabled); !stored.ok())
        QVRLogger::app_log().error(QStringLiteral("cloud switch: ") + stored.error().description);
    publish([enabled](VDLCloudSyncStatus& status) { status.enabled = enabled; });
    if (enabled)
        start();
    else
        run_on_queue([](VDLCloudSync& self) { self.stop(); });
}

void VDLCloudSync::sync_now() {
    run_on_queue([](VDLCloudSync& self) {
        if (!self.m_started)
            return;
        if (self.ready()) {
            self.m_queued_pull = Reason::manual;
            self.m_queued_push = Reason::manual;
            self.run_queued();
        } else {
            self.check_account(Reason::manual);
        }
    });
}

void VDLCloudSync::did_receive_remote_notification(const plat::ValueMap& payload,
                                                   std::function<void(bool)> completion) {
    const bool has_completion = bool(completion);
    auto once = std::make_shared<VDLCloudOnce>(std::move(completion));
    const auto notification = plat::CloudNotification::from_payload(payload);
    if (!notification ||
        (notification->container_id && *notification->container_id != m_config->container_identifier())) {
        once->run(false);
        return;
    }
    if (!m_config->sync_enabled() || !m_config->is_entitled()) {
        once->run(false);
        return;
    }
    if (has_completion)
        plat::DispatchQueue::global(plat::QualityOfService::utility)
            .after_seconds(remote_notification_timeout, [once] { once->run(false); });
    m_queue->async([weak = weak_from_this(), once, notification = *notification, has_completion] {
        if (const auto self = weak.lock())
            self->handle_remote_notification(once, notification, has_completion);
        else
            once->run(false);
    });
}

void VDLCloudSync::handle_remote_notification(const std::shared_ptr<VDLCloudOnce>& once,
                                              const plat::CloudNotification& notification,
                                              bool has_completion) {
    const QString type = notification.type == plat::CloudNotification::Type::database
                             ? QStringLiteral("database")
                             : QStringLiteral("record_zone");
    QVRLogger::app_log().verbose(QStringLiteral("cloud push notification ") + type + QStringLiteral(" (") +
                                 notification.subscription_id.value_or(QStringLiteral("no subscription")) +
                                 QStringLiteral(")"));
    if (has_completion)
        m_idle_waiters.append([once](bool flag) { once->run(flag); });
    if (m_started && m_transport && m_config->sync_enabled())
        m_scheduler->request_pull(Reason::push, 0);
}

void VDLCloudSync::accept_share_metadata(const plat::CloudShareMetadata& metadata) {
    if (metadata.container_id != m_config->container_identifier()) {
        QVRLogger::app_log().warn(QStringLiteral("cloud share of another container (") +
                                  metadata.container_id + QStringLiteral(") ignored"));
        return;
    }
    if (metadata.participant_role == plat::CloudParticipantRole::owner) {
        QVRLogger::app_log().verbose(
            QStringLiteral("cloud share link opened by its owner: nothing to accept"));
        return;
    }
    run_on_queue([metadata](VDLCloudSync& self) {
        self.m_pending_share_metadatas.append(metadata);
        self.accept_pending_shares();
    });
}

void VDLCloudSync::first_pull_answer(std::function<void(std::optional<qint64>)> completion) {
    if (!m_config->is_entitled() || !m_config->sync_enabled()) {
        plat::MainQueue::shared().async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    run_on_queue([completion = std::move(completion)](VDLCloudSync& self) {
        switch (self.m_first_pull.kind) {
        case VDLCloudFirstPull::Kind::server_notes:
            plat::MainQueue::shared().async(
                [completion, count = self.m_first_pull.count] { completion(count); });
            break;
        case VDLCloudFirstPull::Kind::unavailable:
            plat::MainQueue::shared().async([completion] { completion(std::nullopt); });
            break;
        case VDLCloudFirstPull::Kind::unknown:
            self.m_first_pull_waiters.append(completion);
            break;
        }
    });
}

void VDLCloudSync::finish_first_pull(std::optional<qint64> count) {
    if (m_first_pull.kind != VDLCloudFirstPull::Kind::unknown)
        return;
    m_first_pull.kind = count ? VDLCloudFirstPull::Kind::server_notes : VDLCloudFirstPull::Kind::unavailable;
    m_first_pull.count = count.value_or(0);
    const auto waiters = std::exchange(m_first_pull_waiters, {});
    for (const auto& waiter : waiters)
        plat::MainQueue::shared().async([waiter, count] { waiter(count); });
}

void VDLCloudSync::notify_idle_waiters(bool success) {
    const auto waiters = std::exchange(m_idle_waiters, {});
    for (const auto& waiter : waiters)
        waiter(success);
}

void VDLCloudSync::will_terminate() {
    const auto store = this->store();
    if (!store)
        return;
    const plat::Date now = plat::Date::now();
    store->mutate([now](VDLCloudState& state) { state.watched_until = now; });
    if (auto written = store->flush_and_wait(); !written.ok())
        QVRLogger::app_log().error(QStringLiteral("cloud store save at quit ") + written.error().description);
}

// --- intake of local changes

void VDLCloudSync::note_changed(const VDLCloudNoteSnapshot& snapshot) {
    run_on_queue([snapshot](VDLCloudSync& self) { self.intake_note(snapshot); });
}

void VDLCloudSync::note_deleted(const QString& zguid) {
    run_on_queue([zguid](VDLCloudSync& self) { self.intake_note_deleted(zguid); });
}

void VDLCloudSync::note_content_changed(const QString& zguid) {
    run_on_queue([zguid](VDLCloudSync& self) { self.intake_content(zguid); });
}

void VDLCloudSync::label_changed(const VDLCloudLabelSnapshot& snapshot) {
    run_on_queue([snapshot](VDLCloudSync& self) { self.intake_label(snapshot); });
}

void VDLCloudSync::label_deleted(const QString& unique_name) {
    run_on_queue([unique_name](VDLCloudSync& self) { self.intake_label_deleted(unique_name); });
}

void VDLCloudSync::upsert(VDLCloudEntity entity, const QString& identifier) {
    const auto store = this->store();
    if (!store)
        return;
    store->enqueue_pending(entity, identifier, VDLCloudPendingKind::upsert);
    m_scheduler->request_push(Reason::local_change);
    const auto pending = store->read([](const VDLCloudState& s) { return s.pending.size(); });
    publish([pending](VDLCloudSyncStatus& status) { status.pending = pending; });
}

void VDLCloudSync::delete_or_forget(VDLCloudEntity entity, const QString& identifier) {
    const auto store = this->store();
    if (!store)
        return;
    const bool synced = store->read([&](const VDLCloudState& state) {
        return entity == VDLCloudEntity::note ? state.notes.count(identifier) > 0
                                              : state.labels.count(identifier) > 0;
    });
    if (synced)
        store->enqueue_pending(entity, identifier, VDLCloudPendingKind::delete_);
    else
        store->remove_pending(entity, identifier);
    m_scheduler->request_push(Reason::local_change);
    const auto pending = store->read([](const VDLCloudState& s) { return s.pending.size(); });
    publish([pending](VDLCloudSyncStatus& status) { status.pending = pending; });
}

void VDLCloudSync::intake_note(const VDLCloudNoteSnapshot& snapshot) {
    const auto store = this->store();
    if (!m_started || !store)
        return;
    if (!store->read([](const VDLCloudState& state) { return state.initial_upload_done; })) {
        enqueue_everything();
        return;
    }
    if (snapshot.to_delete) {
        intake_note_deleted(snapshot.zguid);
        return;
    }
    const bool quiet = store->read([&](const VDLCloudState& state) {
        const auto it = state.notes.find(snapshot.zguid);
        if (it == state.notes.end())
            return false;
        const VDLCloudRecordMeta& meta = it->second;
        // What sync itself applied comes back through the monitors.
        if (meta.applied_update_date && snapshot.update_date &&
            std::fabs(snapshot.update_date->seconds_since(*meta.applied_update_date)) <= kEchoTolerance)
            return true;
        const QString signature =
            meta.scope == VDLCloudScope::shared_db ? snapshot.shared_signature() : snapshot.signature();
        if (meta.synced_signature != signature)
            return false;
        return std::none_of(
            state.pending.cbegin(), state.pending.cend(), [&](const VDLCloudPendingChange& change) {
                return change.entity == VDLCloudEntity::note && change.identifier == snapshot.zguid;
            });
    });
    if (!quiet)
        upsert(VDLCloudEntity::note, snapshot.zguid);
}

void VDLCloudSync::intake_note_deleted(const QString& zguid) {
    if (!m_started)
        return;
    delete_or_forget(VDLCloudEntity::note, zguid);
}

void VDLCloudSync::intake_content(const QString& zguid) {
    const auto store = this->store();
    if (!m_started || !store)
        return;
    if (!store->read([](const VDLCloudState& state) { return state.initial_upload_done; })) {
        enqueue_everything();
        return;
    }
    // A note the server deleted is not brought back by a late write of its file.
    if (store->read([&](const VDLCloudState& state) { return state.tombstones.count(zguid) > 0; }))
        return;
    upsert(VDLCloudEntity::note, zguid);
}

void VDLCloudSync::intake_label(const VDLCloudLabelSnapshot& snapshot) {
    const auto store = this->store();
    if (!m_started || !store)
        return;
    const bool unchanged = store->read([&](const VDLCloudState& state) {
        const auto it = state.labels.find(snapshot.unique_name);
        return it != state.labels.end() && it->second.synced_signature == snapshot.signature();
    });
    if (!unchanged)
        upsert(VDLCloudEntity::label, snapshot.unique_name);
}

void VDLCloudSync::intake_label_deleted(const QString& unique_name) {
    if (!m_started)
        return;
    // A cycle may be applying this label right now: decide once it ended.
    if (m_cycle_in_progress) {
        m_deferred_label_deletes.insert(unique_name);
        return;
    }
    delete_or_forget(VDLCloudEntity::label, unique_name);
}
