// The whole program's main window, driven by keys: a note made while the
// list shows a search is the note the user sees and types into.

#include "tests/Vardelle/App/MainWindowFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/NoteList/VDLNotesHeaderView.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/ViewKit/TNDTableView.h"
#include "tests/Support/ResultAssertions.h"

namespace {

// Drives the real main window with keys and clicks, and names notes by zguid, so a test can tell
// the new note from the one that was shown before it.
class NewNoteWhileSearchedTest : public app_test::MainWindowFixture {
protected:
    // The hooks are one shared object that outlives the test, so they are emptied for the next
    // one. The base teardown comes first and still runs with them in place.
    void TearDown() override {
        MainWindowFixture::TearDown();
        KLPDocumentInterfaceHooks::shared() = {};
    }

    // Gives the whole selection in order, so comparing it with a list of one zguid also fails when
    // a second note is still selected.
    static QStringList selected_zguids() {
        QStringList zguids;
        for (const auto& note : VDLState::shared()->my_selected_notes())
            zguids << note->zguid();
        return zguids;
    }

    // Ctrl+N, then waits until the new note's editor takes the keys; its zguid.
    QString new_note() {
        // Read before the key is pressed: the wait below recognises the new note only by its zguid
        // differing from this one.
        const QString before = shown_zguid();
        key(Qt::Key_N, Qt::ControlModifier);
        // A changed zguid alone is not enough. Typing goes to the first responder, so the wait
        // also needs an editor to exist and to hold the keys; otherwise the next typed text could
        // land in the list or the search field.
        const bool shown = run_loop_until([&] {
            const auto view = editor();
            return !shown_zguid().isEmpty() && shown_zguid() != before && view &&
                   window->firstResponder() == view.get();
        });
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The empty string returned on failure is what callers assert on.
        EXPECT_TRUE(shown) << "the new note's editor never took the keys: shown "
                           << shown_zguid().toStdString() << ", selected "
                           << selected_zguids().join(u' ').toStdString() << ", notes " << all_notes().size()
                           << ", first responder "
                           << (window->firstResponder() ? typeid(*window->firstResponder()).name() : "none");
        return shown ? shown_zguid() : QString();
    }

    // The note's text as saved in its file.
    static QString saved_text(const QString& zguid) {
        // Opens a second document from the file instead of asking the live editor, so the result
        // is what reached the disk. A file that can't be opened gives an empty string.
        plat::Error error;
        const auto document =
            KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(VDLNoteUtility::note_document_path(zguid)),
                                               KLPNotePackage::DocumentType, &error);
        return document ? document->document_controller()->doc_text_storage()->string() : QString();
    }
};

TEST_F(NewNoteWhileSearchedTest, ANewNoteIsShownSelectedAndTakesTheTyping) {
    const QString apples = new_note();
    ASSERT_FALSE(apples.isEmpty());
    // The new note's title is selected: typing replaces it.
    type(QStringLiteral("Apples"));
    main_pane()->queue_note_update(false);

    // The list searched for the first note: one row.
    click(*list->header->search_button);
    ASSERT_TRUE(list->search_shown());
    type(QStringLiteral("apples"));
    const auto search = VDLInterfaceManager::shared().search_controller();
    // Both conditions matter: a list holding a single note has one row before any search, so the
    // row count alone would not show that the search has run.
    ASSERT_TRUE(run_loop_until([&] {
        return search->current_search_info && list->table_view()->number_of_rows == 1;
    })) << "the search never narrowed the list";

    const QString fresh = new_note();
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_NE(fresh, apples);
    // The search for "apples" does not match the fresh note, so this selection can't come from the
    // narrowed list.
    EXPECT_EQ(selected_zguids(), QStringList{fresh}) << "the new note is the one selected";
    EXPECT_FALSE(search->current_search_info) << "the search that hid the new note is gone";
    // Rows are looked up again on each turn of the loop, since the list may still be reloading. A
    // row whose object is not a note fails the cast and is passed over.
    EXPECT_TRUE(run_loop_until([&] {
        for (int row = 0; row < list->table_view()->number_of_rows; ++row)
            if (const auto note = std::dynamic_pointer_cast<VDLNote>(list->object_at_row(row));
                note && note->zguid() == fresh)
                return true;
        return false;
    })) << "the list shows the new note";

    // Nothing is clicked between making the note and typing, so this also proves that Ctrl+N alone
    // moved the keys out of the search field.
    type(QStringLiteral("Pears"));
    EXPECT_EQ(shown_zguid(), fresh);
    EXPECT_TRUE(editor()->textStorage()->string().startsWith(QStringLiteral("Pears")))
        << editor()->textStorage()->string().toStdString();
    // The run is ended before the files are read, so the checks see what the program left behind,
    // not text still held by an editor.
    end_run();
    EXPECT_TRUE(saved_text(fresh).startsWith(QStringLiteral("Pears")));
    EXPECT_FALSE(saved_text(apples).contains(QStringLiteral("pears")))
        << "the typing went into the note before";
}

// The Trash and the colours list only notes marked so: a note made there is
// shown in the list of every note.
TEST_F(NewNoteWhileSearchedTest, ANewNoteMadeInAListThatWouldHideItIsShownAmongAllNotes) {
    // The fetch can fail, or succeed with no label, so both the result and its value are checked
    // before use.
    const auto trash =
        VDLLabelUtility::fetch_label(label_type::trash, plat::DataStack::default_stack()->main_context());
    ASSERT_TRUE(trash && trash.value());
    // Marked as a user's change, as if the Trash row had been picked by hand. The pump then runs
    // the work this queued before Ctrl+N is pressed.
    VDLState::shared()->set_selected_label(trash.value(), change_event_type::user);
    plat::MainQueue::shared().pump();

    const QString fresh = new_note();
    ASSERT_FALSE(fresh.isEmpty());
    // Making the note has to move the selected label from Trash to the list of every note.
    EXPECT_EQ(VDLState::shared()->my_selected_label()->label_typex(), int(label_type::all));
    EXPECT_EQ(selected_zguids(), QStringList{fresh});
    type(QStringLiteral("Figs"));
    EXPECT_TRUE(editor()->textStorage()->string().startsWith(QStringLiteral("Figs")));
}

} // namespace
