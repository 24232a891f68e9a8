/*
 * Drives the detail side of the main window through selection changes and checks the editor panes
 * it opens, rolls and closes. The tests share one pattern: make notes in a store, change the
 * selection state, pump the main queue or advance the clock, then compare the pane with the stored
 * note, the search index and the files. Saving, rolling, title selection and picture checks depend
 * on time, so how far a test advances the clock decides which of them have happened. Several tests
 * change the selection with no time passing, to prove that a leaving pane gives up its text
 * without waiting for its timer.
 */
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"

#include "EditorPaneTestSupport.h"

#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRConfig.h"

#include <QFileInfo>

namespace {

using namespace pane_test;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class VDLRollDetailViewControllerTest : public EditorPaneTest {};

TEST_F(VDLRollDetailViewControllerTest, TypingIsSavedWhenAnotherNoteIsSelectedAndIsThereOnReturn) {
    const QString a = note_with(QStringLiteral("Groceries\nmilk"));
    const QString b = note_with(QStringLiteral("Trip\nmaps"));
    select(a);
    ASSERT_TRUE(pane() && pane()->content_controller());
    EXPECT_EQ(editor_text(), "Groceries\nmilk");
    type_at_end(QStringLiteral(" eggs\nbread"));
    // A range that is neither the start nor the end, so that finding it again on return can't be a
    // default caret position.
    view().setSelectedRange({3, 2});
    // The clock isn't advanced between this and the next selection, so the saved text can only
    // come from the pane being left, not from the delayed save.
    pane()->content_controller_text_did_change();

    select(b); // before the pause after typing is over
    EXPECT_EQ(text_of(a), "Groceries\nmilk eggs\nbread");
    EXPECT_EQ(stored_note(a)->title(), "Groceries");
    // The first line is the title; the lines after it are joined with spaces to make the snippet.
    EXPECT_EQ(stored_note(a)->snippet(), "milk eggs bread");
    EXPECT_EQ(indexed(QStringLiteral("bread")), QStringList{a}) << "the index has the saved text";
    EXPECT_EQ(editor_text(), "Trip\nmaps");

    // Back to the first note: its text and its caret as they were left.
    select(a);
    EXPECT_EQ(editor_text(), "Groceries\nmilk eggs\nbread");
    EXPECT_EQ(view().selectedRange(), (plat::Range{3, 2}));
    type_at_end(QStringLiteral("\nTitle later"));
    // One second is longer than the pause after typing, so this time the delayed save does the
    // work while the note stays selected.
    advance(1.0);
    EXPECT_EQ(stored_note(a)->snippet(), "milk eggs bread Title later");
}

TEST_F(VDLRollDetailViewControllerTest, ANewTitleIsFoundAtOnceAndTheListRecordFollows) {
    const QString a = note_with(QStringLiteral("Draft\nbody"));
    select(a);
    // The range covers the five letters of "Draft", so typing replaces the whole title and leaves
    // the body alone.
    view().setSelectedRange({0, 5});
    type(QStringLiteral("Quarterly"));
    advance(1.0);
    EXPECT_EQ(indexed(QStringLiteral("quarterly")), QStringList{a})
        << "the index row takes the title of the text saved, not the record's older one";
    EXPECT_EQ(stored_note(a)->title(), "Quarterly");
    // Saving also writes the editor's id and the document's last edit id into the list record;
    // both must match the open pane.
    EXPECT_EQ(stored_note(a)->editor(), pane()->editor_guidx());
    EXPECT_EQ(stored_note(a)->doc_last_edit_guid(),
              pane()->document_controller()->doc_preference()->last_edited_guid());
}

// The search entry is written after the note: when the index refuses it,
// the note stays saved, the failure is logged, the index keeps the entry
// it had (whole), and the next save writes what changed since.
TEST_F(VDLRollDetailViewControllerTest, ALongNoteStaysSavedWhenItsSearchEntryFailsAndTheNextSaveCatchesUp) {
    QString text = QStringLiteral("Long\n");
    for (int i = 0; text.size() < 100'000; ++i)
        text += QStringLiteral("line %1 of a long note\n").arg(i);
    const QString a = note_with(text);
    select(a);
    type_at_end(QStringLiteral("walnut"));
    advance(1.0);
    ASSERT_EQ(indexed(QStringLiteral("walnut")), QStringList{a});

    // A second connection to the same database file. A trigger is stored in the database, so it
    // also acts on the inserts made through the app's own connection.
    plat::SqlDatabase index;
    ASSERT_OK(
        index.open(dir.filePath(QStringLiteral("Search/Search.sqlite")), plat::SqlDatabase::Mode::ReadWrite));
    // RAISE(ABORT) makes the insert fail with an error, which stands in for an index that can't be
    // written.
    ASSERT_OK(index.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON notes_chunks "
                                        "BEGIN SELECT RAISE(ABORT, 'index refused'); END;")));
    type_at_end(QStringLiteral(" chestnut"));
    advance(1.0);
    EXPECT_TRUE(text_of(a).endsWith(QStringLiteral("walnut chestnut"))) << "the note is saved";
    // The failed index entry must not mark the document as changed again, as the note itself did
    // reach its file.
    EXPECT_FALSE(pane()->document_has_unsaved_changes());
    EXPECT_EQ(app_log().starting_with(QStringLiteral("E save_search ")).size(), 1);
    // "line-7" and "walnut" come from opposite ends of the text, so a half-replaced entry would
    // fail here.
    EXPECT_EQ(indexed(QStringLiteral("line-7 walnut")), QStringList{a}) << "the entry it had";
    EXPECT_TRUE(indexed(QStringLiteral("chestnut")).isEmpty());

