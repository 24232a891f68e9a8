#pragma once

// Private to the PostgreSQL cloud backend: records, shares and zone batches
// as the database's functions and the direct zone read return them.

#include "Platform/Cloud/CloudOperations.h"
#include "Platform/Cloud/internal/CloudFieldCodec.h"
#include "Platform/Cloud/internal/PostgresConnection.h"

#include <QMap>

#include <optional>
#include <variant>
#include <vector>

namespace plat::postgres_cloud {

QString share_json(const CloudShareData& share);

CloudShareData share_from_json(const QString& text);

// Columns of larkspan.record_row.
enum Col {
    c_kind,
    c_name,
    c_type,
    c_seq,
    c_tag,
    c_created,
    c_modified,
    c_by,
    c_fields,
    c_asset_keys,
    c_asset_data,
    c_share_ref,
    c_share,
    c_total,
    c_code
};

// Where the columns of a record are in a row: larkspan.record_row's, or
// those of postgres_zone_read_sql.
struct RecordColumns {
    int name, type, tag, created, modified, by, fields, asset_keys, asset_data, share_ref, share;
};

constexpr RecordColumns kRecordRow{c_name,   c_type,       c_tag,        c_created,   c_modified, c_by,
                                   c_fields, c_asset_keys, c_asset_data, c_share_ref, c_share};

// The record of a row as the caller sees it in `zone`; its assets apart.
// `texts`, when given, shares the texts that recur from row to row. The
// record's error when its fields don't read.
CloudResult<CloudRecord> record_of_row(const PgRows& rows, int r, const CloudZoneID& zone,
                                       QMap<QString, QByteArray>* assets,
                                       cloud_internal::FieldKeys* texts = nullptr,
                                       const RecordColumns& col = kRecordRow);

// The zone as the caller sees it in a scope: its own zones under the
// placeholder owner.
CloudZoneID viewer_zone(CloudScope scope, const CloudZoneID& zone);

std::vector<PgParam> zone_params(CloudScope scope, const CloudZoneID& zone);

CloudError error_of_code(qint64 code);

template <class Operation> void fail(const Operation& op, const CloudError& error) {
    if (!op.finished)
        return;
    if constexpr (std::is_same_v<Operation, CloudFetchDatabaseChangesOperation>)
        op.finished(CloudResult<CloudChangeToken>(error));
    else
        op.finished(error);
}

// A record's assets as one binary bytea[] parameter in `out` (reused: its
// memory stays allocated), each file read straight into it, and their keys
// in `keys`; `sizes` gets the sizes read. False when a file cannot be read.
bool read_asset_array(const CloudRecord& rec, QMap<QString, qint64>& sizes, QList<QByteArray>& keys,
                      QByteArray& out);

// One batch of a zone's changes as rows of larkspan.record_row, from the
// zone parameters and the token's two, through zone_changes (every scope and
// kind of change). An error comes as a single row "error" first.
PgRows read_zone_changes(PostgresConnection& c, const std::vector<PgParam>& params);

// Sends a prepared statement without waiting for its rows, which come in
// one result (read_result). Reading them row by row (libpq's single-row mode)
// would make a result of every row, which costs more than decoding it; a
// batch's result is bounded as one read through zone_changes is, by the
// records and asset bytes a batch may hold. False when it could not be sent.
bool send_prepared(PostgresConnection& c, const char* statement, const std::vector<PgParam>& params);

// The rows of the statement sent last (send_prepared). Throws PgFailure,
// after the connection has delivered everything, so that it stays usable.
PgRows read_result(PostgresConnection& c);

// Prepares the direct zone read on a connection whose login row-level
// security binds. Its plan is made once for every call (the statement's
// bounds are plain parameters, kept in the index scans): planning it again
// for each batch would cost more than running it. False when the server
// refuses either step: the connection's reads then go through the functions.
bool prepare_zone_read(PostgresConnection& c);

// Columns of postgres_zone_read_sql: a record's, then the gate's numbers.
enum ZoneReadColumn {
    z_name,
    z_type, // the gate's kind
    z_seq,
    z_tag, // the gate's incarnation
    z_created,
    z_modified,
    z_by,
    z_fields,
    z_asset_keys,
    z_asset_data,
    z_share_ref,
    z_share,
    z_code,
    z_limit,
    z_bound // the last change the byte limit lets the batch hold
};

constexpr RecordColumns kZoneReadRow{z_name,   z_type,       z_tag,        z_created,   z_modified, z_by,
                                     z_fields, z_asset_keys, z_asset_data, z_share_ref, z_share};

// The changes of a batch in their order, then where it ends.
struct ZoneBatch {
    struct Change {
        CloudRecordID id;
        std::optional<CloudResult<CloudRecord>> record; // none: deleted
        QMap<QString, QByteArray> assets;
        QString deleted_type;
    };
    std::vector<Change> changes;
    CloudChangeToken end;
    bool more = false;
};

// Where a batch ends.
struct ZoneBatchEnd {
    CloudChangeToken end;
    bool more = false;
};

// A batch of the caller's own zone, read straight from the tables under
// row-level security with the prepared statement; each record goes to
// `record(CloudRecordID, CloudResult<CloudRecord>&&, QMap<QString, QByteArray>&& assets)` in turn,
// decoded from the batch's result as it is handed over. None when deletions
// follow the token (the caller then reads through zone_changes, and no
// record was handed over); an error of the zone as its code.
//
// With `read_ahead`, a batch that says more are coming sends the read of the
// next one as soon as its own rows are in (PostgresConnection::ahead), so
// that the server reads it while this one is decoded and handed over; a read
// of that batch takes its rows, unless a notification arrived since it was
// sent.
template <class RecordFunction>
std::optional<std::variant<ZoneBatchEnd, CloudError>>
read_own_zone(PostgresConnection& c, const CloudZoneID& zone, const std::optional<CloudChangeToken>& token,
              bool read_ahead, RecordFunction&& record) {
    auto params_of = [&](const std::optional<CloudChangeToken>& from) {
        std::vector<PgParam> params = zone_params(CloudScope::private_db, zone);
        params.push_back(from ? PgParam::text(from->incarnation()) : PgParam::null());
        params.push_back(PgParam::integer(from ? from->sequence() : 0));
        params.push_back(PgParam::text(c.login));
        return params;
    };
    auto notifications = [&] { return c.notifications ? c.notifications->load() : 0; };
    const bool sent = c.ahead && token && c.ahead->zone == zone && c.ahead->token == *token &&
                      c.ahead->notifications == notifications();
    if (sent)
        c.ahead.reset(); // its rows are this batch's
    else
        settle(c);
    if (!sent && !send_prepared(c, kZoneReadStatement, params_of(token))) {
        bool lost = false;
        CloudError error = error_of_result(c.raw(), nullptr, lost);
        throw PgFailure{std::move(error), lost};
    }
    const PgRows rows = read_result(c);
    // The gate's row comes first.
    const QString kind = rows.size() > 0 && rows.null(0, z_name) ? rows.text(0, z_type) : QString();
    if (kind == QLatin1String("mixed"))
        return std::nullopt;
    if (kind == QLatin1String("error"))
        return std::variant<ZoneBatchEnd, CloudError>(error_of_code(rows.integer(0, z_code)));
    if (kind != QLatin1String("end"))
        throw PgFailure{CloudError::make(CloudErrorCode::internal_error,
                                         QStringLiteral("The database sent no gate row first.")),
                        false};
    // The records follow; one beyond the limit says more are coming.
    const qint64 limit = std::max<qint64>(0, rows.integer(0, z_limit));
    const int records = rows.size() - 1;
    const int delivered = int(std::min<qint64>(records, limit));
    const bool more = records > limit || !rows.null(0, z_bound);
    const qint64 since = token ? token->sequence() : 0;
    const CloudChangeToken next(rows.text(0, z_tag),
                                more ? (delivered > 0 ? rows.integer(delivered, z_seq) : since)
                                     : std::max(rows.integer(0, z_seq), since));
    // The next batch's read, sent now; when it cannot be sent, the next
    // statement finds out what became of the connection.
    if (more && read_ahead && send_prepared(c, kZoneReadStatement, params_of(next)))
        c.ahead = PostgresConnection::Ahead{zone, next, notifications(), ++c.aheads_sent};
    try {
        const CloudZoneID viewer = viewer_zone(CloudScope::private_db, zone);
        cloud_internal::FieldKeys texts;
        for (int r = 1; r <= delivered; ++r) {
            QMap<QString, QByteArray> assets;
            record(CloudRecordID{rows.text(r, z_name), viewer},
                   record_of_row(rows, r, viewer, &assets, &texts, kZoneReadRow), std::move(assets));
        }
    } catch (...) {
        // Nobody will ask for the batch after a failed one.
        settle(c);
        throw;
    }
    return std::variant<ZoneBatchEnd, CloudError>(ZoneBatchEnd{next, more});
}

// A batch of any zone through zone_changes.
std::variant<ZoneBatch, CloudError> read_zone_through_functions(PostgresConnection& c, CloudScope scope,
                                                                const CloudZoneID& zone,
                                                                const std::optional<CloudChangeToken>& token);

// A record of the server for the caller, or none when it has none.
std::optional<CloudRecord> fetch_one(PostgresConnection& c, CloudScope scope, const CloudRecordID& id,
                                     QMap<QString, QByteArray>* assets);

} // namespace plat::postgres_cloud
