#pragma once

// One user's connection to a cloud database server. Backends: the in-memory
// server (tests), an SQLite file (profiles of one machine), PostgreSQL
// (several machines). Each passes the contract suite in tests/Platform/Cloud.
// Clients don't use a backend directly: they go through a CloudContainer,
// which guarantees one completion per operation.

#include "Platform/Cloud/CloudOperations.h"

namespace plat {

// What a backend tells its client outside any operation. Both may be called
// on any thread.
struct CloudBackendEvents {
    // The account signed in, out or changed user.
    std::function<void()> account_changed;
    // A push of one of the user's subscriptions: the payload of a
    // CloudNotification. Raised after every commit that changes what a
    // subscription watches, also the client's own commits.
    std::function<void(const ValueMap& payload)> notification;
};

class CloudBackend {
public:
    virtual ~CloudBackend() = default;

    virtual void account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) = 0;
    // The user's record name, stable for the user; none (without an error)
    // when no user is signed in.
    virtual void
    fetch_user_record_name(std::function<void(CloudResult<std::optional<QString>>)> completion) = 0;

    virtual void run(CloudModifyZonesOperation operation) = 0;
    virtual void run(CloudModifySubscriptionsOperation operation) = 0;
    virtual void run(CloudFetchDatabaseChangesOperation operation) = 0;
    virtual void run(CloudFetchZoneChangesOperation operation) = 0;
    virtual void run(CloudFetchRecordsOperation operation) = 0;
    virtual void run(CloudModifyRecordsOperation operation) = 0;
    virtual void run(CloudAcceptSharesOperation operation) = 0;
    virtual void run(CloudFetchShareMetadataOperation operation) = 0;
    virtual void run(CloudQueryOperation operation) = 0;

    // Replaces the handlers; empty functions drop the events.
    virtual void set_events(CloudBackendEvents events) = 0;
};

// The administrative side of a server that tests and operators use. Every
// backend offers it, so the contract suite can drive each one alike.
class CloudServerAdmin {
public:
    virtual ~CloudServerAdmin() = default;

    virtual void set_limits(const CloudLimits& limits) = 0;
    // "Delete my data": the zone answers user_deleted_zone to fetches and
    // saves until its owner creates it again.
    virtual void user_delete_zone(const QString& owner, const QString& zone_name) = 0;
    // Forgets the deletions of a zone older than its current state; tokens
    // from before then expire (change_token_expired).
    virtual void compact_tombstones(const QString& owner, const QString& zone_name) = 0;
};

} // namespace plat
