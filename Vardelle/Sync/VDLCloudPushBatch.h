#pragma once

// The units of a push: records to save and record IDs to delete in one
// database, sent as one modify request. Packing keeps every request within
// the record and asset-byte limits; splitting halves a request the server
// found too large.

#include "Platform/Cloud/CloudTypes.h"

#include <QList>

#include <functional>

using VDLCloudScope = plat::CloudScope;

struct VDLCloudPushBatch {
    VDLCloudScope scope = VDLCloudScope::private_db;
    QList<plat::CloudRecord> records_to_save;
    QList<plat::CloudRecordID> record_ids_to_delete;

    qsizetype record_count() const { return records_to_save.size() + record_ids_to_delete.size(); }
};

// Most document bytes one batch carries: 20 MiB. A single larger record
// travels alone.
inline constexpr qint64 cloud_push_asset_budget = 20'971'520;

// The most records per batch for an engine's batch size (never above 400).
int cloud_push_batch_limit(int batch_size);

// Records grouped smallest document first: a batch takes a record while it
// holds fewer than `limit` records and its bytes stay within the budget.
// Equal sizes keep their order. `size_of` gives a record's document bytes.
QList<QList<plat::CloudRecord>>
cloud_pack_save_batches(const QList<plat::CloudRecord>& records, int limit,
                        const std::function<qint64(const plat::CloudRecord&)>& size_of);
// Consecutive chunks of `limit` IDs, the last one shorter.
QList<QList<plat::CloudRecordID>> cloud_chunk_push_deletions(int limit,
                                                             const QList<plat::CloudRecordID>& ids);
// What a push sends to one database.
struct VDLCloudPushWork {
    QList<plat::CloudRecord> saves;
    QList<plat::CloudRecordID> deletions;
};
// Every batch in sending order: private saves, private deletions, shared
// saves, shared deletions; saves packed, deletions chunked, each by `limit`.
QList<VDLCloudPushBatch>
cloud_order_push_batches(const VDLCloudPushWork& private_db, const VDLCloudPushWork& shared_db, int limit,
                         const std::function<qint64(const plat::CloudRecord&)>& size_of);
// Two halves in the same database. With two or more records to save the
// first half takes the first half of them (rounded down) and the second the
// rest with every deletion; otherwise the first keeps the saves and the
// first half of the deletions.
std::pair<VDLCloudPushBatch, VDLCloudPushBatch> cloud_split_push_batch(const VDLCloudPushBatch& batch);
