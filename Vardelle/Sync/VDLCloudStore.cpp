/*
 * Keeps one container's sync state in memory and mirrors it to a file. Changes go through mutate,
 * which runs the edit under the lock, stamps new pending changes and schedules a delayed save on
 * the serial I/O queue. The save copies the state under the lock, then encodes and writes the copy
 * without it. m_dirty says that memory is ahead of the file, and m_save_scheduled that a timed
 * save is already queued, so bursts share one write. A failed write sets m_dirty again and queues
 * a retry.
 */
#include "Vardelle/Sync/VDLCloudStore.h"

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/FileManager.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// The state holds tokens that reach the user's cloud data: owner only.
constexpr unsigned kStateFileMode = 0600;
constexpr qsizetype kLargestStateFile = qsizetype(1) << 30;

} // namespace

std::shared_ptr<VDLCloudStore> VDLCloudStore::make(const std::optional<QString>& folder,
                                                   const QString& container_id, Writer writer) {
    // Without a folder there is no store at all, so callers must be ready for a null pointer.
    if (!folder)
        return nullptr;
    if (!writer)
        writer = [](const QString& path, const QByteArray& data) {
            return plat::FileManager::write_data_atomically(path, data, kStateFileMode);
        };
    const QString path = QDir(*folder).filePath(cloud_state_file_name(container_id));
    std::shared_ptr<VDLCloudStore> store(new VDLCloudStore(container_id, path, std::move(writer)));
    // The state is loaded before its container id is compared, and the constructor does neither:
    // flush needs weak_from_this, which works only once a shared_ptr owns the store.
    store->load();
    store->stamp_pending_locked(); // no one else holds the store yet
    const std::optional<QString> named = store->m_state.container_id;
    // A file that names another container is dropped whole, since its tokens and record data mean
    // nothing here. One that names no container keeps its content and is given this id below.
    if (named && *named != container_id) {
        QVRLogger::app_log().warn(
            QStringLiteral("cloud store: state of %1, now %2: starting again").arg(*named, container_id));
        store->m_state = VDLCloudState();
    }
    if (store->m_state.container_id == container_id)
        return store;
    store->m_state.container_id = container_id;
    // Set without the lock because the store has not been handed out yet. Without the flag, save
    // would return early and the new id would not reach the file. The write is asynchronous, so
    // make returns before it is done.
    store->m_dirty = true;
    store->flush();
    return store;
}

VDLCloudStore::VDLCloudStore(QString container_id, QString path, Writer writer)
    : m_container_id(std::move(container_id)), m_path(std::move(path)), m_writer(std::move(writer)),
      m_io_queue(plat::DispatchQueue::make_serial("com.morvell.note.cloud.store",
                                                  plat::QualityOfService::utility)) {}

VDLCloudStore::~VDLCloudStore() = default;

void VDLCloudStore::load() {
    // No file is the normal first run: the state stays empty and nothing is logged.
    if (!QFileInfo::exists(m_path))
        return;
    plat::Result<VDLCloudState> decoded = plat::Error();
    auto data = plat::FileManager::read_data(m_path, kLargestStateFile);
    if (data.ok())
        decoded = cloud_decode_state(data.value());
    else
        decoded = data.error();
    if (decoded.ok()) {
        m_state = decoded.value();
        return;
    }
    QVRLogger::app_log().error(QStringLiteral("cloud store load ") + decoded.error().description +
                               QStringLiteral(": starting from an empty state"));
    // Whole seconds go into the name of the file set aside: x.json failing at 1700000000.9 becomes
    // x.corrupt-1700000000.json. The chop takes five characters off unchecked, so the state file's
    // name has to end in .json.
    const auto seconds = static_cast<long long>(std::floor(plat::Date::now().seconds_since_1970()));
    QString aside = m_path;
    aside.chop(int(qstrlen(".json")));
    aside += QStringLiteral(".corrupt-%1.json").arg(seconds);
    // When the move fails the next write replaces the unreadable file.
    (void)plat::FileManager::move_item(m_path, aside);
    m_state = VDLCloudState();
}

// Zero means "not stamped yet", so the counter is raised before use and the first stamp is 1. With
// the last stamp at 7, a list stamped 3, 0, 0 becomes 3, 8, 9. The caller holds m_lock, except in
// make.
void VDLCloudStore::stamp_pending_locked() {
    // New changes are appended, but the whole list is walked: it costs
    // little and holds however a change was added.
    for (VDLCloudPendingChange& change : m_state.pending)
        if (change.sequence == 0)
            change.sequence = ++m_last_sequence;
}

// Takes the lock itself, so mutate has to release it first: the mutex is not recursive. If the
// last save took 0.1 s the delay is max(1.0, 0.4) = 1 s; if it took 0.5 s the delay is 2 s. A
// change made while a save is scheduled simply rides along with it.
void VDLCloudStore::changed() {
    std::lock_guard guard(m_lock);
    m_dirty = true;
    if (!m_save_scheduled)
        schedule_save_locked(std::max(save_delay, m_last_save_seconds * save_spacing));
}

