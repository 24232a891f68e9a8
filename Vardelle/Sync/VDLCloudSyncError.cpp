/*
 * Turns a sync error case into a text for the user and into a cloud error value. The value
 * function calls the text function, so the wording lives in one switch and both forms agree. Texts
 * are looked up in the "cloud" translation context at the time of the call.
 */
#include "Vardelle/Sync/VDLCloudSyncError.h"

#include <QCoreApplication>

QString cloud_sync_error_text(cloud_sync_error error) {
    switch (error) {
    case cloud_sync_error::not_entitled:
        return QCoreApplication::translate("cloud", "This build has no sync server set up.");
    case cloud_sync_error::disabled:
        return QCoreApplication::translate("cloud", "Sync with the sync server is turned off.");
    case cloud_sync_error::no_account:
        return QCoreApplication::translate("cloud", "No account on the sync server is signed in.");
    case cloud_sync_error::not_started:
        return QCoreApplication::translate("cloud", "Sync with the sync server is not running.");
    case cloud_sync_error::missing_state:
        return QCoreApplication::translate("cloud", "The sync state could not be read.");
    case cloud_sync_error::missing_note:
        return QCoreApplication::translate("cloud", "Note Does not Exist");
    case cloud_sync_error::missing_file:
        return QCoreApplication::translate("cloud", "The note file is missing.");
    case cloud_sync_error::missing_record:
        return QCoreApplication::translate("cloud", "The record is missing on the sync server.");
    case cloud_sync_error::missing_zone:
        return QCoreApplication::translate("cloud", "The zone is missing on the sync server.");
    case cloud_sync_error::missing_container:
        return QCoreApplication::translate("cloud", "The container is not available on the sync server.");
    case cloud_sync_error::not_shared:
        return QCoreApplication::translate("cloud", "This note is not shared.");
    case cloud_sync_error::share_failed:
        return QCoreApplication::translate("cloud", "The note could not be shared.");
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer; the
    // caller then gets a null string.
    return {};
}

plat::CloudError cloud_sync_error_value(cloud_sync_error error) {
    // The code counts from zero: not_entitled is 0 and missing_note is 5. Inserting or reordering
    // cases shifts the codes of those that follow.
    return plat::CloudError::other(VDLCloudSyncErrorDomain, int(error), cloud_sync_error_text(error));
}
