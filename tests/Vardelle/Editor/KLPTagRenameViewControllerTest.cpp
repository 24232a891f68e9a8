// The tag rename sheet over a real editor window: the name it starts with,
// the check of an empty name, Return and Escape, and the rename of every
// occurrence of the tag in the open note.

#include "Vardelle/Editor/KLPTagRenameViewController.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "tests/Vardelle/Editor/EditorWindowFixture.h"

namespace {

// The note's document controller's share: records each name and renames
// the tag in the editor's text the way the note's controller does.
class Renamer : public KLPTagRenameViewControllerProtocol {
public:
    std::weak_ptr<KLPTextView> view;
    QStringList names;
    void renamed_tag(const std::shared_ptr<KLPTagObject>& tag, const QString& name) override {
        names << name;
        const QString tag_name = name.startsWith(QLatin1Char('#')) ? name : QStringLiteral("#") + name;
        if (const auto text_view = view.lock())
            KLPTagHelper::util_content_rename_tag(tag, *text_view, tag_name);
    }
};

class TagRenameSheetTest : public EditorWindowTest {
protected:
    TagRenameSheetTest() { renamer->view = controller->my_textview(); }

    // Presents the sheet for the tag at `range`, as the note's controller
    // does through the editor.
    std::shared_ptr<KLPTagRenameViewController> present_for(plat::Range range) {
        const auto tag = KLPTagHelper::get_tag(*view().textStorage(), range);
        EXPECT_TRUE(tag);
        auto sheet = std::static_pointer_cast<KLPTagRenameViewController>(
            KLPTagRenameViewController::make(tag, renamer));
        controller->content_presentViewControllerAsSheet(sheet);
        plat::MainQueue::shared().pump();
        return sheet;
    }
    void press_in_sheet(int key_code, const QString& characters) {
        const auto sheet_window = window->attachedSheet();
        ASSERT_TRUE(sheet_window);
        sheet_window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, key_code, characters, 0,
                                                      characters, false, sheet_window.get()));
        plat::MainQueue::shared().pump();
    }
    QString text() const { return view().textStorage()->string(); }

    std::shared_ptr<Renamer> renamer = std::make_shared<Renamer>();
};

// The field starts with the name without its "#"; a name of spaces shows
// the error and keeps the sheet; a corrected name and Return rename every
// #work of the note (and leave #workshop) and close the sheet.
TEST_F(TagRenameSheetTest, ReturnRenamesEveryOccurrenceAndAnEmptyNameIsRefused) {
    type("#work and #workshop then #work again");
    const auto sheet = present_for({0, 5});
    ASSERT_EQ(window->attachedSheet(), sheet->view()->window()->shared());
    EXPECT_EQ(sheet->preferredContentSize().width, 500);
    EXPECT_EQ(sheet->preferredContentSize().height, 100);
    EXPECT_EQ(sheet->text_field()->stringValue(), "work");
    EXPECT_TRUE(sheet->error_field()->isHidden());

    sheet->text_field()->setStringValue("   ");
    press_in_sheet(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_FALSE(sheet->error_field()->isHidden());
    EXPECT_EQ(sheet->error_field()->stringValue(), "Invalid tag name");
    EXPECT_TRUE(window->attachedSheet()) << "the sheet stays";
    EXPECT_TRUE(renamer->names.isEmpty());

    sheet->text_field()->setStringValue("  job \n");
    press_in_sheet(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_TRUE(sheet->error_field()->isHidden());
    EXPECT_EQ(renamer->names, QStringList{"job"}) << "trimmed";
    EXPECT_EQ(text(), "#job and #workshop then #job again");
    for (const auto& [range, name] : {std::pair{plat::Range{0, 4}, "#job"},
                                      {plat::Range{9, 9}, "#workshop"},
                                      {plat::Range{24, 4}, "#job"}}) {
        const auto tag = KLPTagHelper::get_tag(*view().textStorage(), range);
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->name(), name);
        EXPECT_EQ(tag->current_range(), (plat::Range{0, range.length}));
    }
}

// A name typed with its "#" reaches the delegate as typed; Escape closes the
// sheet without telling anyone.
TEST_F(TagRenameSheetTest, EscapeClosesWithoutChangesAndAHashIsKept) {
    type("#home sweet #home");
    auto sheet = present_for({0, 5});
    press_in_sheet(plat::KeyCode::Escape, QStringLiteral("\x1b"));
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_TRUE(renamer->names.isEmpty());
    EXPECT_EQ(text(), "#home sweet #home");

    sheet = present_for({0, 5});
    sheet->text_field()->setStringValue("#house");
    sheet->ok_tag_rename();
    EXPECT_EQ(renamer->names, QStringList{"#house"});
    EXPECT_EQ(text(), "#house sweet #house");
}

// The application installs the sheet as the note documents' rename sheet.
TEST(KLPTagRenameViewController, MakeGivesTheSheetItsTagAndDelegate) {
    auto tag = std::make_shared<KLPTagObject>();
    tag->setName("#work");
    auto renamer = std::make_shared<Renamer>();
    const auto sheet =
        std::dynamic_pointer_cast<KLPTagRenameViewController>(KLPTagRenameViewController::make(tag, renamer));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->tag(), tag);
    EXPECT_EQ(sheet->tag_rename_delegatex(), renamer);
}

} // namespace
