#pragma once

// A cloud database on a PostgreSQL server that several machines and people
// reach. There is no service of ours in front of it: every client logs in as
// a database role of its own, and the database enforces every rule (see
// PostgresSchema.h): row-level security on every table, writes only through
// functions that take the caller from the login. Change notifications travel
// by LISTEN/NOTIFY on a channel per user, named after a hash of the user
// name; their payloads carry no content, since any login may listen on any
// channel.
//
// Secrets: the password comes from the caller (the keyring, or the
// environment for the administration program); it is never logged, never
// part of an error text and never stored by this code. There is no built-in
// password.

#include "Platform/Cloud/CloudBackend.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QTemporaryDir>

#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

// Where and how to connect. `host` is a host name or address, or the folder
// of a Unix socket (a path starting with "/").
struct PostgresSettings {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    // Secret: from the keyring or the environment, never from settings.
    // Empty: libpq's own sources (the password file, peer login).
    QString password;
    // TLS: "verify-full" whenever a CA file is given (the server's name and
    // certificate are checked), otherwise this mode; when empty, "require"
    // across a network and "prefer" on a socket of this machine.
    QString ssl_mode;
    QString ca_file;
    int connect_timeout_seconds = 10;

    QString effective_ssl_mode() const;
    // The connection a profile is configured with: the user-defaults keys
    // "LarkspanSyncHost", "LarkspanSyncPort", "LarkspanSyncDatabase",
    // "LarkspanSyncUser", "LarkspanSyncSSLMode" and "LarkspanSyncCAFile".
    // The password is left empty: the caller reads it from the keyring under
    // keyring_key() and sets it.
    static PostgresSettings from_defaults(const UserDefaults& defaults);
    // The keyring entry of this connection's password: names the user, the
    // server and the database, never the secret.
    QString keyring_key() const;
    // From the environment: LARKSPAN_SYNC_HOST, _PORT, _DATABASE, _USER,
    // _SSLMODE, _CA and the secret LARKSPAN_SYNC_PASSWORD.
    static PostgresSettings from_environment();
};

class PostgresConnection;
class PostgresCloudClient;

// The operator's side: schema, users and the administrative calls of the
// contract suite, over a connection of a role that may create roles and
// owns (or may become) the schema's owner role.
class PostgresCloudServer : public CloudServerAdmin {
public:
    static Result<std::shared_ptr<PostgresCloudServer>> open(const PostgresSettings& admin);
    ~PostgresCloudServer() override;

    // Creates the schema or brings it up to the newest version (or to
    // `up_to`, for tests of upgrades), applying each missing migration once,
    // in order, in one transaction. Returns the version reached.
    Result<int> migrate(int up_to = std::numeric_limits<int>::max());
    // The schema version of the database (0 when none).
    Result<int> schema_version();
    // A login role for a user (a valid role name of at most 63 bytes); the
    // password is sent hashed (SCRAM), never in the clear.
    Result<void> add_user(const QString& user, const QString& password);
    // Ends the user's sessions, forgets their data and drops their role.
    Result<void> remove_user(const QString& user);
    // Creates a database of the cluster when it is missing, as a copy of
    // `template_name` when one is given.
    Result<void> create_database(const QString& name, const QString& template_name = {});
    // Drops a database, ending the sessions connected to it.
    Result<void> drop_database(const QString& name);

    // CloudServerAdmin.
    void set_limits(const CloudLimits& limits) override;
    void user_delete_zone(const QString& owner, const QString& zone_name) override;
    void compact_tombstones(const QString& owner, const QString& zone_name) override;

private:
    explicit PostgresCloudServer(std::unique_ptr<PostgresConnection> connection);
    Result<void> run_admin(const char* sql, const QStringList& params);

    std::mutex m_mutex; // guards m_connection
    std::unique_ptr<PostgresConnection> m_connection;
};

// One user's connection; the CloudBackend of a CloudContainer. Operations
// run one at a time on a serial queue over one connection, which comes back
// after a drop (at the next operation; reads that lost it are retried once,
// unless they had handed results over already); a separate connection
// listens for the user's notifications and, after each (re)connection,
// raises one of its own, since notifications sent while nobody listened are
// lost.
class PostgresCloudClient : public CloudBackend, public std::enable_shared_from_this<PostgresCloudClient> {
public:
    // A client of `settings.user`, or signed out when the user is empty.
    static std::shared_ptr<PostgresCloudClient> make(PostgresSettings settings);
    ~PostgresCloudClient() override;

    void account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) override;
    void fetch_user_record_name(std::function<void(CloudResult<std::optional<QString>>)> completion) override;
    void run(CloudModifyZonesOperation operation) override;
    void run(CloudModifySubscriptionsOperation operation) override;
    void run(CloudFetchDatabaseChangesOperation operation) override;
    void run(CloudFetchZoneChangesOperation operation) override;
    void run(CloudFetchRecordsOperation operation) override;
    void run(CloudModifyRecordsOperation operation) override;
    void run(CloudAcceptSharesOperation operation) override;
    void run(CloudFetchShareMetadataOperation operation) override;
    void run(CloudQueryOperation operation) override;
    void set_events(CloudBackendEvents events) override;

    // The channel servers of an earlier schema notify a user on, derived from
    // the user's name (anyone could listen to it). Today's servers notify on
    // a secret of the user's, which only the user's own row holds.
    static QString channel_of(const QString& user);

    struct Listener; // the notification thread's state, private to the .cpp

private:
    explicit PostgresCloudClient(PostgresSettings settings);
    // The open connection, opened (again) when needed; none with `error` set.
    PostgresConnection* connection(CloudError& error);
    template <class Operation, class Body> void enqueue(Operation op, bool retry_when_lost, Body body);
    void start_listening();

    const PostgresSettings m_settings;
    std::shared_ptr<DispatchQueue> m_queue;
    QTemporaryDir m_asset_folder;                     // fetched assets live here while delivered
    std::unique_ptr<PostgresConnection> m_connection; // used on m_queue only
    double m_backoff = 0;                             // seconds; on m_queue only
    double m_next_attempt = 0;                        // monotonic seconds; on m_queue only

    std::shared_ptr<Listener> m_listener;
    std::mutex m_listen_mutex; // guards m_listen_thread
    std::thread m_listen_thread;
};

} // namespace plat
