// What the push hands over to the pull side's apply code: shared zones that
// went away, read-only shared notes and conflicting notes. Until that code
// settles them here, each hand-over keeps the records and their pending
// changes as they are, says so in the log, and lets the push go on; the
// changes stay counted in the status and are tried again by a later push.

#include "Vardelle/Sync/VDLCloudSync.h"

#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"

namespace {

QString record_names(const QList<plat::CloudRecordID>& ids) {
    QStringList names;
    for (const plat::CloudRecordID& id : ids)
        names.append(id.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

void VDLCloudSync::forget_shared_zones(const QList<plat::CloudZoneID>& zones,
                                       std::function<void()> continuation) {
    QStringList names;
    for (const plat::CloudZoneID& zone : zones)
        names.append(zone.name + QLatin1Char('/') + zone.owner);
    QVRLogger::app_log().warn(
        QStringLiteral("cloud push: shared zones gone, kept until the pull forgets them: ") +
        names.join(QStringLiteral(", ")));
    continuation();
}

void VDLCloudSync::keep_read_only_copies(const plat::CloudResult<VDLCloudFetchedRecords>& fetched,
                                         std::function<void()> continuation) {
    if (!fetched.ok()) {
        QVRLogger::app_log().error(QStringLiteral("cloud read-only fetch: ") + fetched.error().description);
        m_scheduler->back_off(cloud_retry_after(fetched.error()));
    } else {
        cloud_remove_file(fetched.value().assets);
        QVRLogger::app_log().warn(QStringLiteral("cloud push: read-only shared notes kept pending: ") +
                                  record_names(fetched.value().records.keys()));
    }
    continuation();
}

void VDLCloudSync::apply_conflict_records(const plat::CloudResult<VDLCloudFetchedRecords>& fetched,
                                          std::function<void(QStringList failed)> continuation) {
    if (!fetched.ok()) {
        QVRLogger::app_log().error(QStringLiteral("cloud conflict fetch: ") + fetched.error().description);
        continuation({});
        return;
    }
    // Not settled: each stays pending and the push backs off.
    QStringList failed;
    for (const plat::CloudRecordID& id : fetched.value().records.keys())
        failed.append(id.name);
    QVRLogger::app_log().warn(QStringLiteral("cloud push: conflicts kept pending: ") +
                              failed.join(QStringLiteral(", ")));
    continuation(failed);
}
