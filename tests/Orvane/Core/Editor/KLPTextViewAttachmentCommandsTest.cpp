// The attachment insertion commands in the editor's text view: each puts
// its attachment at the caret as one undo step that undoes and redoes whole.

#include "EditorFixture.h"

#include "Orvane/Core/Attachments/KLPAttachmentCommandHelpers.h"
#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLinkViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteHelper.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"

#include <functional>

namespace {

using AttachmentCommandsInEditorTest = KLPTextViewTest;

TEST_F(AttachmentCommandsInEditorTest, EachCommandIsOneUndoStepAtTheCaret) {
    struct Row {
        const char* name;
        std::function<void(KLPTextViewProtocol&)> command;
        std::function<bool(const std::shared_ptr<plat::TextAttachment>&)> is_kind;
        QString after; // the text after the command, "@" standing for the attachment
    } rows[] = {
        {"table", KLPTableHelper::util_action_table,
         [](auto& a) { return bool(std::dynamic_pointer_cast<KLPSimpleTableViewTextAttachment>(a)); },
         "one\n@three"},
        {"code", KLPCodeWebHelper::util_action_code_web,
         [](auto& a) { return bool(std::dynamic_pointer_cast<KLPCodeBlockViewTextAttachment>(a)); },
         "one\n@three"},
        {"chart", KLPChartHelper::util_action_chart,
         [](auto& a) { return bool(std::dynamic_pointer_cast<KLPChartViewTextAttachment>(a)); },
         "one\n@three"},
        {"formula", KLPMathjaxHelper::util_action_mathjax,
         [](auto& a) { return bool(std::dynamic_pointer_cast<KLPMathjaxViewTextAttachment>(a)); },
         "one\n@two\nthree"},
        {"link preview",
         [](KLPTextViewProtocol& v) {
             KLPLinkViewHelper::util_action_linkview(v, QUrl("https://example.org/"));
         },
         [](auto& a) { return bool(std::dynamic_pointer_cast<KLPLinkViewTextAttachment>(a)); },
         "one\n@three"},
        {"rule", [](KLPTextViewProtocol& v) { KLPTextAttachmentHelper::util_line(nullptr, v); },
         [](auto& a) { return bool(std::dynamic_pointer_cast<KLPLineTextAttachment>(a)); }, "one\n@three"},
        {"sticky note", [](KLPTextViewProtocol& v) { KLPNoteHelper::util_note(nullptr, v); },
         [](auto& a) { return bool(std::dynamic_pointer_cast<KLPNoteTextAttachment>(a)); },
         "one\ntw@o\nthree"},
    };
    const QString obj(plat::AttachmentCharacter);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        view->setString(QStringLiteral("one\ntwo\nthree"));
        plat::MainQueue::shared().pump();
        const auto undo = view->undoManager();
        undo->removeAllActions();
        const plat::AttributedString before =
            view->textStorage()->attributedSubstringFromRange(view->klp_full_range());
        view->setSelectedRange({6, 0}); // the caret inside "two"

        row.command(*view);
        plat::MainQueue::shared().pump();
        QString expected = row.after;
        expected.replace(u'@', obj);
        ASSERT_EQ(view->string(), expected);
        const plat::Index at = view->string().indexOf(obj);
        EXPECT_TRUE(row.is_kind(view->textStorage()
                                    ->attribute(plat::AttributeKey::Attachment, at)
                                    .to_object_as<plat::TextAttachment>()));
        const plat::AttributedString after =
            view->textStorage()->attributedSubstringFromRange(view->klp_full_range());

        ASSERT_TRUE(undo->canUndo());
        undo->undo();
        plat::MainQueue::shared().pump();
        EXPECT_TRUE(view->textStorage()
                        ->attributedSubstringFromRange(view->klp_full_range())
                        .isEqualToAttributedString(before))
            << view->string().toStdString();
        EXPECT_FALSE(undo->canUndo()) << "the command took more than one undo step";
        undo->redo();
        plat::MainQueue::shared().pump();
        EXPECT_EQ(view->string(), after.string());
    }
}

} // namespace
