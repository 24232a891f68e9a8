/*
 * Tests the store operations on notes one at a time, without the action manager's queue: create,
 * update, delete, purge, star, trash, colour, tags, editor and pin. A test fills an operation's
 * fields, hands it to run() and then reads notes, labels and files back from the store. Most
 * checks guard the tie between a note's own flags, its links to labels and the note count each
 * label keeps, which must change together or not at all. The fixture's clock is moved by hand, so
 * dates and the one-day purge limit can be checked exactly.
 */
#include "Vardelle/Store/VDLNoteDataOperations.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLDocumentDataOperation.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

class NoteOperationTest : public NoteFixture {
protected:
    // Starts `op` as a queue would and runs the store's work; the
    // operation's error, if any.
    std::optional<plat::Error> run(const std::shared_ptr<QVRBaseOperation>& op) {
        op->start();
        queues->drain();
        EXPECT_TRUE(op->isFinished());
        return op->error();
    }

    // -1 tells a missing label from one that exists with no notes, so a count of 0 below also
    // proves that the label is still there.
    int count_of(const QString& label_name) {
        const auto label = stored_label(label_name);
        return label ? label->note_count() : -1;
    }

    // This helper and the three after it only fill an operation; nothing happens until it is
    // passed to run(), and each call makes a fresh one because an operation is started once.
    std::shared_ptr<VDLNoteStarDataOperation> star(const QStringList& zguids, bool add) {
        auto op = std::make_shared<VDLNoteStarDataOperation>();
        op->note_zguids = zguids;
        op->add = add;
        return op;
    }
    std::shared_ptr<VDLNoteTrashDataOperation> trash(const QStringList& zguids, bool add) {
        auto op = std::make_shared<VDLNoteTrashDataOperation>();
        op->note_zguids = zguids;
        op->add = add;
        return op;
    }
    std::shared_ptr<VDLNoteUpdateColorDataOperation> color(const QStringList& zguids, int color_index) {
        auto op = std::make_shared<VDLNoteUpdateColorDataOperation>();
        op->note_zguids = zguids;
        // Index 0 is the colour a new note gets, so tests pass 1 to make a real change.
        op->note_color = KLPColorsHelper::util_color_objects().at(color_index);
        return op;
    }
    std::shared_ptr<VDLCRUDNoteLabelDataOperation> tags(const QString& zguid, const QStringList& names) {
        auto op = std::make_shared<VDLCRUDNoteLabelDataOperation>();
        op->note_zguid = zguid;
        op->tags = names;
        return op;
    }

    // The colour label that every created note starts with, next to Notes and Recents.
    static QString first_color_name() { return KLPColorsHelper::util_color_objects().at(0)->name(); }
};

// False when there is no error at all, so an operation that wrongly succeeds fails the check too.
bool is(const std::optional<plat::Error>& error, generic_error e) {
    return error && is_error(*error, e);
}

// MARK: Create, update, delete

TEST_F(NoteOperationTest, CreateLinksTheNewNoteAndWritesTheSelectedTagIntoItsText) {
    auto plain = std::make_shared<VDLCRUDNoteDataOperation>();
    plain->crud_typex = crud_type::createx;
    ASSERT_FALSE(run(plain));
    const auto note = plain->result()->to_object_as<VDLNote>();
    ASSERT_TRUE(note);
    EXPECT_TRUE(stored_note(note->zguid())->is_new());
    EXPECT_EQ(label_names(note->zguid()), (QStringList{"Notes", "Recents", first_color_name()}));
    EXPECT_EQ(count_of("Notes"), 1);
    EXPECT_EQ(count_of("Recents"), 1);
    EXPECT_EQ(count_of(first_color_name()), 1);
    EXPECT_EQ(text_of(note->zguid()), "New Note\n");

    auto tagged = std::make_shared<VDLCRUDNoteDataOperation>();
    tagged->crud_typex = crud_type::createx;
    // Given without the "#": the label is named "work", while the text gets "#work".
    tagged->selected_tag_name = QStringLiteral("work");
    ASSERT_FALSE(run(tagged));
    const QString zguid = tagged->result()->to_object_as<VDLNote>()->zguid();
    EXPECT_EQ(text_of(zguid), "New Note\n#work");
    // Written as a typed tag, in the text and in the document's tag list, so
    // that an editor opening the note finds the tag it is filed under.
    const auto document = open_document(zguid);
    ASSERT_TRUE(document);
    const auto controller = document->document_controller();
    EXPECT_EQ(VDLDocumentDataOperation::tag_names_of(*controller->doc_text_storage()), QStringList{"#work"});
    const auto listed = controller->doc_unique_tags();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.front()->name(), "#work");
    EXPECT_EQ(label_names(zguid), (QStringList{"Notes", "Recents", first_color_name(), "work"}));
    EXPECT_EQ(count_of("work"), 1);
    // A selected tag comes on top of the usual labels, so the second note counts under Notes as
    // well.
    EXPECT_EQ(count_of("Notes"), 2);
}

