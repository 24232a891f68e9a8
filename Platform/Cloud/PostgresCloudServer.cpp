/*
 * Administers a PostgreSQL server that holds the cloud database: it works out connection settings,
 * installs and upgrades the schema, and manages login roles, whole databases and a few maintenance
 * calls. Settings come from the user defaults or the environment and go to open, which hands back
 * a server object only once a connection stands. That single connection is shared by the methods
 * that talk to the server, so each holds m_mutex while it uses it. Inside them a failing statement
 * arrives as a PgFailure exception and leaves as an Error result built by admin_error. The
 * larkspan functions called here presuppose a migrated database, so migrate comes before them.
 */
#include "Platform/Cloud/PostgresCloudServer.h"
#include "Platform/Cloud/PostgresSchema.h"
#include "Platform/Cloud/internal/PostgresConnection.h"

#include <QCryptographicHash>

namespace plat {

// ---------------------------------------------------------------------------

QString PostgresSettings::effective_ssl_mode() const {
    // The order of the tests is the precedence. A CA file wins even over an explicitly set mode,
    // because it only has a point if the server's certificate and host name are checked against
    // it. With neither set, the host decides: "/var/run/postgresql" or an empty host gives
    // "prefer", "db.example" gives "require".
    if (!ca_file.isEmpty())
        return QStringLiteral("verify-full");
    if (!ssl_mode.isEmpty())
        return ssl_mode;
    // Across a network the connection is encrypted or not made; a socket of
    // this machine needs no TLS.
    const bool local = host.isEmpty() || host.startsWith(QLatin1Char('/'));
    return local ? QStringLiteral("prefer") : QStringLiteral("require");
}

// Does not read a password: the caller has to supply it separately before opening a connection
// that needs one.
PostgresSettings PostgresSettings::from_defaults(const UserDefaults& defaults) {
    PostgresSettings s;
    s.host = defaults.string(QStringLiteral("LarkspanSyncHost"));
    // The range is tested on the wide value before it is narrowed to int. A missing or
    // out-of-range entry, such as 70000, leaves the port that PostgresSettings starts with.
    if (const auto port = defaults.integer(QStringLiteral("LarkspanSyncPort")); port > 0 && port < 65536)
        s.port = int(port);
    s.database = defaults.string(QStringLiteral("LarkspanSyncDatabase"));
    s.user = defaults.string(QStringLiteral("LarkspanSyncUser"));
    s.ssl_mode = defaults.string(QStringLiteral("LarkspanSyncSSLMode"));
    s.ca_file = defaults.string(QStringLiteral("LarkspanSyncCAFile"));
    return s;
}

// User "ann", host "db", port 5432 and database "sync" give "larkspan-sync:ann@db:5432/sync".
// Changing this format changes the key of every entry already stored under it.
QString PostgresSettings::keyring_key() const {
    return QStringLiteral("larkspan-sync:%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

PostgresSettings PostgresSettings::from_environment() {
    PostgresSettings s;
    s.host = qEnvironmentVariable("LARKSPAN_SYNC_HOST");
    bool ok = false;
    // An unset or non-numeric variable leaves ok false, and the initial port stays. The text
    // variables become empty strings when unset, which effective_ssl_mode reads as "not given".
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

namespace postgres_cloud {

Error admin_error(const CloudError& e) {
    return Error(QStringLiteral("LarkspanSyncAdmin"), e.code, e.description);
}

} // namespace postgres_cloud

Result<std::shared_ptr<PostgresCloudServer>> PostgresCloudServer::open(const PostgresSettings& admin) {
    using namespace postgres_cloud;
    CloudError error;
    auto connection = PostgresConnection::open(admin, error);
    if (!connection)
        return admin_error(error);
    return std::shared_ptr<PostgresCloudServer>(new PostgresCloudServer(std::move(connection)));
}

PostgresCloudServer::PostgresCloudServer(std::unique_ptr<PostgresConnection> connection)
    : m_connection(std::move(connection)) {}

// Defined here, where PostgresConnection is a complete type, which unique_ptr needs in order to
// delete it.
PostgresCloudServer::~PostgresCloudServer() = default;

Result<int> PostgresCloudServer::schema_version() {
    using namespace postgres_cloud;
    std::lock_guard lock(m_mutex);
    try {
        // to_regclass yields NULL for a missing table instead of raising an error, so a database
        // that was never migrated reports version 0.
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

// Brings the schema up to at most up_to and returns the version reached. It never goes down: an
// up_to below the current version runs no migration and returns the current one. All steps share
// one transaction, so a failing migration also undoes those before it in the same call.
Result<int> PostgresCloudServer::migrate(int up_to) {
    using namespace postgres_cloud;
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    try {
        PgTransaction tx(c);
        // One migration at a time, whoever runs it.
        query(c, "SELECT pg_advisory_xact_lock(hashtext('larkspan.migrate'))");
        // Roles belong to the whole server, not to one database, so they may already exist when a
        // second database is set up. The inner block confines a refused grant to a warning;
        // without it the error would abort the transaction. The two SET LOCAL lines last until the
        // transaction ends, so the migrations below also run as larkspan_owner and resolve
        // unqualified names in larkspan. Naming pg_temp last keeps temporary tables from shadowing
        // the real ones.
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
        // Read after the advisory lock is held, so that a run which had to wait counts the
        // versions the other run has just recorded.
        const PgRows current = query(c, "SELECT coalesce(max(version), 0) FROM schema_version");
        int version = int(current.integer(0, 0));
        for (const PostgresMigration& m : postgres_migrations()) {
            // The list has to be in ascending order, since version advances with each step and a
            // lower number coming later would be skipped. With migrations 1 to 5, a database at 2
            // and up_to 4, this runs 3 and 4 and returns 4.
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

// Creates the user or, if it already exists, sets a new password for it.
Result<void> PostgresCloudServer::add_user(const QString& user, const QString& password) {
    using namespace postgres_cloud;
    // PostgreSQL names hold at most 63 bytes, hence the count in UTF-8: 32 letters of two bytes
    // each make 64 and are refused. The server reserves the pg_ prefix, and larkspan_ would reach
    // the roles that migrate creates.
    if (!cloud_name_is_valid(user) || user.toUtf8().size() > 63 || user == cloud_current_user_owner ||
        user.startsWith(QLatin1String("pg_")) || user.startsWith(QLatin1String("larkspan_")))
        return Error(QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::invalid_arguments),
                     QStringLiteral("A user name has 1 to 63 bytes and is not reserved."));
    if (password.isEmpty())
        return Error(QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::invalid_arguments),
                     QStringLiteral("A user needs a password."));
    // Taken before the hashing, because that call and PQerrorMessage both use the shared
    // connection.
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    // The server receives the SCRAM verifier only, never the password.
    char* verifier = pq().PQencryptPasswordConn(c.raw(), password.toUtf8().constData(),
                                                user.toUtf8().constData(), "scram-sha-256");
    if (!verifier)
        return Error(QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::internal_error),
                     QString::fromUtf8(pq().PQerrorMessage(c.raw())).trimmed());
    const QString hashed = QString::fromUtf8(verifier);
    // libpq allocated the verifier. It is copied and freed before the first query, so an exception
    // cannot leak it.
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
        // CREATE ROLE and ALTER ROLE take no bound parameters. The server therefore builds the
        // statement itself, with format quoting the name (%I) and the verifier (%L), and the
        // finished text is run afterwards. The casts give the parameters a type, which format
        // alone does not determine.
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
    using namespace postgres_cloud;
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    try {
        // Requires direct membership in larkspan_users, so an administrator's role or an unknown
        // name ends here before anything is changed.
        const PgRows member =
            query(c,
                  "SELECT count(*) FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member "
                  "JOIN pg_roles g ON g.oid = m.roleid WHERE r.rolname = $1 AND g.rolname = "
                  "'larkspan_users'",
                  {PgParam::text(user)});
        if (!member.integer(0, 0))
            return Error(QStringLiteral("LarkspanSyncAdmin"), int(CloudErrorCode::unknown_item),
                         QStringLiteral("No such user."));
        // Covers the user's sessions in all databases of the server, as pg_stat_activity lists
        // them all.
        query(c, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
              {PgParam::text(user)});
        query(c, "SELECT larkspan.admin_forget_user($1)", {PgParam::text(user)});
        // The role goes last: PostgreSQL refuses to drop one that still owns objects or holds
        // privileges. Until then the membership remains, so a call that failed midway gets past
        // the check above when repeated.
        const PgRows drop = query(c, "SELECT format('DROP ROLE %I', $1::text)", {PgParam::text(user)});
        run_script(c, drop.text(0, 0).toUtf8().constData());
        return {};
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

Result<void> PostgresCloudServer::create_database(const QString& name, const QString& template_name) {
    using namespace postgres_cloud;
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    try {
        // CREATE DATABASE has no IF NOT EXISTS, so the catalog is asked first. An existing
        // database counts as success, whatever template it was made from.
        const PgRows exists =
            query(c, "SELECT count(*) FROM pg_database WHERE datname = $1", {PgParam::text(name)});
        if (exists.integer(0, 0))
            return {};
        const PgRows statement =
            template_name.isEmpty()
                ? query(c, "SELECT format('CREATE DATABASE %I', $1::text)", {PgParam::text(name)})
                : query(c, "SELECT format('CREATE DATABASE %I TEMPLATE %I', $1::text, $2::text)",
                        {PgParam::text(name), PgParam::text(template_name)});
        // PostgreSQL refuses CREATE DATABASE inside a transaction block, so there is no
        // PgTransaction here and the script holds this one statement.
        run_script(c, statement.text(0, 0).toUtf8().constData());
        return {};
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

Result<void> PostgresCloudServer::drop_database(const QString& name) {
    using namespace postgres_cloud;
    std::lock_guard lock(m_mutex);
    PostgresConnection& c = *m_connection;
    try {
        // A missing database is a success too. FORCE ends the sessions still connected to it,
        // which would otherwise block the drop.
        const PgRows statement = query(
            c, "SELECT format('DROP DATABASE IF EXISTS %I WITH (FORCE)', $1::text)", {PgParam::text(name)});
        run_script(c, statement.text(0, 0).toUtf8().constData());
        return {};
    } catch (const PgFailure& f) {
        return admin_error(f.error);
    }
}

// Runs one statement with the params bound in order as $1, $2 and so on, and discards its rows.
// Quotes in a value stay data because values never become part of the SQL text. It takes the lock
// itself, so the methods below do not.
Result<void> PostgresCloudServer::run_admin(const char* sql, const QStringList& params) {
    using namespace postgres_cloud;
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

// The values are positional and must keep the order of the SQL function's parameters. The result
// is dropped on purpose: a caller that needs to see an error has to use run_admin directly.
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

} // namespace plat
