#pragma once

// What the push and the sharing hand over to the pull side's apply code,
// settled by the same code a pull uses for them: shared zones that went
// away are forgotten with their notes; read-only shared notes keep the
// local edits in a copy and take the server's version; conflicting notes
// are settled against the fetched server records, the continuation naming
// those that could not be. Each continues on the sync queue once done.
// Sync queue.

#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/CloudTypes.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <QStringList>

#include <functional>
#include <memory>

class VDLCloudSync;
struct VDLCloudFetchedRecords;

class VDLCloudHandOver {
public:
    static void forget_shared_zones(const std::shared_ptr<VDLCloudSync>& engine,
                                    const QList<plat::CloudZoneID>& zones,
                                    std::function<void()> continuation);
    static void keep_read_only_copies(const std::shared_ptr<VDLCloudSync>& engine,
                                      const plat::CloudResult<VDLCloudFetchedRecords>& fetched,
                                      std::function<void()> continuation);
    static void apply_conflict_records(const std::shared_ptr<VDLCloudSync>& engine,
                                       const plat::CloudResult<VDLCloudFetchedRecords>& fetched,
                                       VDLCloudScope scope,
                                       std::function<void(QStringList failed)> continuation);
};
