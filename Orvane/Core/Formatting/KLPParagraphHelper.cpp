/*
 * Makes the selected text plain in a fixed order: the cases that refuse the command come first,
 * then the undo record, the list clean-up, the reports of what is lost, and last the reset of the
 * attributes.
 */
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"

#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Text/AttributedString.h"

void KLPParagraphHelper::util_paragraph(plat::UserInterfaceItem*, KLPTextViewProtocol& text_view) {
    plat::Range range = text_view.klp_selected_content();
    if (range.length == 0)
        range = text_view.klp_selected_line_range();
    if (KLPFormattingHooks::util_web_font_traits_remove_format(text_view, true))
        return;
    if (KLPTextAttachmentHelper::check_has_attachment(text_view, range))
        return;
    // The record says what will stand there: the clean-up may drop symbols.
    const plat::AttributedString cleaned_text =
        KLPListTabHelper::util_list_tab_cleaned_text(text_view, range);
    // Recorded before the clean-up, since `range` counts in the text as it stands now and dropped
    // list symbols would shift it.
    KLPFormattingHooks::util_undo(
        text_view, KLPLocalizedString(QStringLiteral("Paragraph")), KLPActionType::paragraph,
        cleaned_text.length() > 0 ? std::optional(cleaned_text) : std::nullopt, range);
    const plat::Range cleaned = KLPListTabHelper::util_list_tab_clean(text_view, true, range);
    // Works on the range the clean-up returned, as the old one may no longer fit. It has to run
    // before the reset below: tags are found by an attribute in the storage, and could not be
    // reported once that is gone.
    util_clean_range(text_view, cleaned);
    text_view.klp_reset_attributes(cleaned);
    text_view.klp_reset_typing_attributes();
}

void KLPParagraphHelper::util_clean_range(KLPTextViewProtocol& text_view, plat::Range range) {
    range = text_view.klp_cap_range(range);
    const std::vector<plat::Range> lines = util_ranges_with_previous_and_next(text_view.klp_string(), range);
    KLPHeadingHelper::util_check_delete_heading(text_view, lines, range);
    KLPFormattingHooks::util_check_delete_tag(text_view, lines, range);
    KLPTextAttachmentHelper::util_check_delete_attachment_views(text_view, range);
}
