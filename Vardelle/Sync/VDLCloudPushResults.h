#pragma once

// How the per-record outcomes of one push batch change the sync state:
// saved and deleted records are recorded, failed ones are settled by their
// error. Plain functions of the state, called under the store's lock; what
// needs the server again (conflicts, read-only notes, lost zones, retries)
// is handed back to the push as lists.

#include "Platform/Cloud/CloudError.h"
#include "Vardelle/Sync/VDLCloudSnapshots.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <QMap>

#include <map>

struct VDLCloudModifyResult;

// What one push sent, as the results are matched against it.
struct VDLCloudPushSent {
    std::map<QString, VDLCloudVClock> vclocks;   // by zguid
    std::map<QString, QString> hashes;           // document SHA-256 by zguid
    QMap<QString, VDLCloudNoteSnapshot> notes;   // by zguid
    QMap<QString, VDLCloudLabelSnapshot> labels; // by unique name
    // Share record name to zguid of every shared note this push leaves.
    QMap<QString, QString> leaving;
    // The largest stamp among the pending changes the push read. Only those
    // are settled by its results: a change queued later, even within the
    // same clock tick, may carry an edit made after the push read the note,
    // and waits for the next push.
    std::uint64_t read_up_to = 0;
    bool was_read(const VDLCloudPendingChange& change) const { return change.sequence <= read_up_to; }
};

// What the record errors of a batch leave to the push.
struct VDLCloudRecordErrors {
    bool retry = false; // an asset or the batch failed: push again soon
    QList<plat::CloudRecordID> read_only;
    QList<plat::CloudRecordID> conflicts;
    QList<plat::CloudRecordID> too_large;
    QList<plat::CloudZoneID> lost_zones; // without duplicates
    bool private_zone_deleted = false;
    std::optional<plat::CloudError> transient; // the first one read
    std::optional<double> retry_after;         // the largest among them
    QStringList given_up;                      // record names given up now
};

class VDLCloudPushResults {
public:
    // Failed attempts after which a pending change is given up: it stays in
    // the list, marked by its count, and later pushes leave it out (a manual
    // sync tries it again) until a new local change replaces it.
    static constexpr std::int64_t give_up_attempts = 9;

    static void record_push_successes(VDLCloudState& state, const VDLCloudModifyResult& result,
                                      VDLCloudScope scope, const VDLCloudPushSent& sent, plat::Date now);
    // Settles every record error of the batch by its code (transient errors
    // first, whatever their code).
    static VDLCloudRecordErrors
    settle_record_errors(VDLCloudState& state, const QMap<plat::CloudRecordID, plat::CloudError>& errors,
                         VDLCloudScope scope, const VDLCloudPushSent& sent, plat::Date now);
    // Counts a failed attempt of the record's pending change; true when this
    // attempt gives it up.
    static bool count_push_failure(VDLCloudState& state, const QString& record_name);
    static void forget_missing_label(VDLCloudState& state, const QString& unique_name);
    static void forget_missing_note(VDLCloudState& state, const QString& zguid, plat::Date now);
    // Removes the item's pending changes that the push read.
    static void remove_pending_read(VDLCloudState& state, VDLCloudEntity entity, const QString& identifier,
                                    const VDLCloudPushSent& sent);
    // The change's record name: the zguid, or "label:" + unique name.
    static QString record_name(const VDLCloudPendingChange& change);
};
