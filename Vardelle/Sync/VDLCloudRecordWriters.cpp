/*
 * Builds the note and label records a push saves, and stages note files as the assets they carry.
 * A record starts from the server's version when the metadata holds its system fields, and the
 * snapshot's values are then set on it. A note is built in two steps, fields first and document
 * second, which can also be called apart. Failures such as a missing file come back as error
 * values for the caller to handle.
 */
#include "Vardelle/Sync/VDLCloudRecords.h"

#include "Platform/Cloud/CloudEncoding.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudSnapshots.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"
#include "Vardelle/Sync/VDLCloudVClock.h"

#include <QDir>

namespace {

// The record to fill: the server's version rebuilt from the meta, else new.
plat::CloudRecord base_record(const QString& type, const QString& name, const VDLCloudRecordMeta* meta,
                              const plat::CloudZoneID& zone) {
    // Starting from the stored fields makes the save an update of the record the server has.
    // `zone` counts just for a new record, which is also what follows once forget_missing_note or
    // forget_missing_label has cleared the fields.
    if (meta && meta->system_fields) {
        if (auto rebuilt = plat::cloud_record_from_system_fields(*meta->system_fields))
            return std::move(*rebuilt);
        QVRLogger::app_log().warn(
            QStringLiteral("cloud system fields of %1 unreadable: saved as a new record").arg(name));
    }
    return plat::CloudRecord(type, plat::CloudRecordID{name, zone});
}

qint64 record_flag(bool on) {
    return on ? 1 : 0;
}

} // namespace

plat::CloudResult<QString> cloud_stage_note_document(const VDLCloudConfig& config, const QString& note_path,
                                                     const QString& zguid) {
    return cloud_stage_note_document_in(config.asset_directory(), note_path, zguid);
}

plat::CloudResult<QString> cloud_stage_note_document_in(const std::optional<QString>& folder,
                                                        const QString& note_path, const QString& zguid) {
    // A missing staging folder is reported with the same error as a missing note file, so callers
    // can't tell the two apart by it.
    if (!folder)
        return cloud_sync_error_value(cloud_sync_error::missing_file);
    // The fresh UUID gives each staging a file of its own, so staging a note again doesn't collide
    // with an earlier file that may still be in use.
    const QString staged = QDir(*folder).filePath(zguid + QLatin1Char('-') + plat::new_uuid_string() +
                                                  QStringLiteral(".kelpin"));
    // Note files are replaced whole, never written in place, so a hard link
    // keeps the bytes of this moment as a copy would, without copying them.
    if (auto copied = plat::FileManager::link_or_copy_item(note_path, staged); !copied) {
        // Looked for only now: a push stages thousands of files that exist.
        if (!plat::FileManager::exists(note_path))
            return cloud_sync_error_value(cloud_sync_error::missing_file);
        // The note exists, so linking or copying itself failed; the file error's domain, code and
        // description are passed on.
        return plat::CloudError::other(copied.error().domain, copied.error().code,
                                       copied.error().description);
    }
    return staged;
}

plat::CloudResult<plat::CloudRecord> cloud_note_record(const VDLCloudConfig& config,
                                                       const VDLCloudNoteSnapshot& snapshot,
                                                       const VDLCloudRecordMeta* meta,
                                                       const plat::CloudZoneID& zone,
                                                       const VDLCloudVClock& vclock, bool shared) {
    // The fields come first because that step checks that the note file exists: a missing note
    // ends here with nothing staged.
    auto built = cloud_note_record_fields(config, snapshot, meta, zone, vclock, shared);
    if (!built.ok())
        return built;
    plat::CloudRecord record = std::move(built).value();
    auto staged = cloud_attach_note_document(config, record);
    if (!staged.ok())
        return staged.error();
    return record;
}

plat::CloudResult<QString> cloud_attach_note_document(const VDLCloudConfig& config,
                                                      plat::CloudRecord& record) {
    return cloud_attach_note_document(config, record, config.asset_directory());
}

// Does the work for the other overload, which passes the configured asset folder. The returned
// path is the one set in the record's asset, so the caller knows which staged file belongs to it.
plat::CloudResult<QString> cloud_attach_note_document(const VDLCloudConfig& config, plat::CloudRecord& record,
                                                      const std::optional<QString>& folder) {
    // The record name must be the bare zguid, as it is used to find the note file. A label's
    // record name wouldn't do.
    const QString& zguid = record.record_id.name;
    const auto note_path = config.note_file_path(zguid);
    if (!note_path)
        return cloud_sync_error_value(cloud_sync_error::missing_file);
    auto staged = cloud_stage_note_document_in(folder, *note_path, zguid);
    if (!staged.ok())
        return staged.error();
    // Set after staging has succeeded, so a failure leaves the caller's record unchanged.
    record.set(VDLCloudDocumentField, plat::CloudAsset{staged.value(), 0});
    return staged.value();
}

