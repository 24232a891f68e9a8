/*
 * Checks the JSON form of the cloud sync state: what the writer puts out, what the reader takes or
 * refuses, and the file name made from a container's name. golden_state() and the fixture
 * state-golden.json describe one state and meet in two tests: writing must give the file's bytes,
 * and reading the file must give the state back. A change to the written format therefore needs
 * both changed together. The other tests compare short JSON texts or names, mostly in tables whose
 * failing row is printed.
 */
#include "Vardelle/Sync/VDLCloudState.h"
#include "tests/Support/ResultAssertions.h"

#include <QFile>

#include <gtest/gtest.h>

namespace cloud_state_test {

QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(LARKSPAN_FIXTURES_DIR "/Sync/") + name);
    // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. A
    // missing fixture is reported by name, and the caller goes on with an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

const VDLCloudZoneRef kNotes{"Notes", "__defaultOwner__"};
const VDLCloudZoneRef kShared{"Shared", "_bob"};

// One state with every kind of field, some optional ones left empty.
VDLCloudState golden_state() {
    VDLCloudState state;
    state.container_id = "iCloud.com.tarvisk.memo.qelt";
    state.user_record_name = "_ada/1";
    // The slash here and the one in synced_signature bring the writer's treatment of slashes into
    // the byte comparison.
    state.private_zone_created = true;
    state.private_zone_token = QByteArray("tok");
    state.shared_zone_tokens[cloud_zone_token_key(kShared)] = "zz";
    VDLCloudRecordMeta note;
    note.record_name = "N1";
    note.zone = kNotes;
    note.system_fields = QByteArray("sf");
    // Given as B before A, so the golden bytes also pin the order in which the entries are
    // written.
    note.vclock = {{"B", 2}, {"A", 1}};
    note.synced_modified = plat::Date(1700000000.75);
    note.synced_signature = "Plan/Buy";
    state.notes["N1"] = note;
    VDLCloudRecordMeta label;
    label.record_name = "label:work";
    label.zone = kShared;
    label.scope = VDLCloudScope::shared_db;
    label.is_owner = false;
    state.labels["work"] = label;
    state.pending = {{VDLCloudEntity::note, "N1", VDLCloudPendingKind::upsert, plat::Date(1700000001), 0}};
    state.tombstones["N2"] = plat::Date(1700000002);
    state.initial_upload_done = true;
    state.last_sync = plat::Date(1700000003.2);
    return state;
}

TEST(CloudStateTest, WritesTheGoldenFileByteForByte) {
    EXPECT_EQ(cloud_encode_state(golden_state()), fixture("state-golden.json"));
}

TEST(CloudStateTest, ReadsBackEqualButForFractionsOfSeconds) {
    VDLCloudState expected = golden_state();
    // The fraction is cut, not rounded: 1700000000.75 comes back as 1700000000, where rounding
    // would give 1700000001. In the same way last_sync loses its .2.
    expected.notes["N1"].synced_modified = plat::Date(1700000000);
    expected.last_sync = plat::Date(1700000003);
    // Reads the fixture, not the writer's output, so a mistake made alike in writer and reader
    // cannot cancel itself out.
    const auto read = cloud_decode_state(fixture("state-golden.json"));
    ASSERT_OK(read);
    EXPECT_EQ(read.value(), expected);

    // Every optional field filled survives a round trip as well.
    VDLCloudState full = expected;
    // The length is given because the first byte is zero: without it the array would end there and
    // be empty. The second byte, 0xff, is not valid UTF-8, so the token cannot pass through as
    // plain text.
    full.shared_database_token = QByteArray("\x00\xff", 2);
    full.identity_token = QByteArray("id");
    full.watched_until = plat::Date(1600000000);
    full.last_error = "Network down";
    full.refetch[cloud_refetch_key(VDLCloudScope::shared_db, kShared, "R")] = {"R", kShared,
                                                                               VDLCloudScope::shared_db, 3};
    full.notes["N1"].applied_update_date = plat::Date(1);
    full.notes["N1"].synced_file_hash = "e3b0";
    full.notes["N1"].share_record_name = "share-1";
    full.pending.append({VDLCloudEntity::label, "work", VDLCloudPendingKind::delete_, plat::Date(5), 2});
    full.deferred_label_deletes = {"gone", "old"};
    full.old_shares_to_delete = {"N2"};
    const auto again = cloud_decode_state(cloud_encode_state(full));
    ASSERT_OK(again);
    EXPECT_EQ(again.value(), full);
}

TEST(CloudStateTest, EmptyStateLeavesOptionalKeysOut) {
    // Keys come in alphabetical order without spaces. Empty maps and lists and false flags are
    // written, while unset optional values have no key at all, not a null. The version of a new
    // state is 1.
    EXPECT_EQ(
        cloud_encode_state(VDLCloudState()),
        R"({"initial_upload_done":false,"labels":{},"notes":{},"pending":[],"private_subscription_created":false,)"
        R"("private_zone_created":false,"refetch":{},"shared_subscription_created":false,"shared_zone_tokens":{},)"
        R"("tombstones":{},"version":1})");
}

