// The live Markdown pass on a headless view with an undo manager: what it
// converts, when it stays away, and its undo and redo.

#include "Orvane/Core/Formatting/KLPMarkdownHelper.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Pasteboard.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"
#include "tests/Orvane/Support/MarkdownShape.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

using markdown_shape::shape;
using plat::AttributedString;
using plat::Range;

namespace {

class LiveTextView : public TestTextView {
public:
    std::shared_ptr<KLPUndoManager> undo = std::make_shared<KLPUndoManager>();
    bool pasting = false;
    std::vector<Range> cursor;

    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return undo; }
    bool klp_is_pasting() const override { return pasting; }
    void klp_select_end_of_line_before_new_line(Range range) override { cursor.push_back(range); }
};

plat::ValueMap body_attributes() {
    return {{plat::AttributeKey::Font,
             plat::font_value(plat::FontManager::shared().font_named_or_system("Lato-Regular", 14))}};
}

class LiveMarkdownPass : public ::testing::Test {
protected:
    LiveMarkdownPass() {
        body = body_attributes();
        view->undo->setText_view(view);
        // Each keystroke is one event: its typing is one undo step.
        view->undo->setGroupsByEvent(true);
        controller->setOrvane_configuration(KLPOrvaneEngineConfiguration::default_configuration());
        view->setContent_controller(controller);
        view->setOriginal_typing_attributes(body);
    }

    void set_text(const QString& text) { storage().setAttributedString(AttributedString(text, body)); }
    plat::TextStorage& storage() { return *view->klp_textStorage(); }
    QString text() { return storage().string(); }

    // Typing `typed` at `at` as the text view does: the insertion with its
    // own undo step, then the post-processing of the edit, then the end of
    // the event.
    void type(plat::Index at, const QString& typed, std::optional<plat::ValueMap> typing = std::nullopt) {
        storage().replaceCharactersInRange({at, 0}, AttributedString(typed, typing.value_or(body)));
        view->undo->registerUndoWithTarget(view.get(), [this, at, length = typed.size()] {
            storage().deleteCharactersInRange({at, length});
        });
        KLPMarkdownHelper::util_markdown(view, plat::TextStorageEditedCharacters, {at, typed.size()},
                                         typed.size());
        view->undo->endEventGroup();
    }

    plat::ScopedFontDatabase fonts{themes_test::pinned_fonts()};
    plat::ValueMap body;
    std::shared_ptr<LiveTextView> view = std::make_shared<LiveTextView>();
    std::shared_ptr<RecordingContentController> controller = std::make_shared<RecordingContentController>();
};

} // namespace

TEST_F(LiveMarkdownPass, ClosingStrongMarkConvertsAndOneUndoTakesBackOnlyTheFormatting) {
    set_text(QStringLiteral("first\nsay **hi*\nlast"));
    type(14, QStringLiteral("*"));
    EXPECT_EQ(text(), "first\nsay hi\nlast");
    EXPECT_EQ(shape(storage()), "first\nsay |hi{b}|\nlast");
    EXPECT_EQ(view->undo->undoActionName(), "Markdown");

    view->undo->undo();
    // The typed marks are back, the last one included; the cursor at the end
    // of the line; the replay is not parsed again.
    EXPECT_EQ(text(), "first\nsay **hi**\nlast");
    EXPECT_EQ(shape(storage()), "first\nsay **hi**\nlast");
    ASSERT_FALSE(view->cursor.empty());
    EXPECT_EQ(view->cursor.back(), (Range{6, 10}));
    EXPECT_EQ(controller->avoid_markdown_parsing(), 1);

    view->undo->redo();
    EXPECT_EQ(text(), "first\nsay hi\nlast");
    view->undo->undo();
    EXPECT_EQ(text(), "first\nsay **hi**\nlast");
    // The next undo is the typing itself.
    view->undo->undo();
    EXPECT_EQ(text(), "first\nsay **hi*\nlast");
}

TEST_F(LiveMarkdownPass, TypedHeadingAndListLinesConvertWithTheEditingParser) {
    set_text(QStringLiteral("## Plan"));
    type(7, QStringLiteral("s"));
    EXPECT_EQ(shape(storage()), "Plans{h2}");
    set_text(QStringLiteral("-"));
    type(1, QStringLiteral(" x"));
    EXPECT_EQ(shape(storage()), "<Box>\tx{L3}");
}

