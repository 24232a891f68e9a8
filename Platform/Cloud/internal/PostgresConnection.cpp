/*
 * Loads libpq at run time, opens connections with it, runs statements and turns their failures
 * into CloudErrors. PostgresConnection::open loads the library first; after that the calls go
 * through the one function table that pq() returns. query and run_script first settle a read sent
 * ahead, then pass their result to rows_of, which gives the rows or throws a PgFailure saying
 * whether the connection was lost. The big-endian helpers serve the binary wire format.
 */
#include "Platform/Cloud/internal/PostgresConnection.h"

#include "Platform/Foundation/PlatformModule.h"

#include <chrono>
#include <mutex>

namespace plat::postgres_cloud {

namespace {

// The library's stable name.
constexpr const char* kPostgresLibrary = "libpq.so.5";

// Null pointers until load_libpq has succeeded; written once, inside its call_once.
PostgresApi g_pq{};

} // namespace

// Loads the library once; false with `why` when it can't be.
bool load_libpq(QString& why) {
    static std::once_flag once;
    static bool loaded = false;
    static QString failure;
    // Threads that arrive during the first load wait for it to end. The outcome is kept for the
    // life of the process: after a failure, later calls return the same reason without trying
    // again.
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
        // The table is published only as a whole; after a failure g_pq stays empty.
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
    // A steady clock, so setting the system time doesn't move it; only the difference between two
    // readings means anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void put_be32(QByteArray& out, qint32 v) {
    // Shifting the unsigned form keeps the two's complement bits: -1 is written as four bytes ff.
    const quint32 u = quint32(v);
    const char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    out.append(b, 4);
}

// Reads a signed number of 1 to 8 bytes. The two bytes ff fe give 65534; bit 15 is set, so the
// upper 48 bits are filled with ones and the result is -2. Eight bytes need no filling, and a
// shift by 64 would be undefined.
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
    // Number of dimensions, null flag and element type, 12 bytes in all; an empty array has no
    // dimensions and ends there. The items "ab" and "c" make 31 bytes: 12, then 8 for count and
    // lower bound, then 4 + 2 and 4 + 1.
    put_be32(out, items.isEmpty() ? 0 : 1);
    put_be32(out, 0);
    put_be32(out, qint32(element));
    if (!items.isEmpty()) {
        put_be32(out, qint32(items.size()));
        put_be32(out, 1);
        for (const QByteArray& item : items) {
            // A length of -1 would mean a null element; none is written, so a null QByteArray goes
            // out as an empty value.
            put_be32(out, qint32(item.size()));
            out.append(item);
        }
    }
    return {out, type, true};
}

CloudError error_of_result(PGconn* conn, const PGresult* result, bool& lost) {
    // The connection is asked first: once it is gone, the statement's own error no longer matters.
    // `lost` is set on every path.
    lost = pq().PQstatus(conn) != CONNECTION_OK;
    if (lost)
        return CloudError::make(CloudErrorCode::network_failure,
                                QStringLiteral("The connection to the database was lost."), 1.0);
    // Without a result or a state the code stays empty, matches none of the cases below and ends
    // as internal_error.
    const char* state = result ? pq().PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QByteArray sqlstate(state ? state : "");
    const QString message =
        QString::fromUtf8(result ? pq().PQresultErrorMessage(result) : pq().PQerrorMessage(conn)).trimmed();
    // Serialisation failures, deadlocks and lock time-outs: try again soon.
    if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03")
        return CloudError::make(CloudErrorCode::zone_busy, message, 1.0);
    if (sqlstate.startsWith("08") || sqlstate.startsWith("57P")) {
        // Class 08 is a connection exception, and 57P covers a server shutting down or not yet
        // accepting connections. The session is finished even if libpq still reports it as good. A
        // cancelled statement, 57014, doesn't match.
        lost = true;
        return CloudError::make(CloudErrorCode::network_failure, message, 1.0);
    }
    if (sqlstate.startsWith("28"))
        return CloudError::make(CloudErrorCode::not_authenticated, message);
    if (sqlstate == "42501")
        return CloudError::make(CloudErrorCode::permission_failure, message);
    // Too many connections at the server.
    if (sqlstate == "53300")
        return CloudError::make(CloudErrorCode::service_unavailable, message, 5.0);
    return CloudError::make(CloudErrorCode::internal_error, message);
}

} // namespace plat::postgres_cloud