TEST_F(NoteOperationTest, AnUpdateWritesAllSixFieldsAndTheDate) {
    const QString zguid = create_note();
    auto full = std::make_shared<VDLCRUDNoteDataOperation>();
    full->crud_typex = crud_type::updatex;
    full->note_zguid = zguid;
    full->note_title = QStringLiteral("Title");
    full->note_snippet = QStringLiteral("Snippet");
    // Title and snippet have their own values; the chained assignment gives the four guid fields
    // the same one.
    full->editor = full->doc_guid = full->web_guid = full->doc_last_edit_guid = QStringLiteral("G");
    ASSERT_FALSE(run(full));
    EXPECT_EQ(stored_note(zguid)->title(), "Title");
    EXPECT_EQ(stored_note(zguid)->web_guid(), "G");

    clock.advance_seconds(120);
    // Sets only the type and the zguid. The update writes every field, so a caller must fill in
    // all the values it wants to keep.
    auto bare = std::make_shared<VDLCRUDNoteDataOperation>();
    bare->crud_typex = crud_type::updatex;
    bare->note_zguid = zguid;
    ASSERT_FALSE(run(bare));
    const auto note = stored_note(zguid);
    for (const QString& field : {note->title(), note->snippet(), note->editor(), note->doc_guid(),
                                 note->doc_last_edit_guid(), note->web_guid()})
        EXPECT_TRUE(field.isEmpty()) << "an unset field clears its attribute";
    // The clock moved 120 seconds after the first update, so this date can only come from the
    // second.
    EXPECT_EQ(note->date(), plat::Date::now());
    EXPECT_EQ(label_names(zguid).size(), 3) << "labels are not touched";
}

TEST_F(NoteOperationTest, MissingOrUnknownNotesFailWithTheirErrors) {
    const QString zguid = create_note();
    // Has the form of a zguid but belongs to no stored note, so the lookup fails and not the check
    // for a missing value.
    const QString unknown = QStringLiteral("00000000-0000-0000-0000-000000000000");
    auto no_type = std::make_shared<VDLCRUDNoteDataOperation>(); // an unset crud type is a delete
    auto update_unknown = std::make_shared<VDLCRUDNoteDataOperation>();
    update_unknown->crud_typex = crud_type::updatex;
    update_unknown->note_zguid = unknown;
    // The tag list is left unset, which is an error; an empty list is valid and removes the note's
    // tags.
    auto labels_without_tags = std::make_shared<VDLCRUDNoteLabelDataOperation>();
    labels_without_tags->note_zguid = zguid;
    auto editor_unknown = std::make_shared<VDLNoteSetEditorGuidAndOldDataOperation>();
    editor_unknown->note_zguid = unknown;
    auto pin_without_zguid = std::make_shared<VDLNotePinnedDataOperation>();
    auto color_without_name = std::make_shared<VDLNoteUpdateColorDataOperation>();
    // The notes are given, so the colour is the only thing missing and the error must name it.
    color_without_name->note_zguids = QStringList{zguid};
    auto star_without_list = std::make_shared<VDLNoteStarDataOperation>();

    // Each row leaves out or misnames one thing its operation needs, and the error must say which.
    const struct {
        const char* name;
        std::shared_ptr<QVRBaseOperation> op;
        generic_error expected;
    } rows[] = {
        {"delete without a list", no_type, generic_error::note_missing_zguid},
        {"update of an unknown zguid", update_unknown, generic_error::note_does_not_exist},
        {"tags without a list", labels_without_tags, generic_error::note_missing_tags},
        {"editor of an unknown zguid", editor_unknown, generic_error::note_does_not_exist},
        {"pin without a zguid", pin_without_zguid, generic_error::note_missing_zguid},
        {"colour without a colour", color_without_name, generic_error::missing_color_name},
        {"star without a list", star_without_list, generic_error::note_missing_zguid},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(is(run(row.op), row.expected));
    }
}

