/*
 * Tests how notes and labels from the sync server are written into the local store. A test first
 * makes the note with cloud_create_local_note, then applies remote values to it with apply(), and
 * reads the result back through the main context. Each step runs in a transaction of its own, so
 * what is checked is what was stored. Both creating and applying need system labels to attach
 * notes to, which SetUp provides.
 */
#include "Vardelle/Sync/VDLCloudStoreUpdates.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

namespace cloud_store_updates_test {

// The identifiers in these tests differ only in their last digit, so a lookup that compared just a
// part of one would find the wrong note.
const QString kGuid = "0A1B2C3D-0000-4000-8000-00000000ABCD";
const QString kOther = "0A1B2C3D-0000-4000-8000-00000000ABCE";

class CloudStoreUpdatesTest : public vardelle_test::LabelFixture {
protected:
    void SetUp() override {
        // This override replaces the base class's SetUp, so it must be called here, before the
        // first transaction.
        LabelFixture::SetUp();
        in_transaction([](plat::Transaction& t) {
            make_label(t, label_type::all, "Notes");
            make_label(t, label_type::recents, "Recents");
            make_label(t, label_type::star, "Starred");
            make_label(t, label_type::trash, "Trash");
        });
    }
    // The names of the labels of the stored note `zguid`, sorted.
    QStringList labels_of(const QString& zguid) {
        // A failed fetch and a note that does not exist both give an empty list. To show that a
        // note is missing, use stored() instead.
        auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context());
        QStringList names;
        if (note && note.value())
            for (const auto& label : note.value()->labels())
                names << label->name();
        // Sorted so that a comparison does not depend on the order in which the labels come.
        // Expected lists have to be sorted too.
        names.sort();
        return names;
    }
    std::shared_ptr<VDLNote> stored(const QString& zguid) {
        // A failed fetch also becomes null, so tests read it as "no such note".
        return VDLNoteUtility::fetch_note(zguid, stack->main_context()).value_or(nullptr);
    }
    void apply(const VDLCloudRemoteNote& remote, bool personal) {
        in_transaction([&](plat::Transaction& t) {
            // Fetched through the transaction, not the main context, so that the changes belong to
            // what this transaction saves. The note must exist already: applying does not create
            // it.
            auto note = VDLNoteUtility::fetch_note(remote.guid, t).value_or(nullptr);
            ASSERT_TRUE(note);
            auto applied = cloud_apply_remote_to_note(remote, note, personal, t);
            ASSERT_OK(applied);
            // The call answers with the modification date it stored, which has to be the remote
            // one, not the time of applying.
            EXPECT_EQ(applied.value(), remote.modified);
        });
    }
    // Leaves the date, star, Trash, labels and colour unset, so each test sets only what it is
    // about.
    static VDLCloudRemoteNote remote_note(const QString& guid) {
        VDLCloudRemoteNote remote;
        remote.guid = guid;
        remote.title = "Remote";
        remote.snippet = "From afar";
        remote.modified = plat::Date(5'000);
        return remote;
    }
};

TEST_F(CloudStoreUpdatesTest, NotesFromSharedZonesShareOneSharedWithMeLabel) {
    in_transaction([](plat::Transaction& t) {
        ASSERT_OK(cloud_create_local_note(kGuid, true, t));
        // In the same transaction as the first note: the shared label made for that one is not
        // committed yet and must still be found, or there would be two.
        ASSERT_OK(cloud_create_local_note(kOther, true, t));
    });
    EXPECT_EQ(labels_of(kGuid), QStringList({"Notes", "Recents", "Shared with me"}));
    int shared = 0;
    for (const auto& label : stored_labels())
        if (label->label_typex() == int(label_type::shared)) {
            ++shared;
            EXPECT_EQ(label->unique_name(), "shared with me");
            EXPECT_EQ(label->image_name(), "shared");
            // Both notes carry the one label, and its count was raised for each.
            EXPECT_EQ(label->note_count(), 2);
        }
    EXPECT_EQ(shared, 1);
    EXPECT_FALSE(stored(kGuid)->is_new());
}

// New notes are counted as they join (a pull makes thousands, one
// transaction each): the counts stay what a full recount gives, a trashed
// note left out of Notes and kept in the Trash.
TEST_F(CloudStoreUpdatesTest, NewNotesKeepTheListCountsRight) {
    const QString trashed = "0A1B2C3D-0000-4000-8000-00000000ABCF";
    // Joins as an ordinary note and is counted in the lists; only the apply() below moves it to
    // the Trash, and the counts have to follow.
    in_transaction([&](plat::Transaction& t) { ASSERT_OK(cloud_create_local_note(trashed, false, t)); });
    VDLCloudRemoteNote remote = remote_note(trashed);
    remote.is_trash = true;
    apply(remote, true);
    in_transaction([](plat::Transaction& t) { ASSERT_OK(cloud_create_local_note(kGuid, false, t)); });
    in_transaction([](plat::Transaction& t) { ASSERT_OK(cloud_create_local_note(kOther, true, t)); });
    QMap<QString, int> counts;
    for (const auto& label : stored_labels())
        counts.insert(label->name(), label->note_count());
    // Of the three notes the trashed one no longer counts in Notes or Recents, which leaves kGuid
    // and kOther: 2 each. Only kOther came from a shared zone, so that label has 1.
    EXPECT_EQ(counts.value("Notes"), 2);
    EXPECT_EQ(counts.value("Recents"), 2);
    EXPECT_EQ(counts.value("Trash"), 1);
    EXPECT_EQ(counts.value("Shared with me"), 1);
}

TEST_F(CloudStoreUpdatesTest, ANoteNeedsTheNotesAndRecentsLabels) {
    in_transaction([](plat::Transaction& t) {
        // Takes away one of the two required labels; Notes is still there, so the call below fails
        // on Recents alone.
        for (const auto& object : t.fetch_all(VDLLabel::fetch_request()).value_or({}))
            if (std::dynamic_pointer_cast<VDLLabel>(object)->label_typex() == int(label_type::recents))
                t.delete_object(object);
    });
    // The error is returned from the block, which makes the whole transaction fail, so a note
    // already begun is not stored either.
    auto made = stack->perform_sync([](plat::Transaction& t) -> plat::Result<void> {
        auto note = cloud_create_local_note(kGuid, false, t);
        if (!note)
            return note.error();
        return {};
    });
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), make_error(generic_error::label_does_not_exist));
    EXPECT_FALSE(stored(kGuid)); // nothing of it was kept
}

