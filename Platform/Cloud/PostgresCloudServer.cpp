#include "Platform/Cloud/PostgresCloudServer.h"
#include "Platform/Cloud/CloudAssetDelivery.h"
#include "Platform/Cloud/PostgresSchema.h"
#include "Platform/Cloud/internal/CloudFieldCodec.h"
#include "Platform/Cloud/internal/CloudRequestFront.h"
#include "Platform/Foundation/PlatformModule.h"
#include "Platform/Foundation/SignalStack.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <variant>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

namespace {

// The name of the prepared statement of a direct zone read.
constexpr const char* kZoneReadStatement = "larkspan_zone_read";
// How long a zone read sent ahead waits for its operation.
constexpr double kAheadSeconds = 1.0;

// Type identifiers of the binary parameters and results we exchange.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kTextArrayOid = 1009;
constexpr Oid kByteaArrayOid = 1001;

const QString kShareType = cloud_share_record_type;

// The library's stable name.
constexpr const char* kPostgresLibrary = "libpq.so.5";

// libpq, loaded with the first connection. Linked into libPlatform, it
// loaded its TLS, Kerberos and LDAP libraries at every start of the
// program, though only this backend uses them. Never unloaded.
struct PostgresApi {
    decltype(&::PQclear) PQclear;
    decltype(&::PQconnectdbParams) PQconnectdbParams;
    decltype(&::PQconsumeInput) PQconsumeInput;
    decltype(&::PQencryptPasswordConn) PQencryptPasswordConn;
    decltype(&::PQerrorMessage) PQerrorMessage;
    decltype(&::PQexec) PQexec;
    decltype(&::PQexecParams) PQexecParams;
    decltype(&::PQfinish) PQfinish;
    decltype(&::PQfreemem) PQfreemem;
    decltype(&::PQftype) PQftype;
    decltype(&::PQgetResult) PQgetResult;
    decltype(&::PQgetisnull) PQgetisnull;
    decltype(&::PQgetlength) PQgetlength;
    decltype(&::PQgetvalue) PQgetvalue;
    decltype(&::PQnotifies) PQnotifies;
    decltype(&::PQntuples) PQntuples;
    decltype(&::PQprepare) PQprepare;
    decltype(&::PQresultErrorField) PQresultErrorField;
    decltype(&::PQresultErrorMessage) PQresultErrorMessage;
    decltype(&::PQresultStatus) PQresultStatus;
    decltype(&::PQsendQueryPrepared) PQsendQueryPrepared;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
    decltype(&::PQsocket) PQsocket;
    decltype(&::PQstatus) PQstatus;
};

PostgresApi g_pq{};

// Loads the library once; false with `why` when it can't be.
bool load_libpq(QString& why) {
    static std::once_flag once;
    static bool loaded = false;
    static QString failure;
    std::call_once(once, [] {
        SystemLibrary library(kPostgresLibrary);
        PostgresApi api{};
        library.take(api.PQclear, "PQclear");
        library.take(api.PQconnectdbParams, "PQconnectdbParams");
        library.take(api.PQconsumeInput, "PQconsumeInput");
        library.take(api.PQencryptPasswordConn, "PQencryptPasswordConn");
        library.take(api.PQerrorMessage, "PQerrorMessage");
        library.take(api.PQexec, "PQexec");
        library.take(api.PQexecParams, "PQexecParams");
        library.take(api.PQfinish, "PQfinish");
        library.take(api.PQfreemem, "PQfreemem");
        library.take(api.PQftype, "PQftype");
        library.take(api.PQgetResult, "PQgetResult");
        library.take(api.PQgetisnull, "PQgetisnull");
        library.take(api.PQgetlength, "PQgetlength");
        library.take(api.PQgetvalue, "PQgetvalue");
        library.take(api.PQnotifies, "PQnotifies");
        library.take(api.PQntuples, "PQntuples");
        library.take(api.PQprepare, "PQprepare");
        library.take(api.PQresultErrorField, "PQresultErrorField");
        library.take(api.PQresultErrorMessage, "PQresultErrorMessage");
        library.take(api.PQresultStatus, "PQresultStatus");
        library.take(api.PQsendQueryPrepared, "PQsendQueryPrepared");
        library.take(api.PQsetNoticeProcessor, "PQsetNoticeProcessor");
        library.take(api.PQsocket, "PQsocket");
        library.take(api.PQstatus, "PQstatus");
        failure = library.failure();
        if (!failure.isEmpty())
            return;
        g_pq = api;
        loaded = true;
    });
    why = failure;
    return loaded;
}

// The library's functions; only connections call them, and a connection
// exists only once the library was loaded.
const PostgresApi& pq() {
    return g_pq;
}

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A failed statement, carried out of an operation's body as its error.
// `lost`: the connection is gone (the statement may not have run).
// `retry`: the operation may run again on a new connection (false once it
// has handed results to its callbacks).
struct PgFailure {
    CloudError error;
    bool lost = false;
    bool retry = true;
};

// One parameter of a statement: text (the server infers its type from the
// function called) or binary with its type; none is SQL NULL.
struct PgParam {
    std::optional<QByteArray> value;
    Oid type = 0;
    bool binary = false;

    static PgParam text(const QString& s) { return {s.toUtf8(), 0, false}; }
    static PgParam integer(qint64 v) { return {QByteArray::number(v), 0, false}; }
    static PgParam boolean(bool v) { return {QByteArray(v ? "true" : "false"), 0, false}; }
    static PgParam null() { return {std::nullopt, 0, false}; }
    static PgParam bytes(const QByteArray& b) { return {b, kByteaOid, true}; }
    static PgParam array(Oid type, Oid element, const QList<QByteArray>& items);
};

void put_be32(QByteArray& out, qint32 v) {
    const quint32 u = quint32(v);
    const char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    out.append(b, 4);
}

qint64 get_be(const char* p, int bytes) {
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | quint8(p[i]);
    if (bytes < 8 && (v >> (bytes * 8 - 1)) & 1)
        v |= ~quint64(0) << (bytes * 8); // sign-extend
    return qint64(v);
}

// A one-dimensional array in the binary form of the wire protocol.
PgParam PgParam::array(Oid type, Oid element, const QList<QByteArray>& items) {
    QByteArray out;
    put_be32(out, items.isEmpty() ? 0 : 1);
    put_be32(out, 0);
    put_be32(out, qint32(element));
    if (!items.isEmpty()) {
        put_be32(out, qint32(items.size()));
        put_be32(out, 1);
        for (const QByteArray& item : items) {
            put_be32(out, qint32(item.size()));
            out.append(item);
        }
    }
    return {out, type, true};
}

CloudError error_of_result(PGconn* conn, const PGresult* result, bool& lost) {
    lost = pq().PQstatus(conn) != CONNECTION_OK;
    if (lost)
        return CloudError::make(CloudErrorCode::network_failure,
                                QStringLiteral("The connection to the database was lost."), 1.0);
    const char* state = result ? pq().PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QByteArray sqlstate(state ? state : "");
    const QString message =
        QString::fromUtf8(result ? pq().PQresultErrorMessage(result) : pq().PQerrorMessage(conn)).trimmed();
    // Serialisation failures, deadlocks and lock time-outs: try again soon.
    if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03")
        return CloudError::make(CloudErrorCode::zone_busy, message, 1.0);
    if (sqlstate.startsWith("08") || sqlstate.startsWith("57P")) {
        lost = true;
        return CloudError::make(CloudErrorCode::network_failure, message, 1.0);
    }
    if (sqlstate.startsWith("28"))
        return CloudError::make(CloudErrorCode::not_authenticated, message);
    if (sqlstate == "42501")
        return CloudError::make(CloudErrorCode::permission_failure, message);
    if (sqlstate == "53300")
        return CloudError::make(CloudErrorCode::service_unavailable, message, 5.0);
    return CloudError::make(CloudErrorCode::internal_error, message);
}

// The rows of a statement, in binary form.
class PgRows {
public:
    explicit PgRows(PGresult* result) : m_result(result, pq().PQclear) {}