namespace plat {

std::unique_ptr<PostgresConnection> PostgresConnection::open(const PostgresSettings& settings,
                                                             CloudError& error) {
    QList<QByteArray> keys, values;
    auto add = [&](const char* key, const QString& value) {
        // A setting left out falls to libpq's own default, where an empty one has nothing to say.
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
    // At least 1, because libpq takes zero or less as waiting without end.
    add("connect_timeout", QString::number(std::max(1, settings.connect_timeout_seconds)));
    add("application_name", QStringLiteral("larkspan"));
    add("client_encoding", QStringLiteral("UTF8"));
    // These point into the byte arrays of `keys` and `values`, which must stay unchanged until the
    // connection call returns. libpq reads up to the null keyword.
    std::vector<const char*> k, v;
    for (int i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    if (QString why; !postgres_cloud::load_libpq(why)) {
        error = CloudError::make(CloudErrorCode::internal_error,
                                 QStringLiteral("The PostgreSQL client library could not be loaded: ") + why);
        return nullptr;
    }
    // expand_dbname 0: the database name is a name, never a connection string.
    PGconn* conn = postgres_cloud::pq().PQconnectdbParams(k.data(), v.data(), 0);
    if (conn && postgres_cloud::pq().PQstatus(conn) == CONNECTION_OK) {
        // The server's notices ("already exists, skipping") are of no
        // use to anyone reading our output.
        postgres_cloud::pq().PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        return std::unique_ptr<PostgresConnection>(new PostgresConnection(conn));
    }
    // libpq's message names the server and the reason, never the password.
    const QString message =
        QString::fromUtf8(conn ? postgres_cloud::pq().PQerrorMessage(conn) : "out of memory").trimmed();
    // A failed connection leaves no result and so no SQLSTATE; the message text has to tell. The
    // role test needs both parts, since a missing database also "does not exist" and isn't a
    // refused login.
    const bool refused_login =
        message.contains(QLatin1String("password authentication failed")) ||
        message.contains(QLatin1String("no password supplied")) ||
        message.contains(QLatin1String("authentication failed")) ||
        (message.contains(QLatin1String("role \"")) && message.contains(QLatin1String("does not exist")));
    error = refused_login ? CloudError::make(CloudErrorCode::not_authenticated, message)
                          : CloudError::make(CloudErrorCode::network_unavailable, message, 1.0);
    // A failed attempt still leaves a connection object to free. Its message was copied above, as
    // the text goes with it.
    postgres_cloud::pq().PQfinish(conn);
    return nullptr;
}

} // namespace plat

namespace plat::postgres_cloud {

// Drops the rows of a read sent ahead that nobody asked for, so that the
// connection can take another statement.
void settle(PostgresConnection& c) {
    if (!c.ahead)
        return;
    c.ahead.reset();
    // libpq counts a statement as finished only when PQgetResult returns null, so this reads to
    // the end, waiting for the server if need be. Errors among the results are dropped too.
    while (PGresult* result = pq().PQgetResult(c.raw()))
        pq().PQclear(result);
}

// The rows of a statement's result, or the PgFailure it throws.
PgRows rows_of(PostgresConnection& c, PGresult* result) {
    // libpq returns no result when it ran out of memory or couldn't send the statement; that
    // counts as a failure.
    const ExecStatusType status = result ? pq().PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        bool lost = false;
        CloudError error = error_of_result(c.raw(), result, lost);
        // Freed only after error_of_result has copied the message out of it, and before the throw,
        // which would otherwise leak it. A good result passes to PgRows instead.
        pq().PQclear(result);
        throw PgFailure{std::move(error), lost};
    }
    return PgRows(result);
}

PgRows query(PostgresConnection& c, const char* sql, const std::vector<PgParam>& params) {
    settle(c);
    // Must live through the call, which reads the parameters through its arrays. The closing 1
    // asks for the results in binary.
    const PgParamArrays a(params);
    return rows_of(c, pq().PQexecParams(c.raw(), sql, int(params.size()), a.types.data(), a.values.data(),
                                        a.lengths.data(), a.formats.data(), 1));
}

// Statements without parameters (several may follow each other).
void run_script(PostgresConnection& c, const char* sql) {
    // PQexec gives back only the last statement's result, or that of the first one to fail, where
    // the script stops. Without transaction commands of its own, the whole script is one
    // transaction.
    settle(c);
    (void)rows_of(c, pq().PQexec(c.raw(), sql));
}

} // namespace plat::postgres_cloud