    ASSERT_OK(index.exec(QStringLiteral("DROP TRIGGER refuse;")));
    // A small edit gives the next save a reason to run. "chestnut" was typed before it, so finding
    // that word proves that the index takes up the change it missed and not just the last one.
    type_at_end(QStringLiteral("!"));
    advance(1.0);
    EXPECT_EQ(indexed(QStringLiteral("line-7 chestnut")), QStringList{a});
}

TEST_F(VDLRollDetailViewControllerTest, OneNoteShowsAPaneNoneOrSeveralCloseIt) {
    const QString a = note_with(QStringLiteral("one"));
    const QString b = note_with(QStringLiteral("two"));
    select(a);
    const auto first = pane();
    ASSERT_TRUE(first->current_document());
    const QString first_editor = first->editor_guidx();

    app_log().clear();
    select(a);
    EXPECT_EQ(pane(), first) << "the same note again keeps its pane and document";
    EXPECT_TRUE(app_log().lines().contains(QStringLiteral("V detail: note already shown, no second editor")));

    // Changes the label and not the selected notes; the pump lets the queued reaction run before
    // the pane is looked at.
    state->set_selected_label(stored_label(QStringLiteral("Notes")), change_event_type::user);
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(first->current_document()) << "a label change alone leaves the pane";

    // With two notes selected there is no single one to show, so the pane, its view and its
    // document must all go.
    select(QStringList{a, b});
    EXPECT_FALSE(first->current_document());
    EXPECT_TRUE(container->view()->subviews().empty());
    EXPECT_TRUE(plat::DocumentController::shared().documents().empty()) << "its document was let go of";

    // Selecting the same note after its pane was closed builds a new pane with a new editor id;
    // nothing of the first one is reused.
    select(a);
    ASSERT_TRUE(pane()->current_document());
    EXPECT_NE(pane(), first);
    EXPECT_NE(pane()->editor_guidx(), first_editor);
}

TEST_F(VDLRollDetailViewControllerTest, PanesRollInTheSenseTheSelectionMoved) {
    const QString a = note_with(QStringLiteral("a"));
    const QString b = note_with(QStringLiteral("b"));
    select(a);
    // Direction is what the list reports about the move. A sense of +1 means that the old pane's y
    // grows while the new one comes from below zero; -1 is the mirror image. Direction 0 rolls the
    // same way as "down".
    struct Case {
        const char* name;
        int direction;
        double sense; // of the old pane's move in y
    };
    for (const Case& c : {Case{"up", 1, +1.0}, Case{"down", 2, -1.0}, Case{"first", 0, -1.0}}) {
        SCOPED_TRACE(c.name);
        list->direction = c.direction;
        const auto old_pane = pane();
        // Picks whichever of the two notes isn't shown, so that every case really changes the
        // selection and starts a roll.
        state->set_selected_notes({stored_note(old_pane->current_note_zguid() == a ? b : a)},
                                  change_event_type::user);
        plat::MainQueue::shared().pump();
        // Stops in the middle: the roll must still be running here, and the advance of another
        // 0.125 s below must end it.
        clock.advance_seconds(0.125);
        plat::MainQueue::shared().pump();
        ASSERT_TRUE(container->animating());
        // Multiplying by the sense lets one pair of checks serve both directions: the old pane is
        // on the side it moves to, the new one still on the opposite side.
        EXPECT_GT(c.sense * old_pane->view()->frame().origin.y, 0);
        EXPECT_LT(c.sense * pane()->view()->frame().origin.y, 0);
        EXPECT_GT(pane()->view()->alphaValue(), 0.0);
        EXPECT_LT(pane()->view()->alphaValue(), 1.0);
        advance(0.125);
        EXPECT_FALSE(container->animating());
        EXPECT_EQ(pane()->view()->frame().origin.y, 0);
        EXPECT_FALSE(old_pane->current_document()) << "the old pane is closed when the roll ends";
        EXPECT_EQ(container->view()->subviews().size(), 1u);
    }
}

