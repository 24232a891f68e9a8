#pragma once

// The sync errors the engine reports, with the texts the user sees.

#include "Platform/Cloud/CloudError.h"

#include <QString>

enum class cloud_sync_error {
    not_entitled,
    disabled,
    no_account,
    not_started,
    missing_state,
    missing_note,
    missing_file,
    missing_record,
    missing_zone,
    missing_container,
    not_shared,
    share_failed,
};

// The error domain of cloud_sync_error values.
inline const QString VDLCloudSyncErrorDomain = QStringLiteral("VDLCloudSyncError");

QString cloud_sync_error_text(cloud_sync_error error);
// The error as it travels beside the cloud database's errors; its code is
// the case's position in the enumeration.
plat::CloudError cloud_sync_error_value(cloud_sync_error error);
