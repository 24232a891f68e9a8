/*
 * Turns rows of the database's binary results into records, shares and zone batches, and turns
 * records and zones into statement parameters. A read through functions binds scope, owner and
 * name first, runs one SELECT and decodes its rows with record_of_row. The direct read runs in two
 * halves instead: send_prepared starts the statement that prepare_zone_read set up, and
 * read_result collects its rows. Whatever was sent must be collected before the connection takes
 * another statement. A failed statement leaves as a thrown PgFailure, while an error the database
 * reports inside a row comes back as a value or as no record.
 */
#include "Platform/Cloud/internal/PostgresRecords.h"

#include "Platform/Cloud/PostgresSchema.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace plat::postgres_cloud {

CloudResult<CloudRecord> record_of_row(const PgRows& rows, int r, const CloudZoneID& zone,
                                       QMap<QString, QByteArray>* assets, cloud_internal::FieldKeys* texts,
                                       const RecordColumns& col) {
    // These views point into the result's own memory without copying, so `rows` has to outlive
    // `row` and the decoding below.
    auto bytes = [&](int c) { return QByteArrayView(rows.data(r, c), rows.length(r, c)); };
    cloud_internal::RecordRow row;
    row.name = rows.text(r, col.name);
    row.type = bytes(col.type);
    row.change_tag = rows.text(r, col.tag);
    row.created = rows.real(r, col.created);
    row.modified = rows.real(r, col.modified);
    row.modified_by = bytes(col.by);
    row.fields = bytes(col.fields);
    // With SQL NULL here, share_name keeps its default, whereas text() would give an empty string.
    if (!rows.null(r, col.share_ref))
        row.share_name = rows.text(r, col.share_ref);
    // Asset fields hold sizes: the bytes come in arrays of their own.
    QMap<QString, QByteArray> none;
    // `none` is passed where asset bytes could go, because in size form the fields carry no
    // contents.
    auto read = cloud_internal::record_of_row(row, zone, cloud_internal::AssetForm::size, none, texts);
    if (!read)
        return read;
    CloudRecord record = std::move(read).value();
    if (!rows.null(r, col.share))
        record.share = share_from_json(rows.text(r, col.share));
    if (assets && !rows.null(r, col.asset_keys)) {
        const QList<QByteArray> keys = rows.array(r, col.asset_keys);
        const QList<QByteArray> data = rows.array(r, col.asset_data);
        // Keys and contents pair up by position. PgRows::array keeps a NULL element as an empty
        // item, so a NULL doesn't shift the pairs after it; a longer array's surplus is dropped.
        for (int i = 0; i < keys.size() && i < data.size(); ++i)
            assets->insert(QString::fromUtf8(keys[i]), data[i]);
    }
    return record;
}

// Writes less than share_from_json reads: the URL and each participant's role and status are left
// out, so a share passed through both functions loses them.
QString share_json(const CloudShareData& share) {
    QJsonArray participants;
    for (const CloudShareParticipant& p : share.participants)
        participants.append(QJsonObject{{"user", p.user_record_name}, {"permission", int(p.permission)}});
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"root", share.root_record_name},
                                                       {"title", share.title},
                                                       {"type", share.share_type},
                                                       {"participants", participants}})
                                 .toJson(QJsonDocument::Compact));
}

// Lenient by way of Qt's JSON defaults: text that doesn't parse gives an empty object, a missing
// string reads as empty and a missing number as 0. The enum casts aren't range-checked.
CloudShareData share_from_json(const QString& text) {
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    CloudShareData share;
    share.root_record_name = o.value("root").toString();
    share.title = o.value("title").toString();
    share.share_type = o.value("type").toString();
    share.url = o.value("url").toString();
    share.public_permission = CloudSharePermission::none;
    for (const QJsonValue& v : o.value("participants").toArray()) {
        const QJsonObject p = v.toObject();
        share.participants.append({p.value("user").toString(), CloudParticipantRole(p.value("role").toInt()),
                                   CloudSharePermission(p.value("permission").toInt()),
                                   CloudParticipantStatus(p.value("status").toInt())});
    }
    return share;
}

CloudZoneID viewer_zone(CloudScope scope, const CloudZoneID& zone) {
    return scope == CloudScope::private_db ? CloudZoneID{zone.name, cloud_current_user_owner} : zone;
}

