#include "Orvane/Core/Formatting/KLPBlockQuoteHelper.h"

#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

plat::ValueMap KLPBlockQuoteHelper::quote_attributes() {
    auto style = std::make_shared<KLPQuoteParagraphStyle>();
    style->setHeadIndent(28.0);
    return {{KLPAttributeKey::custom_list, unsigned(KLPListTypeQuote)},
            {KLPAttributeKey::custom_blockquote, unsigned(KLPListTypeQuote)},
            {plat::AttributeKey::ParagraphStyle, plat::Value(std::shared_ptr<plat::Object>(style))}};
}

void KLPBlockQuoteHelper::util_action_quote(KLPTextViewProtocol& text_view) {
    plat::Range range = text_view.klp_selected_content();
    if (range.length == 0)
        range = text_view.klp_selected_line_range();
    KLPListTabHelper::util_list_tab_create(text_view, KLPListTypeQuote, range);
}

plat::MutableAttributedString KLPBlockQuoteHelper::util_create_markdown_quote(
    const plat::AttributedString& text, int, const plat::ValueMap& typing_attributes, plat::Range range) {
    plat::MutableAttributedString line(QStringLiteral("\t"));
    line.appendAttributedString(text.attributedSubstringFromRange(util_cap_range(text, range)));
    line.addAttributes(typing_attributes, util_attr_full_range(line));
    line.addAttributes(quote_attributes(), util_attr_full_range(line));
    return line;
}

plat::AttributedString KLPBlockQuoteHelper::util_tabbing_attributed(const plat::ValueMap& attributes) {
    return plat::AttributedString(QStringLiteral("\t"), attributes);
}

int KLPBlockQuoteHelper::util_quote_indent(const KLPBaseParagraphStyle& paragraph) {
    return static_cast<int>(paragraph.headIndent() / util_base_quote_indent() - 1);
}
