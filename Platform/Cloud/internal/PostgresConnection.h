#pragma once

// Private to the PostgreSQL cloud backend: libpq, loaded with the first
// connection, and the statements, rows and transactions the backend's
// requests are made of. A failed statement throws PgFailure, which the
// client's queue turns into the operation's error (and, for a lost
// connection, into a retry on a new one).

#include "Platform/Cloud/CloudEncoding.h"
#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/PostgresCloudServer.h"

#include <QByteArray>
#include <QList>

#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace plat::postgres_cloud {

// The name of the prepared statement of a direct zone read.
inline constexpr const char* kZoneReadStatement = "larkspan_zone_read";
// How long a zone read sent ahead waits for its operation.
inline constexpr double kAheadSeconds = 1.0;

// Type identifiers of the binary parameters and results we exchange.
inline constexpr Oid kBoolOid = 16;
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kInt2Oid = 21;
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kFloat8Oid = 701;
inline constexpr Oid kTextArrayOid = 1009;
inline constexpr Oid kByteaArrayOid = 1001;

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

// Loads the library once; false with `why` when it can't be.
bool load_libpq(QString& why);
// The library's functions; only connections call them, and a connection
// exists only once the library was loaded.
const PostgresApi& pq();

double monotonic_seconds();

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

void put_be32(QByteArray& out, qint32 v);
// The big-endian signed number of `bytes` bytes at `p`.
qint64 get_be(const char* p, int bytes);

// The error of a failed statement; `lost` when the connection is gone.
CloudError error_of_result(PGconn* conn, const PGresult* result, bool& lost);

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

} // namespace plat::postgres_cloud

namespace plat {

// One libpq connection; used by one thread at a time.
class PostgresConnection {
public:
    // A connection signed in as `settings.user`; none with `error` set (not
    // authenticated for a refused login, network unavailable otherwise).
    static std::unique_ptr<PostgresConnection> open(const PostgresSettings& settings, CloudError& error);

    ~PostgresConnection() { postgres_cloud::pq().PQfinish(m_conn); }

    PGconn* raw() const { return m_conn; }
    bool alive() const { return postgres_cloud::pq().PQstatus(m_conn) == CONNECTION_OK; }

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

} // namespace plat

namespace plat::postgres_cloud {

// Drops the rows of a read sent ahead that nobody asked for, so that the
// connection can take another statement.
void settle(PostgresConnection& c);
// The rows of a statement's result, or the PgFailure it throws.
PgRows rows_of(PostgresConnection& c, PGresult* result);

// The parameters of a statement in the arrays libpq takes.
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
PgRows query(PostgresConnection& c, const char* sql, const std::vector<PgParam>& params = {});
// Statements without parameters (several may follow each other).
void run_script(PostgresConnection& c, const char* sql);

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

} // namespace plat::postgres_cloud
