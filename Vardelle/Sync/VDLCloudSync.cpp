/*
 * Fronts the sync engine: public calls, change reports and push notifications come in here and are
 * handed to the run, cycle, intake and share helpers. Most work hops onto one serial queue, which
 * guards the first-pull state and its waiters. Status changes and the answers to the first-pull
 * and welcome-note questions go back through the main queue. The scheduler decides when a push or
 * pull starts and calls back into the engine. Blocks that may outlive the engine hold it weakly,
 * and those that owe an answer still give one when it is gone.
 */
#include "Vardelle/Sync/VDLCloudSync.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Sync/VDLCloudBackend.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudCycles.h"
#include "Vardelle/Sync/VDLCloudIntake.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRun.h"
#include "Vardelle/Sync/VDLCloudShares.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

#include <atomic>

namespace {

const QString kSyncEnabledKey = QStringLiteral("LarkspanCloudSyncEnabled");
// Only its presence is tested in this code, to tell the status whether the container was
// overridden.
const QString kContainerKey = QStringLiteral("LarkspanCloudContainer");

} // namespace

// The block is taken out under the lock and called after it is released. Of several racing calls
// one gets the block and the rest find null, and a block that itself calls fire can't deadlock. An
// empty block is allowed.
void VDLCloudOnce::fire(bool flag) {
    std::function<void(bool)> block;
    {
        std::lock_guard guard(m_lock);
        block = std::exchange(m_block, nullptr);
    }
    if (block)
        block(flag);
}

// The scheduler is set up after construction because weak_from_this is empty until a shared_ptr
// owns the engine.
std::shared_ptr<VDLCloudSync> VDLCloudSync::make(VDLCloudSyncEnvironment environment) {
    std::shared_ptr<VDLCloudSync> engine(new VDLCloudSync(std::move(environment)));
    engine->init_scheduler();
    return engine;
}

// The status is filled in directly, without publish, since nobody else can hold it yet. The
// tracker is made in the body, from the config and stack that are set by then.
VDLCloudSync::VDLCloudSync(VDLCloudSyncEnvironment environment)
    : m_config(std::move(environment.config)),
      m_stack(environment.stack ? std::move(environment.stack) : plat::DataStack::default_stack()),
      m_status(std::make_shared<VDLCloudStatus>()),
      m_queue(
          plat::DispatchQueue::make_serial("com.morvell.note.cloud.sync", plat::QualityOfService::utility)),
      m_intake(std::make_unique<VDLCloudIntake>(*this)), m_cycles(std::make_unique<VDLCloudCycles>(*this)),
      m_shares(std::make_unique<VDLCloudShares>(*this)),
      m_run(std::make_unique<VDLCloudRun>(*this, std::move(environment.make_container))) {
    m_tracker = VDLCloudChangeTracker::make(m_config, m_stack);
    m_status->container_id = m_config->container_identifier();
    m_status->container_overridden = !m_config->defaults().object(kContainerKey).is_null();
    m_status->server = cloud_configured_server_name(m_config->defaults());
}

// Off the main thread, the tracker is moved into the block, which keeps it alive after the engine
// is gone until stop has run.
VDLCloudSync::~VDLCloudSync() {
    // Nothing else holds the engine now, so its main-thread fields may be
    // read here; the tracker's monitors are left on the main thread. The
    // run removes its observers as it goes.
    if (plat::MainQueue::is_main_thread())
        m_tracker->stop();
    else
        plat::MainQueue::shared().async([tracker = std::move(m_tracker)] { tracker->stop(); });
}

