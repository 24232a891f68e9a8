#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

namespace plat {
class AttributedString;
class MutableAttributedString;
} // namespace plat

class KLPBaseParagraphStyle;
class KLPTextViewProtocol;

// Code-block lines: a tab, the code, the terminator, with the code-block
// attributes.
class KLPCodeBlockHelper {
public:
    // "custom_list" 5, "custom_code_block" 5 and a new code-block paragraph
    // style (first-line head indent 5, head indent 36).
    static plat::ValueMap code_block_attributes();
    // The selected content (the selected lines when empty) becomes code-block
    // lines; refused with the failure sound over any block attribute.
    static void util_action_code_block(KLPTextViewProtocol& text_view);
    // The fenced text without the spaces and backticks at its two ends and
    // without the rest of the opening fence's line (its language word), each
    // line begun with a tab; code-block attributes, typing attributes over them.
    // `block_attributes`, when given, is util_code_block_line_attributes of
    // the typing attributes, made once for many blocks.
    static plat::MutableAttributedString
    util_create_markdown_code_block(const plat::AttributedString& text,
                                    const plat::ValueMap& typing_attributes, plat::Range range,
                                    const plat::ValueMap* block_attributes = nullptr);
    // What every character of such a block carries: code_block_attributes
    // with the typing attributes added over them.
    static plat::ValueMap util_code_block_line_attributes(const plat::ValueMap& typing_attributes);
    // The start of a code block being typed: "\t".
    static plat::MutableAttributedString
    util_create_markdown_code_block_instant(const plat::AttributedString& text,
                                            const plat::ValueMap& typing_attributes, plat::Range range);
    static constexpr double util_base_code_block_indent() { return 36; }
    static int util_code_block_indent(const KLPBaseParagraphStyle& paragraph);
};