TEST_F(CloudStoreUpdatesTest, PersonalValuesApplyOnlyToOwnNotes) {
    in_transaction([](plat::Transaction& t) { ASSERT_OK(cloud_create_local_note(kGuid, false, t)); });
    // A colour is sent by its code, but the label that the note gets carries the colour's name, so
    // both are used below.
    const QString code = KLPColorsHelper::util_color_objects().at(1)->code();
    VDLCloudRemoteNote remote = remote_note(kGuid);
    remote.is_star = true;
    remote.labels = {"work"};
    remote.color_code = code;
    apply(remote, true);
    apply(remote, true); // again: nothing added twice
    EXPECT_EQ(stored(kGuid)->title(), "Remote");
    EXPECT_EQ(stored(kGuid)->date(), plat::Date(5'000)); // no date: the modification date
    EXPECT_EQ(stored(kGuid)->update_date(), plat::Date(5'000));
    EXPECT_EQ(stored(kGuid)->is_star(), 1);
    QStringList expected{"Notes", "Recents", "Starred", "work",
                         KLPColorsHelper::util_color_objects().at(1)->name()};
    expected.sort();
    EXPECT_EQ(labels_of(kGuid), expected);

    // An empty or unknown colour keeps the note's colour.
    for (const QString& kept : {QString(), QString("no such colour")}) {
        remote.color_code = kept;
        apply(remote, true);
        EXPECT_TRUE(labels_of(kGuid).contains(KLPColorsHelper::util_color_objects().at(1)->name()));
    }

    // Another user's note: star, Trash and colour stay this user's.
    VDLCloudRemoteNote theirs = remote_note(kGuid);
    theirs.title = "Theirs";
    theirs.labels = {"ideas"};
    theirs.modified = plat::Date(6'000);
    apply(theirs, false);
    EXPECT_EQ(stored(kGuid)->title(), "Theirs");
    EXPECT_EQ(stored(kGuid)->is_star(), 1); // not starred over there
    EXPECT_TRUE(labels_of(kGuid).contains(KLPColorsHelper::util_color_objects().at(1)->name()));
    EXPECT_TRUE(labels_of(kGuid).contains("ideas"));
    // The remote list of tags replaces the old one: "ideas" comes and "work" goes, though nothing
    // asked for its removal.
    EXPECT_FALSE(labels_of(kGuid).contains("work"));
    EXPECT_EQ(stored(kGuid)->update_date(), plat::Date(6'000));

    // Into the Trash, and out of it again.
    remote.is_trash = true;
    apply(remote, true);
    EXPECT_EQ(stored(kGuid)->is_trash(), 1);
    EXPECT_TRUE(labels_of(kGuid).contains("Trash"));
    remote.is_trash = false;
    apply(remote, true);
    EXPECT_EQ(stored(kGuid)->is_trash(), 0);
    EXPECT_FALSE(labels_of(kGuid).contains("Trash"));
}

TEST_F(CloudStoreUpdatesTest, RemoteLabelsOfTagsAndColoursOnly) {
    // Sets neither code nor colour. A remote label of type 1 without a code is one of the cases to
    // be skipped.
    const auto label = [](const QString& unique, const QString& name, int typex) {
        VDLCloudRemoteLabel made;
        made.unique_name = unique;
        made.name = name;
        made.label_typex = typex;
        return made;
    };
    // A name with capitals (written elsewhere) is found again by its key.
    VDLCloudRemoteLabel tag = label("travel", "Travel", 0);
    tag.order = 4;
    VDLCloudRemoteLabel colorless = label("#color#_x", "X", 1);
    // Has the key of the system's Trash with another name; it must not rename the local label.
    VDLCloudRemoteLabel trash = label("trash", "Bin", int(label_type::trash));
    VDLCloudRemoteLabel color = label("#color#_teal", "Teal", 1);
    color.code = "teal";
    color.color = "#008080";
    in_transaction([&](plat::Transaction& t) {
        // All four calls succeed: a label that is skipped is no error, so it does not undo the
        // others in the transaction.
        for (const auto* remote : {&tag, &colorless, &trash, &color})
            ASSERT_OK(cloud_apply_remote_label(*remote, t));
    });
    const auto made = stored_label("Travel");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->unique_name(), "travel");
    EXPECT_EQ(made->order(), 4);
    EXPECT_FALSE(stored_label("X"));
    EXPECT_FALSE(stored_label("Bin"));
    // The cast proves that a VDLColor was made, not a plain label, which could not hold the code
    // and the colour value.
    const auto teal = std::dynamic_pointer_cast<VDLColor>(stored_label("Teal"));
    ASSERT_TRUE(teal);
    EXPECT_EQ(teal->code(), "teal");
    EXPECT_EQ(teal->color(), "#008080");

    // Applied again with new values: the same labels change.
    tag.hidden = 1;
    // The name changes while the key and code stay the same, so the stored label must be found by
    // one of those and renamed, not made a second time.
    color.name = "Sea";
    // An absent colour value clears the stored one instead of keeping "#008080".
    color.color.reset();
    in_transaction([&](plat::Transaction& t) {
        ASSERT_OK(cloud_apply_remote_label(tag, t));
        ASSERT_OK(cloud_apply_remote_label(color, t));
    });
    EXPECT_EQ(stored_label("Travel")->hidden(), 1);
    const auto sea = std::dynamic_pointer_cast<VDLColor>(stored_label("Sea"));
    ASSERT_TRUE(sea);
    EXPECT_TRUE(sea->color().isNull());
    EXPECT_EQ(stored_labels().size(), 6); // four system labels, one tag, one colour
}

} // namespace cloud_store_updates_test
