// The editor text view driven by key events as a person types: the editing
// hooks run the live Markdown pass after each change, Return continues and
// ends lists, and undo and redo walk the typing back and forth with its
// formatting.

#include "Orvane/Core/Editor/KLPTextView.h"
#include "tests/Orvane/Core/Editor/EditorFixture.h"

#include "Orvane/Core/Attachments/KLPAttachmentInfo.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "tests/Orvane/Support/MarkdownShape.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>

using plat::Range;

namespace {

TEST_F(KLPTextViewTest, TypedMarkdownIsFormattedInPlace) {
    struct Case {
        const char* typed;
        int returns;
        const char* shape;
    };
    // A hyphen line is a checkbox line in the editor; Return on a list line
    // starts the next item, Return on an empty item ends the list (the item
    // becomes an empty plain line; at the note's end, the place after the
    // last item's line end). The line end typed belongs to its item.
    const Case cases[] = {
        {"# Title", 0, "Title{h1}"},
        {"a **bold** b", 0, "a |bold{b}| b"},
        // Underscores inside a word are the word's own; around it they
        // emphasise.
        {"max_retry_count and _it_", 0, "max_retry_count and |it{i}"},
        {"a__b__c d", 0, "a__b__c d"},
        {"a*b*c", 0, "a|b{i}|c"},
        {"- item", 1, "<Box>\titem\n<Box>\t{L3}"},
        {"* item", 1, "<Dash>\titem\n<Dash>\t{L1}"},
        {"1. one", 2, "<N>\tone\n{L2}"},
        // Too long for a list number: the line keeps its digits.
        {"1234567890. not ok", 0, "1234567890. not ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view->setString(QString());
        type(QString::fromUtf8(c.typed));
        for (int i = 0; i < c.returns; ++i)
            press_return();
        EXPECT_EQ(shape(), QString::fromUtf8(c.shape));
    }
}

// Blocks typed a line at a time, Return after each line, as a person types
// them: the block takes its shape when its last needed line ends, as the
// same lines pasted at once do.
TEST_F(KLPTextViewTest, BlocksTypedLineByLineTakeTheirShape) {
    struct Case {
        const char* typed; // lines, Return after each
        const char* shape;
    };
    const Case cases[] = {
        // A table: once a row follows the separator line.
        {"| Name | Qty |\n| --- | --- |\n| plums | 3 |\n", "<Table>"},
        {"Groceries\n| Name | Qty |\n| --- | --- |\n| plums | 3 |\n", "Groceries\n<Table>"},
        // Until a row is ended, the lines stay as they are typed.
        {"| Name | Qty |\n| --- | --- |\n", "| Name | Qty |\n| --- | --- |\n"},
        {"| Name | Qty |\n| --- | --- |\n| plums", "| Name | Qty |\n| --- | --- |\n| plums"},
        // Lines with bars but no separator line are text.
        {"a | b\nc | d\n", "a | b\nc | d\n"},
        // Return right after an opening fence starts the code block, and the
        // code typed next is its first line, as in a block read from
        // Markdown. Regression: Return added a line, leaving every typed
        // block with an empty first line that its Markdown kept.
        {"```\n", "\t{L5}"},
        {"```\nlet x = 1", "\tlet x = 1{L5}"},
        // Regression: a fence typed right after a typed table (on the
        // table's line) left the typing below an empty code block.
        {"| Name | Qty |\n| --- | --- |\n| plums | 3 |\n```\nlet x = 1", "<Table>\n|\tlet x = 1{L5}"},
        // A fence typed after text, or in a quote of its own, starts the
        // block on a line of its own.
        {"text ```\nlet x = 1", "text\n|\tlet x = 1{L5}"},
        {"> ```\nlet x = 1", "\tlet x = 1{L5}"},
        // A second block after a first: Return on the empty code line ends
        // the first. Regression: a fence typed on the very next line went
        // into the first block, and the Return after it ended that block
        // again, so the fence was gone and the code typed next was text.
        {"```\nlet x = 1\n\n```\nlet y = 2", "\tlet x = 1\n{L5}|\n|\tlet y = 2{L5}"},
        {"```\nlet x = 1\n\n\n```\nlet y = 2", "\tlet x = 1\n{L5}|\n|\tlet y = 2{L5}"},
        {"```\nlet x = 1\n\n\n\n```\nlet y = 2", "\tlet x = 1\n{L5}|\n\n|\tlet y = 2{L5}"},
        {"| Name | Qty |\n| --- | --- |\n| plums | 3 |\n```\nlet x = 1\n\n```\nlet y = 2",
         "<Table>\n|\tlet x = 1\n{L5}|\n|\tlet y = 2{L5}"},
        // Under a title, as in a new note.
        {"# Title\n```\nlet x = 1\n\n```\nlet y = 2", "Title\n{h1}|\tlet x = 1\n{L5}|\n|\tlet y = 2{L5}"},
        // A word after the fence is the block's first line, as when the
        // block is read from Markdown.
        {"```\nlet x = 1\n\n```swift\nlet y = 2", "\tlet x = 1\n{L5}|\n|\tswift\n\tlet y = 2{L5}"},
        // Inside a block every typed character is code, a fence too.
        {"```\nlet x = 1\n```\nlet y = 2", "\tlet x = 1\n\t```\n\tlet y = 2{L5}"},
    };
    // Each case is typed into an empty note, and above a line end, as in a
    // new note, whose title line ends with one: that line end goes on the
    // last typed line's run. Regression: there, Return after a typed fence
    // put the caret after the block's line end, so the code typed next was
    // text under an empty block.
    const auto above_line_end = [](QString shape) {
        static const QRegularExpression run_end(QStringLiteral("\\{[^{}|]*\\}$"));
        const QRegularExpressionMatch found = run_end.match(shape);
        return shape.insert(found.hasMatch() ? found.capturedStart() : shape.size(), u'\n');
    };
    for (const Case& c : cases) {
        for (const bool line_end_after : {false, true}) {
            SCOPED_TRACE(std::string(c.typed) + (line_end_after ? " (above a line end)" : ""));
            view->setTypingAttributes(view->original_typing_attributes());
            view->setString(line_end_after ? QStringLiteral("\n") : QString());
            view->setSelectedRange({0, 0});
            const QStringList lines = QString::fromUtf8(c.typed).split(u'\n');
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0)
                    press_return();
                type(lines[i]);
            }
            const QString expected = QString::fromUtf8(c.shape);
            EXPECT_EQ(shape(), line_end_after ? above_line_end(expected) : expected);
        }
    }
    // The typed table holds the typed cells.
    view->setString(QString());
    for (const char* line : {"| Name | Qty |", "| --- | --- |", "| plums | 3 |"}) {
        type(QString::fromUtf8(line));
        press_return();
    }
    ASSERT_EQ(view->textStorage()->length(), 1);
    const auto table = view->textStorage()
                           ->attribute(plat::AttributeKey::Attachment, 0)
                           .to_object_as<KLPSimpleTableViewTextAttachment>();
    ASSERT_TRUE(table);
    const plat::ValueMap json = table->json_table().value_or(plat::ValueMap{});
    const auto cells = [](const plat::Value& value) {
        QStringList texts;
        for (const plat::Value& cell : value.to_array())
            texts << cell.to_string();
        return texts.join(u',');
    };
    EXPECT_EQ(cells(json.value(QStringLiteral("headers"))), QStringLiteral("Name,Qty"));
    const plat::ValueList rows = json.value(QStringLiteral("rows")).to_array();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(cells(rows.first()), QStringLiteral("plums,3"));
}