void VDLCloudSync::init_scheduler() {
    m_scheduler = VDLCloudScheduler::make(m_queue);
    // The engine owns the scheduler, so a strong pointer in these callbacks would form a cycle and
    // neither would be freed.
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

// The block holds the status object and not the engine, so an update still queued when the engine
// goes away has a valid target.
void VDLCloudSync::publish(std::function<void(VDLCloudStatus&)> change) {
    plat::MainQueue::shared().run_on_main(
        [status = m_status, change = std::move(change)] { status->change(change); });
}

std::shared_ptr<VDLCloudStore> VDLCloudSync::store() const {
    return m_run->store();
}

bool VDLCloudSync::available() const {
    return m_run->available();
}

bool VDLCloudSync::started() const {
    return m_run->started();
}

bool VDLCloudSync::ready() const {
    return m_run->ready();
}

const std::shared_ptr<VDLCloudTransport>& VDLCloudSync::transport() const {
    return m_run->transport();
}

quint64 VDLCloudSync::stops() const {
    return m_run->stops();
}

void VDLCloudSync::run_start() {
    m_run->run_start();
}

void VDLCloudSync::stop() {
    m_run->stop();
}

bool VDLCloudSync::cycle_in_progress() const {
    return m_cycles->in_progress();
}

// --- entry points

void VDLCloudSync::start() {
    // The settings are read here and copied into the block, so the status shows the same values
    // that the decisions below rest on.
    const bool entitled = m_config->is_entitled();
    const bool enabled = m_config->sync_enabled();
    const QString container = m_config->container_identifier();
    const bool overridden = !m_config->defaults().object(kContainerKey).is_null();
    const QString server = cloud_configured_server_name(m_config->defaults());
    // Published before the checks below, so the status is right even when sync does not start.
    publish([=](VDLCloudStatus& status) {
        status.entitled = entitled;
        status.enabled = enabled;
        status.container_id = container;
        status.container_overridden = overridden;
        status.server = server;
    });
    if (!entitled) {
        QVRLogger::app_log().verbose(QStringLiteral("cloud sync disabled: binary not entitled for ") +
                                     container);
        return;
    }
    // Only the start itself goes to the sync queue; the checks before it run on the caller's
    // thread.
    if (enabled)
        on_queue([](VDLCloudSync& self) { self.run_start(); });
    else
        QVRLogger::app_log().verbose(QStringLiteral("cloud sync disabled by the user"));
}

void VDLCloudSync::set_enabled(bool enabled) {
    // Stored before start() is called, as that takes no argument and asks the config for the
    // switch again. A failed write is logged and does not end the call.
    if (auto stored = m_config->defaults().set(kSyncEnabledKey, enabled); !stored.ok())
        QVRLogger::app_log().error(QStringLiteral("cloud switch: ") + stored.error().description);
    publish([enabled](VDLCloudStatus& status) { status.enabled = enabled; });
    if (enabled)
        start();
    else
        on_queue([](VDLCloudSync& self) { self.stop(); });
}

void VDLCloudSync::sync_now() {
    on_queue([](VDLCloudSync& self) { self.m_run->sync_now(); });
}

// A completion that was passed in is called once, by whichever comes first: a rejection here, the
// timeout, the end of the sync work, or the discovery that the engine is gone.
void VDLCloudSync::did_receive_remote_notification(const plat::ValueMap& payload,
                                                   std::function<void(bool)> completion) {
    // Has to be read before the move on the next line, after which the function's content can't be
    // relied on.
    const bool has_completion = bool(completion);
    auto once = std::make_shared<VDLCloudOnce>(std::move(completion));
    const auto notification = plat::CloudNotification::from_payload(payload);
    // A payload that names no container is accepted; only one that names a different container is
    // turned away.
    if (!notification ||
        (notification->container_id && *notification->container_id != m_config->container_identifier())) {
        once->fire(false);
        return;
    }
    if (!m_config->sync_enabled() || !m_config->is_entitled()) {
        once->fire(false);
        return;
    }
    // Bounds the wait in case the cycles do not become idle in time. The timer holds the shared
    // once object and not the engine, and firing it after an answer does nothing.
    if (has_completion)
        plat::DispatchQueue::global(plat::QualityOfService::utility)
            .after_seconds(remote_notification_timeout, [once] { once->fire(false); });
    m_queue->async([weak = weak_from_this(), once, notification = *notification, has_completion] {
        if (const auto self = weak.lock())
            self->handle_remote_notification(once, notification, has_completion);
        else
            once->fire(false);
    });
}

void VDLCloudSync::handle_remote_notification(const std::shared_ptr<VDLCloudOnce>& once,
                                              const plat::CloudNotification& notification,
                                              bool has_completion) {
    assert_on_queue();
    QVRLogger::app_log().verbose(QStringLiteral("cloud push notification ") +
                                 QString::number(int(notification.type)) + QStringLiteral(" (") +
                                 notification.subscription_id.value_or(QStringLiteral("no subscription")) +
                                 QStringLiteral(")"));
    // Without a completion there is nobody to tell, so no idle callback is registered.
    if (has_completion)
        m_cycles->when_idle([once](bool flag) { once->fire(flag); });
    // The switch is asked again because it may have been turned off while this call waited in the
    // queue. When the test fails no pull is requested, and the completion is still answered by the
    // idle callback or the timeout.
    if (started() && transport() && m_config->sync_enabled())
        m_scheduler->request_pull(Reason::push, 0);
}

void VDLCloudSync::accept_share_metadata(const plat::CloudShareMetadata& metadata) {
    if (metadata.container_id != m_config->container_identifier()) {
        QVRLogger::app_log().warn(QStringLiteral("cloud share of another container (") +
                                  metadata.container_id + QStringLiteral(") ignored"));
        return;
    }
    // An owner already has the note in the private database, so opening their own link must not
    // queue an acceptance.
    if (metadata.participant_role == plat::CloudParticipantRole::owner) {
        QVRLogger::app_log().verbose(
            QStringLiteral("cloud share link opened by its owner: nothing to accept"));
        return;
    }
    on_queue([metadata](VDLCloudSync& self) { self.m_shares->queue_share_metadata(metadata); });
}

// The answer arrives on the main queue on every path: at once when sync is off, from the stored
// result when the first pull is over, or later from finish_first_pull. No value means that the
// count is not known, which differs from a count of 0.
void VDLCloudSync::first_pull_answer(std::function<void(std::optional<qint64>)> completion) {
    if (!m_config->is_entitled() || !m_config->sync_enabled()) {
        plat::MainQueue::shared().async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    // The first pull may never end (the server can't be reached): the
    // question is answered without a count after a while, and only once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // exchange returns the old value, so the first caller sees false and goes through while later
    // ones see true and are dropped. The timeout and the real answer share this wrapper and may
    // race freely.
    completion = [answered, completion = std::move(completion)](std::optional<qint64> count) {
        if (!answered->exchange(true))
            completion(count);
    };
    plat::DispatchQueue::global(plat::QualityOfService::utility)
        .after_seconds(first_pull_timeout, [completion, answered] {
            // Spares the log a warning when the answer was already given; the wrapper above is
            // what keeps a second answer out.
            if (*answered)
                return;
            QVRLogger::app_log().warn(QStringLiteral("cloud first pull: no note count in time"));
            plat::MainQueue::shared().async([completion] { completion(std::nullopt); });
        });
    // The result is looked at on the sync queue, where finish_first_pull also sets it. The pull
    // therefore can't finish between the check and the append, which would leave the caller
    // waiting for the timeout.
    on_queue([completion = std::move(completion)](VDLCloudSync& self) {
        switch (self.m_first_pull.kind) {
        case VDLCloudFirstPull::Kind::server_notes:
            plat::MainQueue::shared().async(
                [completion, count = self.m_first_pull.count] { completion(count); });
            break;
        case VDLCloudFirstPull::Kind::unavailable:
            plat::MainQueue::shared().async([completion] { completion(std::nullopt); });
            break;
        case VDLCloudFirstPull::Kind::unknown:
            // A waiter that has timed out stays in the list; when it is called later, the wrapper
            // drops the call.
            self.m_first_pull_waiters.append(completion);
            break;
        }
    });
}

// Asks whether this device should create the welcome notes, using a marker record that one device
// of the account can claim. The answer is false in just one case: the server already holds a
// marker with another device's id. When sync is not ready, the engine is gone or the save fails,
// it is true, so the notes are still made.
void VDLCloudSync::claim_welcome_notes(std::function<void(bool)> completion) {
    const auto answer = [completion = std::move(completion)](bool make_here) {
        plat::MainQueue::shared().async([completion, make_here] { completion(make_here); });
    };
    on_queue([answer](VDLCloudSync& self) {
        if (!self.ready()) {
            answer(true);
            return;
        }
        // A record without system fields is saved only when the server has
        // none of that name: of two devices, one saves it and the other is
        // shown the first one's.
        const QString device = self.m_config->device_guid();
        // The name is fixed and the zone belongs to the current user, so each device of the
        // account tries to save the very same record.
        const plat::CloudRecordID id{welcome_marker_name, {zone_name, plat::cloud_current_user_owner}};
        plat::CloudRecord marker(welcome_marker_type, id);
        marker.set(QStringLiteral("device"), device);
        self.transport()->modify_records(
            VDLCloudScope::private_db, {marker}, {}, false,
            [weak = self.weak_from_this(), answer, device, id](VDLCloudModifyResult result) {
                // The request does not keep the engine alive. If it is gone by the time the server
                // replies, the caller still gets an answer.
                const auto engine = weak.lock();
                if (!engine) {
                    answer(true);
                    return;
                }
                // The reply may arrive on another thread, so it is handled on the sync queue,
                // where the scheduler is used.
                engine->on_queue([answer, device, id, result](VDLCloudSync& self) {
                    QVRLogger& log = QVRLogger::app_log();
                    if (!result.saved.isEmpty()) {
                        log.info(QStringLiteral("cloud welcome notes: made on this device"));
                        answer(true);
                        return;
                    }
                    // The error of this one record is preferred over that of the whole request, as
                    // it is the one that can carry the server's copy of the marker.
                    const auto error = result.record_errors.contains(id)
                                           ? std::optional(result.record_errors.value(id))
                                           : result.error;
                    const auto cloud = error ? cloud_ck_error(*error) : std::nullopt;
                    if (cloud && cloud->has_code(plat::CloudErrorCode::server_record_changed) &&
                        cloud->server_record) {
                        // A marker with this device's own id means an earlier claim went through,
                        // so a repeated call is told true again. If device A saved the marker, A
                        // gets true and B gets false.
                        const bool mine =
                            cloud->server_record->get<QString>(QStringLiteral("device")) == device;
                        if (!mine) {
                            log.warn(
                                QStringLiteral("cloud welcome notes: another device of the account makes "
                                               "them, pulling instead"));
                            // The other device's notes have to come from the server, so a pull is
                            // requested at once instead of waiting for the next occasion.
                            self.m_scheduler->request_pull(Reason::launch, 0);
                        }
                        answer(mine);
                        return;
                    }
                    log.error(QStringLiteral("cloud welcome notes: the marker could not be saved: ") +
                              (error ? error->description : QStringLiteral("no answer")));
                    answer(true);
                });
            });
    });
}

// The first result stands: after a call with 12, a later one without a count changes nothing, and
// callers who ask afterwards are still told 12.
void VDLCloudSync::finish_first_pull(std::optional<qint64> count) {
    assert_on_queue();
    if (m_first_pull.kind != VDLCloudFirstPull::Kind::unknown)
        return;
    m_first_pull.kind = count ? VDLCloudFirstPull::Kind::server_notes : VDLCloudFirstPull::Kind::unavailable;
    m_first_pull.count = count.value_or(0);
    // The list is emptied as it is taken, so no waiter is called from here twice. Each is then
    // answered on the main queue, not on this one.
    const auto waiters = std::exchange(m_first_pull_waiters, {});
    for (const auto& waiter : waiters)
        plat::MainQueue::shared().async([waiter, count] { waiter(count); });
}

// A pull passes the run's own check first and is dropped when that says no. A push goes straight
// to the cycles.
void VDLCloudSync::pull(Reason reason) {
    if (m_run->ready_to_pull(reason))
        m_cycles->pull(reason);
}

void VDLCloudSync::push(Reason reason) {
    m_cycles->push(reason);
}

// --- the change tracker's reports, handed to the intake on the sync queue

void VDLCloudSync::note_changed(const VDLCloudNoteSnapshot& snapshot) {
    // The snapshot is copied into the block, since the block runs later, when the tracker may have
    // moved on. The reports below do the same with their ids.
    on_queue([snapshot](VDLCloudSync& self) { self.m_intake->note_changed(snapshot); });
}

void VDLCloudSync::note_deleted(const QString& zguid) {
    on_queue([zguid](VDLCloudSync& self) { self.m_intake->note_deleted(zguid); });
}

void VDLCloudSync::note_content_changed(const QString& zguid) {
    on_queue([zguid](VDLCloudSync& self) { self.m_intake->note_content_changed(zguid); });
}

void VDLCloudSync::label_changed(const VDLCloudLabelSnapshot& snapshot) {
    on_queue([snapshot](VDLCloudSync& self) { self.m_intake->label_changed(snapshot); });
}

void VDLCloudSync::label_deleted(const QString& unique_name) {
    on_queue([unique_name](VDLCloudSync& self) { self.m_intake->label_deleted(unique_name); });
}

void VDLCloudSync::update_pending_count() {
    const auto store = this->store();
    if (!store)
        return;
    // Only the number leaves the store's lock, so the status update on the main thread does not
    // hold up a change to the state. Without a store the last published count stays.
    const auto pending = store->read([](const VDLCloudState& state) { return state.pending.size(); });
    publish([pending](VDLCloudStatus& status) { status.pending = pending; });
}

// --- sharing a note, handed to the sharing side on the sync queue

std::optional<VDLCloudRecordMeta> VDLCloudSync::note_meta(const QString& zguid) const {
    const auto store = this->store();
    if (!store)
        return std::nullopt;
    // Returns a copy made under the lock, which stays valid when the entry is changed or erased
    // afterwards. No value can mean either that there is no store or that the note has no entry.
    return store->read([&](const VDLCloudState& state) -> std::optional<VDLCloudRecordMeta> {
        const auto it = state.notes.find(zguid);
        return it == state.notes.end() ? std::nullopt : std::optional(it->second);
    });
}

void VDLCloudSync::prepare_share(const QString& zguid, const QString& title,
                                 VDLCloudShareCompletion completion) {
    // The id, title and completion are captured by value because the caller's references may be
    // gone when the block runs.
    on_queue([zguid, title, completion = std::move(completion)](VDLCloudSync& self) {
        self.m_shares->prepare_share(zguid, title, completion);
    });
}

void VDLCloudSync::save_share(const QString& zguid, const plat::CloudRecord& share,
                              VDLCloudShareCompletion completion) {
    on_queue([zguid, share, completion = std::move(completion)](VDLCloudSync& self) {
        self.m_shares->save_share(zguid, share, completion);
    });
}

void VDLCloudSync::stop_sharing(const QString& zguid,
                                std::function<void(std::optional<plat::CloudError>)> completion) {
    on_queue([zguid, completion = std::move(completion)](VDLCloudSync& self) {
        self.m_shares->stop_sharing(zguid, completion);
    });
}

void VDLCloudSync::share_saved(const QString& zguid, const plat::CloudRecord& share) {
    on_queue([zguid, share](VDLCloudSync& self) { self.m_shares->share_saved(zguid, share); });
}

void VDLCloudSync::share_stopped(const QString& zguid) {
    on_queue([zguid](VDLCloudSync& self) { self.m_shares->share_stopped(zguid); });
}

void VDLCloudSync::open_share_link(const QString& server_url,
                                   std::function<void(std::optional<QString>)> answered) {
    on_queue([server_url, answered = std::move(answered)](VDLCloudSync& self) {
        self.m_shares->open_share_link(server_url, answered);
    });
}

void VDLCloudSync::read_local(std::function<void(std::optional<VDLCloudLocalSnapshots>)> done) {
    // Unlike the calls above, this one does not hop to the sync queue: it goes straight to the
    // tracker, so the caller has to be on the main thread already.
    assert(plat::MainQueue::is_main_thread() && "the change tracker belongs to the main thread");
    m_tracker->read_all(std::move(done));
}

void VDLCloudSync::will_terminate() {
    const auto store = this->store();
    if (!store)
        return;
    const plat::Date now = plat::Date::now();
    // Marks how far changes were watched. mutate only schedules a write a second or more ahead,
    // which may be too late at quit, hence the waiting flush below. The flush must come second, as
    // it writes what is in memory at that moment.
    store->mutate([now](VDLCloudState& state) { state.watched_until = now; });
    if (auto written = store->flush_and_wait(); !written.ok())
        QVRLogger::app_log().error(QStringLiteral("cloud store save at quit ") + written.error().description);
}
