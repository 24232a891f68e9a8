/*
 * Carries out one editor command on a text view. util_action_obj reads the command's type, records
 * the selection and the text length, lets run do the work, and then restyles the surrounding lines
 * if the type belongs to a line-changing group. run is a single switch that hands the work to a
 * helper, to the text view itself or, mostly through ask_controller, to the view's content
 * controller. The selection and length must be read before run, because the range to restyle is
 * computed from the old selection and the growth of the text.
 */
#include "Orvane/Core/Actions/KLPActionHelper.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Attachments/KLPAttachmentCommandHelpers.h"
#include "Orvane/Core/Attachments/KLPNoteHelper.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPBlockQuoteHelper.h"
#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPEditingServices.h"
#include "Orvane/Core/TextView/KLPGenericHelper.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/TextStorage.h"

#include <algorithm>

namespace {

// A view without a storage counts as length 0, so the caller can subtract two lengths without a
// null check of its own.
plat::Index text_length(const KLPTextViewProtocol& text_view) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    return storage ? storage->length() : 0;
}

// The commands that need the application's interface go to the content
// controller; without one they do nothing.
void ask_controller(KLPTextViewProtocol& text_view,
                    void (KLPContentCommandsProtocol::*request)(plat::UserInterfaceItem*),
                    plat::UserInterfaceItem* sender) {
    // std::shared_ptr has no ->* operator, so the raw pointer is taken with get(). The inner
    // parentheses are required, because a call binds tighter than ->*.
    if (const auto controller = klp_role<KLPContentCommandsProtocol>(text_view.content_controller()))
        (controller.get()->*request)(sender);
}

// Each case ends in a return. There is no default label, so a compiler that warns about enum
// switches can still report an enumerator that has been added without a case.
void run(KLPActionType type, plat::UserInterfaceItem* sender, KLPTextViewProtocol& view) {
    using Controller = KLPContentCommandsProtocol;
    using enum KLPActionType;
    switch (type) {
    // The six levels share one call; the helper receives the type and tells them apart by it.
    case h1:
    case h2:
    case h3:
    case h4:
    case h5:
    case h6:
        KLPHeadingHelper::util_action_heading(type, view);
        return;
    case paragraph:
        KLPParagraphHelper::util_paragraph(sender, view);
        return;
    case bold:
        // Bold and italic take the range to change as an argument, so the current selection is
        // read at this point. Underline and strikethrough get just the sender and the view.
        KLPEmphasisHelper::util_emphasis_bold_text_view(sender, view, view.klp_selected_range());
        return;
    case italic:
        KLPEmphasisHelper::util_emphasis_italic_text_view(sender, view, view.klp_selected_range());
        return;
    case underline:
        KLPEmphasisHelper::util_action_underline(sender, view);
        return;
    case strikethrough:
        KLPEmphasisHelper::util_action_strikethrough(sender, view);
        return;
    case ordered_list:
    case unordered_list:
    case checkbox_list:
        KLPListHelper::util_create_list(view, type);
        return;
    case blockquote:
        KLPBlockQuoteHelper::util_action_quote(view);
        return;
    case code_block:
        KLPCodeBlockHelper::util_action_code_block(view);
        return;
    case code_web:
        KLPCodeWebHelper::util_action_code_web(view);
        return;
    case table:
        KLPTableHelper::util_action_table(view);
        return;
    case mathjax:
        KLPMathjaxHelper::util_action_mathjax(view);
        return;
    case chart:
        KLPChartHelper::util_action_chart(view);
        return;
    case draw:
        // This request cannot go through ask_controller: content_jot_draw takes two more arguments
        // than the member pointer type there allows. They are passed as no value and a null
        // string.
        if (const std::shared_ptr<Controller> controller = klp_role<Controller>(view.content_controller()))
            controller->content_jot_draw(sender, std::nullopt, QString());
        return;
    case attach_file:
        ask_controller(view, &Controller::content_attach_panel_file, sender);
        return;
    case link:
        ask_controller(view, &Controller::content_link, sender);
        return;
    case line:
        KLPTextAttachmentHelper::util_line(sender, view);
        return;
    case document_stats:
        ask_controller(view, &Controller::content_document_stats, sender);
        return;
    case uppercase:
        KLPGenericHelper::util_action_upper_case(view);
        return;
    case lowercase:
        KLPGenericHelper::util_action_lowercase(view);
        return;
    case titlecase:
        KLPGenericHelper::util_action_titlecase(view);
        return;
    case sort_ascending:
    case sort_descending:
        // One helper serves both directions. The flag is true for sort_ascending and false for
        // sort_descending.
        KLPGenericHelper::util_sort_lines(sender, view, type == sort_ascending);
        return;
    case remove_duplicates:
        KLPGenericHelper::util_action_remove_duplicates(sender, view);
        return;
    case sentencecase:
        KLPGenericHelper::util_action_sentencecase(sender, view);
        return;
    case make_one_paragraph:
        KLPGenericHelper::util_action_make_one_paragraph(sender, view);
        return;
    case remove_white_lines:
        KLPGenericHelper::util_action_remove_white_line(sender, view);
        return;
    case sticky_note:
        KLPNoteHelper::util_note(sender, view);
        return;
    case share:
        KLPEditingServices::util_share_os(sender, view);
        return;
    case copy_as_markdown:
        KLPEditingServices::util_copy_as_markdown(view);
        return;
    case undo:
    case redo:
        // Undo and redo share the manager lookup. Each asks whether there is a step to take before
        // taking it, so the command has no effect when there is no manager or nothing to undo or
        // redo.
        if (const std::shared_ptr<plat::UndoManager> manager = view.klp_undo_manager()) {
            if (type == undo && manager->canUndo())
                manager->undo();
            else if (type == redo && manager->canRedo())
                manager->redo();
        }
        return;
    case insert_dash:
        // The inserted character is fixed here and is not taken from the command's title or key.
        // Changing the title in KLPActions does not change what is typed.
        view.klp_insert_text(QStringLiteral("-"));
        return;
    case insert_hashtag:
        view.klp_insert_text(QStringLiteral("#"));
        return;
    case insert_asterisk:
        view.klp_insert_text(QStringLiteral("*"));
        return;
    case insert_question_mark:
        view.klp_insert_text(QStringLiteral("?"));
        return;
    case elaborate_selection:
        ask_controller(view, &Controller::content_elaborate_type, sender);
        return;
    case choose_color:
        ask_controller(view, &Controller::content_choose_color, sender);
        return;
    case choose_theme:
        ask_controller(view, &Controller::content_choose_theme, sender);
        return;
    // Separators, undo records that no command makes, and the commands
    // that send a selector of their own.
    case none:
    case separator:
    case checkbox_toggle:
    case password_protect:
    case unlock:
    case edit_password_protect:
    case read_only:
    case read_write:
    case remove_password_protect:
    case export_panel:
    case export_attachments:
    case export_text:
    case export_html:
    case export_markdown:
    case export_pdf:
    case export_open_office:
    case export_doc:
    case export_docx:
    case export_odt:
    case export_html_with_attachment:
    case export_rtf:
    case export_rtfd:
    case export_textbundle_markdown:
    case export_textbundle_html:
    case create_web_page:
    case delete_web_page:
    case browse_web_page:
    case import_panel:
    case outline_toggle:
    case bar_separator:
    case markdown_pass:
    case outline_reorder:
        return;
    }
    // A stored number that names no command does nothing.
}

} // namespace

