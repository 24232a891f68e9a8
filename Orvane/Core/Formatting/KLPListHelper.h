#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <memory>

namespace plat {
class AttributedString;
class MutableAttributedString;
} // namespace plat

class KLPBaseParagraphStyle;
class KLPListSymbolTextAttachment;
class KLPTextViewProtocol;

// The list commands, the list line the Markdown parsers make from list text,
// and the list attributes. No state; main thread for the command.
class KLPListHelper {
public:
    // Action type 30 makes a numbered list, 32 a checkbox list, any other a
    // bulleted list, over the selected content (the selected lines when it is
    // empty). Refused with the failure sound over a view attachment.
    static void util_create_list(KLPTextViewProtocol& text_view, KLPActionType action_type);
    // Symbol, tab and the range's text, with the typing attributes and then
    // the list attributes over all of it. The level and editing flag have no
    // effect. A checkbox item whose line begins with "[x" or "\t[x" is checked.
    // `line_attributes`, when given, is util_list_line_attributes of the
    // type and typing attributes, made once for many lines, and
    // `symbol_attributes`, when given too, util_list_symbol_attributes of
    // those.
    static plat::MutableAttributedString
    util_create_markdown_list(const plat::AttributedString& text, unsigned list_type, int level,
                              const plat::ValueMap& typing_attributes, bool editing, plat::Range range,
                              const plat::ValueMap* line_attributes = nullptr,
                              const plat::ValueMap* symbol_attributes = nullptr);
    // The line util_create_markdown_list makes of `range` (with `lead`, the
    // mark in front of it, taken out; an empty lead keeps what stands in
    // front), made in place of them in `text`, when the item's text is
    // plain: one run with no key beyond the line's. Its characters then
    // only take the line's attributes and the symbol and tab go in front,
    // rather than the line being built anew and put in. Answers the
    // line's symbol; nothing, with `text` as it was, for any other text.
    static std::shared_ptr<KLPListSymbolTextAttachment>
    util_make_plain_markdown_list(plat::MutableAttributedString& text, unsigned list_type, plat::Range lead,
                                  plat::Range range, const plat::ValueMap& line_attributes,
                                  const plat::ValueMap& symbol_attributes);
    // The line attributes with room for the symbol: an attachment key, whose
    // value each line's symbol takes. Never a text's attributes as they are.
    static plat::ValueMap util_list_symbol_attributes(const plat::ValueMap& line_attributes);
    // Appends the characters of `range` of `text` to `line`, each run with
    // `line_attributes` over its own attributes.
    static void util_append_with_line_attributes(plat::MutableAttributedString& line,
                                                 const plat::AttributedString& text, plat::Range range,
                                                 const plat::ValueMap& line_attributes);
    // The typing attributes with the list attributes of the type over them.
    static plat::ValueMap util_list_line_attributes(unsigned list_type,
                                                    const plat::ValueMap& typing_attributes);
    // "custom_list", the type's own key and a new paragraph style of the
    // type (head indent 28, a first tab stop at 1). The indent has no effect.
    static plat::ValueMap util_list_attributes(unsigned list_type, int indent = 0);
    // Head indent / 36 - 1, at least 0.
    static int util_list_indent(const KLPBaseParagraphStyle& paragraph);
    static constexpr double util_base_list_indent() { return 36; }
};