TEST_F(NoteOperationTest, DeleteMarksAllNotesOrNone) {
    const QString a = create_note();
    const QString b = create_note();
    // Gives the note a fourth label beside Notes, Recents and its colour, so the check for 4
    // labels below would notice any that was lost.
    run(star({a}, true));

    auto with_missing = std::make_shared<VDLCRUDNoteDataOperation>();
    // The existing note stands first, so a delete that worked through the list without checking it
    // would have marked that note before failing on the second.
    with_missing->note_zguids = QStringList{a, QStringLiteral("00000000-0000-0000-0000-000000000000")};
    EXPECT_TRUE(is(run(with_missing), generic_error::note_does_not_exist));
    EXPECT_EQ(stored_note(a)->to_delete(), 0);
    EXPECT_EQ(label_names(a).size(), 4) << "a keeps every label";

    // An empty list is a request to delete nothing and succeeds, whereas an unset list fails.
    auto empty = std::make_shared<VDLCRUDNoteDataOperation>();
    empty->note_zguids = QStringList{};
    EXPECT_FALSE(run(empty));
    EXPECT_EQ(count_of("Notes"), 2);

    auto both = std::make_shared<VDLCRUDNoteDataOperation>();
    both->note_zguids = QStringList{a, b};
    EXPECT_FALSE(run(both));
    EXPECT_EQ(both->result(), plat::Value()) << "no note after a delete";
    // A delete does not remove the stored notes. It marks them and takes them off every label;
    // removing them is left to the purge.
    for (const QString& zguid : {a, b}) {
        EXPECT_EQ(stored_note(zguid)->to_delete(), 1);
        EXPECT_TRUE(label_names(zguid).isEmpty());
    }
    // Notes and Star stay with a count of 0, unlike the colour label, which is removed with its
    // last note.
    EXPECT_EQ(count_of("Notes"), 0);
    EXPECT_EQ(count_of("Star"), 0);
    EXPECT_EQ(stored_label(first_color_name()), nullptr) << "a colour label left without notes goes";
}

TEST_F(NoteOperationTest, ThePurgeRemovesNotesMarkedADayAgoWithTheirFolders) {
    const QString kept = create_note();
    const QString marked = create_note();
    auto del = std::make_shared<VDLCRUDNoteDataOperation>();
    del->note_zguids = QStringList{marked};
    ASSERT_FALSE(run(del));

    clock.advance_seconds(3600);
    EXPECT_FALSE(run(std::make_shared<VDLCompletelyDeleteNotesDataOperation>()));
    EXPECT_TRUE(stored_note(marked)) << "an hour is not enough";

    // Together with the hour before, 90000 seconds have passed since the delete, more than the
    // 86400 of a day.
    clock.advance_seconds(86400);
    EXPECT_FALSE(run(std::make_shared<VDLCompletelyDeleteNotesDataOperation>()));
    EXPECT_FALSE(stored_note(marked));
    // The note's folder on disk must go with the stored note, or its files would stay behind with
    // nothing pointing to them.
    EXPECT_FALSE(QFileInfo::exists(folder_of(marked)));
    EXPECT_TRUE(stored_note(kept));
    EXPECT_TRUE(QFileInfo::exists(document_of(kept)));
}

// MARK: Star, Trash, colour

TEST_F(NoteOperationTest, StarringTwiceCountsOnce) {
    const QString a = create_note();
    const QString b = create_note();
    ASSERT_FALSE(run(star({a, b}, true)));
    // The note already has its star, so the count must stay at 2 and not rise to 3.
    ASSERT_FALSE(run(star({a}, true)));
    EXPECT_EQ(stored_note(a)->is_star(), 1);
    EXPECT_EQ(count_of("Star"), 2);

    ASSERT_FALSE(run(star({a}, false)));
    EXPECT_EQ(stored_note(a)->is_star(), 0);
    EXPECT_FALSE(label_names(a).contains("Star"));
    EXPECT_EQ(count_of("Star"), 1);
}

