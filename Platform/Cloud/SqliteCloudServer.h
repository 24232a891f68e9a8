#pragma once

// A cloud database kept in one SQLite file that several profiles of one user
// share on one machine (or on a disk that several machines of that user
// mount). It is not a server for other people: the file and its folder are
// readable by their owner only.
//
// Every client opens its own connection (WAL, busy time-out) and runs its
// operations one at a time on a serial queue; every change is one
// transaction, so a process killed in the middle leaves the file as it was
// before or after that change. Records keep their assets inside the file.
// Users share records with each other as on any server (shares,
// participants, the shared database), but nothing checks who a profile
// claims to be: every profile with access to the file can act as any user.

#include "Platform/Cloud/CloudBackend.h"

#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class SqlDatabase;
class SqliteCloudClient;

class SqliteCloudServer : public CloudServerAdmin, public std::enable_shared_from_this<SqliteCloudServer> {
public:
    // Opens (creating when missing) the database file at `path`. Its folder
    // is created with mode 0700, the file gets 0600.
    static Result<std::shared_ptr<SqliteCloudServer>> open(const QString& path);
    ~SqliteCloudServer() override;

    const QString& path() const { return m_path; }

    // The page cache of each client's connection: large enough that a fetch
    // of a zone of thousands of records reads each page from the disk once.
    inline static const QString cache_size_pragma = QStringLiteral("PRAGMA cache_size = -32768");

    // A client signed in as the profile's user identity (a valid name), or
    // signed out when it is empty.
    std::shared_ptr<SqliteCloudClient> connect(const QString& user_record_name);

    // CloudServerAdmin. Limits hold for this process's clients.
    void set_limits(const CloudLimits& limits) override;
    void user_delete_zone(const QString& owner, const QString& zone_name) override;
    void compact_tombstones(const QString& owner, const QString& zone_name) override;

    CloudLimits limits() const;

    // Fault injection for tests, in this process's clients only, as the
    // in-memory server has it. Delivering the record named `record_name`
    // (any zone) fails with asset_not_available in fetches, `count` times
    // (-1: until cleared with 0); fetches of the changes of `zone` (named as
    // the fetching client names it) answer `error` for that zone.
    void fail_asset_delivery(const QString& record_name, int count = -1);
    void fail_zone_fetch(const CloudZoneID& zone, const CloudError& error, int count = -1);
    // Whether this delivery fails, counting it; any thread.
    bool asset_fails(const QString& record_name);
    std::optional<CloudError> zone_fails(const CloudZoneID& zone);
    // The file touched after every commit that raised a notification; the
    // server watches it and also looks every few seconds, in case a change
    // of it goes unseen.
    QString bell_path() const { return m_path + QStringLiteral(".bell"); }
    // Delivers the notifications committed since the last look to this
    // process's clients of their users.
    void deliver_notifications();
    // Where fetched assets are written while they are delivered.
    QString asset_folder() const { return m_asset_folder.path(); }

private:
    explicit SqliteCloudServer(QString path);
    void start_watching();

    QString m_path;
    mutable std::mutex m_mutex; // guards m_limits, m_admin and the faults
    CloudLimits m_limits;
    std::map<QString, int> m_asset_failures;
    std::atomic<bool> m_asset_faults_set{false}; // m_asset_failures was ever filled
    std::map<CloudZoneID, std::pair<CloudError, int>> m_zone_failures;
    std::unique_ptr<SqlDatabase> m_admin;
    QTemporaryDir m_asset_folder;

    std::mutex m_notify_mutex; // guards what follows
    std::unique_ptr<SqlDatabase> m_notify_db;
    qint64 m_notified = 0; // the last notification delivered
    std::vector<std::weak_ptr<SqliteCloudClient>> m_clients;
    std::thread m_watch_thread;
    int m_stop_fd = -1;
};

// One user's connection to the file; the CloudBackend of a CloudContainer.
// It opens its connection at its first operation and again after a failure
// to open it, and each time raises one notification of its own (a database
// change without subscription) before that operation runs: notifications
// committed while it was not connected reached nobody.
class SqliteCloudClient : public CloudBackend, public std::enable_shared_from_this<SqliteCloudClient> {
public:
    ~SqliteCloudClient() override;

    QString user_record_name() const { return m_user; }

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

    // Hands a push payload to the notification handler, on the client's
    // queue. Called from this client's own queue (its commit rang the bell),
    // the payload is raised as soon as the running operation has finished,
    // in the same turn of the queue.
    void deliver_notification(const ValueMap& payload);

private:
    friend class SqliteCloudServer;
    // Calls the notification handler at once (on the client's queue).
    void raise_notification(const ValueMap& payload);
    // Raises what deliver_notification held back while an operation ran.
    void raise_held_notifications();
    SqliteCloudClient(std::shared_ptr<SqliteCloudServer> server, QString user);
    // Runs `work` on the client's queue with its open connection, or hands
    // the error of opening it to `failed`.
    void enqueue(std::function<void(SqlDatabase&)> work, std::function<void(CloudError)> failed);
    // Runs `work(op, connection)` as above for a signed-in user; otherwise,
    // or when the connection fails, ends the operation with the error.
    template <class Operation, class Work> void enqueue_signed_in(Operation op, Work work);

    std::shared_ptr<SqliteCloudServer> m_server;
    std::shared_ptr<DispatchQueue> m_queue;
    const QString m_user;
    std::unique_ptr<SqlDatabase> m_db; // used on m_queue only
    bool m_user_known = false;         // the file has the user's row; m_queue only
    std::vector<ValueMap> m_held;      // notifications of the running operation; m_queue only
    mutable std::mutex m_mutex;        // guards m_events
    CloudBackendEvents m_events;
};

} // namespace plat
