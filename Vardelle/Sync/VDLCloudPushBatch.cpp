/*
 * Turns the saves and deletions of a push into request-sized batches and cuts a batch in two on
 * demand. Ordering walks the private database and then the shared one, packing saves by count and
 * bytes and chunking deletions by count, so a batch built there holds either saves or deletions.
 * Nothing is kept between calls. The limit passed on must be positive, which the clamp ensures.
 */
#include "Vardelle/Sync/VDLCloudPushBatch.h"

#include <algorithm>

int cloud_push_batch_limit(int batch_size) {
    // 0 or a negative size becomes 1, and 1000 becomes 400. The lower bound matters because the
    // deletion loop steps by the limit and would not advance at 0.
    return std::clamp(batch_size, 1, 400);
}

QList<QList<plat::CloudRecord>>
cloud_pack_save_batches(const QList<plat::CloudRecord>& records, int limit,
                        const std::function<qint64(const plat::CloudRecord&)>& size_of) {
    struct Sized {
        qint64 size;
        qsizetype index;
    };
    // Sizes and indexes are sorted in place of the records, so `size_of` runs once per record.
    QList<Sized> sized;
    sized.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        sized.append({size_of(records[i]), i});
    std::stable_sort(sized.begin(), sized.end(),
                     [](const Sized& a, const Sized& b) { return a.size < b.size; });

    QList<QList<plat::CloudRecord>> batches;
    QList<plat::CloudRecord> current;
    qint64 bytes = 0;
    for (const Sized& item : sized) {
        // With sizes of 5, 8 and 12 MiB the first two share a batch (13), and the third would make
        // 25, so it opens the next. The empty check lets an oversized record in.
        if (!current.isEmpty() && (current.size() >= limit || bytes + item.size > cloud_push_asset_budget)) {
            batches.append(std::exchange(current, {}));
            bytes = 0;
        }
        current.append(records[item.index]);
        bytes += item.size;
    }
    if (!current.isEmpty())
        batches.append(current);
    return batches;
}

QList<QList<plat::CloudRecordID>> cloud_chunk_push_deletions(int limit,
                                                             const QList<plat::CloudRecordID>& ids) {
    QList<QList<plat::CloudRecordID>> chunks;
    // Five IDs with a limit of 2 give chunks of 2, 2 and 1; `mid` stops at the end of the list.
    for (qsizetype start = 0; start < ids.size(); start += limit)
        chunks.append(ids.mid(start, limit));
    return chunks;
}

std::pair<VDLCloudPushBatch, VDLCloudPushBatch> cloud_split_push_batch(const VDLCloudPushBatch& batch) {
    VDLCloudPushBatch first{batch.scope, {}, {}};
    VDLCloudPushBatch second{batch.scope, {}, {}};
    const qsizetype saves = batch.records_to_save.size();
    if (saves < 2) {
        // One save with three deletions splits into the save with one deletion, and two deletions.
        // A lone save leaves the second half empty, so halving can't shrink it further.
        const qsizetype half = batch.record_ids_to_delete.size() / 2;
        first.records_to_save = batch.records_to_save;
        first.record_ids_to_delete = batch.record_ids_to_delete.mid(0, half);
        second.record_ids_to_delete = batch.record_ids_to_delete.mid(half);
    } else {
        first.records_to_save = batch.records_to_save.mid(0, saves / 2);
        second.records_to_save = batch.records_to_save.mid(saves / 2);
        second.record_ids_to_delete = batch.record_ids_to_delete;
    }
    return {first, second};
}

QList<VDLCloudPushBatch>
cloud_order_push_batches(const VDLCloudPushWork& private_db, const VDLCloudPushWork& shared_db, int limit,
                         const std::function<qint64(const plat::CloudRecord&)>& size_of) {
    QList<VDLCloudPushBatch> batches;
    for (const VDLCloudScope scope : {VDLCloudScope::private_db, VDLCloudScope::shared_db}) {
        const VDLCloudPushWork& work = scope == VDLCloudScope::private_db ? private_db : shared_db;
        for (const auto& records : cloud_pack_save_batches(work.saves, limit, size_of))
            batches.append(VDLCloudPushBatch{scope, records, {}});
        for (const auto& ids : cloud_chunk_push_deletions(limit, work.deletions))
            batches.append(VDLCloudPushBatch{scope, {}, ids});
    }
    return batches;
}