    int size() const { return pq().PQntuples(m_result.get()); }
    bool null(int row, int col) const { return pq().PQgetisnull(m_result.get(), row, col); }
    QString text(int row, int col) const {
        return QString::fromUtf8(pq().PQgetvalue(m_result.get(), row, col),
                                 pq().PQgetlength(m_result.get(), row, col));
    }
    const char* data(int row, int col) const { return pq().PQgetvalue(m_result.get(), row, col); }
    int length(int row, int col) const { return pq().PQgetlength(m_result.get(), row, col); }
    QByteArray bytes(int row, int col) const {
        return QByteArray(pq().PQgetvalue(m_result.get(), row, col),
                          pq().PQgetlength(m_result.get(), row, col));
    }
    qint64 integer(int row, int col) const {
        if (null(row, col))
            return 0;
        const char* p = pq().PQgetvalue(m_result.get(), row, col);
        switch (pq().PQftype(m_result.get(), col)) {
        case kInt8Oid:
            return get_be(p, 8);
        case kInt4Oid:
            return get_be(p, 4);
        case kInt2Oid:
            return get_be(p, 2);
        case kBoolOid:
            return p[0] != 0;
        default:
            return 0;
        }
    }
    double real(int row, int col) const {
        if (null(row, col) || pq().PQftype(m_result.get(), col) != kFloat8Oid)
            return 0;
        const quint64 bits = quint64(get_be(pq().PQgetvalue(m_result.get(), row, col), 8));
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A one-dimensional array of texts or bytes; none where SQL NULL.
    QList<QByteArray> array(int row, int col) const {
        QList<QByteArray> items;
        if (null(row, col))
            return items;
        const char* p = pq().PQgetvalue(m_result.get(), row, col);
        const int length = pq().PQgetlength(m_result.get(), row, col);
        if (length < 12)
            return items;
        const qint64 dims = get_be(p, 4);
        if (dims != 1 || length < 20)
            return items;
        const qint64 count = get_be(p + 12, 4);
        int at = 20;
        for (qint64 i = 0; i < count && at + 4 <= length; ++i) {
            const qint64 n = get_be(p + at, 4);
            at += 4;
            if (n < 0) {
                items.append(QByteArray());
                continue;
            }
            if (at + n > length)
                break;
            items.append(QByteArray(p + at, int(n)));
            at += int(n);
        }
        return items;
    }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> m_result;
};

} // namespace

// One libpq connection; used by one thread at a time.
class PostgresConnection {
public:
    static std::unique_ptr<PostgresConnection> open(const PostgresSettings& settings, CloudError& error) {
        QList<QByteArray> keys, values;
        auto add = [&](const char* key, const QString& value) {
            if (value.isEmpty())
                return;
            keys << QByteArray(key);
            values << value.toUtf8();
        };
        add("host", settings.host);
        add("port", QString::number(settings.port));
        add("dbname", settings.database);
        add("user", settings.user);
        add("password", settings.password);
        add("sslmode", settings.effective_ssl_mode());
        add("sslrootcert", settings.ca_file);
        add("connect_timeout", QString::number(std::max(1, settings.connect_timeout_seconds)));
        add("application_name", QStringLiteral("larkspan"));
        add("client_encoding", QStringLiteral("UTF8"));
        std::vector<const char*> k, v;
        for (int i = 0; i < keys.size(); ++i) {
            k.push_back(keys[i].constData());
            v.push_back(values[i].constData());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        if (QString why; !load_libpq(why)) {
            error =
                CloudError::make(CloudErrorCode::internal_error,
                                 QStringLiteral("The PostgreSQL client library could not be loaded: ") + why);
            return nullptr;
        }
        // expand_dbname 0: the database name is a name, never a connection string.
        PGconn* conn = pq().PQconnectdbParams(k.data(), v.data(), 0);
        if (conn && pq().PQstatus(conn) == CONNECTION_OK) {
            // The server's notices ("already exists, skipping") are of no
            // use to anyone reading our output.
            pq().PQsetNoticeProcessor(
                conn, [](void*, const char*) {}, nullptr);
            return std::unique_ptr<PostgresConnection>(new PostgresConnection(conn));
        }
        // libpq's message names the server and the reason, never the password.
        const QString message =
            QString::fromUtf8(conn ? pq().PQerrorMessage(conn) : "out of memory").trimmed();
        const bool refused_login =
            message.contains(QLatin1String("password authentication failed")) ||
            message.contains(QLatin1String("no password supplied")) ||
            message.contains(QLatin1String("authentication failed")) ||
            (message.contains(QLatin1String("role \"")) && message.contains(QLatin1String("does not exist")));
        error = refused_login ? CloudError::make(CloudErrorCode::not_authenticated, message)
                              : CloudError::make(CloudErrorCode::network_unavailable, message, 1.0);
        pq().PQfinish(conn);
        return nullptr;
    }

    ~PostgresConnection() { pq().PQfinish(m_conn); }

    PGconn* raw() const { return m_conn; }
    bool alive() const { return pq().PQstatus(m_conn) == CONNECTION_OK; }

    // The login's user name, as the server has it (set when signed in).
    QString login;
    // Whether row-level security binds this login on the tables a fetch
    // may read directly (postgres_row_security_check_sql); when it does not
    // (an administrator's login, say), every read goes through functions.
    // When it does, postgres_zone_read_sql is prepared on the connection as
    // kZoneReadStatement.
    bool direct_reads = false;

    // The next batch of a zone fetch that said more were coming, sent before
    // its operation asked for it, so that the server reads it while the
    // caller takes the batch before (read_own_zone). Whatever runs next on
    // the connection takes its rows, when it is that very read, or drops
    // them first (settle).
    struct Ahead {
        CloudZoneID zone;
        CloudChangeToken token;
        quint64 notifications = 0; // the listener's count when it was sent
        quint64 id = 0;
    };
    std::optional<Ahead> ahead;
    quint64 aheads_sent = 0;
    // How many notifications the user's listener has received. A read sent
    // before one arrived is not used: it may have missed the change the
    // notification announced, and the caller may count on seeing it.
    std::shared_ptr<const std::atomic<quint64>> notifications;

private:
    explicit PostgresConnection(PGconn* conn) : m_conn(conn) {}

    PGconn* m_conn;
};

namespace {

// Drops the rows of a read sent ahead that nobody asked for, so that the
// connection can take another statement.
void settle(PostgresConnection& c) {
    if (!c.ahead)
        return;
    c.ahead.reset();
    while (PGresult* result = pq().PQgetResult(c.raw()))
        pq().PQclear(result);
}

// The rows of a statement's result, or the PgFailure it throws.
PgRows rows_of(PostgresConnection& c, PGresult* result) {
    const ExecStatusType status = result ? pq().PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        bool lost = false;
        CloudError error = error_of_result(c.raw(), result, lost);
        pq().PQclear(result);
        throw PgFailure{std::move(error), lost};
    }
    return PgRows(result);
}

struct PgParamArrays {
    explicit PgParamArrays(const std::vector<PgParam>& params) {
        for (const PgParam& p : params) {
            types.push_back(p.type);
            values.push_back(p.value ? p.value->constData() : nullptr);
            lengths.push_back(p.value ? int(p.value->size()) : 0);
            formats.push_back(p.binary ? 1 : 0);
        }
    }
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
};

// A statement with parameters, rows in binary form; throws PgFailure.
PgRows query(PostgresConnection& c, const char* sql, const std::vector<PgParam>& params = {}) {
    settle(c);
    const PgParamArrays a(params);
    return rows_of(c, pq().PQexecParams(c.raw(), sql, int(params.size()), a.types.data(), a.values.data(),
                                        a.lengths.data(), a.formats.data(), 1));
}

// Statements without parameters (several may follow each other).
void run_script(PostgresConnection& c, const char* sql) {
    settle(c);
    PGresult* result = pq().PQexec(c.raw(), sql);
    const ExecStatusType status = result ? pq().PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        bool lost = false;
        CloudError error = error_of_result(c.raw(), result, lost);
        pq().PQclear(result);
        throw PgFailure{std::move(error), lost};
    }
    pq().PQclear(result);
}

// A transaction rolled back unless committed.
class PgTransaction {
public:
    explicit PgTransaction(PostgresConnection& c, const char* begin = "BEGIN") : m_c(c) {
        run_script(c, begin);
    }
    ~PgTransaction() {
        if (m_open && m_c.alive()) {
            try {
                run_script(m_c, "ROLLBACK");
            } catch (const PgFailure&) {
            }
        }
    }
    void commit() {
        m_open = false;
        run_script(m_c, "COMMIT");
    }
    void rollback() {
        m_open = false;
        run_script(m_c, "ROLLBACK");
    }

private:
    PostgresConnection& m_c;
    bool m_open = true;
};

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
                                       const RecordColumns& col = kRecordRow) {
    auto bytes = [&](int c) { return QByteArrayView(rows.data(r, c), rows.length(r, c)); };
    cloud_internal::RecordRow row;
    row.name = rows.text(r, col.name);
    row.type = bytes(col.type);
    row.change_tag = rows.text(r, col.tag);
    row.created = rows.real(r, col.created);
    row.modified = rows.real(r, col.modified);
    row.modified_by = bytes(col.by);
    row.fields = bytes(col.fields);
    if (!rows.null(r, col.share_ref))
        row.share_name = rows.text(r, col.share_ref);
    // Asset fields hold sizes: the bytes come in arrays of their own.
    QMap<QString, QByteArray> none;
    auto read = cloud_internal::record_of_row(row, zone, cloud_internal::AssetForm::size, none, texts);
    if (!read)
        return read;
    CloudRecord record = std::move(read).value();
    if (!rows.null(r, col.share))
        record.share = share_from_json(rows.text(r, col.share));
    if (assets && !rows.null(r, col.asset_keys)) {
        const QList<QByteArray> keys = rows.array(r, col.asset_keys);
        const QList<QByteArray> data = rows.array(r, col.asset_data);
        for (int i = 0; i < keys.size() && i < data.size(); ++i)
            assets->insert(QString::fromUtf8(keys[i]), data[i]);
    }
    return record;
}