TEST_F(VDLRollDetailViewControllerTest, ReturningDuringTheRollReadsWhatTheLeavingPaneHeld) {
    const QString a = note_with(QStringLiteral("alpha"));
    const QString b = note_with(QStringLiteral("beta"));
    select(a);
    // No time passes after this, so " one" is still waiting for its delayed save when the
    // selection moves on.
    type_at_end(QStringLiteral(" one"));
    state->set_selected_notes({stored_note(b)}, change_event_type::user);
    plat::MainQueue::shared().pump(); // the roll has started; the pane of a is leaving
    // Goes back to the first note before the clock has moved, while its old pane hasn't finished
    // leaving. The new pane must read the text with " one" in it, not an older file.
    state->set_selected_notes({stored_note(a)}, change_event_type::user);
    plat::MainQueue::shared().pump();
    advance(VDLRollDetailViewController::roll_seconds);
    focus_editor();
    EXPECT_EQ(editor_text(), "alpha one");
    // A second edit after the return shows that saving goes on from the joined text and that the
    // leaving pane doesn't write over it.
    type_at_end(QStringLiteral(" two"));
    advance(1.0);
    EXPECT_EQ(text_of(a), "alpha one two");
    EXPECT_EQ(plat::DocumentController::shared().documents().size(), 1u) << "one document of the note";
}

