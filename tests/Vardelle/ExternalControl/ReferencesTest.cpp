/*
 * Checks how the text given in a command is resolved to a note, a sidebar label, tag names, search
 * hits or a note's readable text. The tests write notes and labels to the fixture's store, call
 * the lookup functions directly and compare the result or the exact refusal. Refusals are thrown
 * as VDLCommandError, which refusal_of turns into a string. Several cases pass query syntax to
 * show that it is handled as plain text.
 */
#include "Vardelle/ExternalControl/VDLReferences.h"

#include "Platform/Text/AttributedString.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using vardelle_test::NoteFixture;

// The refusal text of a reference, or "" when it resolved.
template <class Body> QString refusal_of(Body body) {
    // Just VDLCommandError is caught. Another kind of exception leaves the helper and fails the
    // test instead of passing for a refusal.
    try {
        body();
    } catch (const VDLCommandError& error) {
        return error.message;
    }
    return {};
}

// Adds two shortcuts to the note fixture: fetching a note inside a running transaction, and making
// a tag with a chosen note count.
class ReferencesTest : public NoteFixture {
protected:
    // The note is fetched through the caller's transaction, so changes made to it belong to that
    // transaction. A failed fetch is recorded as a test failure and gives null.
    static std::shared_ptr<VDLNote> note_in(plat::Transaction& t, const QString& zguid) {
        auto note = VDLNoteUtility::fetch_note(zguid, t);
        EXPECT_OK(note);
        return note.value_or(nullptr);
    }
    // The count is written straight to the label and no note is attached, so a tag can claim notes
    // it does not have. The label returned is looked up again by name after the transaction, not
    // the object made inside it.
    std::shared_ptr<VDLLabel> tag(const QString& name, int note_count) {
        std::shared_ptr<VDLLabel> made;
        in_transaction([&](plat::Transaction& t) {
            made = make_label(t, label_type::generic, name);
            made->set_note_count(note_count);
        });
        return stored_label(name);
    }
};

TEST_F(ReferencesTest, AZguidIsFoundWhateverItsCaseAndSpacesButNeverOnceMarkedForDeletion) {
    const QString zguid = create_note(QStringLiteral("body"));
    const QString trashed = create_note();
    const QString deleted = create_note();
    // One note is put in the trash and another marked for deletion, because the lookup treats them
    // differently: the first can still be found, the second is refused as if it did not exist.
    in_transaction([&](plat::Transaction& t) {
        note_in(t, trashed)->set_is_trash(1);
        note_in(t, deleted)->set_to_delete(1);
    });

    EXPECT_EQ(note_for_zguid(QStringLiteral("  ") + zguid.toLower() + QStringLiteral("\n"))->zguid(), zguid);
    EXPECT_EQ(note_for_zguid(trashed)->zguid(), trashed);
    EXPECT_EQ(refusal_of([&] { note_for_zguid(deleted); }),
              QStringLiteral("no note has the zguid \u201C") + deleted +
                  QStringLiteral("\u201D (list_notes and search give them)."));
    // Text made up of white space is empty after trimming and gets its own message, not the "no
    // note" one.
    EXPECT_EQ(refusal_of([] { note_for_zguid(QStringLiteral(" \n ")); }),
              QStringLiteral("the zguid is empty."));
    // Query syntax in a zguid is compared as text, never run.
    for (const char* hostile : {"' OR '1'='1", "%", "_", "\" OR 1=1 --"})
        EXPECT_TRUE(refusal_of([&] {
                        note_for_zguid(QString::fromUtf8(hostile));
                    }).startsWith(QStringLiteral("no note")))
            << hostile;
}

TEST_F(ReferencesTest, SidebarRowsAndTags) {
    const auto work = tag(QStringLiteral("Work"), 2);
    // This tag shares its name with the built-in Notes row. Plain "notes" must give the row, and
    // "#notes" is the way to reach the tag.
    const auto notes_tag = tag(QStringLiteral("notes"), 1);
    tag(QStringLiteral("empty"), 0);
    const struct {
        const char* text;
        std::optional<label_type> row; // else the tag below
        std::shared_ptr<VDLLabel> tag;
    } cases[] = {
        {"Notes", label_type::all, nullptr},    {"notes", label_type::all, nullptr},
        {" all\n", label_type::all, nullptr},   {"RECENTS", label_type::recents, nullptr},
        {"starred", label_type::star, nullptr}, {"trash", label_type::trash, nullptr},
        {"#work", std::nullopt, work},          {"WORK", std::nullopt, work},
        {"#notes", std::nullopt, notes_tag},
    };
    for (const auto& c : cases) {
        const auto label = label_for_sidebar_row(QString::fromUtf8(c.text), QStringLiteral("list_notes"));
        ASSERT_TRUE(label) << c.text;
        // Built-in rows are compared by label type, tags by zguid, which tells the tag "notes"
        // from the row of that name.
        if (c.row)
            EXPECT_EQ(label->label_typex(), int(*c.row)) << c.text;
        else
            EXPECT_EQ(label->zguid(), c.tag->zguid()) << c.text;
    }
    // The refusal quotes the text untrimmed, hence the space before Nope, and begins with the
    // command name passed in. Its tags are in lower case and in order; "empty" is left out because
    // its count is 0.
    EXPECT_EQ(
        refusal_of([] { label_for_sidebar_row(QStringLiteral(" Nope"), QStringLiteral("list_notes")); }),
        QStringLiteral("list_notes: no sidebar row \u201C Nope\u201D. The rows are notes, recents, starred, "
                       "trash, shared and the tags: notes, work."));
}