plat::CloudResult<plat::CloudRecord> cloud_note_record_fields(const VDLCloudConfig& config,
                                                              const VDLCloudNoteSnapshot& snapshot,
                                                              const VDLCloudRecordMeta* meta,
                                                              const plat::CloudZoneID& zone,
                                                              const VDLCloudVClock& vclock, bool shared) {
    plat::CloudRecord record = base_record(QStringLiteral("Note"), snapshot.zguid, meta, zone);
    const auto note_path = config.note_file_path(snapshot.zguid);
    // The document isn't attached here, but a record for a note without a file would be of no use,
    // so it is refused early.
    if (!note_path || !plat::FileManager::exists(*note_path))
        return cloud_sync_error_value(cloud_sync_error::missing_file);
    // Read once, so a note with neither date gets the same moment in both "date" and "modified".
    const plat::Date now = plat::Date::now();
    record.set(QStringLiteral("guid"), snapshot.zguid);
    record.set(QStringLiteral("title"), snapshot.title);
    record.set(QStringLiteral("snippet"), snapshot.snippet);
    record.set(QStringLiteral("date"), snapshot.date.value_or(now));
    // A shared save doesn't set star, trash or color; these go into private records alone.
    if (!shared) {
        record.set(QStringLiteral("is_star"), record_flag(snapshot.is_star));
        record.set(QStringLiteral("is_trash"), record_flag(snapshot.is_trash));
        record.set(QStringLiteral("color"), snapshot.color_code.value_or(QString()));
    }
    // No labels is written as no value rather than as an empty list. The field is still set, not
    // skipped, so that removing the last label is part of the save.
    if (snapshot.labels.isEmpty())
        record.set(QStringLiteral("labels"), std::nullopt);
    else
        record.set(QStringLiteral("labels"), snapshot.labels);
    // When the update date is missing the record carries the current time, while
    // record_push_successes stores the snapshot's date, and so none, as the synced one.
    record.set(QStringLiteral("modified"), snapshot.update_date.value_or(now));
    record.set(QStringLiteral("deviceId"), config.device_guid());
    record.set(QStringLiteral("deviceName"), config.device_name());
    record.set(QStringLiteral("version"), qint64(1));
    record.set(QStringLiteral("vclock"), cloud_vclock_text(vclock));
    return record;
}

// Returns a plain record and not a result, because a label has no document to find or stage.
plat::CloudRecord cloud_label_record(const VDLCloudConfig& config, const VDLCloudLabelSnapshot& snapshot,
                                     const VDLCloudRecordMeta* meta, const plat::CloudZoneID& zone) {
    // The label "work" is saved as "label:work". The results code recognizes labels by this
    // prefix, so changing it here alone would have them treated as notes.
    plat::CloudRecord record =
        base_record(QStringLiteral("Label"), QStringLiteral("label:") + snapshot.unique_name, meta, zone);
    record.set(QStringLiteral("name"), snapshot.name);
    // Needed beyond display: record_push_successes reads this field back to find the label, and
    // skips a saved record that lacks it.
    record.set(QStringLiteral("unique_name"), snapshot.unique_name);
    record.set(QStringLiteral("label_typex"), qint64(snapshot.label_typex));
    record.set(QStringLiteral("order"), qint64(snapshot.order));
    record.set(QStringLiteral("hidden"), qint64(snapshot.hidden));
    // Missing optional texts are written as empty ones, here and for code and color, so a value
    // removed locally replaces the one on the server.
    record.set(QStringLiteral("image_name"), snapshot.image_name.value_or(QString()));
    record.set(QStringLiteral("is_color"), record_flag(snapshot.is_color));
    record.set(QStringLiteral("code"), snapshot.code.value_or(QString()));
    record.set(QStringLiteral("color"), snapshot.color.value_or(QString()));
    // The time of building the record, not a date from the snapshot, so two saves of an unchanged
    // label differ in this field.
    record.set(QStringLiteral("modified"), plat::Date::now());
    record.set(QStringLiteral("deviceId"), config.device_guid());
    record.set(QStringLiteral("version"), qint64(1));
    return record;
}
