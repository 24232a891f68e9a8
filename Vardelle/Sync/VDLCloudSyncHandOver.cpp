// What the push hands over to the pull side's apply code: shared zones that
// went away, read-only shared notes and conflicting notes, settled by the
// same code a pull uses for them.

#include "Vardelle/Sync/VDLCloudSync.h"

#include "Vardelle/Sync/VDLCloudConflicts.h"
#include "Vardelle/Sync/VDLCloudFetcher.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRecords.h"

void VDLCloudSync::forget_shared_zones(const QList<plat::CloudZoneID>& zones,
                                       std::function<void()> continuation) {
    assert_on_queue();
    VDLCloudFetcher::forget_shared_zones(shared_from_this(), zones, std::move(continuation));
}

void VDLCloudSync::keep_read_only_copies(const plat::CloudResult<VDLCloudFetchedRecords>& fetched,
                                         std::function<void()> continuation) {
    assert_on_queue();
    VDLCloudConflictResolver::read_only_fetched(shared_from_this(), fetched, std::move(continuation));
}

void VDLCloudSync::apply_conflict_records(const plat::CloudResult<VDLCloudFetchedRecords>& fetched,
                                          VDLCloudScope scope,
                                          std::function<void(QStringList failed)> continuation) {
    assert_on_queue();
    VDLCloudConflictResolver::conflict_fetched(
        shared_from_this(), fetched, scope,
        [continuation = std::move(continuation)](const QList<VDLCloudRemoteNote>& failed) {
            QStringList names;
            for (const VDLCloudRemoteNote& remote : failed)
                names.append(remote.record.record_id.name);
            continuation(names);
        });
}
