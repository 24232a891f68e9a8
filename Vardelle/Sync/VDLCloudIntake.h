#pragma once

// The engine's intake of local changes: the change tracker's five reports
// (and the document writes other folders announce) become at most one
// pending change each in the sync state, followed by a debounced push
// request. Echoes of what the pull applied, changes that leave the synced
// signature as it was while nothing of theirs waits, and deletions of
// records the server never had are kept out of the queue. The full
// re-enqueue (the first upload and any later one) queues every note and
// label the store holds. Nothing here talks to the server.
//
// The engine owns the intake and runs every member on its sync queue.

#include "Vardelle/Sync/VDLCloudChangeTracker.h"
#include "Vardelle/Sync/VDLCloudReadSnapshots.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <optional>

class VDLCloudStore;
class VDLCloudSync;

class VDLCloudIntake {
public:
    explicit VDLCloudIntake(VDLCloudSync& engine) : m_engine(engine) {}
    VDLCloudIntake(const VDLCloudIntake&) = delete;
    VDLCloudIntake& operator=(const VDLCloudIntake&) = delete;

    // The change tracker's reports.
    void note_changed(const VDLCloudNoteSnapshot& snapshot);
    void note_deleted(const QString& zguid);
    void note_content_changed(const QString& zguid);
    void label_changed(const VDLCloudLabelSnapshot& snapshot);
    void label_deleted(const QString& unique_name);

    // Reads every note and label on the main thread and queues them all as
    // pending, marking the first upload done; one asked for while a read is
    // under way runs once it ended.
    void enqueue_everything();
    // The notes and labels the last full enqueue read and nothing changed
    // since, for the push to take instead of reading them again.
    VDLCloudReadSnapshots::Taken take_read_snapshots() { return m_read.take(); }

    // An install is storing the note `zguid` with the update date `modified`:
    // the store's change report of it with that date is the install's own,
    // until forget_install_echo with the same date. Only here until the
    // store holds the note, never in the state: a meta of a note the store
    // lacks reads, after a crash, as a note deleted here, whose deletion the
    // next start would send.
    void expect_install_echo(const QString& zguid, plat::Date modified);
    void forget_install_echo(const QString& zguid, plat::Date modified);

    // Label deletions reported during a cycle wait for its end, as do those
    // a quit left undecided (`names`, from the state, at the run's start).
    void defer_label_deletes(const QStringList& names);
    // A cycle ended: the labels deleted during it are decided on the main
    // thread, as the store has them now.
    void cycle_ended();
    // The sync state starts afresh: nothing deferred is left.
    void forget_deferred_labels() { m_deferred_label_deletes.clear(); }
    // The engine stopped: without the change tracker nothing would tell
    // the snapshots read last are stale.
    void stopped() { m_read.all_changed(); }

private:
    void intake_note(const VDLCloudNoteSnapshot& snapshot);
    void intake_note_deleted(const QString& zguid);
    void intake_content(const QString& zguid);
    void intake_label(const VDLCloudLabelSnapshot& snapshot);
    void intake_label_deleted(const QString& unique_name);
    void upsert(VDLCloudEntity entity, const QString& identifier);
    void delete_or_forget(VDLCloudEntity entity, const QString& identifier);
    // Whether the store's change report of the note is an install's own.
    bool is_install_echo(const VDLCloudNoteSnapshot& snapshot) const;
    // Main thread: the labels deleted during a cycle, as the store has them
    // now; those still there go up as changes, the others as deletions.
    void recheck_deferred_labels(const QSet<QString>& names);
    void queue_initial_upload(std::optional<VDLCloudLocalSnapshots> read,
                              const std::shared_ptr<VDLCloudStore>& store);
    void finish_enqueue_everything();

    VDLCloudSync& m_engine;
    // What the last full enqueue read of the store, for the next push; its
    // reading() tells whether a full enqueue is under way.
    VDLCloudReadSnapshots m_read;
    bool m_enqueue_everything_again = false;
    QSet<QString> m_deferred_label_deletes;
    // The update dates of notes an install is storing now, by zguid.
    QHash<QString, plat::Date> m_installing;
};