// The zone as the caller sees it in a scope: its own zones under the
// placeholder owner.
CloudZoneID viewer_zone(CloudScope scope, const CloudZoneID& zone) {
    return scope == CloudScope::private_db ? CloudZoneID{zone.name, cloud_current_user_owner} : zone;
}

std::vector<PgParam> zone_params(CloudScope scope, const CloudZoneID& zone) {
    return {PgParam::integer(int(scope)), PgParam::text(zone.owner), PgParam::text(zone.name)};
}

CloudError error_of_code(qint64 code) {
    return CloudError::make(CloudErrorCode(int(code)));
}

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
                      QByteArray& out) {
    out.resize(0);
    QList<const CloudAsset*> assets;
    for (auto it = rec.fields.cbegin(); it != rec.fields.cend(); ++it)
        if (const auto* asset = std::get_if<CloudAsset>(&*it)) {
            keys << it.key().toUtf8();
            assets << asset;
        }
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
        const qsizetype at = out.size();
        put_be32(out, 0); // the length, once known
        qint64 got = 0;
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
        if (got > std::numeric_limits<qint32>::max())
            return false;
        out.resize(at + 4 + got);
        const quint32 length = quint32(got);
        const char be[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        std::memcpy(out.data() + at, be, 4);
        sizes.insert(QString::fromUtf8(keys[k]), got);
    }
    return true;
}

// One batch of a zone's changes as rows of larkspan.record_row, from the
// zone parameters and the token's two, through zone_changes (every scope and
// kind of change). An error comes as a single row "error" first.
PgRows read_zone_changes(PostgresConnection& c, const std::vector<PgParam>& params) {
    return query(c, "SELECT * FROM larkspan.zone_changes($1, $2, $3, $4, $5)", params);
}

// Sends a prepared statement without waiting for its rows, which come in
// one result (read_result). Reading them row by row (libpq's single-row mode)
// would make a result of every row, which costs more than decoding it; a
// batch's result is bounded as one read through zone_changes is, by the
// records and asset bytes a batch may hold. False when it could not be sent.
bool send_prepared(PostgresConnection& c, const char* statement, const std::vector<PgParam>& params) {
    const PgParamArrays a(params);
    return pq().PQsendQueryPrepared(c.raw(), statement, int(params.size()), a.values.data(), a.lengths.data(),
                                    a.formats.data(), 1) != 0;
}

// The rows of the statement sent last (send_prepared). Throws PgFailure,
// after the connection has delivered everything, so that it stays usable.
PgRows read_result(PostgresConnection& c) {
    std::optional<PgRows> rows;
    std::optional<PgFailure> failure;
    while (PGresult* result = pq().PQgetResult(c.raw())) {
        const ExecStatusType status = pq().PQresultStatus(result);
        if (status == PGRES_TUPLES_OK && !rows && !failure) {
            rows.emplace(result);
            continue;
        }
        bool lost = false;
        CloudError error = error_of_result(c.raw(), result, lost);
        pq().PQclear(result);
        if (!failure)
            failure = PgFailure{std::move(error), lost};
    }
    if (failure)
        throw std::move(*failure);
    if (!rows) {
        bool lost = false;
        throw PgFailure{error_of_result(c.raw(), nullptr, lost), lost};
    }
    return std::move(*rows);
}

// Prepares the direct zone read on a connection whose login row-level
// security binds. Its plan is made once for every call (the statement's
// bounds are plain parameters, kept in the index scans): planning it again
// for each batch would cost more than running it. False when the server
// refuses either step: the connection's reads then go through the functions.
bool prepare_zone_read(PostgresConnection& c) {
    PGresult* result = pq().PQexec(c.raw(), "SET plan_cache_mode = force_generic_plan");
    bool ok = result && pq().PQresultStatus(result) == PGRES_COMMAND_OK;
    pq().PQclear(result);
    if (!ok)
        return false;
    result = pq().PQprepare(c.raw(), kZoneReadStatement, postgres_zone_read_sql, 0, nullptr);
    ok = result && pq().PQresultStatus(result) == PGRES_COMMAND_OK;
    pq().PQclear(result);
    return ok;
}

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
std::variant<ZoneBatch, CloudError>
read_zone_through_functions(PostgresConnection& c, CloudScope scope, const CloudZoneID& zone,
                            const std::optional<CloudChangeToken>& token) {
    auto params = zone_params(scope, zone);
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
        if (kind == QLatin1String("end")) {
            end = CloudChangeToken(rows.text(r, c_tag), rows.integer(r, c_seq));
            continue;
        }
        ++delivered;
        total = rows.integer(r, c_total);
        last = rows.integer(r, c_seq);
        ZoneBatch::Change& change = batch.changes.emplace_back();
        change.id = CloudRecordID{rows.text(r, c_name), viewer};
        if (kind == QLatin1String("changed"))
            change.record = record_of_row(rows, r, viewer, &change.assets, &texts);
        else
            change.deleted_type = rows.text(r, c_type);
    }
    if (!end)
        throw PgFailure{
            CloudError::make(CloudErrorCode::internal_error, QStringLiteral("The database sent no token.")),
            false};
    batch.more = total > delivered;
    batch.end = CloudChangeToken(end->incarnation(), batch.more ? last : std::max(end->sequence(), since));
    return batch;
}

// A record of the server for the caller, or none when it has none.
std::optional<CloudRecord> fetch_one(PostgresConnection& c, CloudScope scope, const CloudRecordID& id,
                                     QMap<QString, QByteArray>* assets) {
    auto params = zone_params(scope, id.zone);
    params.push_back(PgParam::text(id.name));
    params.push_back(PgParam::boolean(assets != nullptr));
    const PgRows rows = query(c, "SELECT * FROM larkspan.fetch_record($1, $2, $3, $4, $5)", params);
    if (rows.size() != 1 || rows.integer(0, c_code) != 0)
        return std::nullopt;
    auto record = record_of_row(rows, 0, viewer_zone(scope, id.zone), assets);
    if (!record.ok())
        return std::nullopt;
    return std::move(record).value();
}

} // namespace

// ---------------------------------------------------------------------------

QString PostgresSettings::effective_ssl_mode() const {
    if (!ca_file.isEmpty())
        return QStringLiteral("verify-full");
    if (!ssl_mode.isEmpty())
        return ssl_mode;
    // Across a network the connection is encrypted or not made; a socket of
    // this machine needs no TLS.
    const bool local = host.isEmpty() || host.startsWith(QLatin1Char('/'));
    return local ? QStringLiteral("prefer") : QStringLiteral("require");
}