TEST_F(KLPTextViewTest, UndoAndRedoOfTypingRestoreTextAndAttributes) {
    type(QStringLiteral("# Title"));
    const plat::AttributedString formatted =
        view->textStorage()->attributedSubstringFromRange(view->klp_full_range());
    const QString formatted_shape = shape();
    auto undo = view->klp_undo_manager();
    ASSERT_TRUE(std::dynamic_pointer_cast<KLPUndoManager>(undo));
    EXPECT_EQ(undo, view->undoManager());
    while (undo->canUndo()) {
        undo->undo();
        plat::MainQueue::shared().pump();
    }
    EXPECT_EQ(view->string(), QString());
    while (undo->canRedo()) {
        undo->redo();
        plat::MainQueue::shared().pump();
    }
    EXPECT_EQ(shape(), formatted_shape);
    EXPECT_TRUE(view->textStorage()
                    ->attributedSubstringFromRange(view->klp_full_range())
                    .isEqualToAttributedString(formatted));
}

// Documents typed a key at a time (Return for each line end), then undone
// one step at a time: the last undo gives back the empty note, with no list
// symbol, tab or quote left behind; redoing every step gives back the typed
// note.
TEST_F(KLPTextViewTest, UndoingEveryStepOfTypedBlocksGivesBackTheEmptyNote) {
    const char* const documents[] = {
        "- one\n- two\n- three",
        "* one\n* two",
        "1. one\n2. two\n3. three",
        "[ ] open\n[x] done",
        "> one\n> two",
        "> quoted\n\nafter",
        "- one\n\n\ntext",
        "text\n- one\n- two\n\n> quote",
        "1. one\n\n- two\n\n> three\n\n# Title",
        // Marks typed again where Return already continued the list.
        "- one\n- two\n  - nested",
        "- **bold** item\n- *it* two",
        "1. a\n1. b\n1. c",
        "> - quoted item",
        "| a | b |\n| --- | --- |\n| 1 | 2 |\n",
        "```\ncode\n\nafter",
        "```\none\n\n```\ntwo",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        view->setString(QString());
        view->setTypingAttributes(view->original_typing_attributes());
        const auto undo = view->undoManager();
        undo->removeAllActions();
        const QStringList lines = QString::fromUtf8(document).split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                press_return();
            type(lines[i]);
        }
        const QString typed_shape = shape();
        int steps = 0;
        while (undo->canUndo() && steps < 1000) {
            undo->undo();
            plat::MainQueue::shared().pump();
            ++steps;
        }
        EXPECT_EQ(shape(), QString())
            << "after " << steps << " undo steps, typed: " << typed_shape.toStdString();
        while (undo->canRedo()) {
            undo->redo();
            plat::MainQueue::shared().pump();
        }
        EXPECT_EQ(shape(), typed_shape);
    }
}

