#pragma once

// A cloud database server held in memory: the backend of unit tests and of
// the sync engine's tests. It keeps the rules every backend keeps (see
// CloudOperations.h and the contract suite) and adds fault injection.
// Each client runs its operations one at a time on a serial queue of its own
// and calls back there; the server's state is guarded by one lock, never held
// while a callback runs.

#include "Platform/Cloud/CloudBackend.h"

#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace plat {

class MemoryCloudClient;

class MemoryCloudServer : public CloudServerAdmin, public std::enable_shared_from_this<MemoryCloudServer> {
public:
    static std::shared_ptr<MemoryCloudServer> make();
    ~MemoryCloudServer() override;

    // A client signed in as `user_record_name` (a valid name), or signed out
    // when it is empty. Users come into being when first named.
    std::shared_ptr<MemoryCloudClient> connect(const QString& user_record_name);

    // The account status of a user's clients; anything but available makes
    // their operations fail (not authenticated; temporarily unavailable: 36).
    // Raises account_changed on the user's clients.
    void set_account_status(const QString& user_record_name, CloudAccountStatus status);

    // Fault injection. The next `count` operations of `kind` (of any client)
    // fail as a whole with `error` and change nothing.
    void inject_error(CloudOperationKind kind, const CloudError& error, int count = 1);
    // The next `count` operations of `kind` run, but their `finished` is never
    // called: a lost answer, which the container's time-out must settle.
    void drop_completions(CloudOperationKind kind, int count = 1);
    // Delivering the record named `record_name` (any zone) fails with
    // asset_not_available in fetches, `count` times (-1: until cleared with 0).
    void fail_asset_delivery(const QString& record_name, int count = -1);
    // Fetches of the changes of `zone` (named as the fetching client names
    // it) answer `error` for that zone, `count` times (-1: until cleared with 0).
    void fail_zone_fetch(const CloudZoneID& zone, const CloudError& error, int count = -1);
    // The next fetch of zone changes that delivers `record_name` delivers it
    // twice, as a server may after a retry of its own.
    void deliver_twice(const QString& record_name);

    // CloudServerAdmin.
    void set_limits(const CloudLimits& limits) override;
    void user_delete_zone(const QString& owner, const QString& zone_name) override;
    void compact_tombstones(const QString& owner, const QString& zone_name) override;

    // How many operations clients have run (all kinds); for tests that check
    // that nothing reached the server.
    int operation_count() const;

    struct State; // the server's data, private to its .cpp

private:
    friend class MemoryCloudClient;
    MemoryCloudServer();
    std::unique_ptr<State> m_state;
    QTemporaryDir m_asset_folder; // fetched assets live here while delivered
};

// One user's connection; the CloudBackend of a CloudContainer.
class MemoryCloudClient : public CloudBackend, public std::enable_shared_from_this<MemoryCloudClient> {
public:
    ~MemoryCloudClient() override;

    // Changes the signed-in user (empty: signs out) and raises account_changed.
    void sign_in(const QString& user_record_name);
    QString user_record_name() const;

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

    // Hands a push payload to the notification handler, on the client's queue.
    void deliver_notification(const ValueMap& payload);

private:
    friend class MemoryCloudServer;
    MemoryCloudClient(std::shared_ptr<MemoryCloudServer> server, QString user);
    void raise_account_changed();
    // Runs `work` on the client's queue with the server's data and the
    // signed-in user.
    void enqueue(std::function<void(MemoryCloudServer::State&, const QString& user)> work);

    std::shared_ptr<MemoryCloudServer> m_server;
    std::shared_ptr<DispatchQueue> m_queue;
    mutable std::mutex m_mutex; // guards m_user and m_events
    QString m_user;
    CloudBackendEvents m_events;
};

} // namespace plat