TEST_F(NoteOperationTest, WithoutTheStarLabelNoNoteChanges) {
    const QString a = create_note();
    // Removes the label the star operation has to link to, while the note itself stays intact.
    in_transaction([](plat::Transaction& t) {
        auto star_label = VDLLabelUtility::fetch_label(label_type::star, t);
        ASSERT_TRUE(star_label.ok() && star_label.value());
        t.delete_object(star_label.value());
    });
    EXPECT_TRUE(is(run(star({a}, true)), generic_error::label_does_not_exist));
    // The flag must not be set when the link cannot be made, or the note would count as starred
    // without being in the Star list.
    EXPECT_EQ(stored_note(a)->is_star(), 0);
}

TEST_F(NoteOperationTest, TrashAndRestoreMoveTheCountsOfEveryLabel) {
    const QString only = create_note();
    const QString other = create_note();
    ASSERT_FALSE(run(tags(only, {"solo"})));
    ASSERT_FALSE(run(tags(other, {"shared"})));
    // The operation replaces the whole set of tags, so "solo" is named again to keep it while
    // "shared" is added.
    ASSERT_FALSE(run(tags(only, {"solo", "shared"})));
    EXPECT_EQ(count_of("shared"), 2);

    ASSERT_FALSE(run(trash({only}, true)));
    EXPECT_EQ(stored_note(only)->is_trash(), 1);
    EXPECT_EQ(count_of("Trash"), 1);
    // Every label of the trashed note counts one less: Notes, the colour and "shared" each go from
    // 2 to 1, and "solo" goes from 1 to 0 and is removed.
    EXPECT_EQ(count_of("Notes"), 1);
    EXPECT_EQ(count_of(first_color_name()), 1);
    EXPECT_EQ(count_of("shared"), 1);
    EXPECT_EQ(stored_label("solo"), nullptr) << "its only note outside the Trash was trashed";
    // Only the counts leave out trashed notes. The links stay, and they are what lets a restore
    // find the labels whose counts must rise again.
    EXPECT_TRUE(label_names(only).contains("Notes")) << "trashing keeps the other labels";

    ASSERT_FALSE(run(trash({only}, false)));
    EXPECT_EQ(stored_note(only)->is_trash(), 0);
    EXPECT_EQ(count_of("Trash"), 0);
    // The kept links bring the counts back to 2 without the labels being given again.
    EXPECT_EQ(count_of("Notes"), 2);
    EXPECT_EQ(count_of(first_color_name()), 2);
    EXPECT_EQ(count_of("shared"), 2);

    // Several notes in one move: the counts are those of all the moves.
    ASSERT_FALSE(run(trash({only, other}, true)));
    EXPECT_EQ(count_of("Trash"), 2);
    // Each note takes one from the count, 2 to 0, within a single operation, so the second step
    // must start from the result of the first.
    EXPECT_EQ(count_of("Notes"), 0);
    EXPECT_EQ(count_of(first_color_name()), 0);
    EXPECT_EQ(stored_label("shared"), nullptr) << "both its notes went to the Trash";
    // A tag label with a count of 0 is removed even though trashed notes had it, but a colour
    // label stays, so that a restored note still has its colour.
    EXPECT_TRUE(stored_label(first_color_name())) << "a colour stays while trashed notes hold it";
    ASSERT_FALSE(run(trash({only, other}, false)));
    EXPECT_EQ(count_of("Trash"), 0);
    EXPECT_EQ(count_of("Notes"), 2);
    EXPECT_EQ(count_of(first_color_name()), 2);
}

