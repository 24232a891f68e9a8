#include "Vardelle/Sync/VDLCloudSyncError.h"

#include <QCoreApplication>

QString cloud_sync_error_text(cloud_sync_error error) {
    switch (error) {
    case cloud_sync_error::not_entitled:
        return QCoreApplication::translate("cloud", "This build is not entitled for the iCloud container.");
    case cloud_sync_error::disabled:
        return QCoreApplication::translate("cloud", "iCloud sync is turned off.");
    case cloud_sync_error::no_account:
        return QCoreApplication::translate("cloud", "No iCloud account is signed in.");
    case cloud_sync_error::not_started:
        return QCoreApplication::translate("cloud", "iCloud sync is not running.");
    case cloud_sync_error::missing_state:
        return QCoreApplication::translate("cloud", "The sync state could not be read.");
    case cloud_sync_error::missing_note:
        return QCoreApplication::translate("cloud", "Note Does not Exist");
    case cloud_sync_error::missing_file:
        return QCoreApplication::translate("cloud", "The note file is missing.");
    case cloud_sync_error::missing_record:
        return QCoreApplication::translate("cloud", "The iCloud record is missing.");
    case cloud_sync_error::missing_zone:
        return QCoreApplication::translate("cloud", "The iCloud zone is missing.");
    case cloud_sync_error::missing_container:
        return QCoreApplication::translate("cloud", "The iCloud container is not available.");
    case cloud_sync_error::not_shared:
        return QCoreApplication::translate("cloud", "This note is not shared.");
    case cloud_sync_error::share_failed:
        return QCoreApplication::translate("cloud", "The note could not be shared.");
    }
    return {};
}

plat::CloudError cloud_sync_error_value(cloud_sync_error error) {
    return plat::CloudError::other(VDLCloudSyncErrorDomain, int(error), cloud_sync_error_text(error));
}