TEST_F(ReferencesTest, WithNoTagThatHasNotesTheRefusalEndsInAnEmptyList) {
    // A tag with a count of 0 is not offered, so nothing stands between the colon and the full
    // stop.
    tag(QStringLiteral("idle"), 0);
    EXPECT_TRUE(refusal_of([] {
                    label_for_sidebar_row(QStringLiteral("x"), QStringLiteral("list_notes"));
                }).endsWith(QStringLiteral("the tags: .")));
}

TEST_F(ReferencesTest, TagNamesOfANoteAreLowerCasedAndSortedWithDuplicatesKept) {
    const QString zguid = create_note();
    in_transaction([&](plat::Transaction& t) {
        // "Work" and "work" are separate labels that become equal in lower case. The star label is
        // not a tag and must not appear in the result.
        const auto note = note_in(t, zguid);
        for (const char* name : {"Work", "art", "work"})
            make_label(t, label_type::generic, QString::fromUtf8(name))->add_note(note);
        make_label(t, label_type::star, QStringLiteral("Starred"))->add_note(note);
    });
    // The order shows that case does not affect sorting: a case-sensitive sort of the original
    // names would put "Work" before "art".
    EXPECT_EQ(note_tag_names(*stored_note(zguid)),
              (QStringList{QStringLiteral("art"), QStringLiteral("work"), QStringLiteral("work")}));
}

TEST_F(ReferencesTest, SearchWordsAreTakenLiterally) {
    QTemporaryDir search;
    ASSERT_TRUE(search.isValid());
    // The search engine is shared by the process, so the index is created in a temporary folder
    // before notes are added. The folder is deleted when the test ends.
    VDLSearchEngine::shared().create_search_index(search.path());
    const QString a = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
    const QString b = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000002");
    VDLSearchEngine::shared().add_to_search_index(NoteSearchIndexed(a, "alpha", {}, "alpha beta"));
    VDLSearchEngine::shared().add_to_search_index(NoteSearchIndexed(b, "gamma", {}, "alpha or gamma"));

    // Case is ignored in the search, and the zguids come back in upper case though they were
    // indexed in lower case.
    EXPECT_EQ(search_zguids(QStringLiteral("ALPHA")), (QStringList{a.toUpper(), b.toUpper()}));
    // An FTS operator is a word to look for, not an OR of two searches.
    EXPECT_EQ(search_zguids(QStringLiteral("beta OR gamma")), QStringList{});
    // Each word must be present: the second note holds "alpha", "or" and "gamma", the first lacks
    // two of them. Run as an operator, OR would have returned both.
    EXPECT_EQ(search_zguids(QStringLiteral("alpha OR gamma")), QStringList{b.toUpper()});
    // These strings have a meaning in SQL or in full-text queries. The loop asks just that none is
    // refused; the search after it shows that the index still answers.
    for (const char* hostile :
         {"'); DROP TABLE notes_fts; --", "NEAR(alpha beta)", "zguid:*", "\"", "*", "-alpha"})
        EXPECT_EQ(refusal_of([&] { search_zguids(QString::fromUtf8(hostile)); }), QString()) << hostile;
    EXPECT_EQ(search_zguids(QStringLiteral("gamma")), QStringList{b.toUpper()}) << "the index is intact";
}

TEST_F(ReferencesTest, ANoteOpenNowhereIsReadFromItsSavedDocument) {
    const QString zguid = create_note(QStringLiteral("saved words"));
    // No editor has been opened for this note, so the reading reports "none" as its editor and
    // takes the text from disk.
    const VDLNoteReading saved = note_text_for_reading(stored_note(zguid));
    EXPECT_EQ(saved.editor, QStringLiteral("none"));
    EXPECT_TRUE(saved.text->string().contains(QStringLiteral("saved words")));
}

TEST_F(ReferencesTest, ReadingANoteWithoutItsDocumentFailsAndCreatesNothing) {
    const QString zguid = create_note();
    // The folder goes but the note's record stays in the store, so the lookup succeeds and the
    // reading is what fails.
    QDir(folder_of(zguid)).removeRecursively();
    EXPECT_EQ(refusal_of([&] { note_text_for_reading(stored_note(zguid)); }),
              QStringLiteral("the note's document is missing on disk (") + zguid +
                  QStringLiteral(".kelpin)."));
    // Opening a document for reading must not create it as a side effect, or the next call would
    // find an empty note instead of an error.
    EXPECT_FALSE(QDir(folder_of(zguid)).exists());
}

} // namespace