// A note that can't be opened (a damaged file) shows why in the pane. The
// note shown before goes, its typing saved, so that its text never stands
// under the new selection; the damaged file moves, unchanged, to the
// Recovered folder and is never opened as empty nor written over; choosing
// it again brings no alert and no empty note.
TEST_F(VDLRollDetailViewControllerTest, ANoteThatCannotBeOpenedShowsWhyAndIsMovedAsideUnchanged) {
    QVRConfig::shared().app_path = dir.path();
    // The configuration is shared by the whole process. A failing ASSERT returns early from the
    // test, and the scope guard clears the path even then.
    const plat::ScopeEnd no_app_path([] { QVRConfig::shared().app_path.clear(); });
    // The package with its text in a sub-folder: read as a package without
    // text, which used to open as an empty note.
    const auto text_elsewhere = [&](const QString& zguid) {
        // Unpacks the good package and zips it again with one entry renamed. The result is a valid
        // zip whose parts are all there, but the text isn't where the reader looks for it.
        auto files = plat::unzip_all_entries(file_bytes(document_of(zguid)));
        EXPECT_OK(files);
        QList<plat::ZipEntry> entries;
        for (auto it = files.value().cbegin(); it != files.value().cend(); ++it)
            entries.append(
                {it.key() == KLPNotePackage::ContentName ? QStringLiteral("text/content.plist") : it.key(),
                 it.value()});
        const QString zip = dir.filePath(QStringLiteral("text-elsewhere.zip"));
        EXPECT_OK(plat::zip_entries(entries, zip, false));
        return file_bytes(zip);
    };
    for (const bool not_a_zip : {true, false}) {
        SCOPED_TRACE(not_a_zip ? "not a zip" : "its text elsewhere in the package");
        const QString a = note_with(QStringLiteral("fine"));
        const QString broken = note_with(QStringLiteral("soon broken"));
        // Built before the file is truncated below, because text_elsewhere reads the intact
        // package from that same path.
        const QByteArray damaged = not_a_zip ? QByteArray("not a note") : text_elsewhere(broken);
        {
            // The inner scope closes the file, so the damaged bytes are on disk before the note is
            // selected.
            QFile file(document_of(broken));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged);
        }
        select(a);
        // Leaves an unsaved edit in the good note, so that the failed opening of the next one also
        // has to save this one on the way out.
        type_at_end(QStringLiteral(" still"));
        select(broken);

        EXPECT_FALSE(pane() && pane()->current_document()) << "no editor, and not the previous note's";
        ASSERT_TRUE(container->open_failure_notice());
        const QString said = container->open_failure_notice()->stringValue();
        EXPECT_TRUE(said.contains(QStringLiteral("can't be opened: "))) << said.toStdString();
        // Both %1 are filled with the note's id: a folder of that name holds the package.
        const QString recovered = dir.filePath(QStringLiteral("Recovered/%1/%1.kelpin").arg(broken));
        EXPECT_TRUE(said.contains(QDir(dir.path()).filePath(QStringLiteral("Recovered/") + broken)))
            << said.toStdString();
        EXPECT_EQ(file_bytes(recovered), damaged) << "moved aside unchanged";
        EXPECT_EQ(text_of(a), "fine still") << "the note shown before was saved as it went";
        EXPECT_TRUE(QVRDetailViewController::live_panes().empty());

        // No editor is open, so these keys and the second after them must have no effect: nothing
        // may be saved under the broken note's id.
        type(QStringLiteral("typed"));
        advance(1.0);
        // Leaving and coming back forces a second attempt, now with the package already moved
        // away. A missing file must not be taken for a new note.
        select(a);
        select(broken);
        EXPECT_TRUE(container->open_failure_notice()) << "chosen again, it still can't be opened";
        EXPECT_FALSE(QFileInfo::exists(document_of(broken))) << "no empty note made in its place";
        EXPECT_EQ(file_bytes(recovered), damaged);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(" | ").toStdString();

        select(a);
        EXPECT_FALSE(container->open_failure_notice());
        EXPECT_EQ(editor_text(), "fine still");
        // The one view left is the pane's; the notice was taken out of the container, not just
        // covered.
        EXPECT_EQ(container->view()->subviews().size(), 1u);
    }
}

TEST_F(VDLRollDetailViewControllerTest, ANewNoteOpensWithoutRollAndItsTitleSelected) {
    const QString a = note_with(QStringLiteral("old"));
    select(a);
    const auto old_pane = pane();
    std::shared_ptr<VDLNote> made;
    // The note arrives through a callback that writes to a local variable, so settle must run it
    // before the test reads or leaves that variable.
    VDLActionManager::shared().create_note(
        [&](std::shared_ptr<VDLNote> note, std::optional<plat::Error>) { made = note; });
    settle();
    ASSERT_TRUE(made);
    // The change is marked as made by the program, not the user; the new pane then replaces the
    // old one at once, without a roll.
    state->set_selected_notes({stored_note(made->zguid())}, change_event_type::programmatically);
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(container->animating());
    EXPECT_FALSE(old_pane->current_document());
    ASSERT_TRUE(pane()->content_controller());
    const QString text = editor_text();
    const plat::Range title = *QVRDetailViewController::first_line_title_range(*view().textStorage());
    EXPECT_EQ(view().selectedRange(), title);
    EXPECT_EQ(text.mid(title.location, title.length), "New Note");
    settle();
    // Opening the editor turns the fresh record into an ordinary one: it carries the editor's id
    // and is no longer marked as new.
    EXPECT_EQ(stored_note(made->zguid())->editor(), pane()->editor_guidx());
    EXPECT_FALSE(stored_note(made->zguid())->is_new());

    // The editor settling puts the caret back to the start or the end: the
    // title is selected again until 0.8 s after opening.
    ASSERT_EQ(view().window()->firstResponder(), &view());
    view().setSelectedRange({0, 0});
    advance(0.3);
    EXPECT_EQ(view().selectedRange(), title) << "back to the start";
    // The end of the text is the other place where a settling editor may leave the caret, so it is
    // tried as well as the start.
    view().setSelectedRange({view().textStorage()->length(), 0});
    advance(0.5);
    EXPECT_EQ(view().selectedRange(), title) << "at the end";
    view().setSelectedRange({0, 0});
    advance(1.0);
    EXPECT_EQ(view().selectedRange(), (plat::Range{0, 0})) << "after 0.8 s the caret stays where it was put";
}

