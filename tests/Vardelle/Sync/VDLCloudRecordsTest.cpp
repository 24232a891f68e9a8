/*
 * Builds cloud records in memory and checks what the note and label readers make of them, without
 * a server or a queue. The `record` helper fills a record's fields, and a reader then returns
 * either a value or nothing. A note with missing or mistyped contents still reads, with defaults,
 * but one whose identity is in doubt is refused whole. Labels need a usable unique name and an
 * order that fits. The last check passes a fetched map through the label collector, which leaves
 * out what the reader refuses.
 */
#include "Vardelle/Sync/VDLCloudRecords.h"

#include "Platform/Foundation/Clock.h"

#include <gtest/gtest.h>

namespace cloud_records_test {

using plat::CloudRecord;
using plat::CloudRecordID;
using plat::CloudValue;
using plat::Date;

// The letters matter: `toLower()` must give a different string for the lower-case row further down
// to test anything.
const QString kId = "0A1B2C3D-0000-4000-8000-00000000ABCD";
const plat::CloudZoneID kZone{"Notes"};

// Values of mixed types go in as given, which lets a test store a key under the wrong type on
// purpose.
CloudRecord record(const QString& type, const QString& name,
                   std::initializer_list<std::pair<QString, CloudValue>> fields) {
    CloudRecord r(type, CloudRecordID{name, kZone});
    for (const auto& [key, value] : fields)
        r.set(key, value);
    return r;
}

TEST(CloudRecordsTest, NoteReaderDefaultsAndWrongTypes) {
    // Time stands still here, so the fallback for `modified` can be compared exactly. `scoped` is
    // declared after `clock` and is therefore destroyed before it.
    plat::ManualClock clock(1'800'000'000.0);
    plat::ScopedClock scoped(clock);
    // Every key missing or of another type.
    CloudRecord bare = record("Note", kId,
                              {{"title", qint64(3)},
                               {"is_star", QString("1")},
                               {"color", qint64(0)},
                               {"labels", QString("work")},
                               {"vclock", QByteArray("[1,2]")},
                               {"version", QString("2")}});
    // Wrong types are not converted: the title 3 reads as "", the star "1" as false and the
    // version "2" as 1. The vclock does hold bytes, but they are a JSON array and not an object,
    // so it comes out empty.
    auto note = VDLCloudRemoteNote::read(bare);
    ASSERT_TRUE(note);
    // No "guid" field was set, so this one comes from the record's name.
    EXPECT_EQ(note->guid, kId);
    EXPECT_EQ(note->title, "");
    EXPECT_EQ(note->snippet, "");
    EXPECT_EQ(note->date, std::nullopt);
    EXPECT_FALSE(note->is_star);
    EXPECT_FALSE(note->is_trash);
    // A color of the wrong type gives none, which callers can tell from the empty string that the
    // full record yields below.
    EXPECT_EQ(note->color_code, std::nullopt);
    EXPECT_TRUE(note->labels.isEmpty());
    EXPECT_EQ(note->modified, Date(1'800'000'000.0)); // the moment of reading
    EXPECT_EQ(note->device_id, "");
    EXPECT_EQ(note->version, 1);
    EXPECT_TRUE(note->vclock.empty());
    EXPECT_EQ(note->asset_path, std::nullopt);
    // The server's modification date comes before the moment of reading.
    bare.system.modification_date = Date(5);
    EXPECT_EQ(VDLCloudRemoteNote::read(bare)->modified, Date(5));

    const CloudRecord full = record("Note", kId,
                                    {{"guid", kId},
                                     {"title", QString("Plan")},
                                     {"snippet", QString("Buy milk")},
                                     {"date", Date(10)},
                                     {"is_star", qint64(1)},
                                     {"is_trash", qint64(0)},
                                     {"color", QString("")},
                                     {"labels", QStringList{"home", "work"}},
                                     {"modified", Date(20)},
                                     {"deviceId", QString("DEV")},
                                     {"deviceName", QString("Ada's laptop")},
                                     {"version", qint64(1)},
                                     {"vclock", QByteArray(R"({"X":2.9,"Y":"t"})")},
                                     {"document", plat::CloudAsset{"/server/asset", 4}}});
    note = VDLCloudRemoteNote::read(full);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, "Plan");
    EXPECT_EQ(note->date, Date(10));
    EXPECT_TRUE(note->is_star);
    EXPECT_EQ(note->color_code, QString("")); // empty, not none
    EXPECT_EQ(note->labels, QStringList({"home", "work"}));
    EXPECT_EQ(note->modified, Date(20));
    EXPECT_EQ(note->device_name, "Ada's laptop");
    // Entries are judged one by one: 2.9 is cut to 2, and "Y" is dropped for its text value
    // without losing "X".
    EXPECT_EQ(note->vclock, (VDLCloudVClock{{"X", 2}}));
    EXPECT_EQ(note->asset_path, QString("/server/asset"));
    // A path passed by the caller takes precedence over the asset's own "/server/asset".
    EXPECT_EQ(VDLCloudRemoteNote::read(full, QString("/staged/x.kelpin"))->asset_path,
              QString("/staged/x.kelpin"));
}

TEST(CloudRecordsTest, NotesWithoutASafeIdentifierAreUnreadable) {
    // The identifier must be an upper-case UUID and equal the record's name. The name stands in
    // only when "guid" is absent: an empty "guid" is a mismatch, not a gap to fill. The row with a
    // differing guid uses a well-formed UUID, so the mismatch alone refuses it.
    struct Row {
        const char* name;
        CloudRecord record;
        bool readable;
    } rows[] = {
        {"guid from the record name", record("Note", kId, {}), true},
        {"guid equal to the name", record("Note", kId, {{"guid", kId}}), true},
        {"empty guid", record("Note", kId, {{"guid", QString("")}}), false},
        {"guid differs from the name",
         record("Note", kId, {{"guid", QString("0A1B2C3D-0000-4000-8000-000000000000")}}), false},
        {"path in the guid", record("Note", "../../x", {}), false},
        {"lower-case uuid", record("Note", kId.toLower(), {}), false},
        {"another type", record("Label", kId, {}), false},
    };
    // EXPECT does not end the test, so one run reports each failing row by its name.
    for (const Row& row : rows)
        EXPECT_EQ(VDLCloudRemoteNote::read(row.record).has_value(), row.readable) << row.name;
}

TEST(CloudRecordsTest, LabelReaderDefaultsAndSignature) {
    // Three texts are present but empty, and they do not read alike: `image_name` becomes none,
    // while `code` and `color` stay empty strings.
    const CloudRecord empty_texts = record("Label", "label:work",
                                           {{"unique_name", QString("work")},
                                            {"label_typex", qint64(0)},
                                            {"order", qint64(3)},
                                            {"image_name", QString("")},
                                            {"code", QString("")},
                                            {"color", QString("")},
                                            {"is_color", qint64(0)}});
    const auto label = VDLCloudRemoteLabel::read(empty_texts);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->name, "work"); // falls back to the unique name
    EXPECT_EQ(label->order, 3);
    EXPECT_EQ(label->hidden, 0);
    EXPECT_EQ(label->image_name, std::nullopt);
    EXPECT_EQ(label->code, QString(""));
    EXPECT_EQ(label->color, QString(""));
    // Seven parts are joined by six 0x1f separators, and an absent image still keeps its empty
    // place, so later parts do not shift. The third part is the order, 3 here. The literals are
    // split because a hex escape takes in each hex digit that follows: "\x1f0" in one piece would
    // not be a separator and a zero.
    EXPECT_EQ(label->signature(), QString("work\x1f"
                                          "0\x1f"
                                          "3\x1f"
                                          "0\x1f\x1f\x1f"));

    // With a name of its own the label no longer shows its unique name: the signature starts with
    // "Red", not "c1". No order is given, so the third part is 0.
    const CloudRecord coloured = record("Label", "label:c1",
                                        {{"unique_name", QString("c1")},
                                         {"name", QString("Red")},
                                         {"label_typex", qint64(1)},
                                         {"image_name", QString("dot")},
                                         {"is_color", qint64(1)},
                                         {"code", QString("c1")},
                                         {"color", QString("#ff0000")}});
    EXPECT_EQ(VDLCloudRemoteLabel::read(coloured)->signature(), QString("Red\x1f"
                                                                        "1\x1f"
                                                                        "0\x1f"
                                                                        "0\x1f"
                                                                        "dot\x1f"
                                                                        "c1\x1f#ff0000"));

    // In turn: no unique name, an empty one, one of the wrong type, an order too large, and
    // another record type. An order of 2^40 does not fit in 32 bits, and the reader refuses the
    // label instead of cutting the number down.
    const CloudRecord unreadable[] = {
        record("Label", "label:x", {}),
        record("Label", "label:x", {{"unique_name", QString("")}}),
        record("Label", "label:x", {{"unique_name", qint64(1)}}),
        record("Label", "label:x", {{"unique_name", QString("x")}, {"order", qint64(1) << 40}}),
        record("Note", "label:x", {{"unique_name", QString("x")}}),
    };
    for (const CloudRecord& r : unreadable)
        EXPECT_FALSE(VDLCloudRemoteLabel::read(r));

    // The two records have different names and so take two places in the map. A result of 1 means
    // that the unreadable label was skipped and did not spoil the rest.
    QMap<CloudRecordID, CloudRecord> fetched;
    fetched.insert(empty_texts.record_id, empty_texts);
    fetched.insert(unreadable[0].record_id, unreadable[0]);
    EXPECT_EQ(cloud_remote_labels(fetched).size(), 1);
}

} // namespace cloud_records_test