// The order is fixed: these become $1 to $3 of each statement built on them, and callers append
// their own from $4. The owner goes as given, not as viewer_zone's placeholder.
std::vector<PgParam> zone_params(CloudScope scope, const CloudZoneID& zone) {
    return {PgParam::integer(int(scope)), PgParam::text(zone.owner), PgParam::text(zone.name)};
}

// Relies on the database's codes having the same numbers as CloudErrorCode; the cast checks
// nothing.
CloudError error_of_code(qint64 code) {
    return CloudError::make(CloudErrorCode(int(code)));
}

// `keys` must come in empty, since keys[k] is later taken as the key of assets[k]. After a false
// return, the outputs hold whatever was gathered so far and must not be sent.
bool read_asset_array(const CloudRecord& rec, QMap<QString, qint64>& sizes, QList<QByteArray>& keys,
                      QByteArray& out) {
    out.resize(0);
    QList<const CloudAsset*> assets;
    for (auto it = rec.fields.cbegin(); it != rec.fields.cend(); ++it)
        if (const auto* asset = std::get_if<CloudAsset>(&*it)) {
            keys << it.key().toUtf8();
            assets << asset;
        }
    // PostgreSQL's binary array header: number of dimensions, null flag, element type, then the
    // element count and lower bound. An empty array has zero dimensions and ends after these 12
    // bytes; otherwise the items start at byte 20, where PgRows::array looks for them.
    put_be32(out, assets.isEmpty() ? 0 : 1);
    put_be32(out, 0);
    put_be32(out, qint32(kByteaOid));
    if (assets.isEmpty())
        return true;
    put_be32(out, qint32(assets.size()));
    put_be32(out, 1);
    for (int k = 0; k < assets.size(); ++k) {
        QFile file(assets[k]->file_path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // Kept as an offset, not a pointer, because growing `out` may move its memory.
        const qsizetype at = out.size();
        put_be32(out, 0); // the length, once known
        qint64 got = 0;
        // Reads until a read returns nothing instead of trusting the reported size, so a file that
        // grows meanwhile is still taken whole. A 100-byte file gets 65536 bytes of room, reads
        // 100, then reads 0 and stops.
        for (;;) {
            // Room for the whole file and one byte more, to see its end.
            const qint64 room = std::max<qint64>(file.size() - got + 1, 64 * 1024);
            if (out.size() < at + 4 + got + room)
                out.resize(at + 4 + got + room);
            const qint64 n = file.read(out.data() + at + 4 + got, out.size() - at - 4 - got);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += n;
        }
        // An item's length is a signed 32-bit number, and a negative one means NULL.
        if (got > std::numeric_limits<qint32>::max())
            return false;
        // Cuts off the unused room, so that the next item starts right after this file's last
        // byte. The length then goes in big-endian: 300 bytes become 00 00 01 2C.
        out.resize(at + 4 + got);
        const quint32 length = quint32(got);
        const char be[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        std::memcpy(out.data() + at, be, 4);
        sizes.insert(QString::fromUtf8(keys[k]), got);
    }
    return true;
}

PgRows read_zone_changes(PostgresConnection& c, const std::vector<PgParam>& params) {
    return query(c, "SELECT * FROM larkspan.zone_changes($1, $2, $3, $4, $5)", params);
}

bool send_prepared(PostgresConnection& c, const char* statement, const std::vector<PgParam>& params) {
    // Holds pointers into the bytes of `params`, which must stay unchanged until the call returns.
    // The final 1 below asks for binary results, the form PgRows decodes.
    const PgParamArrays a(params);
    return pq().PQsendQueryPrepared(c.raw(), statement, int(params.size()), a.values.data(), a.lengths.data(),
                                    a.formats.data(), 1) != 0;
}

PgRows read_result(PostgresConnection& c) {
    std::optional<PgRows> rows;
    std::optional<PgFailure> failure;
    // libpq accepts a new statement only after PQgetResult has returned null, so the loop goes on
    // even after a failure. The first row set is kept, any other result counts as a failure, and
    // the first failure is the one thrown.
    while (PGresult* result = pq().PQgetResult(c.raw())) {
        const ExecStatusType status = pq().PQresultStatus(result);
        if (status == PGRES_TUPLES_OK && !rows && !failure) {
            rows.emplace(result);
            continue;
        }
        bool lost = false;
        // The error is taken before PQclear, which frees the result it is read from.
        CloudError error = error_of_result(c.raw(), result, lost);
        pq().PQclear(result);
        if (!failure)
            failure = PgFailure{std::move(error), lost};
    }
    if (failure)
        throw std::move(*failure);
    // Null came at once, with no result to blame, so the error is taken from the connection
    // itself.
    if (!rows) {
        bool lost = false;
        throw PgFailure{error_of_result(c.raw(), nullptr, lost), lost};
    }
    return std::move(*rows);
}

bool prepare_zone_read(PostgresConnection& c) {
    // The setting lasts for the session, so it also governs any other statement prepared on this
    // connection.
    PGresult* result = pq().PQexec(c.raw(), "SET plan_cache_mode = force_generic_plan");
    bool ok = result && pq().PQresultStatus(result) == PGRES_COMMAND_OK;
    pq().PQclear(result);
    if (!ok)
        return false;
    // With no parameter types given, the server infers them from the statement. PQclear accepts
    // the null result that a failed call may return.
    result = pq().PQprepare(c.raw(), kZoneReadStatement, postgres_zone_read_sql, 0, nullptr);
    ok = result && pq().PQresultStatus(result) == PGRES_COMMAND_OK;
    pq().PQclear(result);
    return ok;
}

std::variant<ZoneBatch, CloudError>
read_zone_through_functions(PostgresConnection& c, CloudScope scope, const CloudZoneID& zone,
                            const std::optional<CloudChangeToken>& token) {
    auto params = zone_params(scope, zone);
    // Without a token both parameters are NULL, not an empty text and a zero.
    params.push_back(token ? PgParam::text(token->incarnation()) : PgParam::null());
    params.push_back(token ? PgParam::integer(token->sequence()) : PgParam::null());
    const PgRows rows = read_zone_changes(c, params);
    if (rows.size() >= 1 && rows.text(0, c_kind) == QLatin1String("error"))
        return error_of_code(rows.integer(0, c_code));
    const CloudZoneID viewer = viewer_zone(scope, zone);
    const qint64 since = token ? token->sequence() : 0;
    qint64 delivered = 0, total = 0, last = since;
    std::optional<CloudChangeToken> end;
    ZoneBatch batch;
    cloud_internal::FieldKeys texts;
    for (int r = 0; r < rows.size(); ++r) {
        const QString kind = rows.text(r, c_kind);
        // The closing row carries the zone's token and is not a change, so it stays out of
        // `delivered`.
        if (kind == QLatin1String("end")) {
            end = CloudChangeToken(rows.text(r, c_tag), rows.integer(r, c_seq));
            continue;
        }
        ++delivered;
        total = rows.integer(r, c_total);
        last = rows.integer(r, c_seq);
        ZoneBatch::Change& change = batch.changes.emplace_back();
        change.id = CloudRecordID{rows.text(r, c_name), viewer};
        // A record whose fields don't decode is stored as its own error, and the rest of the batch
        // still goes through.
        if (kind == QLatin1String("changed"))
            change.record = record_of_row(rows, r, viewer, &change.assets, &texts);
        else
            change.deleted_type = rows.text(r, c_type);
    }
    if (!end)
        throw PgFailure{
            CloudError::make(CloudErrorCode::internal_error, QStringLiteral("The database sent no token.")),
            false};
    // `total` counts the changes due, including those not in this batch. With 500 due, 200
    // delivered, the last at sequence 340 and an end of 900, the token stops at 340, since 900
    // would skip the other 300. For a final batch, the maximum keeps the token from falling behind
    // the caller's.
    batch.more = total > delivered;
    batch.end = CloudChangeToken(end->incarnation(), batch.more ? last : std::max(end->sequence(), since));
    return batch;
}

// No record can mean a row count other than one, a non-zero code or fields that don't decode; the
// caller can't tell which. A failed statement still throws from query.
std::optional<CloudRecord> fetch_one(PostgresConnection& c, CloudScope scope, const CloudRecordID& id,
                                     QMap<QString, QByteArray>* assets) {
    auto params = zone_params(scope, id.zone);
    params.push_back(PgParam::text(id.name));
    // Asset contents are asked of the server only when the caller gave a map to put them in.
    params.push_back(PgParam::boolean(assets != nullptr));
    const PgRows rows = query(c, "SELECT * FROM larkspan.fetch_record($1, $2, $3, $4, $5)", params);
    if (rows.size() != 1 || rows.integer(0, c_code) != 0)
        return std::nullopt;
    auto record = record_of_row(rows, 0, viewer_zone(scope, id.zone), assets);
    if (!record.ok())
        return std::nullopt;
    return std::move(record).value();
}

} // namespace plat::postgres_cloud
