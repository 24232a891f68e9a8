// Fetching notes, marking them deleted, the purge a day later, merging
// synced labels and moving a note to another colour.
#include "Vardelle/Store/VDLNoteUtility.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/QVRDataOperation.h"
#include "Vardelle/Store/VDLJsonLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

// Drives the note queries and label changes of VDLNoteUtility against the fixture's store. Helpers
// such as link, mark_deleted and purge_list open a transaction of their own, so a test changes a
// note, lets that commit and then reads the stored note and labels back. The purge tests depend on
// the fixture's clock, which they advance by hand between the mark and the query. Label counts are
// checked together with the links, because a count must follow the notes and a tag that loses its
// last note is deleted.
class NoteQueriesTest : public NoteFixture {
protected:
    std::shared_ptr<VDLNote> edit(plat::Transaction& t, const QString& zguid) {
        return t.edit_as<VDLNote>(stored_note(zguid));
    }
    void link(const QString& zguid, label_type kind, const QString& name = {}) {
        in_transaction([&](plat::Transaction& t) {
            // An empty name looks the label up by kind, as for star and trash; a given name looks
            // it up by name. A missing label is a successful result holding null, and one is then
            // made.
            auto label = name.isEmpty() ? VDLLabelUtility::fetch_label(kind, t).value()
                                        : VDLLabelUtility::fetch_label_named(name, t).value();
            if (!label)
                label = make_label(t, kind, name);
            auto note = edit(t, zguid);
            // The flag is set before the label is attached, so attach_note already sees a trashed
            // note as trashed.
            if (kind == label_type::trash)
                note->set_is_trash(1);
            if (kind == label_type::star)
                note->set_is_star(1);
            EXPECT_TRUE(VDLNoteUtility::attach_note(label, note, t).ok());
        });
    }
    void mark_deleted(const QString& zguid) {
        in_transaction(
            [&](plat::Transaction& t) { EXPECT_OK(VDLNoteUtility::mark_note_deleted(edit(t, zguid), t)); });
    }
    QStringList purge_list() {
        QStringList zguids;
        in_transaction([&](plat::Transaction& t) {
            auto notes = VDLNoteUtility::notes_to_purge(t);
            // A failed assertion leaves just this lambda; the helper then returns an empty list
            // beside the recorded failure.
            ASSERT_OK(notes);
            for (const auto& note : notes.value())
                zguids << note->zguid();
        });
        return zguids;
    }
    // The text serves as unique name too, since that is what the merge matches on: "notes" finds
    // the stored label "Notes".
    static std::shared_ptr<VDLJsonLabel> json(const QString& unique_name, int kind = 0) {
        auto label = std::make_shared<VDLJsonLabel>();
        label->name = unique_name;
        label->unique_name = unique_name;
        label->label_typex = kind;
        return label;
    }
};

TEST_F(NoteQueriesTest, FetchNotesByZguid) {
    const QString a = create_note();
    in_transaction([&](plat::Transaction& t) {
        EXPECT_TRUE(VDLNoteUtility::fetch_notes({}, t).value().isEmpty());
        // One known zguid and one fresh one: the unknown zguid is left out of the result and does
        // not make the fetch fail.
        const auto found = VDLNoteUtility::fetch_notes({a, plat::new_uuid_string()}, t).value();
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first()->zguid(), a);
        EXPECT_EQ(VDLNoteUtility::fetch_note(a, t).value()->zguid(), a);
        EXPECT_FALSE(VDLNoteUtility::fetch_note(QStringLiteral("../x"), t).value());
    });
}

TEST_F(NoteQueriesTest, MarkingDeletedUnlinksEveryLabelWithRecounts) {
    const QString starred = create_note();
    link(starred, label_type::star);
    link(starred, label_type::generic, QStringLiteral("solo"));
    const QString other = create_note();
    link(other, label_type::star);
    const QString trashed = create_note();
    link(trashed, label_type::trash);
    EXPECT_EQ(stored_label(QStringLiteral("Star"))->note_count(), 2);
    EXPECT_EQ(stored_label(QStringLiteral("Trash"))->note_count(), 1);

    mark_deleted(starred);
    const auto note = stored_note(starred);
    // Marking keeps the record, so the purge can find it later, but takes the note out of its
    // labels at once.
    EXPECT_TRUE(note->labels().isEmpty());
    EXPECT_EQ(note->to_delete(), 1);
    EXPECT_EQ(note->is_star(), 1) << "flags stay as they were";
    EXPECT_EQ(stored_label(QStringLiteral("Star"))->note_count(), 1);
    EXPECT_FALSE(stored_label(QStringLiteral("solo"))) << "its last note left";

    mark_deleted(trashed);
    EXPECT_EQ(stored_label(QStringLiteral("Trash"))->note_count(), 0);
    // Three notes were made and two of them marked, so Notes falls from 3 to 1.
    EXPECT_EQ(stored_label(QStringLiteral("Notes"))->note_count(), 1) << "only the other note is left";
}

TEST_F(NoteQueriesTest, ANoteIsDueForPurgingADayAfterItWasMarked) {
    const QString marked = create_note();
    const QString kept = create_note();
    clock.advance_seconds(3 * 86400); // both notes are old; only the mark counts
    mark_deleted(marked);
    clock.advance_seconds(3600);
    EXPECT_TRUE(purge_list().isEmpty()) << "an hour after the mark";
    // 3600 + (86400 - 3600 - 1) = 86399 seconds since the mark. One more second makes exactly
    // 86400, and that already counts as due.
    clock.advance_seconds(86400 - 3600 - 1);
    EXPECT_TRUE(purge_list().isEmpty()) << "a second short of a day";
    clock.advance_seconds(1);
    EXPECT_EQ(purge_list(), QStringList{marked});
    clock.advance_seconds(30 * 86400);
    EXPECT_EQ(purge_list(), QStringList{marked}) << "unmarked notes are never purged";

    // By the advances above this note is 3 + 1 + 30 = 34 days younger than the first marked one,
    // so it must come first in the list.
    const QString later = create_note();
    mark_deleted(later);
    clock.advance_seconds(86400);
    EXPECT_EQ(purge_list(), (QStringList{later, marked})) << "newest date first";
    EXPECT_TRUE(stored_note(kept));
}

