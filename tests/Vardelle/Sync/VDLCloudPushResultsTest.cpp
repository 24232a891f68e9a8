#include "Vardelle/Sync/VDLCloudPushResults.h"

#include "Platform/Cloud/CloudEncoding.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudPushBatch.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace cloud_push_results_test {

using plat::CloudError;
using plat::CloudErrorCode;
using plat::CloudRecord;
using plat::CloudRecordID;
using plat::CloudZoneID;
using vardelle_test::app_log;

const CloudZoneID kNotes{"Notes", plat::cloud_current_user_owner};
const CloudZoneID kTheirs{"Notes", "user-c"};
const QString A = "0A1B2C3D-0000-4000-8000-0000000000A1";
const QString B = "0A1B2C3D-0000-4000-8000-0000000000B2";
constexpr qint64 MiB = 1024 * 1024;

CloudRecord record(const QString& name, const CloudZoneID& zone = kNotes, const QString& type = "Note") {
    CloudRecord r(type, CloudRecordID{name, zone});
    r.system.change_tag = "tag-" + name;
    return r;
}

QList<int> sizes(const QList<VDLCloudPushBatch>& batches) {
    QList<int> out;
    for (const auto& batch : batches)
        out.append(int(batch.record_count()));
    return out;
}

TEST(CloudPushBatchTest, PackingOrderAndSplitting) {
    // 120 labels and 3 private deletions: 50, 50, 20, then the deletions.
    VDLCloudPushWork mine;
    for (int i = 0; i < 120; ++i)
        mine.saves.append(record(QString("label:%1").arg(i), kNotes, "Label"));
    for (int i = 0; i < 3; ++i)
        mine.deletions.append(CloudRecordID{QString("gone-%1").arg(i), kNotes});
    VDLCloudPushWork theirs;
    theirs.saves.append(record("shared-note", kTheirs));
    theirs.deletions.append(CloudRecordID{"share-1", kTheirs});
    const auto none = [](const CloudRecord&) { return qint64(0); };
    const auto batches = cloud_order_push_batches(mine, theirs, cloud_push_batch_limit(50), none);
    EXPECT_EQ(sizes(batches), QList<int>({50, 50, 20, 3, 1, 1}));
    QList<VDLCloudScope> scopes;
    for (const auto& batch : batches)
        scopes.append(batch.scope);
    using S = VDLCloudScope;
    EXPECT_EQ(scopes, QList<S>({S::private_db, S::private_db, S::private_db, S::private_db, S::shared_db,
                                S::shared_db}));
    EXPECT_TRUE(batches[3].records_to_save.isEmpty());
    EXPECT_TRUE(batches[4].record_ids_to_delete.isEmpty());
    EXPECT_EQ(cloud_push_batch_limit(1000), 400);

    // By document size, smallest first; a record over the budget alone.
    struct Row {
        const char* name;
        QList<qint64> sizes;
        QList<QStringList> batches;
    };
    const Row rows[] = {
        {"three of 8 MiB: two fit together", {8 * MiB, 8 * MiB, 8 * MiB}, {{"r0", "r1"}, {"r2"}}},
        {"30 MiB travels alone", {1, 30 * MiB, 2}, {{"r0", "r2"}, {"r1"}}},
        {"smallest first, equal sizes keep their order", {5, 3, 5, 3}, {{"r1", "r3", "r0", "r2"}}},
        {"exactly the budget fits", {10 * MiB, 10 * MiB, 1}, {{"r2", "r0"}, {"r1"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<CloudRecord> records;
        QHash<QString, qint64> size_of;
        for (int i = 0; i < row.sizes.size(); ++i) {
            records.append(record(QString("r%1").arg(i)));
            size_of.insert(QString("r%1").arg(i), row.sizes[i]);
        }
        QList<QStringList> names;
        for (const auto& batch : cloud_pack_save_batches(
                 records, 50, [&](const CloudRecord& r) { return size_of.value(r.record_id.name); })) {
            names.append(QStringList());
            for (const auto& r : batch)
                names.back().append(r.record_id.name);
        }
        EXPECT_EQ(names, row.batches);
    }

    // Halving a refused batch.
    const auto batch = [](int saves, int deletions) {
        VDLCloudPushBatch b{VDLCloudScope::shared_db, {}, {}};
        for (int i = 0; i < saves; ++i)
            b.records_to_save.append(record(QString("s%1").arg(i)));
        for (int i = 0; i < deletions; ++i)
            b.record_ids_to_delete.append(CloudRecordID{QString("d%1").arg(i), kNotes});
        return b;
    };
    struct Split {
        int saves, deletions;
        std::array<int, 4> halves; // saves and deletions of each half
    };
    for (const Split& s :
         {Split{1, 5, {1, 2, 0, 3}}, Split{50, 0, {25, 0, 25, 0}}, Split{25, 0, {12, 0, 13, 0}},
          Split{3, 2, {1, 0, 2, 2}}, Split{0, 2, {0, 1, 0, 1}}}) {
        const auto [first, second] = cloud_split_push_batch(batch(s.saves, s.deletions));
        EXPECT_EQ(
            (std::array<int, 4>{int(first.records_to_save.size()), int(first.record_ids_to_delete.size()),
                                int(second.records_to_save.size()), int(second.record_ids_to_delete.size())}),
            s.halves)
            << s.saves << " saves, " << s.deletions << " deletions";
        EXPECT_EQ(first.scope, VDLCloudScope::shared_db);
        EXPECT_EQ(second.scope, VDLCloudScope::shared_db);
    }
    // The halves keep the order: the first deletions stay in front.
    EXPECT_EQ(cloud_split_push_batch(batch(1, 5)).first.record_ids_to_delete.first().name, "d0");
}

class CloudPushResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVRLogger::app_log().attach(&app_log());
        app_log().clear();
        sent.read_up_to = read;
    }
    // Every change queued in the same clock tick: only the store's stamp
    // tells the ones the push read (`read` and below) from later ones.
    static VDLCloudPendingChange change(VDLCloudEntity entity, const QString& id, VDLCloudPendingKind kind,
                                        std::uint64_t sequence, std::int64_t attempts = 0) {
        return {entity, id, kind, plat::Date(1'800'000'000.0), attempts, sequence};
    }
    static VDLCloudRecordMeta meta(const QString& name, const CloudZoneID& zone = kNotes,
                                   VDLCloudScope scope = VDLCloudScope::private_db) {
        VDLCloudRecordMeta m;
        m.record_name = name;
        m.zone = {zone.name, zone.owner};
        m.scope = scope;
        m.system_fields = QByteArray("old");
        return m;
    }
    static QStringList pending(const VDLCloudState& state) {
        QStringList out;
        for (const auto& c : state.pending)
            out << raw_value(c.entity) + " " + raw_value(c.kind) + " " + c.identifier +
                       QString(" %1").arg(c.attempts);
        return out;
    }

    const std::uint64_t read = 10;
    const plat::Date now{1'800'000'010.0};
    VDLCloudPushSent sent;
};

TEST_F(CloudPushResultsTest, SuccessesRecordWhatWasSentAndKeepLaterChanges) {
    VDLCloudNoteSnapshot note;
    note.zguid = A;
    note.title = "Plan";
    note.update_date = plat::Date(1'799'999'000.0);
    sent.notes[A] = note;
    sent.vclocks[A] = {{"dev", 3}};
    sent.hashes[A] = "abc";
    VDLCloudLabelSnapshot label;
    label.unique_name = "work";
    label.name = "Work";
    sent.labels["work"] = label;
    sent.leaving["share-9"] = B;

    VDLCloudState state;
    state.notes[B] = meta(B, kTheirs, VDLCloudScope::shared_db);
    state.notes["0A1B2C3D-0000-4000-8000-0000000000C3"] = meta("0A1B2C3D-0000-4000-8000-0000000000C3");
    state.labels["old"] = meta("label:old");
    state.pending = {
        change(VDLCloudEntity::note, A, VDLCloudPendingKind::upsert, read),
        // Typed again while the push ran: stays for the next one.
        change(VDLCloudEntity::label, "work", VDLCloudPendingKind::upsert, read + 1),
        change(VDLCloudEntity::note, B, VDLCloudPendingKind::delete_, read - 5),
        change(VDLCloudEntity::label, "old", VDLCloudPendingKind::delete_, read),
    };

    VDLCloudModifyResult result;
    CloudRecord saved = record(A);
    saved.system.share = CloudRecordID{"share-1", kNotes};
    CloudRecord saved_label = record("label:work", kNotes, "Label");
    saved_label.set("unique_name", QString("work"));
    CloudRecord nameless = record("label:x", kNotes, "Label"); // no unique_name: skipped
    result.saved = {saved, saved_label, nameless, record("odd", kNotes, "Other")};
    result.deleted = {CloudRecordID{"share-9", kTheirs}, CloudRecordID{"label:old", kNotes},
                      CloudRecordID{"0A1B2C3D-0000-4000-8000-0000000000C3", kNotes}};
    VDLCloudPushResults::record_push_successes(state, result, VDLCloudScope::private_db, sent, now);

    ASSERT_EQ(state.notes.count(A), 1u);
    const VDLCloudRecordMeta& m = state.notes[A];
    EXPECT_EQ(m.record_name, A);
    EXPECT_EQ(m.zone.owner, plat::cloud_current_user_owner);
    EXPECT_EQ(m.system_fields, plat::cloud_encode_system_fields(saved));
    EXPECT_EQ(m.vclock, (VDLCloudVClock{{"dev", 3}}));
    EXPECT_EQ(m.synced_signature, note.signature());
    EXPECT_EQ(m.synced_modified, note.update_date);
    EXPECT_EQ(m.synced_file_hash, QString("abc"));
    EXPECT_EQ(m.share_record_name, QString("share-1"));
    EXPECT_EQ(state.labels["work"].synced_signature, label.signature());
    EXPECT_EQ(state.labels.count("x"), 0u);
    EXPECT_EQ(state.labels.count("old"), 0u);
    EXPECT_EQ(state.notes.count(B), 0u); // the share was left
    // Only a confirmed note deletion leaves a tombstone.
    EXPECT_EQ(state.tombstones.size(), 1u);
    EXPECT_EQ(state.tombstones["0A1B2C3D-0000-4000-8000-0000000000C3"], now);
    EXPECT_EQ(pending(state), QStringList({"label upsert work 0"}));
    EXPECT_EQ(state.last_sync, now);

    // A later save without a share reference keeps the one known.
    VDLCloudModifyResult again;
    again.saved = {record(A)};
    VDLCloudPushResults::record_push_successes(state, again, VDLCloudScope::private_db, sent, now);
    EXPECT_EQ(state.notes[A].share_record_name, QString("share-1"));

    // A shared note is signed without its personal flags.
    VDLCloudState shared;
    VDLCloudModifyResult theirs;
    theirs.saved = {record(A, kTheirs)};
    VDLCloudPushResults::record_push_successes(shared, theirs, VDLCloudScope::shared_db, sent, now);
    EXPECT_EQ(shared.notes[A].synced_signature, note.shared_signature());
    EXPECT_EQ(shared.notes[A].scope, VDLCloudScope::shared_db);
    EXPECT_EQ(shared.notes[A].zone.owner, "user-c");

    // Nothing saved or deleted: no sync time.
    VDLCloudState quiet;
    VDLCloudPushResults::record_push_successes(quiet, VDLCloudModifyResult{}, VDLCloudScope::private_db, sent,
                                               now);
    EXPECT_FALSE(quiet.last_sync);
}

// One record error per row, on a state with one pending change of the
// record, as the push settles it.
TEST_F(CloudPushResultsTest, RecordErrorsBySettlement) {
    const auto with_server = [](CloudErrorCode code, const CloudRecord& server) {
        CloudError e = CloudError::make(code);
        e.server_record = std::make_shared<CloudRecord>(server);
        return e;
    };
    CloudRecord server_label = record("label:work", kNotes, "Label");
    server_label.system.change_tag = "server-tag";
    server_label.set("unique_name", QString("work"));
    server_label.set("name", QString("Work"));
    server_label.set("label_typex", qint64(0));
    server_label.set("order", qint64(0));
    server_label.set("hidden", qint64(0));
    server_label.set("modified", plat::Date(1.0));
    CloudError limited = CloudError::make(CloudErrorCode::request_rate_limited);
    limited.retry_after = 7;
    CloudError wrapped = cloud_sync_error_value(cloud_sync_error::missing_file);

    struct Row {
        const char* name;
        QString record; // record name of the failing item
        VDLCloudScope scope;
        CloudError error;
        VDLCloudPendingKind kind;
        QStringList pending; // afterwards, "entity kind id attempts"
        QString outcome;     // what is left to the push
        bool meta_kept;
        bool system_fields_kept;
    };
    using K = VDLCloudPendingKind;
    using S = VDLCloudScope;
    const QString label = "label:work";
    const Row rows[] = {
        {"transient: kept for the back-off",
         A,
         S::private_db,
         limited,
         K::upsert,
         {"note upsert " + A + " 0"},
         "transient 7",
         true,
         true},
        {"not a cloud error counts an attempt",
         A,
         S::private_db,
         wrapped,
         K::upsert,
         {"note upsert " + A + " 1"},
         "",
         true,
         true},
        {"asset file not found: retry",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::asset_file_not_found),
         K::upsert,
         {"note upsert " + A + " 0"},
         "retry",
         true,
         true},
        {"asset file modified: retry",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::asset_file_modified),
         K::upsert,
         {"note upsert " + A + " 0"},
         "retry",
         true,
         true},
        {"batch request failed: retry",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::batch_request_failed),
         K::upsert,
         {"note upsert " + A + " 0"},
         "retry",
         true,
         true},
        {"permission failure on a shared note: read-only",
         A,
         S::shared_db,
         CloudError::make(CloudErrorCode::permission_failure),
         K::upsert,
         {"note upsert " + A + " 0"},
         "read-only",
         true,
         true},
        {"permission failure in the private database counts",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::permission_failure),
         K::upsert,
         {"note upsert " + A + " 1"},
         "",
         true,
         true},
        {"permission failure of a label counts",
         label,
         S::shared_db,
         CloudError::make(CloudErrorCode::permission_failure),
         K::upsert,
         {"label upsert work 1"},
         "",
         true,
         true},
        {"stale change tag without a server record (it can't be read) counts an attempt",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::server_record_changed),
         K::upsert,
         {"note upsert " + A + " 1"},
         "",
         true,
         true},
        {"stale change tag of a note: conflict",
         A,
         S::private_db,
         with_server(CloudErrorCode::server_record_changed, record(A)),
         K::upsert,
         {"note upsert " + A + " 0"},
         "conflict",
         true,
         true},
        {"stale change tag of a label, same content: synced",
         label,
         S::private_db,
         with_server(CloudErrorCode::server_record_changed, server_label),
         K::upsert,
         {},
         "",
         true,
         false},
        {"unknown note: saved as new next time",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::unknown_item),
         K::upsert,
         {"note upsert " + A + " 0"},
         "",
         true,
         false},
        {"unknown note being deleted: forgotten",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::unknown_item),
         K::delete_,
         {},
         "",
         false,
         false},
        {"unknown label: saved as new next time",
         label,
         S::private_db,
         CloudError::make(CloudErrorCode::unknown_item),
         K::upsert,
         {"label upsert work 0"},
         "",
         true,
         false},
        {"unknown label being deleted: forgotten",
         label,
         S::private_db,
         CloudError::make(CloudErrorCode::unknown_item),
         K::delete_,
         {},
         "",
         false,
         false},
        {"zone not found: lost zone",
         A,
         S::shared_db,
         CloudError::make(CloudErrorCode::zone_not_found),
         K::upsert,
         {"note upsert " + A + " 0"},
         "lost Notes/_current_user",
         true,
         true},
        {"limit exceeded: too large",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::limit_exceeded),
         K::upsert,
         {"note upsert " + A + " 0"},
         "too large",
         true,
         true},
        {"private zone deleted by the user",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::user_deleted_zone),
         K::upsert,
         {"note upsert " + A + " 0"},
         "private zone deleted",
         true,
         true},
        {"shared zone deleted: lost zone",
         A,
         S::shared_db,
         CloudError::make(CloudErrorCode::user_deleted_zone),
         K::upsert,
         {"note upsert " + A + " 0"},
         "lost Notes/_current_user",
         true,
         true},
        {"another cloud error counts an attempt",
         A,
         S::private_db,
         CloudError::make(CloudErrorCode::quota_exceeded),
         K::upsert,
         {"note upsert " + A + " 1"},
         "",
         true,
         true},
    };
    VDLCloudLabelSnapshot local;
    local.unique_name = "work";
    local.name = "Work";
    sent.labels["work"] = local;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app_log().clear();
        const bool is_label = row.record.startsWith("label:");
        const QString id = is_label ? row.record.mid(6) : row.record;
        const VDLCloudEntity entity = is_label ? VDLCloudEntity::label : VDLCloudEntity::note;
        VDLCloudState state;
        (is_label ? state.labels : state.notes)[id] = meta(row.record);
        state.pending = {change(entity, id, row.kind, read)};
        const CloudRecordID rid{row.record, kNotes};
        const VDLCloudRecordErrors out =
            VDLCloudPushResults::settle_record_errors(state, {{rid, row.error}}, row.scope, sent, now);
        QStringList outcome;
        if (out.transient)
            outcome << QString("transient %1").arg(out.retry_after.value_or(0));
        if (out.retry)
            outcome << "retry";
        if (!out.read_only.isEmpty())
            outcome << "read-only";
        if (!out.conflicts.isEmpty())
            outcome << "conflict";
        if (!out.too_large.isEmpty())
            outcome << "too large";
        for (const auto& zone : out.lost_zones)
            outcome << "lost " + zone.name + "/" + zone.owner;
        if (out.private_zone_deleted)
            outcome << "private zone deleted";
        EXPECT_EQ(outcome.join(", "), row.outcome);
        EXPECT_EQ(pending(state), row.pending);
        const auto& metas = is_label ? state.labels : state.notes;
        EXPECT_EQ(metas.count(id) > 0, row.meta_kept);
        if (row.meta_kept) {
            EXPECT_EQ(metas.at(id).system_fields == QByteArray("old"), row.system_fields_kept);
        }
        // A note forgotten with its pending deletion leaves a tombstone.
        EXPECT_EQ(state.tombstones.count(id) > 0, !is_label && !row.meta_kept);
        // Counting rows log the error.
        const bool counted = row.pending.size() == 1 && row.pending.first().endsWith(" 1");
        EXPECT_EQ(app_log().starting_with("E cloud push " + row.record + ": ").size(), counted ? 1 : 0);
    }
}