TEST(CloudStateTest, AcceptedFilesAndTheirDefaults) {
    const QByteArray meta =
        R"({"record_name":"N","zone":{"owner":"o","name":"Notes"},"scope":"private","vclock":{},"is_owner":true,"synced_signature":null})";
    struct Row {
        const char* name;
        QByteArray json;
        VDLCloudState expected;
    };
    // Only the name and zone are set, so this row also needs private scope and is_owner true,
    // which the JSON spells out, to be the defaults of a record's metadata.
    VDLCloudState with_note;
    with_note.notes["N"].record_name = "N";
    with_note.notes["N"].zone = {"Notes", "o"};
    VDLCloudState with_slash;
    with_slash.container_id = "a/b";
    // The reader keeps the number it finds and does not refuse a version other than 1. Only a null
    // or absent version becomes the default.
    VDLCloudState version_seven;
    version_seven.version = 7;
    const Row rows[] = {
        {"an empty object", "{}", VDLCloudState()},
        {"null pending, no notes", R"({"pending":null,"version":null})", VDLCloudState()},
        {"unknown keys", R"({"future":[1,2],"labels":{}})", VDLCloudState()},
        {"unescaped slash", R"({"container_id":"a/b"})", with_slash},
        {"escaped slash", R"({"container_id":"a\/b"})", with_slash},
        {"any version", R"({"version":7})", version_seven},
        {"a meta with a null optional", R"({"notes":{"N":)" + meta + "}}", with_note},
    };
    for (const Row& row : rows) {
        // ASSERT_OK leaves the test at the first refused row, because value() below needs a
        // successful result.
        const auto read = cloud_decode_state(row.json);
        ASSERT_OK(read) << row.name;
        EXPECT_EQ(read.value(), row.expected) << row.name;
    }
}

TEST(CloudStateTest, UnreadableFilesFailAsAWhole) {
    // One bad field deep inside one entry fails the whole decode; nothing is skipped or repaired.
    // A wrong type, an unknown enum word or a missing required key (is_owner, the zone's owner,
    // attempts) is enough. Dates must look like 2023-11-14T22:13:20Z, so the rows with .5 seconds,
    // a space for the T or the offset +01:00 are refused.
    const char* rows[] = {
        "",
        "not json",
        "[]",
        R"({"version":"1"})",
        R"({"private_zone_created":1})",
        R"({"notes":{"N":{"record_name":"N","zone":{"name":"Z","owner":"o"},"scope":"private","vclock":{}}}})",
        R"({"notes":{"N":{"record_name":"N","zone":{"name":"Z"},"scope":"private","vclock":{},"is_owner":true}}})",
        R"({"notes":{"N":{"record_name":"N","zone":{"name":"Z","owner":"o"},"scope":"public","vclock":{},"is_owner":true}}})",
        R"({"pending":[{"entity":"note","identifier":"N","kind":"update","queued_at":"2023-11-14T22:13:20Z","attempts":0}]})",
        R"({"pending":[{"entity":"tag","identifier":"N","kind":"upsert","queued_at":"2023-11-14T22:13:20Z","attempts":0}]})",
        R"({"pending":[{"entity":"note","identifier":"N","kind":"upsert","queued_at":"2023-11-14T22:13:20.5Z","attempts":0}]})",
        R"({"pending":{}})",
        R"({"tombstones":{"N":"2023-11-14 22:13:20"}})",
        R"({"last_sync":"2023-11-14T22:13:20+01:00"})",
        R"({"private_zone_token":"***"})",
        R"({"refetch":{"k":{"record_name":"R","zone":{"name":"Z","owner":"o"},"scope":"shared"}}})",
        R"({"deferred_label_deletes":"gone"})",
        R"({"deferred_label_deletes":[1]})",
        R"({"old_shares_to_delete":"N2"})",
    };
    for (const char* json : rows)
        EXPECT_FALSE(cloud_decode_state(json).ok()) << json;
}

TEST(CloudStateTest, FileNameKeepsLettersNumbersDotsAndDashes) {
    // Each character that is not kept becomes one "_". For "../.." only the slash changes, which
    // gives ".._.." between "state-" and ".json", so the name cannot lead out of its directory.
    // The emoji takes two UTF-16 units in a QString and must still give a single "_".
    struct Row {
        QString container, file;
    } rows[] = {
        {"iCloud.com.tarvisk.memo.qelt", "state-iCloud.com.tarvisk.memo.qelt.json"},
        {"a b/c", "state-a_b_c.json"},
        {"ü-ß.9", "state-ü-ß.9.json"},
        {"e\u0301x", "state-e\u0301x.json"}, // one letter with its accent
        {"x\U0001F600y", "state-x_y.json"},  // one "_" for one character
        {"../..", "state-.._...json"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cloud_state_file_name(row.container), row.file) << row.container.toStdString();
}

} // namespace cloud_state_test
