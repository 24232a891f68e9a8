#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

namespace plat {
class AttributedString;
class MutableAttributedString;
} // namespace plat

class KLPBaseParagraphStyle;
class KLPTextViewProtocol;

// Quote lines: a tab, the text, the terminator, with the quote attributes.
class KLPBlockQuoteHelper {
public:
    // "custom_list" 4, "custom_blockquote" 4 and a new quote paragraph style
    // with head indent 28.
    static plat::ValueMap quote_attributes();
    // The selected content (the selected lines when empty) becomes quote
    // lines. Never refused.
    static void util_action_quote(KLPTextViewProtocol& text_view);
    // "\t" and the range's text, with the typing attributes and then the
    // quote attributes over all of it. The level has no effect.
    // `line_attributes`, when given, is util_quote_line_attributes of the
    // typing attributes, made once for many lines.
    static plat::MutableAttributedString
    util_create_markdown_quote(const plat::AttributedString& text, int level,
                               const plat::ValueMap& typing_attributes, plat::Range range,
                               const plat::ValueMap* line_attributes = nullptr);
    // The typing attributes with the quote attributes over them.
    static plat::ValueMap util_quote_line_attributes(const plat::ValueMap& typing_attributes);
    static plat::AttributedString util_tabbing_attributed(const plat::ValueMap& attributes);
    static constexpr double util_base_quote_indent() { return 36; }
    // Head indent / 36 - 1, truncated toward zero.
    static int util_quote_indent(const KLPBaseParagraphStyle& paragraph);
};
