#pragma once

// Bringing one fetched batch of a zone into the local store: records deleted
// on the server first (notes with unpushed local edits are kept and go up
// again), then the changed labels in one transaction, then the notes one at
// a time through the editors' save and the conflict decision (notes this
// device never had go in chunks, one transaction each), and at the end the
// refetch queue of records that could not be applied.
//
// A record may only change what it is known to be: a note record of a shared
// zone, or its deletion, applies only to a note whose record meta names the
// same database and zone (or to a new note), and labels come from the user's
// own zone alone, so that whoever shares a zone cannot reach private notes
// or tags by naming them.

#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <functional>
#include <memory>

class VDLCloudSync;

class VDLCloudApplier {
public:
    using Done = std::function<void()>;

    // Applies the batch; `completion` runs once on the sync queue after
    // everything was applied or skipped and the staged files were removed.
    static void apply_zone_changes(const std::shared_ptr<VDLCloudSync>& engine,
                                   const VDLCloudZoneChanges& batch, VDLCloudScope scope, Done completion);
    // The changed labels and notes of a batch, then the refetch queue.
    static void apply_changed_records(const std::shared_ptr<VDLCloudSync>& engine,
                                      const VDLCloudZoneChanges& batch, VDLCloudScope scope, Done completion);
    // Labels, then notes, then the refetch queue with `failed` (records the
    // fetch did not deliver) added to those that failed here.
    static void apply_records(const std::shared_ptr<VDLCloudSync>& engine,
                              const QList<VDLCloudRemoteLabel>& labels,
                              const QList<VDLCloudRemoteNote>& notes,
                              const QList<plat::CloudRecordID>& failed, VDLCloudScope scope, Done completion);
    // The notes one after the other, except that runs of notes this device
    // has neither synced nor stored are installed a chunk at a time;
    // `completion` gets those that failed.
    static void apply_notes(const std::shared_ptr<VDLCloudSync>& engine,
                            const QList<VDLCloudRemoteNote>& notes, VDLCloudScope scope,
                            std::function<void(QList<VDLCloudRemoteNote>)> completion);
    // One note: false when it must be fetched again later.
    static void apply_remote_note(const std::shared_ptr<VDLCloudSync>& engine,
                                  const VDLCloudRemoteNote& remote, VDLCloudScope scope,
                                  std::function<void(bool)> completion);
    // Drops entries of applied records, counts one more failure for each
    // failed one (an ID that is both counts as failed) and gives up on a
    // record after its sixth failure; returns those given up on.
    static QList<plat::CloudRecordID> update_refetch_queue(const std::shared_ptr<VDLCloudSync>& engine,
                                                           const QList<plat::CloudRecordID>& applied,
                                                           const QList<plat::CloudRecordID>& failed,
                                                           VDLCloudScope scope);
    // Names the records given up on in the cycle's notice (notes by their
    // titles here), then runs `completion` on the sync queue.
    static void report_set_aside(const std::shared_ptr<VDLCloudSync>& engine,
                                 const QList<plat::CloudRecordID>& ids, Done completion);
    static constexpr int refetch_attempt_limit = 6;

    static QList<VDLCloudRemoteNote>
    remote_notes_by_record(const QMap<plat::CloudRecordID, plat::CloudRecord>& records,
                           const QMap<plat::CloudRecordID, QString>& assets);

    // Deletes the notes completely in one transaction and, when that
    // succeeded, forgets their metas and pending changes (with tombstones
    // when asked). `completion` runs on the sync queue either way.
    static void delete_notes_locally(const std::shared_ptr<VDLCloudSync>& engine, const QStringList& zguids,
                                     bool tombstone, Done completion);
    // The same, telling `completion` whether the deletion was saved.
    static void delete_notes_locally(const std::shared_ptr<VDLCloudSync>& engine, const QStringList& zguids,
                                     bool tombstone, std::function<void(bool deleted)> completion);

    // Whether a record of `zone` in `scope` may change the note of `meta`.
    static bool meta_matches(const VDLCloudRecordMeta& meta, VDLCloudScope scope,
                             const plat::CloudZoneID& zone);
};
