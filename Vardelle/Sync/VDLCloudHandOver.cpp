/*
 * Forwards each request to the fetcher or the conflict resolver, keeping no state of its own. Each
 * method first asserts the sync queue through the engine, which therefore must not be null.
 * Continuations are moved on unchanged, except for conflicts, where the failed notes are first
 * reduced to names.
 */
#include "Vardelle/Sync/VDLCloudHandOver.h"

#include "Vardelle/Sync/VDLCloudConflicts.h"
#include "Vardelle/Sync/VDLCloudFetcher.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSync.h"

void VDLCloudHandOver::forget_shared_zones(const std::shared_ptr<VDLCloudSync>& engine,
                                           const QList<plat::CloudZoneID>& zones,
                                           std::function<void()> continuation) {
    engine->assert_on_queue();
    VDLCloudFetcher::forget_shared_zones(engine, zones, std::move(continuation));
}

void VDLCloudHandOver::keep_read_only_copies(const std::shared_ptr<VDLCloudSync>& engine,
                                             const plat::CloudResult<VDLCloudFetchedRecords>& fetched,
                                             std::function<void()> continuation) {
    engine->assert_on_queue();
    VDLCloudConflictResolver::read_only_fetched(engine, fetched, std::move(continuation));
}

void VDLCloudHandOver::apply_conflict_records(const std::shared_ptr<VDLCloudSync>& engine,
                                              const plat::CloudResult<VDLCloudFetchedRecords>& fetched,
                                              VDLCloudScope scope,
                                              std::function<void(QStringList failed)> continuation) {
    engine->assert_on_queue();
    // The callback owns the continuation, so it stays callable even if the resolver finishes after
    // this function has returned.
    VDLCloudConflictResolver::conflict_fetched(
        engine, fetched, scope,
        [continuation = std::move(continuation)](const QList<VDLCloudRemoteNote>& failed) {
            // These are record names, not zguids, in the order of `failed`; when that is empty,
            // the continuation gets an empty list.
            QStringList names;
            for (const VDLCloudRemoteNote& remote : failed)
                names.append(remote.record.record_id.name);
            continuation(names);
        });
}
