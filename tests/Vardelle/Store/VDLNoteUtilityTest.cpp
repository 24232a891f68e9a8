// Note files: folders and document paths, the document of a new note, new
// note records with their labels, complete deletion and tag labels.
#include "Vardelle/Store/VDLNoteUtility.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

// Checks that a note's record, its labels and its folder on disk are made and removed together.
// Store work runs in transactions that commit or fail, and the tests then compare the stored
// objects with the files. A path is given only for a canonical zguid inside a configured notes
// folder, and the first tests cover the refusals. Deletion has two stages: record and labels
// change within the transaction, the folder goes after the save. The later tests cover tag lists,
// including a failure half-way that must undo the whole transaction.
class NoteFilesTest : public NoteFixture {};

TEST_F(NoteFilesTest, ADocumentUrlMakesTheEmptyFolderButNotTheFile) {
    in_transaction([&](plat::Transaction& t) {
        auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
        const QString zguid = note->zguid();
        // Asking for the document's url has a side effect: it makes the note's folder. The file
        // appears only when a document is written.
        const auto url = VDLNoteUtility::note_document_url(*note);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->toLocalFile(), document_of(zguid));
        EXPECT_TRUE(QFileInfo(folder_of(zguid)).isDir());
        EXPECT_FALSE(QFileInfo::exists(document_of(zguid)));
        EXPECT_EQ(VDLNoteUtility::note_folder_url(*note)->toLocalFile(), folder_of(zguid)) << "asked again";
    });

    // Without a notes folder there is no path and no document.
    QVRConfig::shared().app_note_path.clear();
    in_transaction([&](plat::Transaction& t) {
        auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
        EXPECT_FALSE(VDLNoteUtility::note_folder_url(*note));
        EXPECT_FALSE(VDLNoteUtility::note_document_url(*note));
        // The two url calls answer with nothing, while writing reports the missing path as an
        // error the caller can tell apart.
        auto written = VDLNoteUtility::create_note_document(*note, QStringLiteral("abc"));
        ASSERT_FALSE(written.ok());
        EXPECT_TRUE(is_error(written.error(), generic_error::note_missing_path));
    });
}

// A zguid comes from sync records and scripts too; anything but the
// canonical form must never become a path, or "../x" would make and delete
// folders beside the notes folder.
TEST_F(NoteFilesTest, AZguidThatIsNotCanonicalGetsNoPath) {
    // A real folder at the place "../x" would reach from the notes folder, so a wrong deletion
    // would show at the end of each row.
    const QString outside = dir.filePath(QStringLiteral("x"));
    ASSERT_TRUE(QDir().mkpath(outside));
    // The right characters in lower case are refused as well: canonical includes the upper-case
    // form.
    const QString lower = plat::new_uuid_string().toLower();
    // The empty zguid matters because, joined to the notes folder, it would name that folder
    // itself and so the files of all notes. The last entry begins with a good zguid and then
    // climbs out, so a check of the beginning alone would let it through.
    for (const QString& zguid :
         {QStringLiteral("../x"), QStringLiteral(".."), QString(), QStringLiteral("zguid"), lower,
          plat::new_uuid_string() + QStringLiteral("/../../x")}) {
        SCOPED_TRACE(zguid.toStdString());
        // Both listings are taken anew for each row, so a stray folder is blamed on the zguid that
        // made it.
        const auto before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const auto notes_before = QDir(notes_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        auto saved = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            // The zguid is overwritten on the record itself, which is how a bad one from outside
            // would reach the path code.
            note->set_zguid(zguid);
            EXPECT_FALSE(VDLNoteUtility::note_folder_url(*note));
            EXPECT_FALSE(VDLNoteUtility::note_document_url(*note));
            auto written = VDLNoteUtility::create_note_document(*note, std::nullopt);
            EXPECT_FALSE(written.ok());
            if (!written.ok()) {
                EXPECT_TRUE(is_error(written.error(), generic_error::note_missing_path));
            }
            // The deletion must still succeed: without a path there is no folder to remove, but
            // the record has to go.
            EXPECT_OK(VDLNoteUtility::delete_note_completely(note, t));
            return {};
        });
        ASSERT_OK(saved);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        EXPECT_EQ(QDir(notes_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), notes_before);
        EXPECT_TRUE(QFileInfo(outside).isDir()) << "the deletion left the outside folder alone";
    }
}

