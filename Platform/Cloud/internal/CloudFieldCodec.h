#pragma once

// Private to the cloud servers: the form a record's fields are stored in by
// the SQLite file and the PostgreSQL records table, and the record a stored
// row stands for.
//
// Per field its key, a type tag and the value. The form written today: a
// first byte 1, the number of fields, then the fields in key order. Texts are
// UTF-8; lengths and counts unsigned LEB128 varints, the length of a text or
// of data stored plus one, 0 standing for a null value; numbers 8 bytes
// big-endian (a date as the bits of its seconds since 1970). Fields written
// before that are a data stream of version 6.0 (big-endian numbers, texts in
// UTF-16, sizes as 32 bits with all ones for a null value) whose first byte is
// the high byte of the field count, always 0: decoding reads both forms.
//
// An asset field holds either the asset's bytes (the SQLite file keeps its
// assets inside the records) or only its size (PostgreSQL keeps them in
// arrays beside the fields): AssetForm says which.

#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/CloudTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>

#include <optional>
#include <utility>
#include <vector>

namespace plat::cloud_internal {

enum class AssetForm { bytes, size };

// Texts already read, handed out again instead of made anew: the records of
// one fetch mostly repeat the same few field keys, record types and writers.
// Keeps at most a few dozen of each form.
class FieldKeys {
public:
    // The key whose text is the `size` bytes of big-endian UTF-16 at `raw`
    // (fields written before texts were UTF-8).
    QString key(const char* raw, quint32 size);
    // The text whose UTF-8 is `utf8`.
    QString text(QByteArrayView utf8);

private:
    std::vector<std::pair<QByteArray, QString>> m_known; // UTF-16 bytes, key
    std::vector<std::pair<QByteArray, QString>> m_texts; // UTF-8, text
};

// The fields in today's form; asset fields hold the bytes in `assets` (by key).
QByteArray encode_fields(const QMap<QString, CloudValue>& fields, const QMap<QString, QByteArray>& assets);
// The same with asset fields that hold the sizes in `asset_sizes`.
QByteArray encode_fields(const QMap<QString, CloudValue>& fields, const QMap<QString, qint64>& asset_sizes);

// The fields encode_fields wrote, in either form, asset values sized but
// without a path; with AssetForm::bytes their bytes go to `assets`. False
// when the bytes are not such fields. Keys come from `keys` when given.
// Fields already in `fields` stay unless read again.
bool decode_fields(QByteArrayView bytes, AssetForm form, QMap<QString, CloudValue>& fields,
                   QMap<QString, QByteArray>& assets, FieldKeys* keys = nullptr);

// The columns of a stored record, as both databases keep them.
struct RecordRow {
    QString name;
    QByteArrayView type; // UTF-8
    QString change_tag;
    double created = 0;
    double modified = 0;
    QByteArrayView modified_by; // UTF-8
    QByteArrayView fields;      // encode_fields' bytes
    std::optional<QString> share_name;
};

// The record of `row` in `zone` (its share reference in the same zone), its
// assets' bytes in `assets` with AssetForm::bytes; unreadable_record() when
// its fields don't read. `keys` shares the texts that recur from row to row.
CloudResult<CloudRecord> record_of_row(const RecordRow& row, const CloudZoneID& zone, AssetForm form,
                                       QMap<QString, QByteArray>& assets, FieldKeys* keys = nullptr);

// What a record whose stored fields don't read comes as: an error of that
// record alone, so that its zone's other records still go through.
CloudError unreadable_record();

} // namespace plat::cloud_internal
