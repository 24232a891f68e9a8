/*
 * Runs open_note against a real main window and checks what the list, the sidebar and the editor
 * then show. Time comes from a manual clock, so waits of several seconds can be measured without
 * really passing. The tests write their notes first, open the window and then send the command or
 * call the wait directly through show(). They cover a note already shown, one the current sidebar
 * row does not list, a window without an editor, a damaged file and detached windows.
 */
#include "MainWindowCommandsTestSupport.h"

#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/UI/Alert.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"

namespace {

using plat::Value;
using plat::ValueMap;
using window_command_test::cmd;
using window_command_test::MainWindowCommandsTest;

class ShowNoteTest : public MainWindowCommandsTest {
protected:
    void TearDown() override {
        // Loops over a copy because closing a window can change the list of open panes.
        for (const auto& open : std::vector(VDLDetachedDocument::open_panes()))
            if (const auto& document = open->current_document(); document && document->window())
                document->window()->close();
        // Runs what closing the windows has queued while the fixture's objects still exist.
        plat::MainQueue::shared().pump();
        MainWindowCommandsTest::TearDown();
    }
    // The wait on its own, as a note link runs it: the answer and when it
    // came, in seconds of the manual clock after the request.
    std::pair<std::optional<bool>, double> show(const QString& zguid) {
        // Empty means that no answer came, which the tests can tell apart from an answer of false.
        std::optional<bool> shown;
        double after = -1;
        const double start = clock.wall_seconds();
        show_note_in_main_window(stored_note(zguid), false, [&](bool result) {
            shown = result;
            after = clock.wall_seconds() - start;
        });
        // Moves the clock on by at most 200 steps of 0.05 s, 10 s in all, so a wait that should
        // end after 4 s has room to do so and a lost answer still ends the loop.
        for (int step = 0; step < 200 && !shown; ++step)
            advance(0.05);
        return {shown, after};
    }
};

TEST_F(ShowNoteTest, OpenNoteSelectsTheNoteInTheListAndShowsItInTheEditor) {
    // Ids are kept in upper case because the answers and the list give them that way. The request
    // below sends one in lower case and must still find the note.
    const QString first = note_with(QStringLiteral("First")).toUpper();
    const QString second = note_with(QStringLiteral("Second\nbody text")).toUpper();
    open_main_window();
    // The editor must start on something else, or the checks after the command would prove
    // nothing.
    ASSERT_NE(editor_zguid(), second);

    const ValueMap answer = ok(cmd({{"cmd", "open_note"}, {"zguid", second.toLower()}}));
    EXPECT_EQ(
        answer,
        (ValueMap{
            {"ok", true}, {"zguid", second}, {"title", "Second"}, {"window", "main"}, {"shown", true}}));
    EXPECT_EQ(selected_rows(), QStringList{second});
    EXPECT_EQ(editor_zguid(), second);
    EXPECT_EQ(editor_text(), QStringLiteral("Second\nbody text"));

    // Shown already: answered at once, nothing selected again.
    state->set_selected_notes({stored_note(second)}, change_event_type::user);
    const auto [shown, after] = show(second);
    EXPECT_EQ(shown, true);
    // Exactly zero, because the answer came inside the call, before show() moved the clock.
    EXPECT_EQ(after, 0.0);
    (void)first;
}

TEST_F(ShowNoteTest, TheSidebarMovesToARowThatListsTheNote) {
    const QString tagged = note_with(QStringLiteral("Tagged #work")).toUpper();
    const QString other = note_with(QStringLiteral("Untagged")).toUpper();
    const QString trashed = note_with(QStringLiteral("Trashed")).toUpper();
    ok(cmd({{"cmd", "trash"}, {"zguid", trashed}}));
    // The tag is stored before the window opens, so the sidebar has a row for it. The tag is
    // "work" but the row's title is "Work".
    in_transaction([&](plat::Transaction& t) {
        const auto note = VDLNoteUtility::fetch_note(tagged, t).value();
        ASSERT_OK(VDLNoteUtility::set_note_tags(note, {QStringLiteral("work")}, t));
    });
    open_main_window();

    // Under a tag row the untagged note is not listed: the Notes row.
    auto work =
        std::find_if(sidebar()->list_layer().label_rows.begin(), sidebar()->list_layer().label_rows.end(),
                     [](const auto& row) { return row->item.title == QStringLiteral("Work"); });
    // Collected only for the failure message, which then tells which rows the sidebar did have.
    QStringList titles;
    for (const auto& row : sidebar()->list_layer().label_rows)
        titles << row->item.title;
    ASSERT_NE(work, sidebar()->list_layer().label_rows.end()) << titles.join(", ").toStdString();
    state->set_selected_label(std::dynamic_pointer_cast<VDLLabel>((*work)->item.object),
                              change_event_type::user);
    settle();
    // The starting point of the test: the tag's row lists the tagged note and not the other, so
    // showing the other one has to move the sidebar.
    EXPECT_FALSE(selected_row_lists_note(*stored_note(other)));
    EXPECT_TRUE(selected_row_lists_note(*stored_note(tagged)));
    EXPECT_TRUE(ok(cmd({{"cmd", "open_note"}, {"zguid", other}})).value("shown").to_bool());
    EXPECT_EQ(state->my_selected_label()->label_typex(), int(label_type::all));
    EXPECT_EQ(editor_zguid(), other);

    // A note in the Trash: the Trash row, then the note.
    const auto [shown, after] = show(trashed);
    EXPECT_EQ(shown, true);
    EXPECT_GE(after, 0.35) << "the sidebar's move is waited for";
    // Less than the 4 s limit, so the wait ended because the note appeared.
    EXPECT_LT(after, 4.0);
    EXPECT_EQ(state->my_selected_label()->label_typex(), int(label_type::trash));
    EXPECT_EQ(selected_rows(), QStringList{trashed});
    EXPECT_EQ(editor_zguid(), trashed);
}

TEST_F(ShowNoteTest, WithoutAnEditorPaneTheWaitEndsAfterFourSecondsUnshown) {
    const QString zguid = note_with(QStringLiteral("Nowhere to show")).toUpper();
    // With no maker for the detail pane the window opens without an editor: the note can be
    // selected, but nothing can show it.
    QVRMainPaneMakers::installed().make_detail_container = nullptr;
    open_main_window();
    const ValueMap answer = ok(cmd({{"cmd", "open_note"}, {"zguid", zguid}}));
    // The default of true makes a missing "shown" fail the check instead of passing as false.
    EXPECT_FALSE(answer.value("shown").to_bool(true));
    EXPECT_EQ(answer.value("note").to_string(),
              QStringLiteral("the note was selected but its editor did not load within 4 s."));
    EXPECT_EQ(selected_rows(), QStringList{zguid}) << "the list still follows";
    const auto [shown, after] = show(zguid);
    EXPECT_EQ(shown, false);
    // show() looks at the clock in steps of 0.05 s, so the answer may be noticed a step or two
    // away from 4 s.
    EXPECT_NEAR(after, 4.0, 0.11);
}

// A note that can't be opened: the script's answer is the failure, at
// once, and no alert is stacked however often it asks.
TEST_F(ShowNoteTest, OpenNoteOfADamagedNoteFailsWithItsErrorAndShowsNoAlert) {
    // The copy of the damaged file is looked for under this folder at the end. The path is cleared
    // on scope exit, so an assertion that returns early does not leave it set for later tests.
    QVRConfig::shared().app_path = dir.path();
    const plat::ScopeEnd no_app_path([] { QVRConfig::shared().app_path.clear(); });
    int alerts = 0;
    // Counts the alerts and answers them at once with 0, so one that does appear fails the test
    // instead of blocking it.
    plat::Alert::setModalHandler([&](const plat::Alert&) {
        ++alerts;
        return 0;
    });
    const QString zguid = note_with(QStringLiteral("Damaged")).toUpper();
    {
        // The file closes at the end of this block, so the damaged bytes are on disk before the
        // window opens.
        QFile file(document_of(zguid));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a note");
    }
    open_main_window();
    // Asking twice for the main window checks that a failed attempt is not taken for a note
    // already shown. The last round checks the same after a detached attempt.
    for (const char* window : {"main", "main", "detached", "main"}) {
        SCOPED_TRACE(window);
        const QString error = error_of(cmd({{"cmd", "open_note"}, {"zguid", zguid}, {"window", window}}));
        EXPECT_TRUE(error.startsWith(QStringLiteral("open_note: “Damaged” can't be opened")))
            << error.toStdString();
    }
    EXPECT_EQ(alerts, 0);
    // The damaged bytes are kept unchanged in a folder named after the note.
    EXPECT_EQ(file_bytes(dir.filePath(QStringLiteral("Recovered/%1/%1.kelpin").arg(zguid))), "not a note");
}

TEST_F(ShowNoteTest, DetachedOpensAWindowOfItsOwnAndBadArgumentsAreRefused) {
    const QString zguid = note_with(QStringLiteral("Detached")).toUpper();
    open_main_window();
    // Clears the selection, so that the editor reported as open below can only be the detached
    // one.
    state->set_selected_notes({}, change_event_type::user);
    plat::MainQueue::shared().pump();
    const ValueMap answer = ok(cmd({{"cmd", "open_note"}, {"zguid", zguid}, {"window", "detached"}}));
    EXPECT_EQ(answer, (ValueMap{{"ok", true},
                                {"zguid", zguid},
                                {"title", "Detached"},
                                {"window", "detached"},
                                {"open", "detached"}}));
    EXPECT_EQ(VDLDetachedDocument::open_panes().size(), 1u);

    // Open in its window, the note still shows in the main window's editor,
    // and the main editor then comes first among the note's editors.
    const ValueMap main = ok(cmd({{"cmd", "open_note"}, {"zguid", zguid}}));
    EXPECT_EQ(main.value("shown"), Value(true));
    EXPECT_EQ(editor_zguid(), zguid);
    EXPECT_EQ(editor_text(), QStringLiteral("Detached"));
    // "open" names the first of the note's editors. The main editor now shows the note too and
    // comes first, so the answer is "main" although the detached window was asked for.
    EXPECT_EQ(ok(cmd({{"cmd", "open_note"}, {"zguid", zguid}, {"window", "detached"}})).value("open"),
              Value("main"));
    // Asking again did not add a second window for the same note.
    EXPECT_EQ(VDLDetachedDocument::open_panes().size(), 1u);

    EXPECT_EQ(error_of(cmd({{"cmd", "open_note"}, {"zguid", zguid}, {"window", "side"}})),
              QStringLiteral(
                  "open_note: \"window\" is \u201Cside\u201D; it must be one of \"main\", \"detached\"."));
    EXPECT_EQ(error_of(cmd({{"cmd", "open_note"}, {"zguid", ""}})),
              QStringLiteral("open_note: \"zguid\" is empty."));
    control = false;
    // The editor is emptied before the refused request, so finding it still empty afterwards shows
    // that the refusal changed nothing.
    state->set_selected_notes({}, change_event_type::user);
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(error_of(cmd({{"cmd", "open_note"}, {"zguid", zguid}})).isEmpty());
    EXPECT_EQ(editor_zguid(), QString());
}

} // namespace