TEST_F(KLPTextViewTest, AnswersTheProtocolAsTheEditor) {
    EXPECT_EQ(view->klp_guid(), view->klp_guid());
    EXPECT_FALSE(view->klp_guid().isEmpty());
    EXPECT_EQ(view->klp_layoutManager()->layout_text_view(), view);
    EXPECT_EQ(view->klp_text_view(), view);
    view->setString(QStringLiteral("12345678"));
    EXPECT_EQ(view->klp_cap_range({5, 10}), Range(5, 3));
    EXPECT_EQ(view->klp_cap_range({12, 4}), Range(8, 0));
    view->setString(QStringLiteral("ab\ncd"));
    view->klp_select_end_of_line_before_new_line({0, 1});
    EXPECT_EQ(view->klp_selected_range(), Range(2, 0));
    view->klp_select_end_of_line_before_new_line({4, 0});
    EXPECT_EQ(view->klp_selected_range(), Range(5, 0));
    EXPECT_TRUE(view->klp_can_attach_file());
}

TEST_F(KLPTextViewTest, InputMethodCompositionCommitsOnce) {
    type(QStringLiteral("a "));
    view->setMarkedText(QStringLiteral("n"), {1, 0});
    view->setMarkedText(QStringLiteral("ni"), {2, 0});
    view->setMarkedText(QStringLiteral("nih"), {3, 0});
    EXPECT_TRUE(view->hasMarkedText());
    view->insertText(QString::fromUtf8("\xe4\xbd\xa0\xe5\xa5\xbd"));
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_EQ(view->string(), QString::fromUtf8("a \xe4\xbd\xa0\xe5\xa5\xbd"));
    // One undo step takes the committed text away, none of the composition
    // stays behind.
    view->undoManager()->undo();
    plat::MainQueue::shared().pump();
    EXPECT_EQ(view->string(), QStringLiteral("a "));
    view->undoManager()->redo();
    EXPECT_EQ(view->string(), QString::fromUtf8("a \xe4\xbd\xa0\xe5\xa5\xbd"));
}

