/*
 * Turns fetched cloud records into plain note and label values, and drops a record whose type or
 * identity doesn't fit. Each reader settles first whether the record is acceptable, then fills the
 * remaining fields one key at a time with defaults, so a missing optional key doesn't cost the
 * whole record. cloud_remote_labels runs the label reader over a fetched map and keeps what
 * passes. No state is shared: the results depend on the arguments, and on the clock where a record
 * carries no date.
 */
#include "Vardelle/Sync/VDLCloudRecords.h"

#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Sync/VDLCloudSnapshots.h"
#include "Vardelle/Sync/VDLCloudVClock.h"

#include <limits>

namespace {

// The record's own "modified" value wins over the server's modification date. With neither, the
// record counts as changed right now, so reading it twice gives two different times.
plat::Date modified_of(const plat::CloudRecord& record) {
    if (const auto date = record.get<plat::Date>(QStringLiteral("modified")))
        return *date;
    return record.system.modification_date.value_or(plat::Date::now());
}

// The 32-bit value of a key; 0 when missing, none when out of range.
std::optional<std::int32_t> int32_of(const plat::CloudRecord& record, const char* key) {
    // Read at 64 bits so that a value too large is noticed instead of being cut: 4294967297 would
    // otherwise turn into 1.
    const qint64 value = record.get<qint64>(QString::fromLatin1(key)).value_or(0);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(value);
}

} // namespace

std::optional<VDLCloudRemoteNote> VDLCloudRemoteNote::read(const plat::CloudRecord& record,
                                                           const std::optional<QString>& downloaded) {
    if (record.record_type != QLatin1String("Note"))
        return std::nullopt;
    VDLCloudRemoteNote note;
    // Without a "guid" key the record name stands in, so the comparison below can only fail for a
    // guid that is present and differs.
    note.guid = record.get<QString>(QStringLiteral("guid")).value_or(record.record_id.name);
    if (note.guid.isEmpty() || note.guid != record.record_id.name || !plat::is_canonical_uuid(note.guid))
        return std::nullopt;
    note.record = record;
    note.title = record.get<QString>(QStringLiteral("title")).value_or(QString());
    note.snippet = record.get<QString>(QStringLiteral("snippet")).value_or(QString());
    note.date = record.get<plat::Date>(QStringLiteral("date"));
    // Flags travel as numbers: 1 is on, while 0, a negative value or a missing key is off.
    note.is_star = record.get<qint64>(QStringLiteral("is_star")).value_or(0) > 0;
    note.is_trash = record.get<qint64>(QStringLiteral("is_trash")).value_or(0) > 0;
    note.color_code = record.get<QString>(QStringLiteral("color"));
    note.labels = record.get<QStringList>(QStringLiteral("labels")).value_or(QStringList());
    note.modified = modified_of(record);
    note.device_id = record.get<QString>(QStringLiteral("deviceId")).value_or(QString());
    note.device_name = record.get<QString>(QStringLiteral("deviceName")).value_or(QString());
    note.version = record.get<qint64>(QStringLiteral("version")).value_or(1);
    note.vclock = cloud_decode_vclock(record.get<QByteArray>(QStringLiteral("vclock")));
    // A downloaded path wins even when the record carries an asset. With neither, the note is
    // still returned, only without a path.
    if (downloaded)
        note.asset_path = downloaded;
    else if (const auto asset = record.get<plat::CloudAsset>(QStringLiteral("document")))
        note.asset_path = asset->file_path;
    return note;
}

std::optional<VDLCloudRemoteLabel> VDLCloudRemoteLabel::read(const plat::CloudRecord& record) {
    if (record.record_type != QLatin1String("Label"))
        return std::nullopt;
    VDLCloudRemoteLabel label;
    label.unique_name = record.get<QString>(QStringLiteral("unique_name")).value_or(QString());
    if (label.unique_name.isEmpty())
        return std::nullopt;
    // A missing number reads as 0 and passes; one out of range drops the whole label instead of
    // being clamped.
    const auto typex = int32_of(record, "label_typex");
    const auto order = int32_of(record, "order");
    const auto hidden = int32_of(record, "hidden");
    if (!typex || !order || !hidden)
        return std::nullopt;
    label.record = record;
    label.name = record.get<QString>(QStringLiteral("name")).value_or(label.unique_name);
    label.label_typex = *typex;
    label.order = *order;
    label.hidden = *hidden;
    label.image_name = record.get<QString>(QStringLiteral("image_name"));
    // An empty image name becomes none, so "no image" has a single form here. An empty code or
    // colour is kept as it came.
    if (label.image_name && label.image_name->isEmpty())
        label.image_name.reset();
    label.is_color = record.get<qint64>(QStringLiteral("is_color")).value_or(0) > 0;
    label.code = record.get<QString>(QStringLiteral("code"));
    label.color = record.get<QString>(QStringLiteral("color"));
    label.modified = modified_of(record);
    return label;
}

QString VDLCloudRemoteLabel::signature() const {
    // is_color, unique_name and modified stay out: two labels that differ only in those have equal
    // signatures.
    return cloud_label_signature(name, label_typex, order, hidden, image_name, code, color);
}

QList<VDLCloudRemoteLabel> cloud_remote_labels(const QMap<plat::CloudRecordID, plat::CloudRecord>& records) {
    QList<VDLCloudRemoteLabel> labels;
    // Labels come out in the map's key order. Unreadable records are skipped without a word, so
    // the list can be shorter than the map.
    for (const plat::CloudRecord& record : records)
        if (auto label = VDLCloudRemoteLabel::read(record))
            labels.append(std::move(*label));
    return labels;
}
