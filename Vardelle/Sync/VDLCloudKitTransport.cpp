/*
 * Turns the sync engine's requests into operations on a cloud container and gathers their
 * scattered callbacks into one final completion per request. A request with per-item results
 * shares one locked collector among its callbacks; the finishing callback copies the result out
 * under the lock and calls the completion after releasing it. Documents that come with records are
 * linked or copied into the incoming folder while the record's callback runs, and reach the caller
 * as paths keyed by record ID. The functions at the end judge an error by the first cloud error
 * found along its chain of underlying errors.
 */
#include "Vardelle/Sync/VDLCloudKitTransport.h"

#include "Platform/Dispatch/Lock.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

using namespace plat;

namespace {

// Every request is configured alike; modifies may take an hour to upload.
CloudOperationConfiguration configuration(double resource_timeout = 600) {
    // Timeouts are in seconds: the default gives a request ten minutes, and modify_records passes
    // 3600 for its hour.
    return CloudOperationConfiguration{QualityOfService::user_initiated, 60, resource_timeout};
}

// One request's collected results and the lock that guards them.
template <class R> struct Collector {
    // Held for each access to the result from a callback and released before a completion runs, so
    // a completion may take long or start another request without holding it.
    plat::Lock lock;
    R result;
};

// Stores a staged file under `id`, removing a file staged earlier for the
// same record (it arrived twice). Called under the collector's lock.
void keep_staged(QMap<CloudRecordID, QString>& assets, const CloudRecordID& id, const QString& path) {
    // With file a staged first and file b later for one ID, a is deleted and the map ends up
    // holding b. The path comparison keeps a file that is stored again under its own path from
    // being deleted just before it is recorded.
    if (const auto it = assets.constFind(id); it != assets.cend() && *it != path)
        QFile::remove(*it);
    assets.insert(id, path);
}

// False when there is no error at all, so callers test for success separately.
bool is_partial_failure(const std::optional<CloudError>& error) {
    return error && error->has_code(CloudErrorCode::partial_failure);
}

// The end of a fetch whose records came with staged files: what was
// collected, after a partial failure too (the items' errors are in it); on
// any other failure the staged files go and the error is handed on.
template <class R>
std::function<void(std::optional<CloudError>)>
finish_with_staged(std::shared_ptr<Collector<R>> c, std::function<void(CloudResult<R>)> completion) {
    // The returned callback shares ownership of the collector with the item callbacks, which keeps
    // it alive after the requesting method has returned.
    return [c = std::move(c), completion = std::move(completion)](std::optional<CloudError> error) {
        R result;
        {
            // The inner block ends the lock before the completion is called below.
            std::lock_guard lock(c->lock);
            result = c->result;
        }
        if (!error || is_partial_failure(error)) {
            completion(std::move(result));
            return;
        }
        // The caller gets only the error here and never learns these paths, so files left in the
        // folder would have no owner.
        cloud_remove_file(result.assets);
        completion(*error);
    };
}

} // namespace

// The incoming folder is kept as a callable and asked at each staging, so its answer may change
// between records.
VDLCloudKitTransport::VDLCloudKitTransport(std::shared_ptr<CloudContainer> container,
                                           VDLCloudIncomingFolder incoming_folder)
    : m_container(std::move(container)), m_incoming_folder(std::move(incoming_folder)) {}

void VDLCloudKitTransport::account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) {
    m_container->account_status(std::move(completion));
}

void VDLCloudKitTransport::fetch_user_record_name(std::function<void(CloudResult<QString>)> completion) {
    m_container->fetch_user_record_name(
        [completion = std::move(completion)](CloudResult<std::optional<QString>> r) {
            // The caller gets either a name that is not empty or an error: a successful answer
            // without a usable name is turned into no_account.
            if (!r.ok())
                completion(r.error());
            else if (!r.value() || r.value()->isEmpty())
                completion(cloud_sync_error_value(cloud_sync_error::no_account));
            else
                completion(*r.value());
        });
}

