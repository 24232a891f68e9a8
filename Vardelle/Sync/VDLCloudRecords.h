#pragma once

// The "Note" and "Label" records: built from local snapshots for upload, and
// fetched ones read into plain values. A value of the wrong type counts as
// missing for that key alone.

#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/CloudTypes.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct VDLCloudRemoteNote {
    plat::CloudRecord record;
    QString guid;
    QString title;
    QString snippet;
    std::optional<plat::Date> date;
    bool is_star = false;
    bool is_trash = false;
    std::optional<QString> color_code;
    QStringList labels;
    plat::Date modified;
    QString device_id;
    QString device_name;
    std::int64_t version = 1;
    VDLCloudVClock vclock;
    std::optional<QString> asset_path;

    // None for another record type, and for a note whose guid is not a
    // canonical zguid equal to its record name: such a guid would otherwise
    // name folders and store keys. `downloaded` replaces the asset's path.
    static std::optional<VDLCloudRemoteNote> read(const plat::CloudRecord& record,
                                                  const std::optional<QString>& downloaded = std::nullopt);
};

struct VDLCloudRemoteLabel {
    plat::CloudRecord record;
    QString unique_name;
    QString name;
    std::int32_t label_typex = 0;
    std::int32_t order = 0;
    std::int32_t hidden = 0;
    std::optional<QString> image_name;
    bool is_color = false;
    std::optional<QString> code;
    std::optional<QString> color;
    plat::Date modified;

    // None for another record type, an empty or missing "unique_name", or a
    // number beyond 32 bits.
    static std::optional<VDLCloudRemoteLabel> read(const plat::CloudRecord& record);
    // name, typex, order, hidden, image name, code, colour joined by U+001F.
    QString signature() const;
};

QList<VDLCloudRemoteLabel> cloud_remote_labels(const QMap<plat::CloudRecordID, plat::CloudRecord>& records);

class VDLCloudConfig;
struct VDLCloudNoteSnapshot;
struct VDLCloudLabelSnapshot;

// A "Note" record for upload: rebuilt from the meta's system fields when they
// read back (an update of the server's version), else a new record named by
// the zguid in `zone`. The note file is staged as a new copy in
// "CloudAssets", which belongs to the caller from then on. `shared`: the
// record lives in another user's zone, whose star, trash and colour are left
// as the owner wrote them. Fails with missing_file without a note file or
// staging folder, or with the copy's error.
plat::CloudResult<plat::CloudRecord> cloud_note_record(const VDLCloudConfig& config,
                                                       const VDLCloudNoteSnapshot& snapshot,
                                                       const VDLCloudRecordMeta* meta,
                                                       const plat::CloudZoneID& zone,
                                                       const VDLCloudVClock& vclock, bool shared);
// The same record without its document, for a push that stages documents
// one batch at a time; the same missing_file failure.
plat::CloudResult<plat::CloudRecord> cloud_note_record_fields(const VDLCloudConfig& config,
                                                              const VDLCloudNoteSnapshot& snapshot,
                                                              const VDLCloudRecordMeta* meta,
                                                              const plat::CloudZoneID& zone,
                                                              const VDLCloudVClock& vclock, bool shared);
// Stages the note file of the record's zguid (its record name) and sets it
// as the record's "document"; the staged path, which belongs to the caller.
// missing_file without a note file or staging folder, else the copy's error.
plat::CloudResult<QString> cloud_attach_note_document(const VDLCloudConfig& config,
                                                      plat::CloudRecord& record);
// The same into `folder`, the staging folder looked up once for many records.
plat::CloudResult<QString> cloud_attach_note_document(const VDLCloudConfig& config, plat::CloudRecord& record,
                                                      const std::optional<QString>& folder);
// "<zguid>-<UUID>.kelpin" in "CloudAssets", a fresh copy on every call.
plat::CloudResult<QString> cloud_stage_note_document(const VDLCloudConfig& config, const QString& note_path,
                                                     const QString& zguid);
// The same into `folder` (none: missing_file).
plat::CloudResult<QString> cloud_stage_note_document_in(const std::optional<QString>& folder,
                                                        const QString& note_path, const QString& zguid);
// A "Label" record named "label:<unique name>"; cannot fail.
plat::CloudRecord cloud_label_record(const VDLCloudConfig& config, const VDLCloudLabelSnapshot& snapshot,
                                     const VDLCloudRecordMeta* meta, const plat::CloudZoneID& zone);