TEST_F(CloudPushResultsTest, TransientErrorsComeFirstAndZonesOnce) {
    CloudError busy = CloudError::make(CloudErrorCode::zone_busy);
    busy.retry_after = 2;
    CloudError limited = CloudError::make(CloudErrorCode::request_rate_limited);
    limited.retry_after = 9;
    const CloudZoneID gone{"Notes", "user-d"};
    VDLCloudState state;
    const auto out = VDLCloudPushResults::settle_record_errors(
        state,
        {{CloudRecordID{"a", kNotes}, busy},
         {CloudRecordID{"b", kNotes}, limited},
         {CloudRecordID{"c", gone}, CloudError::make(CloudErrorCode::zone_not_found)},
         {CloudRecordID{"d", gone}, CloudError::make(CloudErrorCode::zone_not_found)}},
        VDLCloudScope::shared_db, sent, now);
    ASSERT_TRUE(out.transient);
    EXPECT_EQ(out.transient->code, int(CloudErrorCode::zone_busy)); // the first one read
    EXPECT_EQ(out.retry_after, 9.0);
    EXPECT_EQ(out.lost_zones, QList<CloudZoneID>({gone}));
}

// A label changed on the server with other content adopts the server's
// system fields and stays pending, to be sent again as an update.
TEST_F(CloudPushResultsTest, LabelConflictWithOtherContentStaysPending) {
    CloudRecord server = record("label:work", kNotes, "Label");
    server.system.change_tag = "server-tag";
    server.set("unique_name", QString("work"));
    server.set("name", QString("Jobs"));
    CloudError e = CloudError::make(CloudErrorCode::server_record_changed);
    e.server_record = std::make_shared<CloudRecord>(server);
    VDLCloudLabelSnapshot local;
    local.unique_name = "work";
    local.name = "Work";
    sent.labels["work"] = local;
    VDLCloudState state;
    state.pending = {change(VDLCloudEntity::label, "work", VDLCloudPendingKind::upsert, read)};
    (void)VDLCloudPushResults::settle_record_errors(state, {{server.record_id, e}}, VDLCloudScope::private_db,
                                                    sent, now);
    EXPECT_EQ(pending(state), QStringList({"label upsert work 0"}));
    ASSERT_EQ(state.labels.count("work"), 1u);
    EXPECT_EQ(state.labels["work"].system_fields, plat::cloud_encode_system_fields(server));
    EXPECT_FALSE(state.labels["work"].synced_signature);
    EXPECT_EQ(state.labels["work"].record_name, "label:work");
}

// The ninth failed attempt gives the change up: logged, kept in the list and
// reported, never silently dropped.
TEST_F(CloudPushResultsTest, TheNinthFailedAttemptGivesUpButKeepsTheChange) {
    VDLCloudState state;
    state.pending = {change(VDLCloudEntity::label, "work", VDLCloudPendingKind::upsert, read, 7)};
    EXPECT_FALSE(VDLCloudPushResults::count_push_failure(state, "label:work"));
    EXPECT_EQ(state.pending.first().attempts, 8);
    EXPECT_TRUE(app_log().starting_with("E cloud push label:work: giving up").isEmpty());
    EXPECT_TRUE(VDLCloudPushResults::count_push_failure(state, "label:work"));
    EXPECT_EQ(app_log().starting_with("E cloud push label:work: giving up after 9 attempts").size(), 1);
    EXPECT_EQ(pending(state), QStringList({"label upsert work 9"}));
    EXPECT_FALSE(VDLCloudPushResults::count_push_failure(state, "unknown"));
}

} // namespace cloud_push_results_test