TEST_F(KLPTextViewTest, AttachmentHitTestFindsTheAttachmentUnderThePoint) {
    auto first = std::make_shared<plat::TextAttachment>();
    auto second = std::make_shared<plat::TextAttachment>();
    first->setBounds({0, 0, 20, 20});
    second->setBounds({0, 0, 20, 20});
    plat::MutableAttributedString text(QStringLiteral("ab "), configuration->original_typing_attributes());
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(first));
    text.appendAttributedString(
        plat::AttributedString(QStringLiteral(" "), configuration->original_typing_attributes()));
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(second));
    text.appendAttributedString(
        plat::AttributedString(QStringLiteral("\nplain line"), configuration->original_typing_attributes()));
    view->textStorage()->setAttributedString(text);

    const plat::Rect second_rect = view->klp_layoutManager()->klp_boundingRectForCharRange({5, 1});
    ASSERT_FALSE(second_rect.empty());
    const auto on_second = view->attachment_info_for_event(
        plat::Event::mouseEvent(plat::EventType::LeftMouseDown, {second_rect.mid_x(), second_rect.mid_y()}));
    ASSERT_TRUE(on_second);
    EXPECT_EQ(on_second->attachment(), second);
    EXPECT_EQ(on_second->attachment_range(), Range(5, 1));
    EXPECT_EQ(on_second->attachment_rect(), second_rect);

    // A line without attachments: a record without one.
    const plat::Rect plain = view->klp_layoutManager()->klp_boundingRectForCharRange({9, 1});
    const auto on_plain = view->attachment_info_for_event(
        plat::Event::mouseEvent(plat::EventType::LeftMouseDown, {plain.mid_x(), plain.mid_y()}));
    ASSERT_TRUE(on_plain);
    EXPECT_FALSE(on_plain->attachment());
    EXPECT_EQ(on_plain->attachment_range(), Range(0, 0));

    // Past the end of the text: no record at all.
    EXPECT_FALSE(
        view->attachment_info_for_event(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, {590, 390})));
}

TEST_F(KLPTextViewTest, CursorRectCoversTheLaidOutText) {
    view->setTextContainerInset({10, 8});
    view->setString(QString());
    const plat::Rect empty = view->klp_text_cursor_rect();
    EXPECT_EQ(empty.origin, view->textContainerOrigin());
    view->setString(QStringLiteral("one\ntwo\nthree"));
    const plat::Rect three_lines = view->klp_text_cursor_rect();
    EXPECT_EQ(three_lines.origin, view->textContainerOrigin());
    EXPECT_EQ(three_lines.size.width, view->textContainer()->size().width);
    EXPECT_GT(three_lines.size.height, empty.size.height);
}

TEST_F(KLPTextViewTest, CommandKAndFindGoToTheControllerFirst) {
    view->becomeFirstResponder();
    const auto command_k = [](plat::ModifierFlags flags) {
        return plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::K, QStringLiteral("k"), flags,
                                     QStringLiteral("k"));
    };
    controller->edits_links = true;
    EXPECT_TRUE(view->performKeyEquivalent(command_k(plat::Command)));
    EXPECT_EQ(controller->link_commands, 1);
    // With Shift held the controller is not asked.
    view->performKeyEquivalent(command_k(plat::Command | plat::Shift));
    EXPECT_EQ(controller->link_commands, 1);

    plat::MenuItem replace_all(QStringLiteral("Replace All"), QStringLiteral("performFindPanelAction:"));
    replace_all.setTag(plat::FindActionReplaceAll);
    plat::MenuItem next(QStringLiteral("Find Next"), QStringLiteral("performFindPanelAction:"));
    next.setTag(plat::FindActionNext);
    EXPECT_FALSE(view->validateUserInterfaceItem(replace_all));
    EXPECT_TRUE(view->validateUserInterfaceItem(next));
    controller->finds = true;
    EXPECT_TRUE(view->content_find_action(&next));
}

TEST_F(KLPTextViewTest, WithoutAControllerNewLinesAreNotInserted) {
    type(QStringLiteral("ab"));
    controller.reset();
    view->insertNewline(nullptr);
    EXPECT_EQ(view->string(), QStringLiteral("ab"));
    EXPECT_FALSE(view->klp_dark_mode());
    EXPECT_FALSE(view->klp_color_preference());
}