// Both ends of each range count: 10, 16, 30 and 34 give true, while 17 and 29 give false. The test
// depends on the enumerators' numeric values, so a new type that needs restyling must get a number
// inside one of the ranges, or the ranges must be widened.
bool KLPActionHelper::util_action_restyles(KLPActionType action_type) {
    const unsigned number = klp_action_number(action_type);
    return (number >= 10 && number <= 16) || (number >= 30 && number <= 34);
}

void KLPActionHelper::util_action_obj(plat::UserInterfaceItem* sender,
                                      const std::shared_ptr<KLPActionObject>& action,
                                      KLPTextViewProtocol& text_view) {
    if (!action)
        return;
    // The type is read once, so the restyling decision and the dispatch use the same value even if
    // the action object changes while the command runs.
    const KLPActionType type = action->action_type();
    const bool restyles = util_action_restyles(type);
    // Taken before run, since a command may move the selection or change its length.
    const plat::Range selection = text_view.klp_selected_range();
    const plat::Index old_length = text_length(text_view);

    run(type, sender, text_view);

    if (!restyles)
        return;
    // Text of 100 characters that becomes 103 gives a growth of 3, so a selection {20, 5} becomes
    // {20, 8} and takes in the added characters. If the text shrinks to 96, the difference of -4
    // is raised to 0 and the length stays 5.
    const plat::Index growth = std::max<plat::Index>(0, text_length(text_view) - old_length);
    // After a command that shortens the text, the old selection can lie past the new end, for
    // example location 100 in a text that now has 96 characters. That is why the range is capped
    // before it is used to look up lines.
    const plat::Range touched = text_view.klp_cap_range({selection.location, selection.length + growth});
    // The string is fetched again here, so the line boundaries come from the text as the command
    // left it.
    KLPEditingServices::util_restyle(text_view,
                                     util_line_rage_with_prev(text_view.klp_string(), 2, 2, touched));
}
