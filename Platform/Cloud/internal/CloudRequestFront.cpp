/*
 * Does the parts of a request that need no storage: the checks before it, and after it the
 * gathering of item failures into one partial failure. ModifyBatch carries a modify request
 * through; its vectors go by an item's position in the request, so slot i of each save vector
 * speaks of the same record. Asset sizes must be read before with_caller_assets looks them up, and
 * the saved slots filled before report hands them out.
 */
#include "Platform/Cloud/internal/CloudRequestFront.h"

#include <QFile>

namespace plat::cloud_internal {

bool same_owner(const QString& owner, const QString& user) {
    return owner == cloud_current_user_owner || owner == user;
}

std::optional<CloudError> partial_failure(std::vector<CloudItemError> failures) {
    if (failures.empty())
        return std::nullopt;
    CloudError error = CloudError::make(CloudErrorCode::partial_failure);
    error.partial_errors = std::move(failures);
    return error;
}

CloudRecord present(CloudRecord record, const QString& viewer_owner) {
    // The share reference takes the same owner as the record, or the two would name different
    // zones.
    if (!viewer_owner.isEmpty()) {
        record.record_id.zone.owner = viewer_owner;
        if (record.system.share)
            record.system.share->zone.owner = viewer_owner;
    }
    return record;
}

void ItemOutcomes::run_calls() {
    // The list is emptied before the first call runs, so a callback that queues another outcome
    // adds to a fresh list instead of upsetting this loop; that one waits for the next run_calls.
    for (auto& call : std::exchange(calls, {}))
        call();
}

bool fault_strikes(int& count) {
    if (count == 0)
        return false;
    // A count of 2 strikes twice and is then 0, which lets the third use through; -1 is never
    // counted down and strikes each time.
    if (count > 0)
        --count;
    return true;
}

const std::function<void(const CloudZoneID&)>&
zone_change_callback(const CloudFetchDatabaseChangesOperation& op, const QString& kind) {
    if (kind == QLatin1String("changed"))
        return op.zone_changed;
    if (kind == QLatin1String("purged"))
        return op.zone_purged;
    // The result refers into `op`, so it holds only as long as `op` does.
    return op.zone_deleted;
}

std::optional<CloudItemError>
subscription_failure(const CloudSubscription& sub, CloudScope scope,
                     const std::function<std::optional<CloudError>(const CloudZoneID&)>& zone_error) {
    if (!cloud_name_is_valid(sub.id))
        return CloudItemError{CloudRecordID{sub.id, {}}, CloudError::make(CloudErrorCode::invalid_arguments)};
    if (sub.kind != CloudSubscription::Kind::zone)
        return std::nullopt;
    // The zone's own error comes before the scope check, so it is the one reported when both
    // apply.
    if (auto e = zone_error(sub.zone))
        return CloudItemError{sub.zone, *e};
    if (scope != CloudScope::private_db)
        return CloudItemError{sub.zone, CloudError::make(CloudErrorCode::invalid_arguments)};
    return std::nullopt;
}

bool query_is_valid(const CloudQueryOperation& op) {
    bool valid = cloud_name_is_valid(op.record_type) && op.results_limit >= 0;
    for (const CloudQueryFilter& filter : op.filters)
        valid = valid && filter.is_valid();
    return valid;
}

int query_limit(const CloudQueryOperation& op, int server_limit) {
    // With a server limit of 200, a query asking for 50 gets 50, one asking for 500 gets 200, and
    // 0, meaning no limit of its own, gets 200.
    return op.results_limit > 0 ? std::min(op.results_limit, server_limit) : server_limit;
}

// The later vectors take their size from save_errors, which works because the class declares it
// first. The batch keeps a reference to `op`, which must outlive it.
ModifyBatch::ModifyBatch(const CloudModifyRecordsOperation& op)
    : save_errors(size_t(op.records_to_save.size())), delete_errors(size_t(op.record_ids_to_delete.size())),
      assets(save_errors.size()), asset_sizes(save_errors.size()), asset_bytes(save_errors.size(), 0),
      saved(save_errors.size()), m_op(op) {}

std::optional<CloudError> ModifyBatch::check_limits(const CloudLimits& limits) {
    // Counted first, so that a request with too many items opens no files.
    if (save_count() + delete_count() > limits.max_records_per_modify)
        return CloudError::make(CloudErrorCode::limit_exceeded);
    if (read_assets(true) > limits.max_request_bytes)
        return CloudError::make(CloudErrorCode::limit_exceeded);
    return std::nullopt;
}

// Meant to run once per batch: asset_bytes grows from zero, and a second run would count the same
// files again.
qint64 ModifyBatch::read_assets(bool whole) {
    qint64 total = 0;
    for (int i = 0; i < save_count(); ++i) {
        const CloudRecord& rec = m_op.records_to_save[i];
        for (auto it = rec.fields.cbegin(); it != rec.fields.cend(); ++it) {
            const auto* asset = std::get_if<CloudAsset>(&*it);
            if (!asset)
                continue;
            QFile file(asset->file_path);
            if (asset->file_path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
                save_errors[i] = CloudError::make(CloudErrorCode::asset_file_not_found);
                // The record has failed, so its other assets stay unread; those already read still
                // count towards the total.
                break;
            }
            qint64 size;
            if (whole) {
                const QByteArray data = file.readAll();
                size = data.size();
                assets[i].insert(it.key(), data);
            } else {
                size = file.size();
            }
            asset_sizes[i].insert(it.key(), size);
            asset_bytes[i] += size;
        }
        total += asset_bytes[i];
    }
    return total;
}

bool ModifyBatch::is_well_formed(const CloudRecord& record) {
    return cloud_name_is_valid(record.record_id.name) && cloud_name_is_valid(record.record_type) &&
           record.is_share() == record.share.has_value();
}

bool ModifyBatch::reads_back() const {
    if (delete_count() > 0)
        return true;
    for (const CloudRecord& rec : m_op.records_to_save)
        if (rec.is_share())
            return true;
    return false;
}

CloudRecord ModifyBatch::with_caller_assets(int i, CloudRecord stored) const {
    const CloudRecord& mine = m_op.records_to_save[i];
    for (auto it = mine.fields.cbegin(); it != mine.fields.cend(); ++it)
        if (const auto* asset = std::get_if<CloudAsset>(&*it))
            stored.fields.insert(it.key(), CloudAsset{asset->file_path, asset_sizes[i].value(it.key())});
    return stored;
}

bool ModifyBatch::any_failed() const {
    for (const auto& e : save_errors)
        if (e)
            return true;
    for (const auto& e : delete_errors)
        if (e)
            return true;
    return false;
}

bool ModifyBatch::fail_atomic_batch() {
    if (!m_op.atomic || !any_failed())
        return false;
    for (auto* errors : {&save_errors, &delete_errors})
        for (auto& e : *errors)
            if (!e)
                e = CloudError::make(CloudErrorCode::batch_request_failed);
    return true;
}

std::optional<CloudError> ModifyBatch::report() const {
    std::vector<CloudItemError> failures;
    for (int i = 0; i < save_count(); ++i) {
        const CloudRecordID id = m_op.records_to_save[i].record_id;
        if (save_errors[i])
            failures.push_back({id, *save_errors[i]});
        // A save without an error must have its `saved` slot filled by now, as it is dereferenced
        // here.
        if (m_op.record_saved)
            m_op.record_saved(id, save_errors[i] ? CloudResult<CloudRecord>(*save_errors[i])
                                                 : CloudResult<CloudRecord>(*saved[i]));
    }
    for (int j = 0; j < delete_count(); ++j) {
        const CloudRecordID id = m_op.record_ids_to_delete[j];
        if (delete_errors[j])
            failures.push_back({id, *delete_errors[j]});
        if (m_op.record_deleted)
            m_op.record_deleted(id, delete_errors[j]);
    }
    return partial_failure(std::move(failures));
}

} // namespace plat::cloud_internal