TEST_F(VDLRollDetailViewControllerTest, ANoteMadeUnderASelectedTagStaysFiledThereOnceItsEditorOpens) {
    // The label must be committed before it can be read back and selected as the current one.
    in_transaction([](plat::Transaction& t) { make_label(t, label_type::generic, QStringLiteral("work")); });
    state->set_selected_label(stored_label(QStringLiteral("work")), change_event_type::user);
    // create_note takes the tag from the selection state it is given here. The manager is shared
    // by the whole process, so the state is taken away again once the note is made.
    VDLActionManager::shared().set_selection_state(state);
    std::shared_ptr<VDLNote> made;
    VDLActionManager::shared().create_note(
        [&](std::shared_ptr<VDLNote> note, std::optional<plat::Error>) { made = note; });
    settle();
    VDLActionManager::shared().set_selection_state({});
    ASSERT_TRUE(made);
    EXPECT_TRUE(label_names(made->zguid()).contains(QStringLiteral("work")))
        << "listed under the tag at once";

    // An editor files its note by the tags of its document: opening the new
    // note must find the tag it was made with, not take the note out of it.
    state->set_selected_notes({stored_note(made->zguid())}, change_event_type::programmatically);
    plat::MainQueue::shared().pump();
    ASSERT_TRUE(pane()->content_controller());
    // The tag is written into the document as a second line, so the editor finds it there when it
    // files the note.
    EXPECT_EQ(editor_text(), "New Note\n#work");
    settle();
    EXPECT_TRUE(label_names(made->zguid()).contains(QStringLiteral("work")))
        << label_names(made->zguid()).join(u',').toStdString();
    // A count of 1 shows that filing the note again on opening neither removed it nor counted it
    // twice.
    EXPECT_EQ(stored_label(QStringLiteral("work"))->note_count(), 1);
}

TEST_F(VDLRollDetailViewControllerTest, ATitleSelectionIsNotTakenBackAfterTheUserMovedOrTyped) {
    std::shared_ptr<VDLNote> made;
    VDLActionManager::shared().create_note(
        [&](std::shared_ptr<VDLNote> note, std::optional<plat::Error>) { made = note; });
    settle();
    ASSERT_TRUE(made);
    state->set_selected_notes({stored_note(made->zguid())}, change_event_type::programmatically);
    plat::MainQueue::shared().pump();
    ASSERT_TRUE(pane()->content_controller());
    // Inside the title, neither at its start nor at its end, so it can't be mistaken for the
    // editor settling and must be left alone.
    view().setSelectedRange({2, 0}); // a click inside the title
    advance(0.3);
    EXPECT_EQ(view().selectedRange(), (plat::Range{2, 0}));
    type_at_end(QStringLiteral(" x"));
    // The same position would be changed back to the title selection in an untouched new note;
    // after typing it stays.
    view().setSelectedRange({0, 0});
    advance(0.5);
    EXPECT_EQ(view().selectedRange(), (plat::Range{0, 0})) << "the text changed: the caret is the user's";
}

} // namespace

namespace {

TEST_F(VDLRollDetailViewControllerTest, AnOpenedNoteHasItsListPictureCheckedAfterAMoment) {
    QStringList checked;
    auto& hooks = QVRDetailSaveHooks::installed();
    // The hooks are shared by the whole process and the replacement refers to a local list, so the
    // old hook is kept and put back at the end.
    const auto kept = hooks.refresh_thumbnail_if_needed;
    hooks.refresh_thumbnail_if_needed = [&](const QString& zguid, bool) {
        checked << zguid;
        return true;
    };
    const QString a = note_with(QStringLiteral("Pictures\nbody"));
    const QString b = note_with(QStringLiteral("Other\nbody"));
    select(a);
    // Nothing may happen within 0.5 s, and the check must have come by 0.9 s in all, so the delay
    // lies between the two.
    advance(0.5);
    EXPECT_TRUE(checked.isEmpty());
    advance(0.4);
    EXPECT_EQ(checked, QStringList{a});
    // The pane of b is opened and left without the clock moving, so its delayed check must be
    // dropped; only a is added to the list.
    select(b);
    select(a);
    advance(1.0);
    EXPECT_EQ(checked, (QStringList{a, a})) << "a pane gone before its moment checks nothing";
    hooks.refresh_thumbnail_if_needed = kept;
}

} // namespace
