#pragma once

// Private to the cloud servers: what every server does with a request before
// and after its own storage has its say. A request runs for the signed-in
// user, is checked (names, limits, asset files), does its work in one
// transaction, collects the failures of single items and finishes with a
// partial failure when there were any; the servers differ only in the
// middle. The owner and permission checks stay with each server, next to
// the data they guard.

#include "Platform/Cloud/CloudOperations.h"

#include <QMap>

#include <functional>
#include <optional>
#include <vector>

namespace plat::cloud_internal {

// Whether `owner`, as a request names a zone's owner, is `user`: the
// placeholder for the caller's own zones or the user's record name. Another
// name is another user's zone, reached only through the shared database.
bool same_owner(const QString& owner, const QString& user);

// What `finished` reports after the failures of single items: a partial
// failure carrying them, or none when there were none.
std::optional<CloudError> partial_failure(std::vector<CloudItemError> failures);

// A stored record as a caller sees it: in the shared database the zone's
// owner is the owner's record name (`viewer_owner`; empty in the private
// database, where the placeholder stays).
CloudRecord present(CloudRecord record, const QString& viewer_owner);

// The outcomes of a request's items: the per-item callbacks, run once the
// request's work is done (never inside a transaction or a lock), and the
// failures `finished` reports.
struct ItemOutcomes {
    std::vector<std::function<void()>> calls;
    std::vector<CloudItemError> failures;

    // Queues `callback(key, result)` (when there is a callback); a failed
    // result also counts as the failure of `item`.
    template <class Callback, class Key, class T>
    void report(const Callback& callback, Key key, CloudResult<T> result,
                std::variant<CloudRecordID, CloudZoneID> item) {
        if (!result.ok())
            failures.push_back({std::move(item), result.error()});
        calls.push_back([callback, key = std::move(key), result = std::move(result)] {
            if (callback)
                callback(key, result);
        });
    }
    // Runs the queued calls, in order, once.
    void run_calls();
    // The partial failure of the failures so far, or none.
    std::optional<CloudError> error() { return partial_failure(std::move(failures)); }
};

// Whether a fault injected for `count` more uses (-1: until cleared with 0)
// strikes this use, counting it.
bool fault_strikes(int& count);

// The callback of a zone's entry in a database's change log by its kind
// ("changed", "purged", or else deleted).
const std::function<void(const CloudZoneID&)>&
zone_change_callback(const CloudFetchDatabaseChangesOperation& op, const QString& kind);

// Why saving the subscription `sub` fails: an invalid id; for a zone
// subscription, the error `zone_error` gives for its zone, or invalid
// arguments outside the private database (zone subscriptions watch zones of
// the private database only). None when it can be saved.
std::optional<CloudItemError>
subscription_failure(const CloudSubscription& sub, CloudScope scope,
                     const std::function<std::optional<CloudError>(const CloudZoneID&)>& zone_error);

// Whether a query's type, limit and filters are well formed (otherwise the
// query fails with invalid arguments before it reaches any data).
bool query_is_valid(const CloudQueryOperation& op);
// How many records a query delivers at most: its own limit, never more than
// the server's.
int query_limit(const CloudQueryOperation& op, int server_limit);

// A modify-records request on its way through a server: each item's
// error, the assets of the records to save and the records as saved.
class ModifyBatch {
public:
    explicit ModifyBatch(const CloudModifyRecordsOperation& op);

    const CloudModifyRecordsOperation& op() const { return m_op; }
    int save_count() const { return int(save_errors.size()); }
    int delete_count() const { return int(delete_errors.size()); }

    // The request's own limits, checked before anything is written: too
    // many items, or more asset bytes than a request may carry, fail it as a
    // whole with limit_exceeded. The asset files are read whole first
    // (read_assets); a file that can't be read fails its record.
    std::optional<CloudError> check_limits(const CloudLimits& limits);
    // Sizes the asset files of the records to save, or with `whole` reads
    // them into `assets`; a record whose file can't be opened fails with
    // asset_file_not_found. Returns the request's asset bytes.
    qint64 read_assets(bool whole);

    // A record to save has a valid name and type, and share data exactly
    // when it is a share.
    static bool is_well_formed(const CloudRecord& record);
    // Whether the records as saved must be read back from the final state:
    // with shares or deletions in the request, a root saved before its share
    // carries the share reference and a record saved and then deleted by the
    // same request is gone.
    bool reads_back() const;
    // The record to save `i` as saved: `stored` with the caller's asset
    // files in its asset fields, at the sizes stored.
    CloudRecord with_caller_assets(int i, CloudRecord stored) const;

    bool any_failed() const;
    // An atomic request with a failed item writes nothing: every other item
    // fails with batch_request_failed. True when that happened.
    bool fail_atomic_batch();

    // Hands each item's outcome to the request's callbacks (saves, then
    // deletions), and returns what `finished` reports: a partial failure
    // when any item failed.
    std::optional<CloudError> report() const;

    std::vector<std::optional<CloudError>> save_errors;
    std::vector<std::optional<CloudError>> delete_errors;
    std::vector<QMap<QString, QByteArray>> assets; // by record to save; read_assets(true)
    std::vector<QMap<QString, qint64>> asset_sizes;
    std::vector<qint64> asset_bytes;
    std::vector<std::optional<CloudRecord>> saved; // each saved record's result

private:
    const CloudModifyRecordsOperation& m_op;
};

} // namespace plat::cloud_internal
