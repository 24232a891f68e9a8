#pragma once

// The transport: the only place where sync builds requests of the cloud
// database. One operation per request the engine makes; each collects what
// the database reports item by item into a plain result value, under a lock
// of its own, and hands that value to its completion exactly once (the
// container answers a request the backend never finishes with a transient
// error at its time-out). Completions run on the backend's threads: callers
// move to their own queue. Downloaded note documents are staged as files in
// the incoming folder before a result is delivered; from then on they belong
// to the caller, which installs them or removes them (cloud_remove_file).
// Every modify of records, the push's batches and sharing's atomic saves
// alike, goes through modify_records, so backends can be swapped.

#include "Platform/Cloud/CloudContainer.h"

#include <QList>
#include <QMap>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

// The database of a record: the user's own or the one others share.
using VDLCloudScope = plat::CloudScope;

// What fetch_database_changes found.
struct VDLCloudDatabaseChanges {
    QList<plat::CloudZoneID> changed_zones; // in report order
    QList<plat::CloudZoneID> deleted_zones; // deleted or purged, in report order
    std::optional<plat::CloudChangeToken> token;
};

struct VDLCloudDeletedRecord {
    plat::CloudRecordID record_id;
    QString record_type;

    friend bool operator==(const VDLCloudDeletedRecord&, const VDLCloudDeletedRecord&) = default;
};

// What fetch_zone_changes found: one batch per zone.
struct VDLCloudZoneChanges {
    QList<plat::CloudRecord> changed; // in arrival order; a record may come twice
    QList<VDLCloudDeletedRecord> deleted;
    QMap<plat::CloudZoneID, plat::CloudChangeToken> tokens; // newest per zone
    QMap<plat::CloudZoneID, plat::CloudError> zone_errors;
    QMap<plat::CloudRecordID, QString> assets; // staged "document" files
    QSet<plat::CloudZoneID> more_coming;
    QList<plat::CloudRecordID> failed; // reported changed, not delivered
};

// What fetch_records found.
struct VDLCloudFetchedRecords {
    QMap<plat::CloudRecordID, plat::CloudRecord> records;
    QMap<plat::CloudRecordID, QString> assets;
    QList<plat::CloudRecordID> missing; // unknown to the server
    QMap<plat::CloudRecordID, plat::CloudError> errors;
};

// What modify_records did: per-record outcomes, and `error` only when the
// request failed as a whole (a partial failure leaves it empty).
struct VDLCloudModifyResult {
    QList<plat::CloudRecord> saved; // as the server returned them
    QList<plat::CloudRecordID> deleted;
    QMap<plat::CloudRecordID, plat::CloudError> record_errors;
    std::optional<plat::CloudError> error;
};

using VDLCloudDone = std::function<void(std::optional<plat::CloudError>)>;

// The operations the engine holds the transport by. Each returns at once and
// calls its completion exactly once, later.
class VDLCloudTransport {
public:
    virtual ~VDLCloudTransport() = default;

    virtual const std::shared_ptr<plat::CloudContainer>& container() const = 0;

    virtual void
    account_status(std::function<void(plat::CloudResult<plat::CloudAccountStatus>)> completion) = 0;
    // The record name of the current user; cloud_sync_error no_account when
    // the database knows neither a user nor an error.
    virtual void fetch_user_record_name(std::function<void(plat::CloudResult<QString>)> completion) = 0;
    virtual void create_zone(const plat::CloudZoneID& zone, VDLCloudDone completion) = 0;
    virtual void subscribe_zone(const QString& subscription_id, const plat::CloudZoneID& zone,
                                VDLCloudDone completion) = 0;
    virtual void subscribe_database(const QString& subscription_id, VDLCloudScope scope,
                                    VDLCloudDone completion) = 0;
    virtual void delete_zone(const plat::CloudZoneID& zone, VDLCloudDone completion) = 0;
    virtual void delete_subscriptions(const QStringList& subscription_ids, VDLCloudScope scope,
                                      VDLCloudDone completion) = 0;
    virtual void
    fetch_zone_changes(VDLCloudScope scope,
                       const QMap<plat::CloudZoneID, std::optional<plat::CloudChangeToken>>& tokens,
                       std::function<void(plat::CloudResult<VDLCloudZoneChanges>)> completion) = 0;
    virtual void
    fetch_database_changes(VDLCloudScope scope, const std::optional<plat::CloudChangeToken>& token,
                           std::function<void(plat::CloudResult<VDLCloudDatabaseChanges>)> completion) = 0;
    virtual void modify_records(VDLCloudScope scope, const QList<plat::CloudRecord>& records_to_save,
                                const QList<plat::CloudRecordID>& record_ids_to_delete, bool atomic,
                                std::function<void(VDLCloudModifyResult)> completion) = 0;
    virtual void fetch_records(VDLCloudScope scope, const QList<plat::CloudRecordID>& record_ids,
                               std::function<void(plat::CloudResult<VDLCloudFetchedRecords>)> completion) = 0;
    virtual void
    accept_shares(const QList<plat::CloudShareMetadata>& metadatas,
                  std::function<void(plat::CloudResult<QList<plat::CloudRecord>>)> completion) = 0;
    // The metadata behind a share link the user opened, to be accepted with
    // accept_shares. The link is a secret: it is never logged.
    virtual void
    fetch_share_metadata(const QString& url,
                         std::function<void(plat::CloudResult<plat::CloudShareMetadata>)> completion) = 0;
};

