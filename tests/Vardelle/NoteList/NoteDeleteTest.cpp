// Delete Permanently… in the note menu of notes in the Trash: the sheet
// asks on the list's window, and only OK deletes.
#include "tests/Vardelle/NoteList/NoteListFixture.h"

#include "Platform/UI/Menu.h"
#include "Vardelle/MainWindow/Sidebar/VDLNoteCrudViewController.h"
#include "Vardelle/Store/VDLLabel.h"

using namespace notelist_test;

namespace {

// Opens the menu, picks the item and answers the sheet as separate steps, so a test can look at
// the sheet between the question and the answer.
class NoteDeleteTest : public NoteListFixture {
protected:
    std::shared_ptr<plat::Menu> menu_of_row(int row) {
        // Rows are 100 points high here, so this is the middle of the row: row 1 is pressed at y
        // 150 of the list.
        const auto press =
            plat::Event::mouseEvent(plat::EventType::RightMouseDown, in_list(50, row * 100 + 50));
        return list->menu_for_row(*table(), row, TNDEvent{list->view().get(), press});
    }
    void press(int key_code, const QString& characters) {
        // The key goes to the sheet and not to the window below it, because the sheet is what
        // holds the question.
        const auto sheet = window->attachedSheet();
        ASSERT_TRUE(sheet);
        // The assertion above returns from this helper alone; the test goes on after a missing
        // sheet and fails at its own checks.
        sheet->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, key_code, characters, 0, characters,
                                               false, sheet.get()));
        settle();
    }
    void choose_delete(int row) {
        const auto menu = menu_of_row(row);
        ASSERT_TRUE(menu);
        const auto item = menu->itemWithTitle(QStringLiteral("Delete Permanently\u2026"));
        ASSERT_TRUE(item);
        // Runs the item's action as a choice in the open menu would. Settling then lets the sheet
        // come up before the caller looks for it.
        menu->performActionForItemAtIndex(menu->indexOfItem(item.get()));
        settle();
    }
};

TEST_F(NoteDeleteTest, DeletePermanentlyAsksAndDeletesTheNoteOnlyOnOK) {
    // The dates decide the rows: 200 is newer than 100, so "Gone" is row 0 and "Kept" is row 1.
    const QString kept = note(QStringLiteral("Kept"), QStringLiteral("in the Trash"), 100);
    const QString gone = note(QStringLiteral("Gone"), QStringLiteral("for good"), 200);
    show();
    EXPECT_FALSE(menu_of_row(0)->itemWithTitle(QStringLiteral("Delete Permanently\u2026")))
        << "only notes in the Trash";
    VDLActionManager::shared().trash_notes(
        QList<std::shared_ptr<VDLNote>>{stored_note(kept), stored_note(gone)}, true);
    settle();
    // Trashed notes leave the Notes row, so the list has to follow the Trash before they can be
    // picked.
    state->set_selected_label(stored_label(QStringLiteral("Trash")), change_event_type::user);
    advance(1.0);
    ASSERT_EQ(listed(), (QStringList{gone, kept}));

    choose_delete(0);
    auto sheet = window->attachedSheet();
    ASSERT_TRUE(sheet);
    const auto question =
        std::dynamic_pointer_cast<VDLNoteCrudViewController>(sheet->contentViewController());
    ASSERT_TRUE(question);
    EXPECT_EQ(question->folder_label()->stringValue(), "Are you sure you want to delete the note?");
    // Escape answers with Cancel. The sheet closes and the next choice has to open a new one.
    press(plat::KeyCode::Escape, QString(QChar(27)));
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_EQ(listed(), (QStringList{gone, kept})) << "Cancel deletes nothing";

    choose_delete(0);
    press(plat::KeyCode::Return, QStringLiteral("\r"));
    advance(1.0);
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_EQ(listed(), QStringList{kept});
    // The deleted note is still found in the store, marked with `to_delete`; it is the list that
    // no longer shows it.
    EXPECT_EQ(stored_note(gone)->to_delete(), 1);
    EXPECT_EQ(stored_note(kept)->to_delete(), 0);
    EXPECT_EQ(stored_note(kept)->is_trash(), 1);
}

} // namespace
