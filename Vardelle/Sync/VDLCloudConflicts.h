#pragma once

// Which version of a note survives when a pull brings a record the device
// also holds, and carrying that out: the record meta is brought up to date,
// the local version is queued again, the remote one installed, or the losing
// version first kept as a new note titled "... (Conflicted <device>)".
// Whenever both versions differ in content and neither is known to be a
// later edit of the other, the one that does not win is kept as such a copy.

#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSnapshots.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class VDLCloudConfig;
class VDLCloudSync;

enum class VDLCloudConflictOutcome {
    in_sync,
    same_content,
    keep_local,
    keep_local_resend,
    local_wins,
    remote_wins,
    remote_wins_copy_local,
    local_wins_copy_remote,
};

// What the decision looks at, read from the sync state.
struct VDLCloudConflictInputs {
    const VDLCloudRemoteNote* remote = nullptr;
    const VDLCloudNoteSnapshot* local = nullptr; // none: no stored note
    const VDLCloudRecordMeta* meta = nullptr;    // none: never synced
    bool pending_upsert = false;
    bool same_content = false; // signatures and document bytes equal
    // The note's document is the remote's, byte for byte, and what the note
    // holds beside it is as last synced: nothing of it is this device's own.
    bool holds_remote_document = false;
    QString device_guid; // this device's
};

class VDLCloudConflictResolver {
public:
    // Posted on the sync queue once a pulled note's outcome is decided and
    // before it is carried out; object: the zguid.
    static inline const QString will_settle_notification =
        QStringLiteral("VDLCloudWillSettleRemoteNoteNotification");

    // The rules in order; the first that applies gives the outcome.
    static VDLCloudConflictOutcome decide(const VDLCloudConflictInputs& inputs);
    static VDLCloudConflictOutcome winner(const VDLCloudConflictInputs& inputs);

    // Decides for `remote` and carries the outcome out; `completion` (done,
    // or failed and to be fetched again) runs once, on the sync queue.
    // `read_up_to` is the store's last stamp taken before `local` was read:
    // the pending changes of the note it settles are those stamped at or
    // below it, and one queued later, which `local` may not hold, stays.
    static void decide_remote_note(const std::shared_ptr<VDLCloudSync>& engine,
                                   const VDLCloudRemoteNote& remote,
                                   const std::optional<VDLCloudNoteSnapshot>& local, VDLCloudScope scope,
                                   std::uint64_t read_up_to, std::function<void(bool)> completion);
    static void settle(const std::shared_ptr<VDLCloudSync>& engine, VDLCloudConflictOutcome outcome,
                       const VDLCloudRemoteNote& remote, const std::optional<VDLCloudNoteSnapshot>& local,
                       VDLCloudScope scope, std::uint64_t read_up_to, std::function<void(bool)> completion);
    // Same title, snippet, tags (and in the private scope star, trash and
    // colour) and the same document bytes.
    static bool note_matches_remote(const VDLCloudSync& engine, const VDLCloudNoteSnapshot& local,
                                    const VDLCloudRemoteNote& remote, VDLCloudScope scope);
    // Whether the local note differs from what was last synced of it, by its
    // record's signature or its document's bytes; none when the sync state
    // does not know both. A local edit shows so before any pending upsert
    // tells of it: one made while no engine watched, until the start's
    // catch-up has queued it.
    static std::optional<bool> changed_since_sync(const VDLCloudConfig& config,
                                                  const VDLCloudRecordMeta& meta,
                                                  const VDLCloudNoteSnapshot& local);
    // "<title or Note> (Conflicted <device or another device>)".
    static QString copy_title(const QString& title, const QString& device_name);

    // The push side's fetches of notes this account may only read, and of
    // notes whose save conflicted without the server's record: local edits
    // of the former survive in a private copy; the latter run the decision.
    static void read_only_fetched(const std::shared_ptr<VDLCloudSync>& engine,
                                  const plat::CloudResult<VDLCloudFetchedRecords>& result,
                                  std::function<void()> completion);
    static void conflict_fetched(const std::shared_ptr<VDLCloudSync>& engine,
                                 const plat::CloudResult<VDLCloudFetchedRecords>& result, VDLCloudScope scope,
                                 std::function<void(QList<VDLCloudRemoteNote> failed)> completion);

private:
    static void copy_local(const std::shared_ptr<VDLCloudSync>& engine, const VDLCloudRemoteNote& remote,
                           const VDLCloudNoteSnapshot& local, VDLCloudScope scope,
                           std::function<void(bool)> completion);
    static void copy_remote(const std::shared_ptr<VDLCloudSync>& engine, const VDLCloudRemoteNote& remote,
                            const std::optional<VDLCloudNoteSnapshot>& local, VDLCloudScope scope,
                            std::uint64_t read_up_to, std::function<void(bool)> completion);
    static void settle_meta(const std::shared_ptr<VDLCloudSync>& engine, VDLCloudConflictOutcome outcome,
                            const VDLCloudRemoteNote& remote, VDLCloudScope scope, std::uint64_t read_up_to);
};