void VDLCloudStore::schedule_save_locked(double delay) {
    m_save_scheduled = true;
    m_io_queue->after_seconds(
        delay, plat::guarded(weak_from_this(), [](VDLCloudStore& store) { (void)store.save(true); }));
}

// Runs on the I/O queue, so two writes can't overlap. Only the timed save passes true; a flush
// leaves the timer in place, and that timer later finds the state unchanged and returns.
plat::Result<void> VDLCloudStore::save(bool clear_scheduled) {
    VDLCloudState copy;
    {
        std::lock_guard guard(m_lock);
        // Has to come before the early return below: were the flag left set, changed() would not
        // schedule another save.
        if (clear_scheduled)
            m_save_scheduled = false;
        if (!m_dirty)
            return {};
        // Cleared before the write, not after it, so a change made during the write sets it again
        // and is saved by the next one.
        m_dirty = false;
        copy = m_state;
    }
    QElapsedTimer took;
    took.start();
    plat::Result<void> written = m_writer(m_path, cloud_encode_state(copy));
    if (!written.ok())
        QVRLogger::app_log().error(QStringLiteral("cloud store save ") + written.error().description);
    std::lock_guard guard(m_lock);
    if (written.ok()) {
        m_retry_delay = 0;
        m_last_save_seconds = double(took.nsecsElapsed()) / 1e9;
        return written;
    }
    // The state in memory is right and the file is not: try again shortly,
    // unless a change already queued the next write.
    m_dirty = true;
    // Failures in a row wait 2, 4, 8, 16, 32 and then 60 s; one success sets the delay back to 0.
    m_retry_delay = m_retry_delay == 0 ? retry_first : std::min(m_retry_delay * 2, retry_longest);
    if (!m_save_scheduled)
        schedule_save_locked(m_retry_delay);
    return written;
}

void VDLCloudStore::flush() {
    m_io_queue->async(plat::guarded(weak_from_this(), [](VDLCloudStore& store) { (void)store.save(false); }));
}

plat::Result<void> VDLCloudStore::flush_and_wait() {
    plat::Result<void> result;
    // The serial queue finishes writes queued earlier first. A state with nothing to save counts
    // as success, and one whose last write failed is still dirty and is tried again here.
    m_io_queue->sync([&] { result = save(false); });
    return result;
}

void VDLCloudStore::enqueue_pending(VDLCloudEntity entity, const QString& identifier,
                                    VDLCloudPendingKind kind) {
    const plat::Date now = plat::Date::now();
    mutate([&](VDLCloudState& state) {
        state.pending.removeIf([&](const VDLCloudPendingChange& change) {
            return change.entity == entity && change.identifier == identifier;
        });
        // The change goes in with stamp 0 and mutate numbers it before the lock is released. A
        // record queued again thus moves to the end with a higher stamp: if it held 4 and the last
        // stamp is 8, it now holds 9, and a push settling up to 8 leaves it alone.
        state.pending.append({entity, identifier, kind, now, 0});
    });
}

void VDLCloudStore::remove_pending(VDLCloudEntity entity, const QString& identifier) {
    mutate([&](VDLCloudState& state) {
        state.pending.removeIf([&](const VDLCloudPendingChange& change) {
            return change.entity == entity && change.identifier == identifier;
        });
    });
}

// Entries of the shared database stay, as do the container and user ids. The pending list is
// emptied whatever the scope of its records.
void VDLCloudStore::reset_server_state() {
    mutate([](VDLCloudState& state) {
        state.private_zone_created = false;
        state.private_subscription_created = false;
        state.private_zone_token.reset();
        state.initial_upload_done = false;
        std::erase_if(state.notes,
                      [](const auto& entry) { return entry.second.scope == VDLCloudScope::private_db; });
        std::erase_if(state.labels,
                      [](const auto& entry) { return entry.second.scope == VDLCloudScope::private_db; });
        std::erase_if(state.refetch,
                      [](const auto& entry) { return entry.second.scope == VDLCloudScope::private_db; });
        state.pending.clear();
    });
}

void VDLCloudStore::reset_for_account(const std::optional<QString>& user_record_name) {
    mutate([&](VDLCloudState& state) {
        // Built beside the old state because two of its fields are read from there. Whatever is
        // not copied here, the pending changes included, falls back to its default.
        VDLCloudState fresh;
        fresh.container_id = state.container_id;
        fresh.user_record_name = user_record_name;
        fresh.old_shares_to_delete = state.old_shares_to_delete;
        state = std::move(fresh);
    });
}

QStringList VDLCloudStore::leave_account(const QString& user_record_name) {
    QStringList doomed;
    mutate([&](VDLCloudState& state) {
        doomed = state.old_shares_to_delete;
        // Ids already listed are skipped: with A listed, and A and B shared, the result is A, B.
        // The list is gathered and the state replaced under one lock, so no change can slip in
        // between.
        for (const auto& [zguid, meta] : state.notes)
            if (meta.scope == VDLCloudScope::shared_db && !doomed.contains(zguid))
                doomed.append(zguid);
        VDLCloudState fresh;
        fresh.container_id = state.container_id;
        fresh.user_record_name = user_record_name;
        fresh.old_shares_to_delete = doomed;
        state = std::move(fresh);
    });
    return doomed;
}