TEST_F(LiveMarkdownPass, PassesThatMayNotRunOrFindNothingRegisterNoUndo) {
    set_text(QStringLiteral("plain"));
    type(5, QStringLiteral("!"));
    view->undo->undo(); // the typing
    EXPECT_FALSE(view->undo->canUndo());

    // A heading line being edited is left alone.
    plat::ValueMap heading = body;
    heading.insert(KLPAttributeKey::custom_heading, plat::ValueMap{{"outline_type", 10}});
    storage().setAttributedString(AttributedString(QStringLiteral("**a*"), heading));
    type(4, QStringLiteral("*"), heading);
    EXPECT_EQ(text(), "**a**");

    // So is a line while a tag on it is being edited.
    set_text(QStringLiteral("**a*"));
    controller->setCurrent_editing_tag_object(std::make_shared<KLPTagObject>());
    type(4, QStringLiteral("*"));
    EXPECT_EQ(text(), "**a**");
    controller->setCurrent_editing_tag_object(nullptr);

    // Only character edits count.
    KLPMarkdownHelper::util_markdown(view, plat::TextStorageEditedAttributes, {0, 5}, 0);
    EXPECT_EQ(text(), "**a**");
}

TEST_F(LiveMarkdownPass, AvoidMarkdownUndoCountsPassesDown) {
    controller->setAvoid_markdown_undo(2);
    for (int i = 0; i < 3; ++i) {
        set_text(QStringLiteral("**a*"));
        view->undo->removeAllActions();
        type(4, QStringLiteral("*"));
        EXPECT_EQ(text(), "a") << i;
        // The last step is the conversion only when a record was made.
        EXPECT_EQ(view->undo->undoActionName(), i < 2 ? "" : "Markdown") << i;
    }
    EXPECT_EQ(controller->avoid_markdown_undo(), 0);
}

TEST_F(LiveMarkdownPass, PasteUsesTheStandardParserOverTheLinesAroundAndUndoesExactly) {
    set_text(QStringLiteral("before\n* after\ntail"));
    view->pasting = true;
    type(7, QStringLiteral("- **x**\n"));
    view->pasting = false;
    // The standard parser: a hyphen makes a bullet, whose item ends where
    // the next list line begins.
    EXPECT_EQ(shape(storage()), "before\n|<Dash>\t{L1}|x{b,L1}|\n{L1}|* after\ntail");
    view->undo->undo();
    // The pasted Markdown is back and the lines after it are whole.
    EXPECT_EQ(text(), "before\n- **x**\n* after\ntail");
}

TEST_F(LiveMarkdownPass, CopyAsMarkdownPutsTheSelectionOnThePasteboard) {
    set_text(QStringLiteral("**a** rest"));
    type(10, QStringLiteral(" "));
    view->selection = {0, 1};
    KLPMarkdownHelper::util_copy_as_markdown(*view);
    EXPECT_EQ(plat::Pasteboard::generalPasteboard()->stringForType(plat::PasteboardType::String), "**a**");

    // A nested note is copied as its text; a picture has no Markdown text
    // here, and its attachment character stays out of the copied text.
    // Regression: the character went to the pasteboard.
    const auto attached = [&](const std::shared_ptr<plat::TextAttachment>& attachment) {
        plat::ValueMap attributes = body;
        attributes.insert(plat::AttributeKey::Attachment,
                          plat::Value(std::shared_ptr<plat::Object>(attachment)));
        return AttributedString(QString(QChar(plat::AttachmentCharacter)), attributes);
    };
    auto packing = std::make_shared<KLPNoteTextAttachment>();
    packing->setNote_text(AttributedString(QStringLiteral("Packing list\n\nPassport"), body));
    set_text(QStringLiteral("Porto "));
    storage().appendAttributedString(attached(packing));
    storage().appendAttributedString(attached(std::make_shared<KLPImageTextAttachment>()));
    storage().appendAttributedString(AttributedString(QStringLiteral(" back"), body));
    view->selection = {0, storage().length()};
    KLPMarkdownHelper::util_copy_as_markdown(*view);
    EXPECT_EQ(plat::Pasteboard::generalPasteboard()->stringForType(plat::PasteboardType::String),
              "Porto [Packing list\n\nPassport] back");
}