// The incoming folder for downloaded documents, created on demand; none when
// it can't be made (downloads then arrive without their document).
using VDLCloudIncomingFolder = std::function<std::optional<QString>()>;

class VDLCloudKitTransport final : public VDLCloudTransport {
public:
    VDLCloudKitTransport(std::shared_ptr<plat::CloudContainer> container,
                         VDLCloudIncomingFolder incoming_folder);

    const std::shared_ptr<plat::CloudContainer>& container() const override { return m_container; }

    void account_status(std::function<void(plat::CloudResult<plat::CloudAccountStatus>)> completion) override;
    void fetch_user_record_name(std::function<void(plat::CloudResult<QString>)> completion) override;
    void create_zone(const plat::CloudZoneID& zone, VDLCloudDone completion) override;
    void subscribe_zone(const QString& subscription_id, const plat::CloudZoneID& zone,
                        VDLCloudDone completion) override;
    void subscribe_database(const QString& subscription_id, VDLCloudScope scope,
                            VDLCloudDone completion) override;
    void delete_zone(const plat::CloudZoneID& zone, VDLCloudDone completion) override;
    void delete_subscriptions(const QStringList& subscription_ids, VDLCloudScope scope,
                              VDLCloudDone completion) override;
    void fetch_zone_changes(VDLCloudScope scope,
                            const QMap<plat::CloudZoneID, std::optional<plat::CloudChangeToken>>& tokens,
                            std::function<void(plat::CloudResult<VDLCloudZoneChanges>)> completion) override;
    void fetch_database_changes(
        VDLCloudScope scope, const std::optional<plat::CloudChangeToken>& token,
        std::function<void(plat::CloudResult<VDLCloudDatabaseChanges>)> completion) override;
    void modify_records(VDLCloudScope scope, const QList<plat::CloudRecord>& records_to_save,
                        const QList<plat::CloudRecordID>& record_ids_to_delete, bool atomic,
                        std::function<void(VDLCloudModifyResult)> completion) override;
    void fetch_records(VDLCloudScope scope, const QList<plat::CloudRecordID>& record_ids,
                       std::function<void(plat::CloudResult<VDLCloudFetchedRecords>)> completion) override;
    void accept_shares(const QList<plat::CloudShareMetadata>& metadatas,
                       std::function<void(plat::CloudResult<QList<plat::CloudRecord>>)> completion) override;
    void fetch_share_metadata(
        const QString& url,
        std::function<void(plat::CloudResult<plat::CloudShareMetadata>)> completion) override;

private:
    std::shared_ptr<plat::CloudContainer> m_container;
    VDLCloudIncomingFolder m_incoming_folder;
};

// The field of a note record that holds its document.
inline const QString VDLCloudDocumentField = QStringLiteral("document");

// Stages the "document" asset of a fetched record: a hard link in the
// incoming folder named "<UUID>.kelpin", a copy when no link can be made;
// the asset's own file is never moved or changed. None without a readable
// asset or folder; a failed copy is logged ("cloud stage asset ").
std::optional<QString> cloud_stage_asset(const plat::CloudRecord& record,
                                         const VDLCloudIncomingFolder& incoming_folder);
// Removes every file of the map; a failure is ignored.
void cloud_remove_file(const QMap<plat::CloudRecordID, QString>& assets);

// The cloud database's error in `error` (itself, or one it wraps); none for
// errors of other layers.
std::optional<plat::CloudError> cloud_ck_error(const plat::CloudError& error);
// A cloud database error worth retrying later: network unavailable (3),
// network failure (4), service unavailable (6), rate limited (7), zone busy
// (23), server response lost (34).
bool cloud_is_transient_error(const plat::CloudError& error);
// The seconds the server asked to wait, when it did.
std::optional<double> cloud_retry_after(const plat::CloudError& error);
// A digest's bytes as lower-case hex, two digits each ("0a", never "a").
QString cloud_hex_digest(const QByteArray& digest);
