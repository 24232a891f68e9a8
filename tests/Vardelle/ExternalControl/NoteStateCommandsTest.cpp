/*
 * Sends star, trash and set_color commands to an open main window and checks each effect on
 * several sides: the command's answer, the note as stored, and the list, sidebar counters or
 * labels. Each test creates its notes first, then opens the window, then sends commands. The last
 * test covers the order of commands and the refusals, which must leave the stored note as it was.
 */
#include "MainWindowCommandsTestSupport.h"

#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"

namespace {

using plat::Value;
using plat::ValueMap;
using window_command_test::cmd;
using window_command_test::MainWindowCommandsTest;

class NoteStateCommandsTest : public MainWindowCommandsTest {};

TEST_F(NoteStateCommandsTest, StarAndUnstarReachStoreListAndSidebar) {
    // Answers and the list carry the zguid in upper case, so the expected value is raised here.
    // The first command sends it in lower case to show that the lookup ignores case.
    const QString zguid = note_with(QStringLiteral("Groceries")).toUpper();
    open_main_window();

    // With no "starred" argument the command stars the note; a false argument, used further down,
    // removes the star.
    const ValueMap starred = ok(cmd({{"cmd", "star"}, {"zguid", zguid.toLower()}}));
    EXPECT_EQ(starred, (ValueMap{{"ok", true}, {"zguid", zguid}, {"title", "Groceries"}, {"starred", true}}));
    EXPECT_EQ(stored_note(zguid)->is_star(), 1);
    EXPECT_NE(sidebar_counter(QStringLiteral("Groceries")), QStringLiteral("missing"))
        << "a starred note gets its row in the sidebar";
    // listed() shows the rows of the selected sidebar label, so the Starred label is selected and
    // the window left to settle before the list is read.
    state->set_selected_label(label(label_type::star), change_event_type::user);
    settle();
    EXPECT_EQ(listed(), QStringList{zguid}) << "the Starred row lists it";

    // Starring again changes nothing but answers the same.
    EXPECT_TRUE(ok(cmd({{"cmd", "star"}, {"zguid", zguid}})).value("starred").to_bool());
    const ValueMap unstarred = ok(cmd({{"cmd", "star"}, {"zguid", zguid}, {"starred", false}}));
    // The true given to to_bool is the fallback: an answer that lacks "starred" would fail here
    // instead of passing as false.
    EXPECT_FALSE(unstarred.value("starred").to_bool(true));
    EXPECT_EQ(stored_note(zguid)->is_star(), 0);
    // The Starred row was selected earlier and is not changed since, so an empty list means that
    // unstarring updated a list already on show.
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(sidebar_counter(QStringLiteral("Groceries")), QStringLiteral("missing"));
}

TEST_F(NoteStateCommandsTest, TrashAndRecoverMoveTheNoteBetweenTheRowsAndRecount) {
    const QString kept = note_with(QStringLiteral("Kept")).toUpper();
    const QString zguid = note_with(QStringLiteral("Old draft")).toUpper();
    open_main_window();
    // Two notes make the recount visible: the Notes counter goes 2, 1, 2 as one note is trashed
    // and recovered. The test stops here if the start is not 2, since the later numbers would mean
    // nothing.
    ASSERT_EQ(sidebar_counter(QStringLiteral("Notes")), QStringLiteral("2"));

    const ValueMap trashed = ok(cmd({{"cmd", "trash"}, {"zguid", zguid}}));
    EXPECT_EQ(trashed, (ValueMap{{"ok", true}, {"zguid", zguid}, {"title", "Old draft"}, {"trashed", true}}));
    EXPECT_EQ(stored_note(zguid)->is_trash(), 1);
    EXPECT_EQ(listed(), QStringList{kept}) << "the Notes row no longer lists it";
    EXPECT_EQ(sidebar_counter(QStringLiteral("Notes")), QStringLiteral("1"));
    EXPECT_EQ(sidebar_counter(QStringLiteral("Trash")), QStringLiteral("1"));

    EXPECT_FALSE(
        ok(cmd({{"cmd", "trash"}, {"zguid", zguid}, {"trashed", false}})).value("trashed").to_bool(true));
    EXPECT_EQ(stored_note(zguid)->is_trash(), 0);
    // Membership is checked rather than the whole list, so the test does not depend on where the
    // recovered note lands beside the kept one.
    EXPECT_TRUE(listed().contains(zguid));
    EXPECT_EQ(sidebar_counter(QStringLiteral("Notes")), QStringLiteral("2"));
    // The Trash counter comes back empty at zero; it is not "missing", the text the star test
    // expects for a row that is gone.
    EXPECT_EQ(sidebar_counter(QStringLiteral("Trash")), QString());
}

TEST_F(NoteStateCommandsTest, SetColorMovesTheNoteToTheColoursLabel) {
    const QString zguid = note_with(QStringLiteral("Budget")).toUpper();
    open_main_window();

    // The colour is trimmed and its case ignored: " Red " is answered as "red", while the label it
    // leads to is named "Red".
    const ValueMap coloured = ok(cmd({{"cmd", "set_color"}, {"zguid", zguid}, {"color", " Red "}}));
    EXPECT_EQ(coloured, (ValueMap{{"ok", true}, {"zguid", zguid}, {"title", "Budget"}, {"color", "red"}}));
    EXPECT_EQ(ok(cmd({{"cmd", "get_note"}, {"zguid", zguid}})).value("color").to_string(),
              QStringLiteral("red"));
    EXPECT_TRUE(label_names(zguid).contains(QStringLiteral("Red")))
        << label_names(zguid).join(',').toStdString();
    EXPECT_EQ(sidebar_counter(QStringLiteral("Red")), QStringLiteral("1"));

    // The same colour again leaves the labels alone; another colour moves it.
    const QStringList before = label_names(zguid);
    // Comparing the complete list of names before and after catches a duplicate label as well as a
    // lost one.
    ok(cmd({{"cmd", "set_color"}, {"zguid", zguid}, {"color", "red"}}));
    EXPECT_EQ(label_names(zguid), before);
    ok(cmd({{"cmd", "set_color"}, {"zguid", zguid}, {"color", "blue"}}));
    // A note has one colour at a time, so going from red to blue must take the old label away, not
    // just add the new one.
    EXPECT_FALSE(label_names(zguid).contains(QStringLiteral("Red")));
    EXPECT_TRUE(label_names(zguid).contains(QStringLiteral("Blue")));
    EXPECT_EQ(sidebar_counter(QStringLiteral("Blue")), QStringLiteral("1"));
}

TEST_F(NoteStateCommandsTest, CommandsAreAppliedInOrderAndRefusalsQueueNothing) {
    const QString zguid = note_with(QStringLiteral("Order")).toUpper();
    open_main_window();
    ok(cmd({{"cmd", "star"}, {"zguid", zguid}}));
    ok(cmd({{"cmd", "star"}, {"zguid", zguid}, {"starred", false}}));
    EXPECT_EQ(stored_note(zguid)->is_star(), 0) << "the later command wins";

    // A row with a null error asks for some refusal without fixing its wording; the others must
    // match exactly. The rows cover blank text, a string where a boolean belongs, an unknown
    // colour and a zguid that no note has.
    const struct {
        ValueMap request;
        const char* error;
    } rows[] = {
        {cmd({{"cmd", "star"}, {"zguid", "  "}}), "star: \"zguid\" is empty."},
        {cmd({{"cmd", "trash"}, {"zguid", zguid}, {"trashed", "yes"}}), nullptr},
        {cmd({{"cmd", "set_color"}, {"zguid", zguid}, {"color", " "}}), "set_color: \"color\" is empty."},
        {cmd({{"cmd", "set_color"}, {"zguid", zguid}, {"color", "plaid"}}), nullptr},
        {cmd({{"cmd", "star"}, {"zguid", "00000000-0000-0000-0000-000000000000"}}), nullptr},
    };
    for (const auto& row : rows) {
        const QString error = error_of(row.request);
        if (row.error)
            EXPECT_EQ(error, QString::fromUtf8(row.error));
        else
            EXPECT_FALSE(error.isEmpty());
    }
    // From here external control is off, so even a well-formed command must be refused.
    control = false;
    EXPECT_FALSE(error_of(cmd({{"cmd", "trash"}, {"zguid", zguid}})).isEmpty());
    // Both flags are still 0: neither the refused "yes" row nor the command sent with control off
    // reached the note.
    EXPECT_EQ(stored_note(zguid)->is_trash(), 0);
    EXPECT_EQ(stored_note(zguid)->is_star(), 0);
}

} // namespace