// A note's folder replaced by a symbolic link to a folder outside the
// profile: its note is neither read nor written through the link, and
// deleting it leaves the folder the link points to alone.
TEST_F(NoteFilesTest, ANoteFolderThatIsASymbolicLinkIsRefused) {
    const QString zguid = create_note(QStringLiteral("kept"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    // The real folder moves away and a link takes its name, so the usual path would still lead to
    // the document if links were followed.
    ASSERT_TRUE(QDir().rename(folder_of(zguid), outside));
    ASSERT_TRUE(QFile::link(outside, folder_of(zguid)));
    const QString file = QDir(outside).filePath(zguid + QStringLiteral(".kelpin"));
    const QByteArray before = file_bytes(file);

    const auto note = stored_note(zguid);
    ASSERT_TRUE(note);
    EXPECT_FALSE(VDLNoteUtility::note_folder_url(*note));
    EXPECT_FALSE(VDLNoteUtility::note_document_url(*note));
    // This call takes just the zguid, not the note, and needs the same refusal, or the document
    // could be read through the link.
    EXPECT_TRUE(VDLNoteUtility::note_document_path(zguid).isEmpty());
    auto written = VDLNoteUtility::write_note_document(*note, plat::AttributedString(QStringLiteral("over")));
    ASSERT_FALSE(written.ok());
    // The error names the link and not merely a missing path, so the cause can be told from the
    // message.
    EXPECT_TRUE(written.error().description.contains(QStringLiteral("symbolic link")))
        << written.error().description.toStdString();
    // The record can be fetched and deleted although its folder is refused; otherwise such a note
    // could not be got rid of.
    in_transaction([&](plat::Transaction& t) {
        auto found = VDLNoteUtility::fetch_note(zguid, t);
        ASSERT_OK(found);
        ASSERT_OK(VDLNoteUtility::delete_note_completely(found.value(), t));
    });
    EXPECT_EQ(file_bytes(file), before) << "nothing was written through the link";
    // Hidden entries are listed too, so a dot file left by the refused write would be noticed.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{zguid + QStringLiteral(".kelpin")})
        << "the deletion left the folder behind the link alone";
}

TEST_F(NoteFilesTest, ANewDocumentIsTheHeadingANewlineAndTheText) {
    struct Row {
        const char* name;
        bool themes;
        std::optional<QString> text;
        QString expected;
    } rows[] = {
        {"no text", true, std::nullopt, QStringLiteral("New Note\n")},
        {"a text", true, QStringLiteral("abc"), QStringLiteral("New Note\nabc")},
        {"no theme: no heading", false, QStringLiteral("abc"), QStringLiteral("\nabc")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With an empty list there is no theme to take the heading from. The heading is then
        // missing but its newline stays, which gives "\nabc" and not "abc".
        KLPThemeManager::shared().InitializeThemes(row.themes ? KLPThemeList{KLPThemeObject::default_theme()}
                                                              : KLPThemeList{});
        QString zguid;
        in_transaction([&](plat::Transaction& t) {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            zguid = note->zguid();
            auto written = VDLNoteUtility::create_note_document(*note, row.text);
            ASSERT_OK(written);
            EXPECT_EQ(written.value()->string(), row.expected);
        });
        // The document is opened again from its file after the commit, so this checks what was
        // written and not the object the call returned.
        auto document = open_document(zguid);
        ASSERT_TRUE(document);
        const auto storage = document->document_controller()->doc_text_storage();
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->string(), row.expected) << "the file holds what was given back";
        // Index 0 is the N of "New Note" when there is a theme. Without one it is the bare
        // newline, which must not carry the heading attribute.
        const plat::Value heading = storage->attribute(QStringLiteral("custom_heading"), 0);
        EXPECT_EQ(heading.is_null(), !row.themes);
        if (row.text) {
            // For "New Note\nabc" the length is 8 + 1 + 3 = 12, so index 11 is the c. Heading
            // attributes reaching this far would show that the heading's style ran into the text.
            EXPECT_TRUE(storage->attributesAtIndex(storage->length() - 1).isEmpty()) << "the text is plain";
        }
    }
}

TEST_F(NoteFilesTest, ANewNoteStartsInNotesRecentsAndTheFirstColour) {
    // The heading becomes the first line of the document, so the title is "New Note" and both
    // lines given here go into the snippet, joined by a space.
    const QString zguid = create_note(QStringLiteral("first line\nsecond"));
    const auto note = stored_note(zguid);
    ASSERT_TRUE(note);
    EXPECT_TRUE(plat::is_canonical_uuid(zguid));
    EXPECT_TRUE(note->is_new());
    // Exact equality can be expected because the fixture's clock stands still until a test
    // advances it.
    EXPECT_EQ(note->date(), plat::Date::now());
    EXPECT_EQ(note->title(), "New Note");
    EXPECT_EQ(note->snippet(), "first line second");
    EXPECT_TRUE(QFileInfo::exists(document_of(zguid)));

    const auto first_colour = KLPColorsHelper::util_color_objects().front();
    QStringList kinds;
    for (const auto& label : note->labels()) {
        kinds << QString::number(label->label_typex());
        EXPECT_EQ(label->note_count(), 1) << label->name().toStdString();
        if (auto colour = std::dynamic_pointer_cast<VDLColor>(label)) {
            EXPECT_EQ(colour->code(), first_colour->code());
        }
    }
    kinds.sort();
    // The kinds were sorted as texts, so "100" comes before "30". They are the colour, Notes and
    // Recents.
    EXPECT_EQ(kinds, (QStringList{"1", "100", "30"}));

    // A second note joins the same Notes and Recents labels; with labels of its own the counts
    // would stay at 1.
    create_note();
    EXPECT_EQ(stored_label(QStringLiteral("Notes"))->note_count(), 2);
    EXPECT_EQ(stored_label(QStringLiteral("Recents"))->note_count(), 2);
}

// Both roads that make a note (the editor's and the command channel's, which
// the launch repair uses too) count it into its labels without a recount:
// the counts must be what a recount finds, a trashed note in Notes left out.
TEST_F(NoteFilesTest, ANewNoteCountsInItsLabelsAsARecountWould) {
    const QString trashed = create_note();
    in_transaction([&](plat::Transaction& t) {
        auto note = t.edit_as<VDLNote>(stored_note(trashed));
        auto trash = VDLLabelUtility::fetch_label(label_type::trash, t).value();
        // The flag comes before the label, as a recount decides by the note's state whether it
        // belongs in the count of Notes.
        note->set_is_trash(1);
        EXPECT_TRUE(VDLNoteUtility::attach_note(trash, note, t).ok());
    });
    create_note();
    const auto second_colour = KLPColorsHelper::util_color_objects().at(1);
    in_transaction([&](plat::Transaction& t) {
        // An insert with one tag and, below, one with none: both take the second colour, so that
        // label is counted up by more than one road.
        ASSERT_OK(VDLNoteUtility::insert_new_note(QStringLiteral("One"), QString(), QString(), second_colour,
                                                  {QStringLiteral("work")}, t));
        ASSERT_OK(VDLNoteUtility::insert_new_note(QStringLiteral("Two"), QString(), QString(), second_colour,
                                                  {}, t));
        // As a sync install files a note it makes: colour and tags one by
        // one, and a tag it already has given again.
        auto third = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
        ASSERT_OK(VDLNoteUtility::move_note_color(third, second_colour, t));
        ASSERT_OK(VDLNoteUtility::set_note_tags(third, {QStringLiteral("work"), QStringLiteral("home")}, t));
        auto work = VDLLabelUtility::fetch_label_named(QStringLiteral("work"), t);
        // A lookup that finds nothing still succeeds with null, so the result and the label in it
        // are both checked.
        ASSERT_TRUE(work.ok() && work.value());
        // The third note already has this tag from set_note_tags. Attaching it again must not
        // count it twice: "work" holds One and the third note, which is 2.
        ASSERT_OK(VDLNoteUtility::attach_note(work.value(), third, t));
    });
    const auto counts = [&] {
        QMap<QString, int> all;
        for (const auto& label : stored_labels())
            all[label->name()] = label->note_count();
        return all;
    };
    const QMap<QString, int> made = counts();
    // Five notes exist. Notes and Recents count the plain one, One and Two, which makes 3: the
    // trashed note is left out, and the third was created bare and never put into them.
    EXPECT_EQ(made.value(QStringLiteral("Notes")), 3);
    EXPECT_EQ(made.value(QStringLiteral("Recents")), 3);
    EXPECT_EQ(made.value(QStringLiteral("Trash")), 1);
    EXPECT_EQ(made.value(QStringLiteral("work")), 2);
    EXPECT_EQ(made.value(QStringLiteral("home")), 1);
    // Each label is counted afresh from its notes. Comparing the whole maps afterwards covers the
    // colour labels too, which have no line of their own above.
    in_transaction([&](plat::Transaction& t) {
        for (const auto& label : stored_labels())
            EXPECT_TRUE(VDLLabelUtility::recount_label(t.edit_as<VDLLabel>(label), t).ok());
    });
    EXPECT_EQ(counts(), made);
}

TEST_F(NoteFilesTest, WithoutRecentsNoNoteAndNoDocumentIsMade) {
    in_transaction([&](plat::Transaction& t) {
        auto recents = VDLLabelUtility::fetch_label(label_type::recents, t).value();
        // The label is removed in a committed transaction of its own, so the creation below meets
        // a store that really lacks it.
        t.delete_object(recents);
    });
    auto made = stack->perform_sync(
        [](plat::Transaction& t) { return VDLNoteUtility::create_note_record(std::nullopt, t); });
    ASSERT_FALSE(made.ok());
    EXPECT_TRUE(is_error(made.error(), generic_error::label_does_not_exist));
    // A failed creation must leave neither side behind: a folder without a record would belong to
    // no note, and a record without labels would be in no list.
    EXPECT_TRUE(QDir(notes_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(stack->main_context().fetch_count(VDLNote::fetch_request()).value(), 0);
}

// The folder goes with the record: only once the transaction has saved.
TEST_F(NoteFilesTest, CompleteDeletionRemovesTheFolderOnlyWhenTheStoreSaved) {
    QTemporaryDir search;
    VDLSearchEngine::shared().create_search_index(search.path());
    const QString zguid = create_note();
    // The entry is put into the index by hand, so the search at the end has something to lose.
    VDLSearchEngine::shared().add_to_search_index(NoteSearchIndexed(zguid, "gone", {}, "purged words"));
    in_transaction([&](plat::Transaction& t) {
        auto note = t.edit_as<VDLNote>(stored_note(zguid));
        auto tag = make_label(t, label_type::generic, QStringLiteral("only"));
        EXPECT_TRUE(VDLNoteUtility::attach_note(tag, note, t).ok());
        note->set_is_trash(1);
        EXPECT_TRUE(
            VDLNoteUtility::attach_note(VDLLabelUtility::fetch_label(label_type::trash, t).value(), note, t)
                .ok());
    });
    EXPECT_EQ(stored_label(QStringLiteral("Trash"))->note_count(), 1);

    // A transaction that fails after the deletion keeps record and folder.
    auto failed = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        // The deletion itself reports success here; it is the error returned afterwards that keeps
        // the transaction from saving.
        EXPECT_OK(VDLNoteUtility::delete_note_completely(t.edit_as<VDLNote>(stored_note(zguid)), t));
        EXPECT_TRUE(QFileInfo::exists(document_of(zguid))) << "nothing removed before the save";
        return make_error(generic_error::generic);
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(stored_note(zguid));
    EXPECT_TRUE(QFileInfo::exists(document_of(zguid)));

    in_transaction([&](plat::Transaction& t) {
        // The note is read and taken for editing again, since the object used above belonged to
        // the transaction that failed.
        EXPECT_OK(VDLNoteUtility::delete_note_completely(t.edit_as<VDLNote>(stored_note(zguid)), t));
    });
    EXPECT_FALSE(stored_note(zguid));
    EXPECT_FALSE(QFileInfo::exists(folder_of(zguid)));
    EXPECT_FALSE(stored_label(QStringLiteral("only"))) << "a tag left without notes is deleted";
    EXPECT_EQ(stored_label(QStringLiteral("Trash"))->note_count(), 0);
    EXPECT_EQ(stored_label(QStringLiteral("Notes"))->note_count(), 0);
    // This entry stands until the callback replaces it. An empty list at the end therefore proves
    // that the search ran and found nothing, not that it was never answered.
    QStringList found{"not searched"};
    VDLSearchEngine::shared().search_into_index("purged",
                                                [&](const QStringList& zguids, auto&) { found = zguids; });
    EXPECT_TRUE(found.isEmpty()) << "the purged note is no longer findable";
}

TEST_F(NoteFilesTest, SetNoteTagsMakesTheTagLabelsMatchTheNames) {
    struct Row {
        const char* name;
        QStringList stored; // tag labels on the note before, by stored name
        QStringList given;
        QStringList expected; // every label of the note afterwards
        QStringList deleted;  // labels gone from the store
    } rows[] = {
        {"keeps, unlinks and adds", {"work", "old"}, {"Work", "ideas"}, {"ideas", "work"}, {"old"}},
        {"empty list leaves colour and system labels", {"work"}, {}, {}, {"work"}},
        {"only the given names are lower-cased", {"Work"}, {"Work"}, {"work"}, {"Work"}},
        {"a name twice gives one label", {}, {"a", "a"}, {"a"}, {}},
    };
    // In the first row "Work" is lower-cased and finds the stored "work", "ideas" is made, and
    // "old" loses its last note and is deleted. In the third row the stored "Work" does not match
    // the given name once that is "work", so it goes and a new label takes its place.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString zguid = create_note();
        // The colour and system labels a new note starts with. Tag changes must leave them alone,
        // so they are added to each row's expected names.
        const QStringList system = label_names(zguid);
        in_transaction([&](plat::Transaction& t) {
            auto note = t.edit_as<VDLNote>(stored_note(zguid));
            for (const QString& name : row.stored) {
                auto label = make_label(t, label_type::generic, name);
                label->set_unique_name(name); // as stored, not lower-cased
                EXPECT_TRUE(VDLNoteUtility::attach_note(label, note, t).ok());
            }
        });
        in_transaction([&](plat::Transaction& t) {
            EXPECT_OK(VDLNoteUtility::set_note_tags(t.edit_as<VDLNote>(stored_note(zguid)), row.given, t));
        });
        QStringList expected = system + row.expected;
        expected.sort();
        EXPECT_EQ(label_names(zguid), expected);
        for (const QString& name : row.deleted)
            EXPECT_FALSE(stored_label(name)) << name.toStdString();
        for (const QString& name : row.expected) {
            const auto label = stored_label(name);
            ASSERT_TRUE(label) << name.toStdString();
            EXPECT_EQ(label->unique_name(), name);
            EXPECT_EQ(label->label_typex(), 0);
            // For the names "a" and "a" this shows one label holding the note once.
            EXPECT_EQ(label->note_count(), 1);
        }
        in_transaction([&](plat::Transaction& t) {
            // Deleting the note takes its tags along. Otherwise "work" from the first row would
            // still exist in the second, and its count would be too high.
            EXPECT_OK(VDLNoteUtility::delete_note_completely(t.edit_as<VDLNote>(stored_note(zguid)), t));
        });
    }
}

// The store refuses the first new label once (a trigger in the file, as a
// full disk would): a tag change that fails half-way must leave the whole
// transaction undone, the note's other changes included. Had the failure
// been logged and passed over, the commit would have gone through.
TEST_F(NoteFilesTest, ATagThatCannotBeStoredRollsTheWholeTransactionBack) {
    const QString zguid = create_note();
    const QStringList before = label_names(zguid);
    {
        // A separate connection to the store's file plants the trigger; the block ends its life
        // before the transaction below begins.
        plat::SqlDatabase raw;
        ASSERT_OK(raw.open(dir.filePath(QStringLiteral("Database/Vardelle.sqlite")),
                           plat::SqlDatabase::Mode::ReadWrite));
        ASSERT_OK(raw.exec(QStringLiteral("CREATE TABLE fault_fired (x)")));
        // RAISE(FAIL) stops the insert but keeps what the statement has already changed, so the
        // row in fault_fired stays and the trigger lets later labels pass within that transaction.
        // With ABORT the row would be undone and each new label refused. The condition on z_ent
        // limits this to VDLLabel rows.
        ASSERT_OK(raw.exec(QStringLiteral(
            "CREATE TRIGGER refuse_labels BEFORE INSERT ON VDLBase "
            "WHEN NEW.z_ent = (SELECT id FROM z_entities WHERE name = 'VDLLabel') "
            "AND NOT EXISTS (SELECT 1 FROM fault_fired) "
            "BEGIN INSERT INTO fault_fired VALUES (1); SELECT RAISE(FAIL, 'no room for labels'); END;")));
    }

    auto outcome = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = t.edit_as<VDLNote>(stored_note(zguid));
        // A change that has nothing to do with the tags, there to show that the rollback covers
        // the whole transaction.
        note->set_title(QStringLiteral("changed with the tags"));
        // The first name makes a label; looking up the second writes it and fails.
        return VDLNoteUtility::set_note_tags(note, {QStringLiteral("fresh"), QStringLiteral("second")}, t);
    });
    ASSERT_FALSE(outcome.ok());
    // The store's own message has to reach the caller, which shows that the planted refusal ended
    // the transaction and not some other error.
    EXPECT_TRUE(outcome.error().description.contains(QStringLiteral("no room for labels")))
        << outcome.error().description.toStdString();

    EXPECT_NE(stored_note(zguid)->title(), QStringLiteral("changed with the tags"));
    EXPECT_EQ(label_names(zguid), before);
    EXPECT_FALSE(stored_label(QStringLiteral("fresh")));
}

TEST_F(NoteFilesTest, NotesAsValues) {
    // No note gives a null text, and an absent list gives an absent list, which callers can tell
    // from an empty one.
    EXPECT_TRUE(VDLNoteUtility::zguid_of_note(nullptr).isNull());
    EXPECT_FALSE(VDLNoteUtility::zguids_of_notes(std::nullopt));
    const QString a = create_note();
    const QString b = create_note();
    // The later note is put first, so a result sorted by age would not pass: the zguids must keep
    // the order of the list.
    auto notes = QList<std::shared_ptr<VDLNote>>{stored_note(b), stored_note(a)};
    EXPECT_EQ(VDLNoteUtility::zguid_of_note(notes.first().get()), b);
    EXPECT_EQ(VDLNoteUtility::zguids_of_notes(notes), (QStringList{b, a}));
    const auto colour = VDLNoteUtility::color_label_of_note(*notes.first());
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->label_typex(), 1);
}

} // namespace
