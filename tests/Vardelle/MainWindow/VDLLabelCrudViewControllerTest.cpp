/*
 * Drives the label sheet as a user would, from a tag row's context menu to the text of the notes.
 * Menu entry 0 opens the sheet for renaming and entry 1 for deleting. A test tags notes, opens the
 * sheet, types or presses a key, and then settles the action queue before it reads the notes,
 * because the edits run there after the sheet has closed.
 */
#include "Vardelle/MainWindow/Sidebar/VDLLabelCrudViewController.h"

#include "Platform/UI/Button.h"
#include "tests/Vardelle/MainWindow/SidebarTestSupport.h"

namespace {

using namespace sidebar_test;

class LabelSheetTest : public SidebarFixture {
protected:
    // Opens the sheet through the tag row's context menu, as a right click does.
    std::shared_ptr<VDLLabelCrudViewController> open_sheet(const QString& row, int entry) {
        // The row is dereferenced unchecked, so the tag must already be on a note. Rows show a
        // capitalised title: the tag "work" is found as "Work".
        const auto menu = controller->menu_for_item(row_titled(row)->item);
        EXPECT_TRUE(menu);
        if (!menu)
            return nullptr;
        menu->performActionForItemAtIndex(entry);
        pump();
        const auto sheet_window = window->attachedSheet();
        EXPECT_TRUE(sheet_window);
        if (!sheet_window)
            return nullptr;
        // The cast gives null when the sheet holds another controller, so callers assert the
        // result before using it.
        return std::dynamic_pointer_cast<VDLLabelCrudViewController>(sheet_window->contentViewController());
    }
    void type_name(VDLLabelCrudViewController& sheet, const QString& name) {
        sheet.folder_value()->setStringValue(name);
        // The change callback is called by hand after the value is set, so that the sheet judges
        // the new name as it would typed text.
        sheet.controlTextDidChange(*sheet.folder_value());
    }
    void press(int key_code, const QString& characters) {
        // The shared pointer keeps the sheet's window alive while it handles a key that may close
        // it.
        const auto sheet_window = window->attachedSheet();
        ASSERT_TRUE(sheet_window);
        sheet_window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, key_code, characters, 0,
                                                      characters, false, sheet_window.get()));
        pump();
    }
};

TEST_F(LabelSheetTest, RenamingATagRenamesItInEveryNote) {
    const QString first = new_note();
    const QString second = new_note();
    tag({first, second}, QStringLiteral("work"));
    const auto sheet = open_sheet(QStringLiteral("Work"), 0);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->folder_value()->stringValue(), "work") << "the current name to start from";

    // The spaces around the name are dropped: "  errands " ends up as #errands in the notes.
    type_name(*sheet, QStringLiteral("  errands "));
    EXPECT_TRUE(sheet->ok_btn()->isEnabled());
    EXPECT_EQ(sheet->message_label()->stringValue(), "");
    press(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_FALSE(window->attachedSheet());
    settle();

    for (const QString& zguid : {first, second}) {
        EXPECT_TRUE(text_of(zguid).contains(QStringLiteral("#errands"))) << text_of(zguid).toStdString();
        EXPECT_FALSE(text_of(zguid).contains(QStringLiteral("#work")));
    }
    // The whole list is compared, so a "Work" row left behind would fail here too.
    EXPECT_EQ(shown_label_rows(), (QStringList{"Notes 2", "Recents 2", "Trash", "Yellow 2", "Errands 2"}));
}

// A new name is written into the notes' text: one that would not stay one
// tag there is refused, and the sheet stays open with the reason.
TEST_F(LabelSheetTest, NamesThatWouldBreakTheTagAreRefused) {
    const QString note = new_note();
    tag({note}, QStringLiteral("work"));
    tag({note}, QStringLiteral("home"));
    const auto sheet = open_sheet(QStringLiteral("Work"), 0);
    ASSERT_TRUE(sheet);

    // Refused are an empty name, one of spaces only, and names with a space, a tab or a # anywhere
    // in them.
    for (const QString& refused :
         {QString(), QStringLiteral("   "), QStringLiteral("two words"), QStringLiteral("tab\there"),
          QStringLiteral("a#b"), QStringLiteral("#work2")}) {
        SCOPED_TRACE(refused.toStdString());
        type_name(*sheet, refused);
        EXPECT_FALSE(sheet->ok_btn()->isEnabled());
        EXPECT_FALSE(sheet->message_label()->stringValue().isEmpty());
        // Confirms directly, past the disabled button, so done_label itself has to refuse. The
        // queue is counted without settling first, since settling would run a wrongly queued
        // rename and hide it.
        sheet->done_label();
        EXPECT_TRUE(window->attachedSheet()) << "the sheet stays";
        EXPECT_EQ(VDLActionManager::shared().action_queue.operation_count(), 0u);
    }

    // Another tag's name: allowed, and the sheet says the notes will share it.
    type_name(*sheet, QStringLiteral("Home"));
    // "Home" matches the existing tag "home" despite the capital.
    EXPECT_TRUE(sheet->ok_btn()->isEnabled());
    EXPECT_TRUE(sheet->message_label()->stringValue().contains(QStringLiteral("#home")));

    press(plat::KeyCode::Escape, QString(QChar(27)));
    EXPECT_FALSE(window->attachedSheet());
    // Settling first gives a rename queued by mistake the time to show up in the text.
    settle();
    EXPECT_TRUE(text_of(note).contains(QStringLiteral("#work"))) << "Escape changes nothing";
}

TEST_F(LabelSheetTest, RemovingATagTakesItOutOfItsNotes) {
    const QString note = new_note();
    tag({note}, QStringLiteral("work"));
    const auto sheet = open_sheet(QStringLiteral("Work"), 1);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->folder_label()->stringValue(), "Are you sure you want to delete the label?");
    EXPECT_FALSE(sheet->folder_value()->superview()) << "no name field";

    press(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_FALSE(window->attachedSheet());
    settle();
    EXPECT_FALSE(text_of(note).contains(QStringLiteral("#work")));
    // The note was the only one with this tag, so its sidebar row goes as well.
    EXPECT_FALSE(row_titled(QStringLiteral("Work")));
}

} // namespace
