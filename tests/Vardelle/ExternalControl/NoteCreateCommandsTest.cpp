/*
 * Runs create_note and create_sample_notes over the private bus, then looks for the outcome in the
 * answer, the note on disk, its record and labels, the search, the note list, the sidebar and the
 * editor. The first test calls composed_note_markdown() directly and needs no window. The others
 * call open_main_window() before they read listed() or sidebar_counter(), since those go through
 * `main`, which is null until then. Settings that outlive a test, such as the notes path and the
 * sample maker, are put back by the test that changes them.
 */
#include "MainWindowCommandsTestSupport.h"

#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLNoteCreateCommands.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"

namespace {

using plat::Value;
using plat::ValueList;
using plat::ValueMap;
using window_command_test::cmd;
using window_command_test::MainWindowCommandsTest;

// Keeps the answer's order and letter case. listed() upper-cases its zguids but this does not, so
// a match with a created zguid also shows that the command answers in upper case.
QStringList zguids_of(const ValueMap& answer) {
    QStringList zguids;
    for (const Value& note : answer.value(QStringLiteral("notes")).to_array())
        zguids << note.value(QStringLiteral("zguid")).to_string();
    return zguids;
}

// The title is trimmed, its inner newline becomes a space so that the heading stays on one line,
// and it gets "# " and a newline. Tags form a last line without a closing newline. A newline goes
// between text and tags only if the text lacks one: "Buy milk" and "Buy milk\n" both put "#home"
// on the next line.
TEST(ComposedNoteMarkdownTest, TitleMarkdownAndTagsMakeTheNotesLines) {
    const struct {
        const char* name;
        QString title;
        QString markdown;
        QStringList tags;
        QString expected;
    } rows[] = {
        {"padded title alone", " Plan \n", {}, {}, "# Plan\n"},
        {"newline inside the title", "Two\nlines", {}, {}, "# Two lines\n"},
        {"title, text and tags", "Plan", "Buy milk", {"home", "errand"}, "# Plan\nBuy milk\n#home #errand"},
        {"text ending in a newline gets no second one", {}, "Buy milk\n", {"home"}, "Buy milk\n#home"},
        {"no tags: nothing after the text", {}, "word", {}, "word"},
        {"title and tags only", "T", {}, {"a"}, "# T\n#a"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(composed_note_markdown(row.title, row.markdown, row.tags), row.expected) << row.name;

    // A null string and one of mere white space both count as no text, and tags do not make up for
    // it. The catch is written out so that the message can be compared too.
    for (const QString& blank : {QString(), QStringLiteral(" \n\t ")}) {
        try {
            (void)composed_note_markdown(QStringLiteral("  "), blank, {QStringLiteral("tag")});
            ADD_FAILURE() << "tags alone made a note";
        } catch (const VDLCommandError& error) {
            EXPECT_EQ(error.message, QStringLiteral("create_note needs a \"title\" or some \"markdown\"."));
        }
    }
}

class NoteCreateCommandsTest : public MainWindowCommandsTest {};

TEST_F(NoteCreateCommandsTest, ANewNoteIsStoredListedFoundAndCountedInTheSidebar) {
    // Stored before the window opens, so the list and the counter start from one note and the
    // later "2" can only come from the command.
    const QString older = note_with(QStringLiteral("Older note"));
    open_main_window();
    ASSERT_EQ(listed(), QStringList{older.toUpper()});
    const QString shown_before = editor_zguid();
    ASSERT_EQ(sidebar_counter(QStringLiteral("Notes")), QStringLiteral("1"));

    // "Travel" and "#travel" come down to one tag, and " summer " loses its padding. The answer
    // sorts them (summer, travel), while the note's last line keeps the order given (#travel
    // #summer).
    const ValueMap created = ok(cmd({{"cmd", "create_note"},
                                     {"title", " Trip plan "},
                                     {"markdown", "Pack the tent\n- [ ] stakes"},
                                     {"tags", ValueList{"Travel", "#travel", " summer "}}}));
    const QString zguid = created.value("zguid").to_string();
    ASSERT_EQ(zguid.size(), 36);
    EXPECT_EQ(zguid, zguid.toUpper());
    EXPECT_EQ(created.value("title").to_string(), QStringLiteral("Trip plan"));
    EXPECT_EQ(created.value("tags").to_array(), (ValueList{"summer", "travel"}));
    EXPECT_EQ(created.value("color").to_string(), QStringLiteral("yellow"))
        << "the first note colour by default";
    // The default of true makes a missing "open" fail here: the field has to be present and false.
    EXPECT_FALSE(created.value("open").to_bool(true)) << "not shown without open";
    EXPECT_FALSE(created.contains("shown"));

    // The package on disk holds the composed text, tags as the last line.
    const QString text = text_of(zguid);
    // The heading's "# " is not part of the stored text. The checkbox line is checked by its end
    // alone, which leaves open how the box itself is stored.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Trip plan\nPack the tent\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("stakes\n#travel #summer"))) << text.toStdString();
    const auto note = stored_note(zguid);
    ASSERT_TRUE(note);
    // The command has to clear the new mark itself, as note_with() does for the notes it makes.
    EXPECT_FALSE(note->is_new());
    EXPECT_TRUE(note->editor().startsWith(QStringLiteral("script-")));
    EXPECT_EQ(label_names(zguid), (QStringList{"Notes", "Recents", "Yellow", "summer", "travel"}));

    // Everything that lists notes sees it.
    EXPECT_TRUE(zguids_of(ok(cmd({{"cmd", "list_notes"}}))).contains(zguid));
    EXPECT_EQ(zguids_of(ok(cmd({{"cmd", "search"}, {"query", "tent"}}))), QStringList{zguid});
    EXPECT_TRUE(listed().contains(zguid)) << "the note list's rows";
    EXPECT_EQ(sidebar_counter(QStringLiteral("Notes")), QStringLiteral("2"));
    // The label is stored as "travel", but its sidebar row is titled "Travel".
    EXPECT_EQ(sidebar_counter(QStringLiteral("Travel")), QStringLiteral("1"));
    EXPECT_EQ(editor_zguid(), shown_before) << "the user's selection is not taken";
}

TEST_F(NoteCreateCommandsTest, OpenTrueShowsTheNewNoteInTheMainWindow) {
    open_main_window();
    const ValueMap created =
        ok(cmd({{"cmd", "create_note"}, {"markdown", "Shopping"}, {"color", "red"}, {"open", true}}));
    const QString zguid = created.value("zguid").to_string();
    // When the note is shown, "open" holds the name of the place, "main", and not a boolean;
    // without showing it is false.
    EXPECT_EQ(created.value("open").to_string(), QStringLiteral("main"));
    EXPECT_EQ(created.value("color").to_string(), QStringLiteral("red"));
    EXPECT_EQ(editor_zguid(), zguid);
    EXPECT_EQ(editor_text(), QStringLiteral("Shopping"));
    EXPECT_EQ(selected_rows(), QStringList{zguid});
}

TEST_F(NoteCreateCommandsTest, RefusalsStoreNothing) {
    open_main_window();
    const struct {
        ValueMap request;
        const char* error;
    } rows[] = {
        {cmd({{"cmd", "create_note"}, {"title", "T"}, {"activate", true}}),
         "create_note: \"activate\" goes with \"open\": true."},
        {cmd({{"cmd", "create_note"}, {"markdown", "  \n"}, {"tags", ValueList{"x"}}}),
         "create_note needs a \"title\" or some \"markdown\"."},
        {cmd({{"cmd", "create_note"}, {"title", "T"}, {"color", "plaid"}}), nullptr},
        {cmd({{"cmd", "create_note"}, {"title", "T"}, {"tags", ValueList{"two words"}}}), nullptr},
    };
    // A null `error` leaves the wording open, and only the command's name at the start is checked.
    // The tag "two words" is refused for its inner space, whereas padding around a tag is
    // accepted.
    for (const auto& row : rows) {
        const QString error = error_of(row.request);
        if (row.error)
            EXPECT_EQ(error, QString::fromUtf8(row.error));
        else
            EXPECT_TRUE(error.startsWith(QStringLiteral("create_note"))) << error.toStdString();
    }
    // The environment's control_allowed reads this member when called, so the same kind of
    // request, valid in itself, is now refused.
    control = false;
    EXPECT_FALSE(error_of(cmd({{"cmd", "create_note"}, {"title", "T"}})).isEmpty());
    EXPECT_TRUE(listed().isEmpty());
    // An empty counter also shows that the Notes row exists, since sidebar_counter() gives
    // "missing" without it.
    EXPECT_EQ(sidebar_counter(QStringLiteral("Notes")), QString());
    EXPECT_TRUE(QDir(notes_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(NoteCreateCommandsTest, AStoreWriteThatFailsLeavesNoRecordAndSaysSo) {
    open_main_window();
    // The notes folder is a file: the new note's folder cannot be made.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    {
        // Opening for writing creates the file, and the end of the block closes it before the path
        // is used as a folder.
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QVRConfig::shared().app_note_path = blocked;
    const QString error = error_of(cmd({{"cmd", "create_note"}, {"title", "Lost?"}}));
    // The generic text, then why.
    EXPECT_EQ(error, QStringLiteral("create_note: A generic error has occured: Not a directory."));
    // Put back before the checks below, so that list_notes runs with the real folder and later
    // tests do not inherit the blocked path.
    QVRConfig::shared().app_note_path = notes_folder;
    EXPECT_TRUE(listed().isEmpty()) << "the transaction kept nothing";
    EXPECT_TRUE(zguids_of(ok(cmd({{"cmd", "list_notes"}}))).isEmpty());
    EXPECT_EQ(sidebar_counter(QStringLiteral("Notes")), QString());
}

TEST_F(NoteCreateCommandsTest, SampleNotesComeFromTheInstalledMakerAndAreRefusedWithoutOne) {
    open_main_window();
    set_sample_notes_maker({});
    EXPECT_EQ(error_of(cmd({{"cmd", "create_sample_notes"}})),
              QStringLiteral("create_sample_notes: this build of Larkspan has no sample notes."));

    // The maker answers later, on the main queue, as the real one does.
    set_sample_notes_maker([](std::function<void(int, int)> done) {
        // The 0.2 s pass on the manual clock, which turn_while_waiting() moves by 0.01 s a turn
        // while the dispatcher is busy. `done` is copied into the timer because the maker returns
        // before it is called.
        plat::MainQueue::shared().after_seconds(0.2, [done] { done(11, 12); });
    });
    const ValueMap answer = ok(cmd({{"cmd", "create_sample_notes"}}));
    // The two numbers differ so that swapping "created" and "total" would show.
    EXPECT_EQ(answer.value("created").to_int(), 11);
    EXPECT_EQ(answer.value("total").to_int(), 12);
    set_sample_notes_maker({});
}

} // namespace
