/*
 * Turns text into quote lines and supplies the attributes that mark them. The action only picks a
 * range and hands it to the list-tab helper with the quote list type. Line building merges the
 * quote attributes into the typing attributes, then puts that one map on both the leading tab and
 * the text. No state is kept between calls.
 */
#include "Orvane/Core/Formatting/KLPBlockQuoteHelper.h"

#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

plat::ValueMap KLPBlockQuoteHelper::quote_attributes() {
    // Each call allocates its own style, so maps from separate calls don't share a style object.
    auto style = std::make_shared<KLPQuoteParagraphStyle>();
    style->setHeadIndent(28.0);
    return {{KLPAttributeKey::custom_list, unsigned(KLPListTypeQuote)},
            {KLPAttributeKey::custom_blockquote, unsigned(KLPListTypeQuote)},
            {plat::AttributeKey::ParagraphStyle, plat::Value(std::shared_ptr<plat::Object>(style))}};
}

void KLPBlockQuoteHelper::util_action_quote(KLPTextViewProtocol& text_view) {
    plat::Range range = text_view.klp_selected_content();
    // A bare caret has length 0, so the action widens to the line range.
    if (range.length == 0)
        range = text_view.klp_selected_line_range();
    KLPListTabHelper::util_list_tab_create(text_view, KLPListTypeQuote, range);
}

plat::MutableAttributedString
KLPBlockQuoteHelper::util_create_markdown_quote(const plat::AttributedString& text, int,
                                                const plat::ValueMap& typing_attributes, plat::Range range,
                                                const plat::ValueMap* line_attributes) {
    // When a map is passed in, typing_attributes is not read at all.
    const plat::ValueMap both =
        line_attributes ? *line_attributes : util_quote_line_attributes(typing_attributes);
    plat::MutableAttributedString line;
    line.appendString(u"\t", both);
    KLPListHelper::util_append_with_line_attributes(line, text, range, both);
    return line;
}

plat::ValueMap KLPBlockQuoteHelper::util_quote_line_attributes(const plat::ValueMap& typing_attributes) {
    plat::ValueMap both = typing_attributes;
    const plat::ValueMap quote = quote_attributes();
    // Inserting after the copy lets the quote's value replace a typing value under the same key,
    // such as the paragraph style.
    for (auto it = quote.cbegin(); it != quote.cend(); ++it)
        both.insert(it.key(), it.value());
    return both;
}

plat::AttributedString KLPBlockQuoteHelper::util_tabbing_attributed(const plat::ValueMap& attributes) {
    return plat::AttributedString(QStringLiteral("\t"), attributes);
}

int KLPBlockQuoteHelper::util_quote_indent(const KLPBaseParagraphStyle& paragraph) {
    // An indent of 28 gives about -0.22, which the cast turns into 0; 72 gives 1.
    return static_cast<int>(paragraph.headIndent() / util_base_quote_indent() - 1);
}