TEST_F(NoteOperationTest, ColourMovesNotesToOneLabelAndDropsTheEmptyOne) {
    const QString a = create_note();
    const QString b = create_note();
    const QString c = create_note();
    const QString new_color = KLPColorsHelper::util_color_objects().at(1)->name();
    // Makes sure the operation has to create the label itself, which is where a separate one for
    // each note could slip in.
    ASSERT_EQ(stored_label(new_color), nullptr);

    ASSERT_FALSE(run(color({a, b, c}, 1)));
    const auto label = stored_label(new_color);
    ASSERT_TRUE(label);
    // The links and the stored count are kept separately, so both are compared.
    EXPECT_EQ(label->notes().size(), 3);
    EXPECT_EQ(label->note_count(), 3);
    // Counts colour labels of any name: more than one would mean a duplicate of the new colour or
    // a leftover of the old one.
    int color_labels = 0;
    for (const auto& stored : stored_labels())
        color_labels += stored->label_typex() == int(label_type::color);
    EXPECT_EQ(color_labels, 1) << "one label for the three notes; the old colour had no note left";

    const auto before = stored_note(a)->update_date();
    // Without the step in time, a rewrite with the current date would give the same value and go
    // unnoticed.
    clock.advance_seconds(60);
    ASSERT_FALSE(run(color({a}, 1)));
    EXPECT_EQ(stored_note(a)->update_date(), before) << "the same colour changes nothing";
}

// MARK: Tags, editor, pin

TEST_F(NoteOperationTest, TagLabelsFollowTheGivenNames) {
    const QString a = create_note();
    ASSERT_FALSE(run(tags(a, {"Work", "ideas"})));
    // The label for "Work" is stored in lower case. The list is sorted as label_names sorts it,
    // since the place of the colour's name depends on the name.
    QStringList expected{"Notes", "Recents", first_color_name(), "ideas", "work"};
    expected.sort();
    EXPECT_EQ(label_names(a), expected);
    // An empty list takes away every tag label but leaves Notes, Recents and the colour, which are
    // not tags.
    ASSERT_FALSE(run(tags(a, {})));
    EXPECT_EQ(label_names(a), (QStringList{"Notes", "Recents", first_color_name()}));
    // No other note had the tag, so its label is removed along with the link.
    EXPECT_EQ(stored_label("work"), nullptr);
}

TEST_F(NoteOperationTest, TakingANoteOverKeepsItsUpdateDate) {
    const QString a = create_note();
    const auto before = stored_note(a)->update_date();
    // Time moves on so that an update date written by the operation would differ from the one read
    // before.
    clock.advance_seconds(60);
    auto op = std::make_shared<VDLNoteSetEditorGuidAndOldDataOperation>();
    op->note_zguid = a;
    op->note_editor = QStringLiteral("EDITOR");
    ASSERT_FALSE(run(op));
    EXPECT_FALSE(stored_note(a)->is_new());
    EXPECT_EQ(stored_note(a)->editor(), "EDITOR");
    // The editor and the new flag have changed, yet opening a note is no edit and must not make it
    // look recently changed.
    EXPECT_EQ(stored_note(a)->update_date(), before);
}

TEST_F(NoteOperationTest, PinnedNotesAreReopenedAtLaunch) {
    const QString a = create_note();
    // Stays unpinned, so the final check shows that only pinned notes are opened.
    create_note();
    QList<QStringList> opened;
    // The handler stands in for the code that opens windows and records the zguids of each call.
    VDLActionManager::shared().set_open_notes([&](const QStringList& zguids) { opened << zguids; });

    ASSERT_FALSE(run(std::make_shared<VDLNoteLoadPinnedDataOperation>()));
    EXPECT_TRUE(opened.isEmpty()) << "nothing pinned, nothing opened";

    auto pin = std::make_shared<VDLNotePinnedDataOperation>();
    pin->note_zguid = a;
    pin->pinned = 1;
    ASSERT_FALSE(run(pin));
    EXPECT_EQ(stored_note(a)->is_pinned(), 1);
    // Pinning sets a flag on the note and links no label, so the usual three remain.
    EXPECT_EQ(label_names(a).size(), 3);
    ASSERT_FALSE(run(std::make_shared<VDLNoteLoadPinnedDataOperation>()));
    // One call with one zguid: the pinned notes arrive together as a list, not one call each.
    EXPECT_EQ(opened, (QList<QStringList>{{a}}));
    // The handler refers to a local variable and the manager is shared, so it must be removed
    // before the test returns.
    VDLActionManager::shared().set_open_notes(nullptr);
}

} // namespace