// The purge as the application runs it: a data operation over the notes
// due, deleting each completely. Folders go only with a saved store.
TEST_F(NoteQueriesTest, ThePurgeRemovesFoldersOnlyWhenTheStoreSaved) {
    const QString zguid = create_note();
    mark_deleted(zguid);
    clock.advance_seconds(86400);

    // Both runs ask for the same deletions. With fail_after the block then returns an error, so
    // the transaction is not saved although each deletion reported success.
    auto purge = [&](bool fail_after) {
        auto op = std::make_shared<QVRDataOperation<void>>();
        op->data_block = [fail_after](plat::Transaction& t) -> plat::Result<void> {
            auto notes = VDLNoteUtility::notes_to_purge(t);
            if (!notes)
                return notes.error();
            for (const auto& note : notes.value())
                EXPECT_OK(VDLNoteUtility::delete_note_completely(note, t));
            if (fail_after)
                return make_error(generic_error::generic);
            return {};
        };
        op->start();
        // The queues are drained before returning, so the callers read error() after the work has
        // run.
        queues->drain();
        return op;
    };
    // The failing run has to come first: it leaves the note marked and due, so the second run
    // finds it again.
    EXPECT_TRUE(purge(true)->error());
    EXPECT_TRUE(stored_note(zguid));
    EXPECT_TRUE(QFileInfo::exists(document_of(zguid))) << "the store did not save: the files stay";

    EXPECT_FALSE(purge(false)->error());
    EXPECT_FALSE(stored_note(zguid));
    EXPECT_FALSE(QFileInfo::exists(folder_of(zguid)));
}

TEST_F(NoteQueriesTest, MergingSyncedLabelsByUniqueName) {
    struct Row {
        const char* name;
        QStringList json;
        QStringList expected;
        bool ideas_deleted;
    } rows[] = {
        {"keeps matches, detaches the rest, attaches new tags",
         {"notes", "recents", "work"},
         {"Notes", "Recents", "work"},
         true},
        {"an empty list detaches every named label", {}, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString zguid = create_note();
        link(zguid, label_type::generic, QStringLiteral("ideas"));
        // The new note's colour label takes no part: give it no unique name.
        in_transaction([&](plat::Transaction& t) {
            VDLNoteUtility::color_label_of_note(*edit(t, zguid))->set_unique_name(QString());
        });
        VDLJsonNoteLabels labels;
        // The list is made present but empty, so the second row sends "no labels" and not "no
        // list".
        labels.labels.emplace();
        // Notes and Recents go out with their own kinds, 100 and 30; a tag such as "work" has kind
        // 0.
        for (const QString& name : row.json)
            labels.labels->append(json(name, name == "notes" ? 100 : name == "recents" ? 30 : 0));
        in_transaction([&](plat::Transaction& t) {
            EXPECT_OK(VDLNoteUtility::merge_note_labels(edit(t, zguid), labels, t));
        });
        // The colour label's name is filtered out here and counted apart below: the first row
        // expects 3 + 1 = 4 labels, the second 0 + 1 = 1.
        QStringList names = label_names(zguid);
        names.removeIf(
            [](const QString& name) { return name != "Notes" && name != "Recents" && name != "work"; });
        EXPECT_EQ(names, row.expected);
        EXPECT_EQ(label_names(zguid).size(), row.expected.size() + 1) << "the colour label stays linked";
        EXPECT_EQ(!stored_label(QStringLiteral("ideas")), row.ideas_deleted);
        if (!row.json.isEmpty()) {
            EXPECT_EQ(stored_label(QStringLiteral("work"))->note_count(), 1);
        }
        // Unlinks this row's note, so that its labels do not add to the counts of the next row.
        mark_deleted(zguid);
    }
}

TEST_F(NoteQueriesTest, MovingANoteToAnotherColour) {
    const auto& colours = KLPColorsHelper::util_color_objects();
    const QString zguid = create_note();
    const auto before = stored_note(zguid)->update_date();
    // Without this step a rewritten update date would equal the old one, and the check after the
    // first move would prove nothing.
    clock.advance_seconds(60);
    auto move = [&](const std::shared_ptr<const KLPColorName>& colour) {
        in_transaction([&](plat::Transaction& t) {
            ASSERT_OK(VDLNoteUtility::move_note_color(edit(t, zguid), colour, t));
        });
    };
    move(colours.front());
    EXPECT_EQ(stored_note(zguid)->update_date(), before) << "the same colour changes nothing";
    // No colour given is a success that leaves the note where it is, not a request to remove its
    // colour.
    move(nullptr);
    EXPECT_EQ(VDLNoteUtility::color_label_of_note(*stored_note(zguid))->code(), colours.front()->code());

    move(colours[1]);
    const auto colour = VDLNoteUtility::color_label_of_note(*stored_note(zguid));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->code(), colours[1]->code());
    EXPECT_EQ(colour->label_typex(), 1);
    // The target label did not have to exist before the move; afterwards it holds this one note.
    EXPECT_EQ(colour->note_count(), 1);
    EXPECT_FALSE(stored_label(colours.front()->name())) << "the old colour lost its only note";
}

} // namespace
