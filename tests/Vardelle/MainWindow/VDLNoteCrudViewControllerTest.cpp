// Deleting notes for good from the sidebar: the Trash row's Empty Trash…
// asks first, and only OK deletes.
#include "Vardelle/MainWindow/Sidebar/VDLNoteCrudViewController.h"

#include "Platform/UI/Button.h"
#include "tests/Vardelle/MainWindow/SidebarTestSupport.h"

namespace {

using namespace sidebar_test;

// Adds to the sidebar fixture the steps these tests share: putting notes in the Trash, opening the
// sheet from the Trash row's menu and answering it by key.
class NoteSheetTest : public SidebarFixture {
protected:
    // Gives null unless the menu has exactly one item, so an extra entry in the Trash menu fails
    // the callers' checks as well.
    std::shared_ptr<plat::MenuItem> empty_trash_item() {
        const auto menu = controller->menu_for_item(row_titled(QStringLiteral("Trash"))->item);
        if (!menu || menu->numberOfItems() != 1)
            return nullptr;
        return menu->itemAtIndex(0);
    }
    // Uses EXPECT and a null result because ASSERT works only in functions returning void; callers
    // stop on the null themselves. The pump() lets the sheet become attached before it is looked
    // up.
    std::shared_ptr<VDLNoteCrudViewController> open_sheet() {
        const auto menu = controller->menu_for_item(row_titled(QStringLiteral("Trash"))->item);
        EXPECT_TRUE(menu);
        if (!menu)
            return nullptr;
        menu->performActionForItemAtIndex(0);
        pump();
        const auto sheet_window = window->attachedSheet();
        EXPECT_TRUE(sheet_window);
        return sheet_window ? std::dynamic_pointer_cast<VDLNoteCrudViewController>(
                                  sheet_window->contentViewController())
                            : nullptr;
    }
    // Sends the key straight to the sheet's window. A failed ASSERT leaves just this helper, not
    // the calling test.
    void press(int key_code, const QString& characters) {
        const auto sheet_window = window->attachedSheet();
        ASSERT_TRUE(sheet_window);
        sheet_window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, key_code, characters, 0,
                                                      characters, false, sheet_window.get()));
        pump();
    }
    void trash(const QStringList& zguids) {
        QList<std::shared_ptr<VDLNote>> notes;
        for (const auto& zguid : zguids)
            notes << stored_note(zguid);
        VDLActionManager::shared().trash_notes(notes, true);
        settle();
    }
};

TEST_F(NoteSheetTest, EmptyTrashAsksAndDeletesOnlyTheTrashedNotesOnOK) {
    const QString kept = new_note();
    const QString first = new_note();
    const QString second = new_note();
    const auto trash_item = empty_trash_item();
    ASSERT_TRUE(trash_item);
    EXPECT_EQ(trash_item->title(), QStringLiteral("Empty Trash\u2026"));
    EXPECT_FALSE(trash_item->isEnabled()) << "nothing to delete yet";

    trash({first, second});
    // Fetched again because trash_item came from a menu built while the Trash was empty.
    ASSERT_TRUE(empty_trash_item()->isEnabled());
    auto sheet = open_sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->folder_label()->stringValue(), "Are you sure you want to delete the 2 notes?");
    // Regression: the question was cut ("Are you sure you want to delete the ...").
    const auto label = sheet->folder_label();
    EXPECT_GE(label->frame().width(), label->intrinsicContentSize().width) << "the question is cut";
    EXPECT_GE(sheet->preferredContentSize().width, 300);

    // Escape cancels: the notes stay in the Trash.
    press(plat::KeyCode::Escape, QString(QChar(27)));
    EXPECT_FALSE(window->attachedSheet());
    settle();
    // Closing the sheet is not enough to show that it was cancelled; the mark on the note and the
    // Trash's own list must both be unchanged.
    EXPECT_EQ(stored_note(first)->to_delete(), 0);
    EXPECT_EQ(VDLNoteCrudActions::trashed_notes().size(), 2);

    // Return confirms: both go for good, the kept note stays.
    sheet = open_sheet();
    ASSERT_TRUE(sheet);
    press(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_FALSE(window->attachedSheet());
    settle();
    for (const QString& zguid : {first, second}) {
        // Deleting marks the stored note and takes its labels away. The record itself can still be
        // looked up, so the check reads the mark instead of expecting the note to be missing.
        EXPECT_EQ(stored_note(zguid)->to_delete(), 1);
        EXPECT_TRUE(stored_note(zguid)->labels().isEmpty()) << "listed under no row any more";
    }
    EXPECT_EQ(stored_note(kept)->to_delete(), 0);
    EXPECT_TRUE(VDLNoteCrudActions::trashed_notes().isEmpty());
    EXPECT_FALSE(empty_trash_item()->isEnabled());
    EXPECT_EQ(shown_label_rows().filter(QStringLiteral("Trash")), QStringList{"Trash"}) << "no count left";
}

TEST_F(NoteSheetTest, OneNoteGetsTheSingleQuestionAndOnlyTheTrashRowHasTheItem) {
    const QString note = new_note();
    trash({note});
    const auto sheet = open_sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->folder_label()->stringValue(), "Are you sure you want to delete the note?");
    EXPECT_EQ(sheet->ok_btn()->title(), "OK");
    EXPECT_EQ(sheet->close_btn()->title(), "Cancel");
    // Calls the cancel action directly, where the test above goes through the Escape key.
    sheet->cancel_label();
    pump();
    EXPECT_FALSE(window->attachedSheet());
    // The item belongs to the Trash row alone; the Notes row has no menu at all, even with a note
    // in the Trash.
    EXPECT_FALSE(controller->menu_for_item(row_titled(QStringLiteral("Notes"))->item))
        << "the Notes row has no menu";
}

} // namespace