// A controller that serves no events and no appearance, as one without a
// window: new lines go in as the view makes them, and the note is light.
TEST_F(KLPTextViewTest, AControllerWithoutEventsLeavesNewLinesToTheView) {
    type(QStringLiteral("ab"));
    const auto windowless = std::make_shared<KLPWindowlessContentController>();
    view->setContent_controller(windowless);
    view->insertNewline(nullptr);
    view->insertNewlineIgnoringFieldEditor(nullptr);
    EXPECT_EQ(view->string(), QStringLiteral("ab\n\n"));
    EXPECT_FALSE(view->klp_dark_mode());
    EXPECT_TRUE(view->previewPanel_previewItemAtIndex(0).isEmpty());
}

TEST_F(KLPTextViewTest, PastingIsFlaggedAroundTheReadAndFormatted) {
    auto pasteboard = plat::Pasteboard::pasteboardWithUniqueName();
    pasteboard->clearContents();
    pasteboard->setString(QStringLiteral("# Head"), plat::PasteboardType::String);
    ASSERT_TRUE(view->readSelectionFromPasteboard_type(*pasteboard, plat::PasteboardType::String));
    plat::MainQueue::shared().pump();
    ASSERT_FALSE(controller->pasting_seen.empty());
    EXPECT_TRUE(controller->pasting_seen.front());
    EXPECT_FALSE(view->klp_is_pasting());
    EXPECT_EQ(shape(), QStringLiteral("Head{h1}"));
}

TEST_F(KLPTextViewTest, DraggingLastsFromPreparationToConclusion) {
    plat::DraggingInfo info(plat::Pasteboard::pasteboardWithUniqueName(), {5, 5}, plat::DragOperationCopy);
    EXPECT_FALSE(view->klp_is_dragging());
    view->prepareForDragOperation(info);
    EXPECT_TRUE(view->klp_is_dragging());
    ASSERT_TRUE(view->dragging_info());
    EXPECT_EQ(view->dragging_info()->draggingLocation(), plat::Point(5, 5));
    view->concludeDragOperation(info);
    EXPECT_FALSE(view->klp_is_dragging());
    EXPECT_FALSE(view->dragging_info());
}

// After Ctrl+End in a long note in a window, typed letters, a Return and a
// heading keep the caret's line and the inset below the text in view, with
// the editing hooks' formatting done: the view scrolled to the caret alone,
// leaving the inset (and a heading's spacing) below the edge.
TEST_F(KLPTextViewTest, TypingAfterCtrlEndKeepsTheLastLineInView) {
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 600, 400});
    window->setShowsMainMenu(false);
    auto scroll = std::make_shared<plat::ScrollView>(plat::Rect{0, 0, 600, 400});
    view->setTextContainerInset({50, 20});
    scroll->setDocumentView(view);
    window->setContentView(scroll);
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("Line %1 of a long note\n").arg(i);
    view->setString(text);
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(view.get());
    window->display();

    auto send = [&](int code, const QString& characters) {
        window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, code, characters, 0, characters,
                                                false, window.get()));
        plat::MainQueue::shared().pump();
        window->displayIfNeeded();
        QApplication::processEvents();
    };
    auto expect_caret_line_shown = [&](const char* step) {
        const plat::Rect visible = scroll->documentVisibleRect();
        const plat::Rect caret = view->insertionPointRect();
        EXPECT_GE(caret.min_y(), visible.min_y() - 0.5) << step;
        EXPECT_LE(caret.max_y(), visible.max_y() + 0.5) << step << ": the caret's line is cut off";
        EXPECT_LE(caret.max_y() + view->textContainerInset().height, visible.max_y() + 0.5)
            << step << ": the inset below the last line is cut off";
    };
    view->setSelectedRange({0, 0});
    window->displayIfNeeded();
    window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_End,
                                                    Qt::ControlModifier, {}, false, window.get()));
    plat::MainQueue::shared().pump();
    window->displayIfNeeded();
    QApplication::processEvents();
    EXPECT_EQ(view->selectedRange().location, view->string().size());
    expect_caret_line_shown("Ctrl+End");
    for (QChar c : QStringLiteral("abc"))
        send(plat::KeyCode::Unknown, QString(c));
    expect_caret_line_shown("typing");
    send(plat::KeyCode::Return, QStringLiteral("\r"));
    expect_caret_line_shown("Return");
    for (QChar c : QStringLiteral("# A heading"))
        send(c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown, QString(c));
    expect_caret_line_shown("a heading");
    send(plat::KeyCode::Return, QStringLiteral("\r"));
    expect_caret_line_shown("Return after the heading");
    window->close();
}

} // namespace
