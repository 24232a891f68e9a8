#pragma once

// The requests a client makes of the cloud database. Each is a value with
// its arguments and callbacks: per-item callbacks as the backend learns each
// outcome, then `finished` exactly once. Callbacks run on threads of the
// backend (any thread); they must not block on work that waits for the
// backend. Through a CloudContainer, `finished` is called exactly once even
// when the backend never answers, and no per-item callback runs after it.

#include "Platform/Cloud/CloudEncoding.h"
#include "Platform/Cloud/CloudError.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <functional>

namespace plat {

// Time-outs in seconds. The resource time-out bounds a whole operation: when
// it passes without an answer the operation finishes with network failure
// (a fetch) or server response lost (a modify, whose outcome is unknown).
struct CloudOperationConfiguration {
    QualityOfService quality_of_service = QualityOfService::user_initiated;
    double request_timeout = 60;
    double resource_timeout = 600;
};

// The kinds of requests, for fault injection and time-out reports.
enum class CloudOperationKind {
    account_status,
    user_record_name,
    modify_zones,
    modify_subscriptions,
    fetch_database_changes,
    fetch_zone_changes,
    fetch_records,
    modify_records,
    accept_shares,
    fetch_share_metadata,
    query_records,
};

using CloudFinished = std::function<void(std::optional<CloudError>)>;

// Creates and deletes zones of the private database. Saving a zone that
// exists succeeds and keeps its records; creating a zone the user deleted
// (user_deleted_zone) makes it usable again, empty. Deleting a missing zone
// fails with zone_not_found. Failures of single zones come as a partial
// failure whose items are zone IDs.
struct CloudModifyZonesOperation {
    QList<CloudZoneID> zones_to_save;
    QList<CloudZoneID> zones_to_delete;
    CloudOperationConfiguration configuration;
    CloudFinished finished;
};

// Saves and deletes subscriptions. Saving an id that exists replaces it
// (saving the same subscription twice succeeds); deleting a missing id fails
// with unknown_item.
struct CloudModifySubscriptionsOperation {
    CloudScope scope = CloudScope::private_db;
    QList<CloudSubscription> subscriptions_to_save;
    QStringList subscription_ids_to_delete;
    CloudOperationConfiguration configuration;
    CloudFinished finished;
};

// The zones of a database that changed or went away since a token. A zone is
// reported once, by its latest state. Deleted and purged zones are both
// reported; in the shared database a zone is deleted for a user when no share
// of it is left for them. A token of another incarnation fails with
// change_token_expired. `finished` receives the final token.
struct CloudFetchDatabaseChangesOperation {
    CloudScope scope = CloudScope::private_db;
    std::optional<CloudChangeToken> token;
    bool fetch_all_changes = true;
    CloudOperationConfiguration configuration;
    std::function<void(const CloudZoneID&)> zone_changed;
    std::function<void(const CloudZoneID&)> zone_deleted;
    std::function<void(const CloudZoneID&)> zone_purged;
    std::function<void(const CloudChangeToken&)> token_updated;
    std::function<void(CloudResult<CloudChangeToken>)> finished;
};

struct CloudZoneFetchEnd {
    CloudChangeToken token;
    bool more_coming = false;
};

// The records of some zones changed since each zone's token (none: from the
// zone's start), one batch per zone. Each record comes once, in its latest
// state: changed (with its fields and assets) or deleted (with its type).
// The token at the end of a batch covers exactly the records delivered;
// fetching again from it continues after them. A zone whose token is of an
// older incarnation fails with change_token_expired; a missing zone with
// zone_not_found, a zone the user deleted with user_deleted_zone. Zone errors
// come through `zone_finished`; `finished` then reports a partial failure.
struct CloudFetchZoneChangesOperation {
    CloudScope scope = CloudScope::private_db;
    QMap<CloudZoneID, std::optional<CloudChangeToken>> tokens;
    bool fetch_all_changes = false;
    CloudOperationConfiguration configuration;
    std::function<void(const CloudRecordID&, const CloudResult<CloudRecord>&)> record_changed;
    std::function<void(const CloudRecordID&, const QString& record_type)> record_deleted;
    std::function<void(const CloudZoneID&, const CloudChangeToken&)> token_updated;
    std::function<void(const CloudZoneID&, const CloudResult<CloudZoneFetchEnd>&)> zone_finished;
    CloudFinished finished;
};

// Records by ID; a record the server doesn't have fails with unknown_item.
struct CloudFetchRecordsOperation {
    CloudScope scope = CloudScope::private_db;
    QList<CloudRecordID> record_ids;
    CloudOperationConfiguration configuration;
    std::function<void(const CloudRecordID&, const CloudResult<CloudRecord>&)> record_fetched;
    CloudFinished finished;
};

// Saves then deletes records, each save only if the server's record is
// unchanged:
// - a record with the change tag of the server's version is saved and gets a
//   new change tag and modification date;
// - a stale change tag, or a record without system fields whose name exists,
//   fails with server_record_changed carrying the server's record;
// - a record with system fields that the server no longer has, and a delete
//   of a missing record, fail with unknown_item;
// - a participant without write access, and any write of a participant
//   outside the records shared with them, fail with permission_failure; a
//   participant deleting a share record leaves that share;
// - a request over the limits fails as a whole with limit_exceeded;
// - a zone that is gone fails each record with zone_not_found or
//   user_deleted_zone; an asset file that can't be read with
//   asset_file_not_found.
// Atomic: when one item fails nothing is written; the failing items keep
// their errors and every other item fails with batch_request_failed. Any item
// failure makes `finished` report a partial failure.
struct CloudModifyRecordsOperation {
    CloudScope scope = CloudScope::private_db;
    QList<CloudRecord> records_to_save;
    QList<CloudRecordID> record_ids_to_delete;
    bool atomic = false;
    CloudOperationConfiguration configuration{QualityOfService::user_initiated, 60, 3600};
    std::function<void(const CloudRecordID&, const CloudResult<CloudRecord>&)> record_saved;
    std::function<void(const CloudRecordID&, const std::optional<CloudError>&)> record_deleted;
    CloudFinished finished;
};

// The records of one type in one zone that match every filter (no filter:
// every record of the type), in the order of their names: at most
// `results_limit` of them, and never more than the server's fetch record
// limit (0: that limit). Only that first batch comes. A record whose assets
// can't be delivered comes as its error. `finished` reports a zone error
// (zone not found, user deleted zone) or invalid arguments for a bad type or
// filter. In the shared database only records shared with the user match.
struct CloudQueryOperation {
    CloudScope scope = CloudScope::private_db;
    CloudZoneID zone;
    QString record_type;
    QList<CloudQueryFilter> filters;
    int results_limit = 0;
    CloudOperationConfiguration configuration;
    std::function<void(const CloudRecordID&, const CloudResult<CloudRecord>&)> record_matched;
    CloudFinished finished;
};

// Accepts shares the user was invited to. Only an invited participant may
// accept (others get permission_failure); once accepted, the share's zone
// appears in the user's shared database.
struct CloudAcceptSharesOperation {
    QList<CloudShareMetadata> metadatas;
    CloudOperationConfiguration configuration;
    std::function<void(const CloudShareMetadata&, const CloudResult<CloudRecord>&)> share_accepted;
    CloudFinished finished;
};

// The metadata behind share links; only invited participants and the owner
// get it (others: unknown_item, as for a link that doesn't exist).
struct CloudFetchShareMetadataOperation {
    QStringList urls;
    CloudOperationConfiguration configuration;
    std::function<void(const QString& url, const CloudResult<CloudShareMetadata>&)> metadata_fetched;
    CloudFinished finished;
};

} // namespace plat