void VDLCloudKitTransport::create_zone(const CloudZoneID& zone, VDLCloudDone completion) {
    CloudModifyZonesOperation op;
    op.zones_to_save = {zone};
    op.configuration = configuration();
    // No collector is needed: the operation's closing error, a partial failure included, goes to
    // the completion as it is.
    op.finished = std::move(completion);
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::delete_zone(const CloudZoneID& zone, VDLCloudDone completion) {
    CloudModifyZonesOperation op;
    op.zones_to_delete = {zone};
    op.configuration = configuration();
    op.finished = std::move(completion);
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::subscribe_zone(const QString& subscription_id, const CloudZoneID& zone,
                                          VDLCloudDone completion) {
    CloudModifySubscriptionsOperation op;
    op.scope = CloudScope::private_db;
    // A zone subscription names its zone, and this method registers it in the private database
    // only.
    op.subscriptions_to_save = {CloudSubscription{subscription_id, CloudSubscription::Kind::zone, zone}};
    op.configuration = configuration();
    op.finished = std::move(completion);
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::subscribe_database(const QString& subscription_id, VDLCloudScope scope,
                                              VDLCloudDone completion) {
    CloudModifySubscriptionsOperation op;
    op.scope = scope;
    // The zone ID stays empty because the subscription covers the whole database that the scope
    // selects.
    op.subscriptions_to_save = {CloudSubscription{subscription_id, CloudSubscription::Kind::database, {}}};
    op.configuration = configuration();
    op.finished = std::move(completion);
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::delete_subscriptions(const QStringList& subscription_ids, VDLCloudScope scope,
                                                VDLCloudDone completion) {
    CloudModifySubscriptionsOperation op;
    op.scope = scope;
    op.subscription_ids_to_delete = subscription_ids;
    op.configuration = configuration();
    op.finished = std::move(completion);
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::fetch_zone_changes(
    VDLCloudScope scope, const QMap<CloudZoneID, std::optional<CloudChangeToken>>& tokens,
    std::function<void(CloudResult<VDLCloudZoneChanges>)> completion) {
    auto c = std::make_shared<Collector<VDLCloudZoneChanges>>();
    CloudFetchZoneChangesOperation op;
    op.scope = scope;
    op.tokens = tokens;
    op.fetch_all_changes = false; // one batch per zone; the caller fetches the zones in more_coming again
    op.configuration = configuration();
    // The folder callable is copied into the callback, which runs after this method has returned.
    op.record_changed = [c, folder = m_incoming_folder](const CloudRecordID& id,
                                                        const CloudResult<CloudRecord>& r) {
        if (!r.ok()) {
            QVRLogger::app_log().warn(QStringLiteral("cloud fetch record ") + id.name + QStringLiteral(": ") +
                                      r.error().description);
            // The tokens gathered by this fetch may already lie past the failed record, so its ID
            // is handed to the caller in the result; otherwise only the log would know of it.
            std::lock_guard lock(c->lock);
            c->result.failed.append(id);
            return;
        }
        // The file must be taken over during the callback, since a downloaded asset's own file is
        // temporary. Doing the disk work before locking keeps other callbacks from waiting on a
        // copy.
        const std::optional<QString> staged = cloud_stage_asset(r.value(), folder); // outside the lock
        std::lock_guard lock(c->lock);
        // The record is reported even if its file could not be staged; it then has no entry in
        // assets. A record arriving twice is listed twice here but keeps one staged file, the
        // later one.
        c->result.changed.append(r.value());
        if (staged)
            keep_staged(c->result.assets, id, *staged);
    };
    op.record_deleted = [c](const CloudRecordID& id, const QString& type) {
        std::lock_guard lock(c->lock);
        c->result.deleted.append({id, type});
    };
    // A later token for the zone replaces the earlier one, so the map holds the furthest point
    // reported.
    op.token_updated = [c](const CloudZoneID& zone, const CloudChangeToken& token) {
        std::lock_guard lock(c->lock);
        c->result.tokens.insert(zone, token);
    };
    // If zone A ends at token t2 with more to come and zone B fails after reporting t1, the result
    // has tokens A:t2 and B:t1, A in more_coming and B in zone_errors. A zone can thus have both a
    // token and an error.
    op.zone_finished = [c](const CloudZoneID& zone, const CloudResult<CloudZoneFetchEnd>& r) {
        std::lock_guard lock(c->lock);
        if (!r.ok()) {
            c->result.zone_errors.insert(zone, r.error()); // a token stored earlier stays
            return;
        }
        c->result.tokens.insert(zone, r.value().token);
        if (r.value().more_coming)
            c->result.more_coming.insert(zone);
    };
    // Single zones' failures that end the operation as a partial failure still deliver the result,
    // so the caller has to look at zone_errors as well.
    op.finished = finish_with_staged(c, std::move(completion));
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::fetch_database_changes(
    VDLCloudScope scope, const std::optional<CloudChangeToken>& token,
    std::function<void(CloudResult<VDLCloudDatabaseChanges>)> completion) {
    auto c = std::make_shared<Collector<VDLCloudDatabaseChanges>>();
    CloudFetchDatabaseChangesOperation op;
    op.scope = scope;
    op.token = token;
    op.fetch_all_changes = true; // read to the end of the database's log
    op.configuration = configuration();
    op.zone_changed = [c](const CloudZoneID& zone) {
        std::lock_guard lock(c->lock);
        c->result.changed_zones.append(zone);
    };
    // A purged zone is reported just like a deleted one; the caller cannot tell them apart.
    auto gone = [c](const CloudZoneID& zone) {
        std::lock_guard lock(c->lock);
        c->result.deleted_zones.append(zone);
    };
    op.zone_deleted = gone;
    op.zone_purged = gone;
    op.token_updated = [c](const CloudChangeToken& t) {
        std::lock_guard lock(c->lock);
        c->result.token = t;
    };
    op.finished = [c, completion = std::move(completion)](CloudResult<CloudChangeToken> r) {
        // Unlike the zone fetch, any error here, a partial failure too, drops the zones and tokens
        // gathered so far. The caller is left with the token it passed in, and a fetch from there
        // reports the same changes again.
        if (!r.ok()) {
            completion(r.error());
            return;
        }
        VDLCloudDatabaseChanges result;
        {
            std::lock_guard lock(c->lock);
            // The closing token replaces those from token_updated, so it matches the full list of
            // zones handed over with it.
            c->result.token = r.value();
            result = c->result;
        }
        completion(std::move(result));
    };
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::modify_records(VDLCloudScope scope, const QList<CloudRecord>& records_to_save,
                                          const QList<CloudRecordID>& record_ids_to_delete, bool atomic,
                                          std::function<void(VDLCloudModifyResult)> completion) {
    auto c = std::make_shared<Collector<VDLCloudModifyResult>>();
    CloudModifyRecordsOperation op;
    op.scope = scope;
    op.records_to_save = records_to_save;
    op.record_ids_to_delete = record_ids_to_delete;
    op.atomic = atomic;
    op.configuration = configuration(3600);
    op.record_saved = [c](const CloudRecordID& id, const CloudResult<CloudRecord>& r) {
        std::lock_guard lock(c->lock);
        if (r.ok())
            c->result.saved.append(r.value());
        else
            c->result.record_errors.insert(id, r.error());
    };
    op.record_deleted = [c](const CloudRecordID& id, const std::optional<CloudError>& error) {
        std::lock_guard lock(c->lock);
        if (!error)
            c->result.deleted.append(id);
        else
            c->result.record_errors.insert(id, *error);
    };
    // The completion takes a plain result, not a success or an error. With three saves of which
    // one fails, it gets two records in saved, one entry in record_errors and no overall error.
    op.finished = [c, completion = std::move(completion)](std::optional<CloudError> error) {
        VDLCloudModifyResult result;
        {
            std::lock_guard lock(c->lock);
            if (is_partial_failure(error)) {
                // The per-item map stands in for per-record callbacks that
                // never came; entries for zones are not records and are left.
                if (c->result.record_errors.isEmpty()) {
                    // Runs only if no callback reported an error, so errors already recorded per
                    // record are never overwritten from this list.
                    for (const CloudItemError& item : error->partial_errors)
                        if (const auto* id = std::get_if<CloudRecordID>(&item.item))
                            c->result.record_errors.insert(*id, item.error);
                }
            } else if (error) {
                // Set only when the operation failed as a whole; records saved or deleted before
                // that stay listed beside it.
                c->result.error = *error;
            }
            result = c->result;
        }
        completion(std::move(result));
    };
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::fetch_records(
    VDLCloudScope scope, const QList<CloudRecordID>& record_ids,
    std::function<void(CloudResult<VDLCloudFetchedRecords>)> completion) {
    auto c = std::make_shared<Collector<VDLCloudFetchedRecords>>();
    CloudFetchRecordsOperation op;
    op.scope = scope;
    op.record_ids = record_ids;
    op.configuration = configuration();
    op.record_fetched = [c, folder = m_incoming_folder](const CloudRecordID& id,
                                                        const CloudResult<CloudRecord>& r) {
        if (!r.ok()) {
            std::lock_guard lock(c->lock);
            // A record the server does not have is kept apart from one that could not be fetched,
            // so that a network failure is not taken for a deletion.
            if (r.error().has_code(CloudErrorCode::unknown_item))
                c->result.missing.append(id);
            else
                c->result.errors.insert(id, r.error());
            return;
        }
        const std::optional<QString> staged = cloud_stage_asset(r.value(), folder); // outside the lock
        std::lock_guard lock(c->lock);
        // Keyed by ID, so a record arriving twice keeps its later version, matching the later file
        // that keep_staged retains.
        c->result.records.insert(id, r.value());
        if (staged)
            keep_staged(c->result.assets, id, *staged);
    };
    op.finished = finish_with_staged(c, std::move(completion));
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::accept_shares(const QList<CloudShareMetadata>& metadatas,
                                         std::function<void(CloudResult<QList<CloudRecord>>)> completion) {
    auto c = std::make_shared<Collector<QList<CloudRecord>>>();
    CloudAcceptSharesOperation op;
    op.metadatas = metadatas;
    op.configuration = configuration();
    op.share_accepted = [c](const CloudShareMetadata& metadata, const CloudResult<CloudRecord>& r) {
        if (!r.ok()) {
            // A share that could not be accepted shows up only in the log; the completion's list
            // holds just the accepted ones.
            QVRLogger::app_log().error(QStringLiteral("cloud accept share ") + metadata.share_record_id.name +
                                       QStringLiteral(": ") + r.error().description);
            return;
        }
        std::lock_guard lock(c->lock);
        c->result.append(r.value());
    };
    op.finished = [c, completion = std::move(completion)](std::optional<CloudError> error) {
        QList<CloudRecord> shares;
        {
            std::lock_guard lock(c->lock);
            shares = c->result;
        }
        // With two shares and one accepted, the partial failure counts as success with a list of
        // one; with none accepted, the error is handed on. An operation without an error succeeds
        // even with an empty list.
        if (!error || (is_partial_failure(error) && !shares.isEmpty()))
            completion(std::move(shares));
        else
            completion(*error);
    };
    m_container->add(std::move(op));
}

void VDLCloudKitTransport::fetch_share_metadata(
    const QString& url, std::function<void(CloudResult<CloudShareMetadata>)> completion) {
    // The outer optional tells whether the callback came at all; the inner result tells how it
    // went.
    auto c = std::make_shared<Collector<std::optional<CloudResult<CloudShareMetadata>>>>();
    CloudFetchShareMetadataOperation op;
    op.urls = {url};
    op.configuration = configuration();
    op.metadata_fetched = [c](const QString&, const CloudResult<CloudShareMetadata>& r) {
        std::lock_guard lock(c->lock);
        c->result = r;
    };
    op.finished = [c, completion = std::move(completion)](std::optional<CloudError> error) {
        std::optional<CloudResult<CloudShareMetadata>> result;
        {
            std::lock_guard lock(c->lock);
            result = c->result;
        }
        // The answer for the link itself takes precedence over the operation's closing error,
        // which may only say that some item failed. With neither an answer nor an error, the
        // caller still gets one: unknown_item.
        if (result)
            completion(*result);
        else
            completion(error.value_or(CloudError::make(CloudErrorCode::unknown_item)));
    };
    m_container->add(std::move(op));
}

// ---------------------------------------------------------------------------

std::optional<QString> cloud_stage_asset(const CloudRecord& record,
                                         const VDLCloudIncomingFolder& incoming_folder) {
    // An empty return means that no file was staged, whether the record has no document, the file
    // or folder is absent, or the link or copy failed. Only the last case is logged.
    const auto asset = record.get<CloudAsset>(VDLCloudDocumentField);
    if (!asset || asset->file_path.isEmpty())
        return std::nullopt;
    if (!QFileInfo::exists(asset->file_path))
        return std::nullopt;
    // Both an unset callable and one that returns no folder end the staging here.
    const std::optional<QString> folder = incoming_folder ? incoming_folder() : std::nullopt;
    if (!folder)
        return std::nullopt;
    // A fresh name for each staging lets two arrivals of one record lie side by side until
    // keep_staged removes the older file.
    const QString destination = QDir(*folder).filePath(new_uuid_string() + QStringLiteral(".kelpin"));
    // A link costs no copy of the bytes; across file systems a copy it is.
    const auto staged = FileManager::link_or_copy_item(asset->file_path, destination);
    if (!staged.ok()) {
        QVRLogger::app_log().error(QStringLiteral("cloud stage asset ") + record.record_id.name +
                                   QStringLiteral(": ") + staged.error().description);
        return std::nullopt;
    }
    return destination;
}

void cloud_remove_file(const QMap<CloudRecordID, QString>& assets) {
    // Results are ignored on purpose: a file that cannot be removed does not stop the removal of
    // the others.
    for (const QString& path : assets)
        (void)FileManager::remove_item(path);
}

// Returns a copy of the outermost cloud error, or nothing if the chain has none. For a general
// error wrapping network_failure, the network_failure is returned.
std::optional<CloudError> cloud_ck_error(const CloudError& error) {
    const CloudError* e = &error;
    while (e) {
        if (e->is_cloud())
            return *e;
        // A null underlying error ends the loop.
        e = e->underlying.get();
    }
    return std::nullopt;
}

bool cloud_is_transient_error(const CloudError& error) {
    // An error without a cloud error in its chain counts as lasting, whatever its cause.
    const auto ck = cloud_ck_error(error);
    if (!ck)
        return false;
    switch (CloudErrorCode(ck->code)) {
    case CloudErrorCode::network_unavailable:
    case CloudErrorCode::network_failure:
    case CloudErrorCode::service_unavailable:
    case CloudErrorCode::request_rate_limited:
    case CloudErrorCode::zone_busy:
    case CloudErrorCode::server_response_lost:
        return true;
    // A partial failure lands here too: the errors of its items are not looked at, so it is not
    // transient even if each item's error would be.
    default:
        return false;
    }
}

std::optional<double> cloud_retry_after(const CloudError& error) {
    // The delay comes from the same cloud error that cloud_is_transient_error judges; it is empty
    // if there is no such error or it carries no delay.
    const auto ck = cloud_ck_error(error);
    return ck ? ck->retry_after : std::nullopt;
}

QString cloud_hex_digest(const QByteArray& digest) {
    // Two lowercase digits per byte with leading zeros kept, so the bytes 10 and 255 give 0aff.
    return QString::fromLatin1(digest.toHex());
}