PostgresSettings PostgresSettings::from_defaults(const UserDefaults& defaults) {
    PostgresSettings s;
    s.host = defaults.string(QStringLiteral("LarkspanSyncHost"));
    if (const auto port = defaults.integer(QStringLiteral("LarkspanSyncPort")); port > 0 && port < 65536)
        s.port = int(port);
    s.database = defaults.string(QStringLiteral("LarkspanSyncDatabase"));
    s.user = defaults.string(QStringLiteral("LarkspanSyncUser"));
    s.ssl_mode = defaults.string(QStringLiteral("LarkspanSyncSSLMode"));
    s.ca_file = defaults.string(QStringLiteral("LarkspanSyncCAFile"));
    return s;
}

QString PostgresSettings::keyring_key() const {
    return QStringLiteral("larkspan-sync:%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

PostgresSettings PostgresSettings::from_environment() {
    PostgresSettings s;
    s.host = qEnvironmentVariable("LARKSPAN_SYNC_HOST");
    bool ok = false;
    const int port = qEnvironmentVariable("LARKSPAN_SYNC_PORT").toInt(&ok);
    if (ok && port > 0)
        s.port = port;
    s.database = qEnvironmentVariable("LARKSPAN_SYNC_DATABASE");
    s.user = qEnvironmentVariable("LARKSPAN_SYNC_USER");
    s.password = qEnvironmentVariable("LARKSPAN_SYNC_PASSWORD");
    s.ssl_mode = qEnvironmentVariable("LARKSPAN_SYNC_SSLMODE");
    s.ca_file = qEnvironmentVariable("LARKSPAN_SYNC_CA");
    return s;
}

// ---------------------------------------------------------------------------

namespace {

Error admin_error(const CloudError& e) {
    return Error(QStringLiteral("LarkspanSyncAdmin"), e.code, e.description);
}

} // namespace

Result<std::shared_ptr<PostgresCloudServer>> PostgresCloudServer::open(const PostgresSettings& admin) {
    CloudError error;
    auto connection = PostgresConnection::open(admin, error);
    if (!connection)
        return admin_error(error);
    return std::shared_ptr<PostgresCloudServer>(new PostgresCloudServer(std::move(connection)));
}

PostgresCloudServer::PostgresCloudServer(std::unique_ptr<PostgresConnection> connection)
    : m_connection(std::move(connection)) {}

PostgresCloudServer::~PostgresCloudServer() = default;

Result<int> PostgresCloudServer::schema_version() {
    std::lock_guard lock(m_mutex);
    try {
        const PgRows exists =
            query(*m_connection, "SELECT to_regclass('larkspan.schema_version') IS NOT NULL");
        if (!exists.integer(0, 0))
            return 0;
        const PgRows rows =
            query(*m_connection, "SELECT coalesce(max(version), 0) FROM larkspan.schema_version");
        return int(rows.integer(0, 0));
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

Result<int> PostgresCloudServer::migrate(int up_to) {
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    try {
        PgTransaction tx(c);
        // One migration at a time, whoever runs it.
        query(c, "SELECT pg_advisory_xact_lock(hashtext('larkspan.migrate'))");
        run_script(c, R"sql(
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'larkspan_owner') THEN
    CREATE ROLE larkspan_owner NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'larkspan_users') THEN
    CREATE ROLE larkspan_users NOLOGIN;
  END IF;
  EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO larkspan_users', current_database());
  -- A client that sits in a transaction holds up the writers of its zones: end it.
  EXECUTE format('ALTER DATABASE %I SET idle_in_transaction_session_timeout = %L',
                 current_database(), '60s');
  -- Users can turn that off for their own sessions: the writing functions
  -- end a session that keeps others waiting too long instead.
  BEGIN
    GRANT pg_signal_backend TO larkspan_owner;
  EXCEPTION WHEN insufficient_privilege THEN
    RAISE WARNING 'larkspan_owner may not end sessions: a writer that never commits holds up its zones';
  END;
END $$;
CREATE SCHEMA IF NOT EXISTS larkspan AUTHORIZATION larkspan_owner;
SET LOCAL ROLE larkspan_owner;
SET LOCAL search_path = larkspan, pg_temp;
CREATE TABLE IF NOT EXISTS schema_version (
  version integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now());
)sql");
        const PgRows current = query(c, "SELECT coalesce(max(version), 0) FROM schema_version");
        int version = int(current.integer(0, 0));
        for (const PostgresMigration& m : postgres_migrations()) {
            if (m.version <= version || m.version > up_to)
                continue;
            run_script(c, m.sql);
            query(c, "INSERT INTO schema_version (version) VALUES ($1)", {PgParam::integer(m.version)});
            version = m.version;
        }
        tx.commit();
        return version;
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

Result<void> PostgresCloudServer::add_user(const QString& user, const QString& password) {
    if (!cloud_name_is_valid(user) || user.toUtf8().size() > 63 || user == cloud_current_user_owner ||
        user.startsWith(QLatin1String("pg_")) || user.startsWith(QLatin1String("larkspan_")))
        return Error(QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::invalid_arguments),
                     QStringLiteral("A user name has 1 to 63 bytes and is not reserved."));
    if (password.isEmpty())
        return Error(QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::invalid_arguments),
                     QStringLiteral("A user needs a password."));
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    // The server receives the SCRAM verifier only, never the password.
    char* verifier = pq().PQencryptPasswordConn(c.raw(), password.toUtf8().constData(),
                                                user.toUtf8().constData(), "scram-sha-256");
    if (!verifier)
        return Error(QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::internal_error),
                     QString::fromUtf8(pq().PQerrorMessage(c.raw())).trimmed());
    const QString hashed = QString::fromUtf8(verifier);
    pq().PQfreemem(verifier);
    try {
        // An existing role is only ever one of our users: a password of any
        // other role (an administrator's) is not this program's to change.
        const PgRows found = query(c,
                                   "SELECT count(*), count(*) FILTER (WHERE pg_has_role(r.oid, "
                                   "'larkspan_users', 'MEMBER') AND NOT r.rolsuper) FROM pg_roles r "
                                   "WHERE r.rolname = $1",
                                   {PgParam::text(user)});
        const bool exists = found.integer(0, 0) > 0;
        if (exists && found.integer(0, 1) == 0)
            return Error(
                QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::permission_failure),
                QStringLiteral("A role of that name exists and is not a user of the cloud database."));
        const char* sql = exists ? "SELECT format('ALTER ROLE %I LOGIN PASSWORD %L', $1::text, $2::text)"
                                 : "SELECT format('CREATE ROLE %I LOGIN PASSWORD %L IN ROLE "
                                   "larkspan_users', $1::text, $2::text)";
        const PgRows statement = query(c, sql, {PgParam::text(user), PgParam::text(hashed)});
        run_script(c, statement.text(0, 0).toUtf8().constData());
        return {};
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

Result<void> PostgresCloudServer::remove_user(const QString& user) {
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    try {
        const PgRows member =
            query(c,
                  "SELECT count(*) FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member "
                  "JOIN pg_roles g ON g.oid = m.roleid WHERE r.rolname = $1 AND g.rolname = "
                  "'larkspan_users'",
                  {PgParam::text(user)});
        if (!member.integer(0, 0))
            return Error(QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::unknown_item),
                         QStringLiteral("No such user."));
        query(c, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
              {PgParam::text(user)});
        query(c, "SELECT larkspan.admin_forget_user($1)", {PgParam::text(user)});
        const PgRows drop = query(c, "SELECT format('DROP ROLE %I', $1::text)", {PgParam::text(user)});
        run_script(c, drop.text(0, 0).toUtf8().constData());
        return {};
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

Result<void> PostgresCloudServer::create_database(const QString& name, const QString& template_name) {
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    try {
        const PgRows exists =
            query(c, "SELECT count(*) FROM pg_database WHERE datname = $1", {PgParam::text(name)});
        if (exists.integer(0, 0))
            return {};
        const PgRows statement =
            template_name.isEmpty()
                ? query(c, "SELECT format('CREATE DATABASE %I', $1::text)", {PgParam::text(name)})
                : query(c, "SELECT format('CREATE DATABASE %I TEMPLATE %I', $1::text, $2::text)",
                        {PgParam::text(name), PgParam::text(template_name)});
        run_script(c, statement.text(0, 0).toUtf8().constData());
        return {};
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

Result<void> PostgresCloudServer::drop_database(const QString& name) {
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    try {
        const PgRows statement = query(
            c, "SELECT format('DROP DATABASE IF EXISTS %I WITH (FORCE)', $1::text)", {PgParam::text(name)});
        run_script(c, statement.text(0, 0).toUtf8().constData());
        return {};
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

Result<void> PostgresCloudServer::run_admin(const char* sql, const QStringList& params) {
    std::lock_guard lock(m_mutex);
    std::vector<PgParam> p;
    for (const QString& s : params)
        p.push_back(PgParam::text(s));
    try {
        query(*m_connection, sql, p);
        return {};
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

void PostgresCloudServer::set_limits(const CloudLimits& limits) {
    (void)run_admin("SELECT larkspan.admin_set_limits($1, $2, $3, $4, $5)",
                    {QString::number(limits.max_records_per_modify),
                     QString::number(limits.max_request_bytes), QString::number(limits.max_asset_bytes),
                     QString::number(limits.max_fetch_records), QString::number(limits.max_fetch_bytes)});
}

void PostgresCloudServer::user_delete_zone(const QString& owner, const QString& zone_name) {
    (void)run_admin("SELECT larkspan.admin_user_delete_zone($1, $2)", {owner, zone_name});
}

void PostgresCloudServer::compact_tombstones(const QString& owner, const QString& zone_name) {
    (void)run_admin("SELECT larkspan.admin_compact_tombstones($1, $2)", {owner, zone_name});
}

// ---------------------------------------------------------------------------

struct PostgresCloudClient::Listener {
    PostgresSettings settings;
    std::mutex mutex; // guards events
    CloudBackendEvents events;
    std::shared_ptr<std::atomic<quint64>> notifications = std::make_shared<std::atomic<quint64>>(0);
    int stop_fd = eventfd(0, EFD_CLOEXEC);

    ~Listener() {
        if (stop_fd >= 0)
            close(stop_fd);
    }

    // Waits `seconds` or until told to stop; true when told to stop.
    bool wait_stop(double seconds) const {
        pollfd fd{stop_fd, POLLIN, 0};
        return poll(&fd, 1, int(seconds * 1000)) > 0;
    }

    void raise(const CloudNotification& n) {
        // Counted before anyone hears of it: whatever a handler asks for
        // next does not take a read sent before.
        notifications->fetch_add(1);
        std::function<void(const ValueMap&)> handler;
        {
            std::lock_guard lock(mutex);
            handler = events.notification;
        }
        if (handler)
            handler(n.payload());
    }

    // Starts listening on the user's channel: the secret name in the user's
    // own row, or the name servers of before it derive from the user name.
    static void listen(PostgresConnection& c, const QString& user) {
        QString channel;
        (void)query(c, "SELECT larkspan.hello()");
        try {
            channel =
                query(c, "SELECT u.channel FROM larkspan.users u WHERE u.name = session_user").text(0, 0);
        } catch (const PgFailure& f) {
            if (f.lost)
                throw;
            channel = PostgresCloudClient::channel_of(user);
        }
        const PgRows statement = query(c, "SELECT format('LISTEN %I', $1::text)", {PgParam::text(channel)});
        run_script(c, statement.text(0, 0).toUtf8().constData());
    }

    // The notifications that arrived, each kind once: a burst is read whole
    // (until the channel has been quiet for a moment, a second at most)
    // before anything is raised, so that a flood of notifications costs the
    // client one pull. False when the connection was lost; `stop` when told
    // to stop.
    bool take_burst(PostgresConnection& c, std::vector<CloudNotification>& heard, bool& stop) const {
        auto take = [&] {
            while (PGnotify* n = pq().PQnotifies(c.raw())) {
                const QJsonObject o = QJsonDocument::fromJson(QByteArray(n->extra)).object();
                pq().PQfreemem(n);
                const int type = o.value("type").toInt();
                if (type != int(CloudNotification::Type::record_zone) &&
                    type != int(CloudNotification::Type::database))
                    continue;
                CloudNotification note;
                note.type = CloudNotification::Type(type);
                if (o.value("subscription").isString())
                    note.subscription_id = o.value("subscription").toString();
                if (std::none_of(heard.cbegin(), heard.cend(), [&](const CloudNotification& h) {
                        return h.type == note.type && h.subscription_id == note.subscription_id;
                    }))
                    heard.push_back(std::move(note));
            }
        };
        if (!pq().PQconsumeInput(c.raw()))
            return false;
        take();
        const double until = monotonic_seconds() + 1.0;
        while (!heard.empty() && monotonic_seconds() < until) {
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {pq().PQsocket(c.raw()), POLLIN, 0}};
            const int ready = poll(fds, 2, 50);
            if (ready == 0)
                break;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents & POLLIN) {
                stop = true;
                return true;
            }
            if (!pq().PQconsumeInput(c.raw()))
                return false;
            take();
        }
        return c.alive();
    }

    // Listens until told to stop: connects (again, with growing pauses after
    // failures), raises one notification after each connection, then
    // forwards the channel's notifications.
    void loop() {
        double backoff = 0.25;
        for (;;) {
            CloudError error;
            auto c = PostgresConnection::open(settings, error);
            if (c) {
                try {
                    listen(*c, settings.user);
                } catch (const PgFailure&) {
                    c.reset();
                }
            }
            if (!c) {
                if (wait_stop(backoff))
                    return;
                backoff = std::min(backoff * 2, 30.0);
                continue;
            }
            backoff = 0.25;
            CloudNotification hello;
            hello.type = CloudNotification::Type::database;
            raise(hello);
            for (;;) {
                pollfd fds[2] = {{stop_fd, POLLIN, 0}, {pq().PQsocket(c->raw()), POLLIN, 0}};
                const int ready = poll(fds, 2, -1);
                if (ready < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                if (fds[0].revents & POLLIN)
                    return;
                std::vector<CloudNotification> heard;
                bool stop = false;
                const bool alive = take_burst(*c, heard, stop);
                if (stop)
                    return;
                for (const CloudNotification& note : heard)
                    raise(note);
                if (!alive)
                    break; // lost: connect again
            }
        }
    }
};

QString PostgresCloudClient::channel_of(const QString& user) {
    return QStringLiteral("larkspan_") +
           QString::fromLatin1(QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Md5).toHex());
}

std::shared_ptr<PostgresCloudClient> PostgresCloudClient::make(PostgresSettings settings) {
    return std::shared_ptr<PostgresCloudClient>(new PostgresCloudClient(std::move(settings)));
}

PostgresCloudClient::PostgresCloudClient(PostgresSettings settings)
    : m_settings(std::move(settings)),
      m_queue(DispatchQueue::make_serial("cloud.postgres.client", QualityOfService::user_initiated)),
      m_listener(std::make_shared<Listener>()) {
    m_listener->settings = m_settings;
}

PostgresCloudClient::~PostgresCloudClient() {
    std::lock_guard lock(m_listen_mutex);
    if (!m_listen_thread.joinable())
        return;
    const uint64_t one = 1;
    (void)!write(m_listener->stop_fd, &one, sizeof one);
    if (m_listen_thread.get_id() == std::this_thread::get_id())
        m_listen_thread.detach(); // the last reference went away in a notification handler
    else
        m_listen_thread.join();
}

void PostgresCloudClient::set_events(CloudBackendEvents events) {
    const bool listen = bool(events.notification);
    {
        std::lock_guard lock(m_listener->mutex);
        m_listener->events = std::move(events);
    }
    if (listen)
        start_listening();
}

void PostgresCloudClient::start_listening() {
    std::lock_guard lock(m_listen_mutex);
    if (m_listen_thread.joinable() || m_settings.user.isEmpty())
        return;
    m_listen_thread = std::thread([listener = m_listener] {
        ensure_signal_stack();
        listener->loop();
    });
}

PostgresConnection* PostgresCloudClient::connection(CloudError& error) {
    if (m_connection && m_connection->alive())
        return m_connection.get();
    m_connection.reset();
    const double now = monotonic_seconds();
    if (now < m_next_attempt) {
        error = CloudError::make(CloudErrorCode::network_unavailable,
                                 QStringLiteral("Waiting before connecting again."), m_next_attempt - now);
        return nullptr;
    }
    auto c = PostgresConnection::open(m_settings, error);
    if (c) {
        try {
            c->login = query(*c, "SELECT larkspan.hello()").text(0, 0);
            c->notifications = m_listener->notifications;
            const PgRows binds = query(*c, postgres_row_security_check_sql);
            c->direct_reads = binds.size() == 1 && binds.integer(0, 0) != 0 && prepare_zone_read(*c);
        } catch (const PgFailure& f) {
            error = f.error;
            c.reset();
        }
    }
    if (!c) {
        // A refused login answers at once every time; an unreachable server
        // is tried again after a pause that grows to a minute.
        if (error.code != int(CloudErrorCode::not_authenticated)) {
            m_backoff = m_backoff == 0 ? 0.5 : std::min(m_backoff * 2, 60.0);
            m_next_attempt = now + m_backoff;
            error.retry_after = m_backoff;
        }
        return nullptr;
    }
    m_backoff = 0;
    m_next_attempt = 0;
    m_connection = std::move(c);
    return m_connection.get();
}

template <class Operation, class Body>
void PostgresCloudClient::enqueue(Operation op, bool retry_when_lost, Body body) {
    // Operations keep their client alive until they ran, as a request in
    // flight would.
    m_queue->async([self = shared_from_this(), op = std::move(op), retry_when_lost, body = std::move(body)] {
        if (self->m_settings.user.isEmpty()) {
            fail(op, CloudError::make(CloudErrorCode::not_authenticated));
            return;
        }
        for (int attempt = 0;; ++attempt) {
            CloudError error;
            PostgresConnection* c = self->connection(error);
            if (!c) {
                fail(op, error);
                return;
            }
            std::function<void()> deliver;
            try {
                deliver = body(op, *c, self->m_asset_folder.path());
            } catch (const PgFailure& f) {
                if (f.lost) {
                    self->m_connection.reset();
                    if (retry_when_lost && f.retry && attempt == 0)
                        continue;
                }
                fail(op, f.error);
                return;
            }
            // A read sent ahead that nobody claims soon is dropped: until its
            // rows are read, the server may keep its snapshot open.
            if (c->ahead)
                self->m_queue->after_seconds(
                    kAheadSeconds, [weak = self->weak_from_this(), c, id = c->ahead->id] {
                        const auto client = weak.lock();
                        if (client && client->m_connection.get() == c && c->ahead && c->ahead->id == id)
                            settle(*c);
                    });
            deliver();
            return;
        }
    });
}

void PostgresCloudClient::account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) {
    m_queue->async([self = shared_from_this(), completion = std::move(completion)] {
        if (self->m_settings.user.isEmpty()) {
            completion(CloudAccountStatus::no_account);
            return;
        }
        CloudError error;
        if (self->connection(error))
            completion(CloudAccountStatus::available);
        else
            completion(error);
    });
}

void PostgresCloudClient::fetch_user_record_name(
    std::function<void(CloudResult<std::optional<QString>>)> completion) {
    m_queue->async([self = shared_from_this(), completion = std::move(completion)] {
        if (self->m_settings.user.isEmpty()) {
            completion(std::optional<QString>());
            return;
        }
        CloudError error;
        PostgresConnection* c = self->connection(error);
        if (!c) {
            completion(error);
            return;
        }
        try {
            const PgRows rows = query(*c, "SELECT larkspan.hello()");
            completion(std::optional<QString>(rows.text(0, 0)));
        } catch (const PgFailure& f) {
            if (f.lost)
                self->m_connection.reset();
            completion(f.error);
        }
    });
}

void PostgresCloudClient::run(CloudModifyZonesOperation op) {
    enqueue(
        std::move(op), false, [](const CloudModifyZonesOperation& op, PostgresConnection& c, const QString&) {
            std::vector<CloudItemError> failures;
            PgTransaction tx(c);
            for (const CloudZoneID& id : op.zones_to_save) {
                const PgRows rows = query(c, "SELECT larkspan.create_zone($1, $2)",
                                          {PgParam::text(id.owner), PgParam::text(id.name)});
                if (const qint64 code = rows.integer(0, 0))
                    failures.push_back({id, error_of_code(code)});
            }
            for (const CloudZoneID& id : op.zones_to_delete) {
                const PgRows rows = query(c, "SELECT larkspan.delete_zone($1, $2)",
                                          {PgParam::text(id.owner), PgParam::text(id.name)});
                if (const qint64 code = rows.integer(0, 0))
                    failures.push_back({id, error_of_code(code)});
            }
            tx.commit();
            return std::function<void()>(
                [op, result = cloud_internal::partial_failure(std::move(failures))] { op.finished(result); });
        });
}

void PostgresCloudClient::run(CloudModifySubscriptionsOperation op) {
    enqueue(std::move(op), false,
            [](const CloudModifySubscriptionsOperation& op, PostgresConnection& c, const QString&) {
                std::vector<CloudItemError> failures;
                PgTransaction tx(c);
                for (const CloudSubscription& sub : op.subscriptions_to_save) {
                    const bool zone = sub.kind == CloudSubscription::Kind::zone;
                    const PgRows rows = query(c, "SELECT larkspan.save_subscription($1, $2, $3, $4, $5)",
                                              {PgParam::integer(int(op.scope)), PgParam::text(sub.id),
                                               PgParam::integer(int(sub.kind)),
                                               zone ? PgParam::text(sub.zone.owner) : PgParam::null(),
                                               zone ? PgParam::text(sub.zone.name) : PgParam::null()});
                    if (const qint64 code = rows.integer(0, 0)) {
                        if (!cloud_name_is_valid(sub.id) || !zone)
                            failures.push_back({CloudRecordID{sub.id, {}}, error_of_code(code)});
                        else
                            failures.push_back({sub.zone, error_of_code(code)});
                    }
                }
                for (const QString& id : op.subscription_ids_to_delete) {
                    const PgRows rows = query(c, "SELECT larkspan.delete_subscription($1, $2)",
                                              {PgParam::integer(int(op.scope)), PgParam::text(id)});
                    if (const qint64 code = rows.integer(0, 0))
                        failures.push_back({CloudRecordID{id, {}}, error_of_code(code)});
                }
                tx.commit();
                return std::function<void()>([op, result = cloud_internal::partial_failure(
                                                      std::move(failures))] { op.finished(result); });
            });
}

void PostgresCloudClient::run(CloudFetchDatabaseChangesOperation op) {
    enqueue(
        std::move(op), true,
        [](const CloudFetchDatabaseChangesOperation& op, PostgresConnection& c, const QString&) {
            const PgRows rows = query(c, "SELECT * FROM larkspan.database_changes($1, $2, $3)",
                                      {PgParam::integer(int(op.scope)),
                                       op.token ? PgParam::text(op.token->incarnation()) : PgParam::null(),
                                       op.token ? PgParam::integer(op.token->sequence()) : PgParam::null()});
            std::vector<std::function<void()>> calls;
            std::optional<CloudChangeToken> token;
            for (int r = 0; r < rows.size(); ++r) {
                const QString kind = rows.text(r, c_kind);
                if (kind == QLatin1String("expired")) {
                    const CloudError e = error_of_code(rows.integer(r, c_code));
                    return std::function<void()>([op, e] { op.finished(CloudResult<CloudChangeToken>(e)); });
                }
                if (kind == QLatin1String("end")) {
                    token = CloudChangeToken(rows.text(r, c_tag), rows.integer(r, c_seq));
                    continue;
                }
                // Zone rows: the zone's name, then its owner.
                const CloudZoneID zone{rows.text(r, c_name), rows.text(r, c_type)};
                calls.push_back([cb = cloud_internal::zone_change_callback(op, kind), zone] {
                    if (cb)
                        cb(zone);
                });
            }
            if (!token)
                throw PgFailure{CloudError::make(CloudErrorCode::internal_error,
                                                 QStringLiteral("The database sent no token.")),
                                false};
            calls.push_back([cb = op.token_updated, t = *token] {
                if (cb)
                    cb(t);
            });
            return std::function<void()>([op, calls, t = *token]() mutable {
                for (auto& call : calls)
                    call();
                op.finished(t);
            });
        });
}

void PostgresCloudClient::run(CloudFetchZoneChangesOperation op) {
    // Each zone's changes go to the callbacks one by one, as they are
    // decoded, its end after them. Once anything went to a
    // callback, a lost connection fails the operation instead of running it
    // again (the caller goes on from the last token it got).
    enqueue(
        std::move(op), true,
        [](const CloudFetchZoneChangesOperation& op, PostgresConnection& c, const QString& folder) {
            std::vector<CloudItemError> failures;
            bool handed_over = false;
            auto hand = [&](const CloudRecordID& id, CloudResult<CloudRecord>&& record,
                            QMap<QString, QByteArray>&& assets) {
                handed_over = true;
                if (!record.ok() || assets.isEmpty()) {
                    if (op.record_changed)
                        op.record_changed(id, record);
                } else {
                    deliver_record(folder, id, std::move(record).value(), std::move(assets),
                                   op.record_changed)();
                }
            };
            try {
                for (auto zt = op.tokens.cbegin(); zt != op.tokens.cend(); ++zt) {
                    const CloudZoneID zone_id = zt.key();
                    const std::optional<CloudChangeToken>& token = zt.value();
                    // The caller's own zone straight from the tables where
                    // row-level security binds the login, unless deletions
                    // follow the token.
                    std::optional<std::variant<ZoneBatchEnd, CloudError>> read;
                    // With one zone, the next batch is read ahead: a caller
                    // asks for it next.
                    if (op.scope == CloudScope::private_db && c.direct_reads)
                        read = read_own_zone(c, zone_id, token, op.tokens.size() == 1,
                                             [&](const CloudRecordID& id, CloudResult<CloudRecord>&& record,
                                                 QMap<QString, QByteArray>&& assets) {
                                                 hand(id, std::move(record), std::move(assets));
                                             });
                    if (!read) {
                        auto batch = read_zone_through_functions(c, op.scope, zone_id, token);
                        if (ZoneBatch* b = std::get_if<ZoneBatch>(&batch)) {
                            for (ZoneBatch::Change& change : b->changes) {
                                if (change.record) {
                                    hand(change.id, std::move(*change.record), std::move(change.assets));
                                } else {
                                    handed_over = true;
                                    if (op.record_deleted)
                                        op.record_deleted(change.id, change.deleted_type);
                                }
                            }
                            read = ZoneBatchEnd{b->end, b->more};
                        } else {
                            read = std::get<CloudError>(batch);
                        }
                    }
                    handed_over = true;
                    if (const CloudError* e = std::get_if<CloudError>(&*read)) {
                        failures.push_back({zone_id, *e});
                        if (op.zone_finished)
                            op.zone_finished(zone_id, CloudResult<CloudZoneFetchEnd>(*e));
                        continue;
                    }
                    const ZoneBatchEnd& end = std::get<ZoneBatchEnd>(*read);
                    if (op.token_updated)
                        op.token_updated(zone_id, end.end);
                    if (op.zone_finished)
                        op.zone_finished(
                            zone_id, CloudResult<CloudZoneFetchEnd>(CloudZoneFetchEnd{end.end, end.more}));
                }
            } catch (PgFailure& f) {
                f.retry = !handed_over;
                throw;
            }
            return std::function<void()>(
                [op, error = cloud_internal::partial_failure(std::move(failures))] { op.finished(error); });
        });
}

void PostgresCloudClient::run(CloudFetchRecordsOperation op) {
    enqueue(std::move(op), true,
            [](const CloudFetchRecordsOperation& op, PostgresConnection& c, const QString& folder) {
                cloud_internal::ItemOutcomes items;
                // One snapshot for the whole request.
                PgTransaction tx(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
                for (const CloudRecordID& id : op.record_ids) {
                    auto params = zone_params(op.scope, id.zone);
                    params.push_back(PgParam::text(id.name));
                    params.push_back(PgParam::boolean(true));
                    const PgRows rows =
                        query(c, "SELECT * FROM larkspan.fetch_record($1, $2, $3, $4, $5)", params);
                    if (rows.size() != 1 || rows.integer(0, c_code) != 0) {
                        const CloudError e = error_of_code(
                            rows.size() == 1 ? rows.integer(0, c_code) : int(CloudErrorCode::internal_error));
                        items.report(op.record_fetched, id, CloudResult<CloudRecord>(e), id);
                        continue;
                    }
                    QMap<QString, QByteArray> assets;
                    auto record = record_of_row(rows, 0, viewer_zone(op.scope, id.zone), &assets);
                    if (!record.ok()) {
                        items.report(op.record_fetched, id, std::move(record), id);
                        continue;
                    }
                    items.calls.push_back(deliver_record(folder, id, std::move(record).value(),
                                                         std::move(assets), op.record_fetched));
                }
                tx.commit();
                return std::function<void()>([op, items]() mutable {
                    const auto error = items.error();
                    items.run_calls();
                    op.finished(error);
                });
            });
}

namespace {

// Saves record `i` of the batch through larkspan.save_record, which checks
// the caller's rights and the change tag; the record as saved, or its error,
// goes into the batch. `asset_array` is the buffer its assets are sent in.
void save_record(PostgresConnection& c, cloud_internal::ModifyBatch& batch, int i, const QString& user,
                 QByteArray& asset_array) {
    const CloudModifyRecordsOperation& op = batch.op();
    const CloudRecord& rec = op.records_to_save[i];
    std::optional<CloudError>& error = batch.save_errors[i];
    if (!cloud_name_is_valid(rec.record_id.name) || rec.is_share() != rec.share.has_value()) {
        error = CloudError::make(CloudErrorCode::invalid_arguments);
        return;
    }
    QList<QByteArray> keys;
    if (!read_asset_array(rec, batch.asset_sizes[i], keys, asset_array)) {
        error = CloudError::make(CloudErrorCode::asset_file_not_found);
        return;
    }
    auto params = zone_params(op.scope, rec.record_id.zone);
    params.push_back(PgParam::text(rec.record_id.name));
    params.push_back(PgParam::text(rec.record_type));
    params.push_back(PgParam::text(rec.system.change_tag));
    params.push_back(PgParam::bytes(cloud_internal::encode_fields(rec.fields, batch.asset_sizes[i])));
    params.push_back(PgParam::array(kTextArrayOid, kTextOid, keys));
    params.push_back(PgParam{asset_array, kByteaArrayOid, true});
    params.push_back(rec.share ? PgParam::text(share_json(*rec.share)) : PgParam::null());
    const PgRows rows =
        query(c, "SELECT * FROM larkspan.save_record($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)", params);
    const qint64 code = rows.integer(0, 0);
    if (code == 0) {
        CloudRecord done = rec;
        const CloudZoneID zone = viewer_zone(op.scope, rec.record_id.zone);
        done.record_id.zone = zone;
        done.system.change_tag = rows.text(0, 1);
        done.system.creation_date = Date(rows.real(0, 2));
        done.system.modification_date = Date(rows.real(0, 3));
        done.system.last_modified_by = user;
        done.system.share.reset();
        if (!rows.null(0, 4))
            done.system.share = CloudRecordID{rows.text(0, 4), zone};
        batch.saved[i] = std::move(done);
    } else if (code == int(CloudErrorCode::server_record_changed)) {
        CloudError e = error_of_code(code);
        if (auto server = fetch_one(c, op.scope, rec.record_id, nullptr))
            e.server_record = std::make_shared<CloudRecord>(std::move(*server));
        error = std::move(e);
    } else {
        error = error_of_code(code);
    }
}

// Each record as saved, read back at the end when the request had shares or
// deletions (a share gets its link and participants from the server), with
// the caller's asset files.
void finish_saved_records(PostgresConnection& c, cloud_internal::ModifyBatch& batch) {
    const bool read_back = batch.reads_back();
    for (int i = 0; i < batch.save_count(); ++i) {
        if (batch.save_errors[i])
            continue;
        if (read_back)
            batch.saved[i] = fetch_one(c, batch.op().scope, batch.op().records_to_save[i].record_id, nullptr);
        if (!batch.saved[i]) {
            batch.save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
            continue;
        }
        batch.saved[i] = batch.with_caller_assets(i, std::move(*batch.saved[i]));
    }
}

} // namespace

void PostgresCloudClient::run(CloudModifyRecordsOperation op) {
    enqueue(std::move(op), false,
            [user = m_settings.user](const CloudModifyRecordsOperation& op, PostgresConnection& c,
                                     const QString&) {
                cloud_internal::ModifyBatch batch(op);
                // The request's size from the asset files' sizes; each file is
                // read when its record is sent, straight into the parameter.
                const qint64 total = batch.read_assets(false);
                // Generic plans: a custom plan would copy each asset into the
                // plan as a constant, more than once.
                PgTransaction tx(c, "BEGIN; SET LOCAL plan_cache_mode = force_generic_plan");
                const PgRows limits = query(
                    c, "SELECT larkspan.begin_modify($1, $2)",
                    {PgParam::integer(batch.save_count() + batch.delete_count()), PgParam::integer(total)});
                if (const qint64 code = limits.integer(0, 0)) {
                    tx.rollback();
                    const CloudError e = error_of_code(code);
                    return std::function<void()>([op, e] { op.finished(e); });
                }
                // One buffer for every record's asset array, so its memory
                // stays mapped from one record to the next.
                QByteArray asset_array;
                for (int i = 0; i < batch.save_count(); ++i)
                    if (!batch.save_errors[i])
                        save_record(c, batch, i, user, asset_array);
                for (int j = 0; j < batch.delete_count(); ++j) {
                    const CloudRecordID& id = op.record_ids_to_delete[j];
                    auto params = zone_params(op.scope, id.zone);
                    params.push_back(PgParam::text(id.name));
                    const PgRows rows = query(c, "SELECT larkspan.delete_record($1, $2, $3, $4)", params);
                    if (const qint64 code = rows.integer(0, 0))
                        batch.delete_errors[j] = error_of_code(code);
                }
                finish_saved_records(c, batch);
                if (batch.fail_atomic_batch()) {
                    tx.rollback();
                } else {
                    try {
                        tx.commit();
                    } catch (PgFailure& f) {
                        // The commit may or may not have happened.
                        if (f.lost)
                            f.error = CloudError::make(CloudErrorCode::server_response_lost,
                                                       f.error.description, 1.0);
                        throw;
                    }
                }
                return std::function<void()>([batch] { batch.op().finished(batch.report()); });
            });
}

void PostgresCloudClient::run(CloudAcceptSharesOperation op) {
    enqueue(std::move(op), false,
            [user = m_settings.user](const CloudAcceptSharesOperation& op, PostgresConnection& c,
                                     const QString&) {
                cloud_internal::ItemOutcomes items;
                PgTransaction tx(c);
                for (const CloudShareMetadata& metadata : op.metadatas) {
                    const CloudRecordID& id = metadata.share_record_id;
                    const PgRows rows = query(
                        c, "SELECT larkspan.accept_share($1, $2, $3)",
                        {PgParam::text(id.zone.owner), PgParam::text(id.zone.name), PgParam::text(id.name)});
                    qint64 code = rows.integer(0, 0);
                    std::optional<CloudRecord> share;
                    if (code == 0) {
                        const bool own = id.zone.owner == user;
                        share = fetch_one(
                            c, own ? CloudScope::private_db : CloudScope::shared_db,
                            own ? CloudRecordID{id.name, CloudZoneID{id.zone.name, cloud_current_user_owner}}
                                : id,
                            nullptr);
                        if (!share)
                            code = int(CloudErrorCode::unknown_item);
                    }
                    items.report(op.share_accepted, metadata,
                                 code == 0 ? CloudResult<CloudRecord>(*share)
                                           : CloudResult<CloudRecord>(error_of_code(code)),
                                 id);
                }
                tx.commit();
                return std::function<void()>([op, items]() mutable {
                    const auto error = items.error();
                    items.run_calls();
                    op.finished(error);
                });
            });
}

void PostgresCloudClient::run(CloudFetchShareMetadataOperation op) {
    enqueue(std::move(op), true,
            [](const CloudFetchShareMetadataOperation& op, PostgresConnection& c, const QString&) {
                cloud_internal::ItemOutcomes items;
                for (const QString& url : op.urls) {
                    const PgRows rows =
                        query(c, "SELECT * FROM larkspan.share_metadata($1)", {PgParam::text(url)});
                    if (rows.size() != 1 || rows.integer(0, 0) != 0) {
                        items.report(
                            op.metadata_fetched, url,
                            CloudResult<CloudShareMetadata>(CloudError::make(CloudErrorCode::unknown_item)),
                            CloudRecordID{});
                        continue;
                    }
                    const CloudZoneID zone{rows.text(0, 2), rows.text(0, 1)};
                    CloudShareMetadata m;
                    m.share_record_id = CloudRecordID{rows.text(0, 3), zone};
                    m.root_record_id = CloudRecordID{rows.text(0, 4), zone};
                    m.owner_name = zone.owner;
                    m.participant_role = CloudParticipantRole(rows.integer(0, 5));
                    m.participant_permission = CloudSharePermission(rows.integer(0, 6));
                    m.participant_status = CloudParticipantStatus(rows.integer(0, 7));
                    m.url = url;
                    items.report(op.metadata_fetched, url, CloudResult<CloudShareMetadata>(m),
                                 CloudRecordID{});
                }
                return std::function<void()>([op, items]() mutable {
                    const auto error = items.error();
                    items.run_calls();
                    op.finished(error);
                });
            });
}

void PostgresCloudClient::run(CloudQueryOperation op) {
    if (!cloud_internal::query_is_valid(op)) {
        m_queue->async(
            [op = std::move(op)] { fail(op, CloudError::make(CloudErrorCode::invalid_arguments)); });
        return;
    }
    enqueue(
        std::move(op), true, [](const CloudQueryOperation& op, PostgresConnection& c, const QString& folder) {
            std::vector<std::function<void()>> calls;
            std::optional<CloudError> error;
            // One snapshot for the whole request.
            PgTransaction tx(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            const PgRows limit_rows = query(c, "SELECT max_fetch_records FROM larkspan.limits WHERE id = 1");
            const int server_limit = limit_rows.size() == 1 ? int(limit_rows.integer(0, 0)) : 400;
            const int limit = cloud_internal::query_limit(op, server_limit);
            auto params = zone_params(op.scope, op.zone);
            params.push_back(PgParam::text(op.record_type));
            const PgRows rows = query(c, "SELECT * FROM larkspan.query_records($1, $2, $3, $4)", params);
            if (rows.size() >= 1 && rows.text(0, c_kind) == QLatin1String("error")) {
                error = error_of_code(rows.integer(0, c_code));
            } else {
                const CloudZoneID zone = viewer_zone(op.scope, op.zone);
                int count = 0;
                for (int r = 0; r < rows.size() && count < limit; ++r) {
                    QMap<QString, QByteArray> assets;
                    auto read = record_of_row(rows, r, zone, &assets);
                    if (!read.ok()) {
                        calls.push_back(
                            [cb = op.record_matched, id = CloudRecordID{rows.text(r, c_name), zone}, read] {
                                if (cb)
                                    cb(id, read);
                            });
                        ++count;
                        continue;
                    }
                    CloudRecord record = std::move(read).value();
                    if (!std::all_of(op.filters.cbegin(), op.filters.cend(),
                                     [&](const CloudQueryFilter& f) { return f.matches(record); }))
                        continue;
                    ++count;
                    const CloudRecordID id = record.record_id;
                    calls.push_back(
                        deliver_record(folder, id, std::move(record), std::move(assets), op.record_matched));
                }
            }
            tx.commit();
            return std::function<void()>([op, calls, error]() mutable {
                for (auto& call : calls)
                    call();
                op.finished(error);
            });
        });
}

} // namespace plat
