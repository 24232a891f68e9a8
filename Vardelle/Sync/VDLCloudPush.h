#pragma once

// One push of the pending local changes, from the store lookup to the end of
// its cycle: it looks the changed notes and labels up, decides per pending
// change what to save, delete or drop, builds the records and packs them
// into batches (private saves, private deletions, shared saves, shared
// deletions), sends the batches one at a time through the engine's
// transport, and settles each batch's outcome and every record's before the
// next starts.
//
// The push keeps itself alive through the completions it hands out and
// holds the engine weakly: when the engine goes, the push stops without
// further effect. Every step but the store lookup (main queue) runs on the
// engine's queue.

#include "Vardelle/Sync/VDLCloudPushBatch.h"
#include "Vardelle/Sync/VDLCloudPushResults.h"
#include "Vardelle/Sync/VDLCloudScheduler.h"

#include <QSet>

#include <memory>

class VDLCloudConfig;
class VDLCloudSync;
class VDLCloudStore;
class VDLCloudTransport;

class VDLCloudPush final : public std::enable_shared_from_this<VDLCloudPush> {
public:
    using Reason = VDLCloudScheduler::Reason;
    // Records per push batch.
    static constexpr int batch_size = 50;

    // Starts a push of the store's pending changes; the engine's cycle is
    // held and ends when the push does. Engine's queue.
    static void start(const std::shared_ptr<VDLCloudSync>& engine, Reason reason,
                      std::shared_ptr<VDLCloudStore> store, std::shared_ptr<VDLCloudTransport> transport);

    VDLCloudPush(const std::shared_ptr<VDLCloudSync>& engine, Reason reason,
                 std::shared_ptr<VDLCloudStore> store, std::shared_ptr<VDLCloudTransport> transport);

private:
    using NoteSnapshots = QMap<QString, VDLCloudNoteSnapshot>;
    using LabelSnapshots = QMap<QString, VDLCloudLabelSnapshot>;

    // Looks the notes and labels up on the main queue, adding them to those
    // already known.
    void lookup_push_snapshots(const QStringList& zguids, const QStringList& names, NoteSnapshots known_notes,
                               LabelSnapshots known_labels);
    // What the walk over the pending changes decides: the records for each
    // database, the shares this user leaves, the changes given up on and
    // those dropped as settled (notes and labels by name).
    struct PushPlan {
        QString device;          // this device's, for the clocks
        VDLCloudPushWork own;    // the private database
        VDLCloudPushWork others; // the shared one
        QMap<QString, QString> leaving;
        QStringList given_up;
        QSet<QString> dropped_notes;
        QSet<QString> dropped_labels;
        void drop(const VDLCloudPendingChange& change);
    };
    // Decides per pending change, drops the settled ones and packs the
    // records into batches, then sends the first.
    void build_push_batches(const NoteSnapshots& notes, const LabelSnapshots& labels);
    void plan_label(const VDLCloudPendingChange& change, const VDLCloudRecordMeta* meta,
                    const LabelSnapshots& labels, const VDLCloudConfig& config, PushPlan& plan);
    void plan_note_deletion(const VDLCloudPendingChange& change, const VDLCloudRecordMeta* meta,
                            PushPlan& plan);
    // A note to save, unless it is gone, filed under Shared without a
    // shared record, or as the server has it.
    void plan_note_save(const VDLCloudPendingChange& change, const VDLCloudRecordMeta* meta,
                        const NoteSnapshots& notes, const VDLCloudConfig& config, PushPlan& plan);
    // Removes the dropped changes from the list in one pass, unless changed
    // since the push read them.
    void remove_dropped(const PushPlan& plan);
    // Stages (and hashes) the documents of the batch's note records that
    // have none yet; a record whose document can't be staged leaves the
    // batch with a failed attempt counted. Nothing for a batch past the end.
    void prepare_push_batch(qsizetype index);
    void run_push_batch(qsizetype index);
    void handle_modify_result(const VDLCloudModifyResult& result, qsizetype index);
    void next_push_batch(std::optional<plat::CloudError> error);
    // Runs the next batch later on the engine's queue.
    void next_push_batch_async(std::optional<plat::CloudError> error);
    void finish_push(std::optional<plat::CloudError> error);
    // Removes the staged documents of the batches before `end` not yet removed.
    void remove_staged_before(qsizetype end);
    // Records the server refused as too large stay pending, given up and
    // reported, so that no later push loops on them.
    void drop_too_large(const QList<plat::CloudRecordID>& ids);
    void apply_push_results(const VDLCloudModifyResult& result, VDLCloudScope scope);
    void after_lost_zones(VDLCloudRecordErrors errors, VDLCloudScope scope);
    void read_only_step(const VDLCloudRecordErrors& errors, VDLCloudScope scope);
    void resolve_push_conflicts(const QList<plat::CloudRecordID>& conflicts, VDLCloudScope scope);
    void conflict_fetch_done(const QMap<plat::CloudRecordID, QString>& staged, bool clean);
    // Adds a line to the notice the cycle leaves as the status's last error.
    void notice(const QString& format, const QStringList& names);
    QString display_name(const QString& record_name) const;
    // Runs `fn` on the engine's queue while the engine exists.
    void on_queue(std::function<void(VDLCloudSync&)> fn);

    const std::weak_ptr<VDLCloudSync> m_engine;
    const Reason m_reason;
    const std::shared_ptr<VDLCloudStore> m_store;
    const std::shared_ptr<VDLCloudTransport> m_transport;
    QList<VDLCloudPendingChange> m_pending; // as read at the start
    QList<VDLCloudPushBatch> m_batches;
    qsizetype m_batch_index = 0;
    VDLCloudPushSent m_sent;
    // Batches before this one had their staged documents removed.
    qsizetype m_staged_removed = 0;
    bool m_finished = false;                 // finish_push ran: nothing is staged any more
    QHash<QString, qint64> m_document_sizes; // note file bytes by zguid, for packing
};
