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

plat::Index text_length(const KLPTextViewProtocol& text_view) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    return storage ? storage->length() : 0;
}

// The commands that need the application's interface go to the content
// controller; without one they do nothing.
void ask_controller(KLPTextViewProtocol& text_view,
                    void (KLPContentCommandsProtocol::*request)(plat::UserInterfaceItem*),
                    plat::UserInterfaceItem* sender) {
    if (const auto controller = klp_role<KLPContentCommandsProtocol>(text_view.content_controller()))
        (controller.get()->*request)(sender);
}

void run(unsigned type, plat::UserInterfaceItem* sender, KLPTextViewProtocol& view) {
    using Controller = KLPContentCommandsProtocol;
    switch (type) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        KLPHeadingHelper::util_action_heading(type, view);
        return;
    case 16:
        KLPParagraphHelper::util_paragraph(sender, view);
        return;
    case 20:
        KLPEmphasisHelper::util_emphasis_bold_text_view(sender, view, view.klp_selected_range());
        return;
    case 21:
        KLPEmphasisHelper::util_emphasis_italic_text_view(sender, view, view.klp_selected_range());
        return;
    case 22:
        KLPEmphasisHelper::util_action_underline(sender, view);
        return;
    case 23:
        KLPEmphasisHelper::util_action_strikethrough(sender, view);
        return;
    case 30:
    case 31:
    case 32:
        KLPListHelper::util_create_list(view, type);
        return;
    case 33:
        KLPBlockQuoteHelper::util_action_quote(view);
        return;
    case 34:
        KLPCodeBlockHelper::util_action_code_block(view);
        return;
    case 35:
        KLPCodeWebHelper::util_action_code_web(view);
        return;
    case 36:
        KLPTableHelper::util_action_table(view);
        return;
    case 37:
        KLPMathjaxHelper::util_action_mathjax(view);
        return;
    case 38:
        KLPChartHelper::util_action_chart(view);
        return;
    case 39:
        if (const std::shared_ptr<Controller> controller = klp_role<Controller>(view.content_controller()))
            controller->content_jot_draw(sender, std::nullopt, QString());
        return;
    case 91:
        ask_controller(view, &Controller::content_attach_panel_file, sender);
        return;
    case 92:
        ask_controller(view, &Controller::content_link, sender);
        return;
    case 93:
        KLPTextAttachmentHelper::util_line(sender, view);
        return;
    case 94:
        ask_controller(view, &Controller::content_document_stats, sender);
        return;
    case 100:
        KLPGenericHelper::util_action_upper_case(view);
        return;
    case 101:
        KLPGenericHelper::util_action_lowercase(view);
        return;
    case 102:
        KLPGenericHelper::util_action_titlecase(view);
        return;
    case 103:
    case 104:
        KLPGenericHelper::util_sort_lines(sender, view, type == 103);
        return;
    case 105:
        KLPGenericHelper::util_action_remove_duplicates(sender, view);
        return;
    case 106:
        KLPGenericHelper::util_action_sentencecase(sender, view);
        return;
    case 107:
        KLPGenericHelper::util_action_make_one_paragraph(sender, view);
        return;
    case 108:
        KLPGenericHelper::util_action_remove_white_line(sender, view);
        return;
    case 200:
        KLPNoteHelper::util_note(sender, view);
        return;
    case 2200:
        KLPEditingServices::util_share_os(sender, view);
        return;
    case 2500:
        KLPEditingServices::util_copy_as_markdown(view);
        return;
    case 3100:
    case 3101:
        if (const std::shared_ptr<plat::UndoManager> undo = view.klp_undo_manager()) {
            if (type == 3100 && undo->canUndo())
                undo->undo();
            else if (type == 3101 && undo->canRedo())
                undo->redo();
        }
        return;
    case 4001:
        view.klp_insert_text(QStringLiteral("-"));
        return;
    case 4002:
        view.klp_insert_text(QStringLiteral("#"));
        return;
    case 4003:
        view.klp_insert_text(QStringLiteral("*"));
        return;
    case 4004:
        view.klp_insert_text(QStringLiteral("?"));
        return;
    case 5000:
        ask_controller(view, &Controller::content_elaborate_type, sender);
        return;
    case 5001:
        ask_controller(view, &Controller::content_choose_color, sender);
        return;
    case 5002:
        ask_controller(view, &Controller::content_choose_theme, sender);
        return;
    default:
        // Separators, the types between the groups, and the commands that
        // send a selector of their own.
        return;
    }
}

} // namespace

bool KLPActionHelper::util_action_restyles(unsigned action_type) {
    return (action_type >= 10 && action_type <= 16) || (action_type >= 30 && action_type <= 34);
}

void KLPActionHelper::util_action_obj(plat::UserInterfaceItem* sender,
                                      const std::shared_ptr<KLPActionObject>& action,
                                      KLPTextViewProtocol& text_view) {
    if (!action)
        return;
    const unsigned type = action->action_type();
    const bool restyles = util_action_restyles(type);
    const plat::Range selection = text_view.klp_selected_range();
    const plat::Index old_length = text_length(text_view);

    run(type, sender, text_view);

    if (!restyles)
        return;
    const plat::Index growth = std::max<plat::Index>(0, text_length(text_view) - old_length);
    const plat::Range touched = text_view.klp_cap_range({selection.location, selection.length + growth});
    KLPEditingServices::util_restyle(text_view,
                                     util_line_rage_with_prev(text_view.klp_string(), 2, 2, touched));
}
