#pragma once

// A container: one application's databases on a server, reached through a
// backend. Every operation goes through here, which makes the one promise the
// sync engine depends on: each operation completes exactly once. When the
// backend hasn't finished an operation by its resource time-out, the
// container finishes it with a transient error (network failure; server
// response lost for a modify, whose outcome is unknown) and drops whatever
// the backend reports later. Per-item callbacks may run concurrently; none
// runs after `finished`, and `finished` waits for those running.

#include "Platform/Cloud/CloudBackend.h"

#include <memory>

namespace plat {

// Posted on NotificationCenter::shared() when the backend reports that the
// account changed; the object is the container identifier. Observers hop to
// their own queue.
inline const QString CloudAccountChangedNotification = QStringLiteral("CloudAccountChangedNotification");

class CloudContainer : public std::enable_shared_from_this<CloudContainer> {
public:
    // `identifier` must be a valid name (cloud_name_is_valid).
    static std::shared_ptr<CloudContainer> make(QString identifier, std::shared_ptr<CloudBackend> backend);
    ~CloudContainer();

    const QString& identifier() const { return m_identifier; }

    // Each answers once; time-out 60 s.
    void account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion);
    void fetch_user_record_name(std::function<void(CloudResult<std::optional<QString>>)> completion);

    void add(CloudModifyZonesOperation operation);
    void add(CloudModifySubscriptionsOperation operation);
    void add(CloudFetchDatabaseChangesOperation operation);
    void add(CloudFetchZoneChangesOperation operation);
    void add(CloudFetchRecordsOperation operation);
    void add(CloudModifyRecordsOperation operation);
    void add(CloudAcceptSharesOperation operation);
    void add(CloudFetchShareMetadataOperation operation);
    void add(CloudQueryOperation operation);

    // Push notifications of the user's subscriptions, as the backend
    // delivers them (any thread). Once this returns, and once the container
    // is destroyed, the handler it replaced is no longer running and is not
    // called again (except by a call from this very thread, the handler
    // replacing itself): the handler may borrow what its owner destroys
    // after clearing it. A handler must therefore not wait for a thread that
    // replaces it.
    void set_notification_handler(std::function<void(const CloudNotification&)> handler);

private:
    CloudContainer(QString identifier, std::shared_ptr<CloudBackend> backend);
    void install_events();

    QString m_identifier;
    std::shared_ptr<CloudBackend> m_backend;
    struct Handlers;
    std::shared_ptr<Handlers> m_handlers;
};

} // namespace plat
