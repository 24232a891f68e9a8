#pragma once

// The live sync state of one container: read and changed under one lock from
// any queue, written to its file on a serial I/O queue, with bursts of changes
// coalesced into one write 1.0 s after the first.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class VDLCloudStore : public std::enable_shared_from_this<VDLCloudStore> {
public:
    // Writes the state file in one step; tests put a failing one in its place.
    using Writer = std::function<plat::Result<void>(const QString& path, const QByteArray& data)>;

    // Seconds between the first change and its write.
    static constexpr double save_delay = 1.0;
    // A write that took longer pushes the next one further off, to this many
    // times its own length: each one copies and encodes the whole state, and
    // a pull of thousands of notes would otherwise spend most of its time
    // rewriting a file that grows with every note. What a crash loses is
    // fetched or pushed again (the state on disk is always one consistent
    // copy), never skipped.
    static constexpr double save_spacing = 4.0;
    // A failed write is tried again after 2 s, doubling up to 60 s, until one
    // succeeds or the store is gone.
    static constexpr double retry_first = 2.0;
    static constexpr double retry_longest = 60.0;

    // Loads the state of `container_id` from `folder`; none without a folder.
    static std::shared_ptr<VDLCloudStore> make(const std::optional<QString>& folder,
                                               const QString& container_id, Writer writer = {});
    ~VDLCloudStore();

    const QString& container_id() const { return m_container_id; }
    const QString& path() const { return m_path; }
    // The serial queue every write runs on.
    const std::shared_ptr<plat::DispatchQueue>& io_queue() const { return m_io_queue; }

    // Runs `fn(state)` under the lock and returns its result. `fn` must not
    // call back into the store.
    template <class F> auto read(F fn) const {
        std::lock_guard guard(m_lock);
        return fn(std::as_const(m_state));
    }
    VDLCloudState snapshot() const {
        return read([](const VDLCloudState& state) { return state; });
    }
    // Runs `fn(state)` under the lock, stamps the pending changes it added,
    // then schedules the delayed write.
    template <class F> void mutate(F fn) {
        {
            std::lock_guard guard(m_lock);
            fn(m_state);
            stamp_pending_locked();
        }
        changed();
    }

    // The stamp of the last pending change added. A road that reads or
    // replaces a note and settles its pending changes later takes it first,
    // and settles only the changes stamped at or below it: one queued
    // after, even within the same clock tick, may carry an edit the road
    // did not see.
    std::uint64_t last_stamp() const {
        std::lock_guard guard(m_lock);
        return m_last_sequence;
    }

    // Queues one pending change for the record, replacing earlier ones.
    void enqueue_pending(VDLCloudEntity entity, const QString& identifier, VDLCloudPendingKind kind);
    void remove_pending(VDLCloudEntity entity, const QString& identifier);
    // Forgets what the server held of the private database.
    void reset_server_state();
    // An empty state for this container and the given user. Notes of an
    // earlier account still to be deleted stay listed.
    void reset_for_account(const std::optional<QString>& user_record_name);
    // The same after the account changed to `user_record_name`, in one
    // write: the notes shared with the account left join the list of those
    // to delete, which it returns.
    QStringList leave_account(const QString& user_record_name);

    // Writes now on the I/O queue. A synchronous flush waits for the write
    // and reports its failure; never call it from the I/O queue.
    void flush();
    plat::Result<void> flush_and_wait();

private:
    VDLCloudStore(QString container_id, QString path, Writer writer);
    void load();
    void changed();
    // Gives each pending change without a stamp the next one.
    void stamp_pending_locked();
    // On the I/O queue: writes the state when dirty.
    plat::Result<void> save(bool clear_scheduled);
    void schedule_save_locked(double delay);

    const QString m_container_id;
    const QString m_path;
    const Writer m_writer;
    const std::shared_ptr<plat::DispatchQueue> m_io_queue;

    mutable std::mutex m_lock; // guards everything below
    VDLCloudState m_state;
    bool m_dirty = false;
    bool m_save_scheduled = false;
    double m_retry_delay = 0; // 0 while the last write succeeded
    double m_last_save_seconds = 0;
    std::uint64_t m_last_sequence = 0; // the last stamp given
};
