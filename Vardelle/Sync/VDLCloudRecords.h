#pragma once

// Fetched "Note" and "Label" records read into plain values. A value of the
// wrong type counts as missing for that key alone.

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
