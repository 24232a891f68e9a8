#include "Orvane/Core/Formatting/KLPListHelper.h"

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QVarLengthArray>

#include <algorithm>
#include <utility>
#include <vector>

void KLPListHelper::util_create_list(KLPTextViewProtocol& text_view, KLPActionType action_type) {
    plat::Range range = text_view.klp_selected_content();
    if (range.length == 0)
        range = text_view.klp_selected_line_range();
    if (KLPTextAttachmentHelper::check_has_attachment(text_view, range))
        return;
    const unsigned list_type = action_type == KLPActionType::ordered_list    ? KLPListTypeOrdered
                               : action_type == KLPActionType::checkbox_list ? KLPListTypeCheckbox
                                                                             : KLPListTypeUnordered;
    KLPListTabHelper::util_list_tab_create(text_view, list_type, range);
}

namespace {

// Whether the text at `at` begins with `prefix`, read without closing the
// text's gap.
bool list_text_starts_with(const plat::AttributedString& text, plat::Index at, QStringView prefix) {
    if (at + prefix.size() > text.length())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (text.characterAtIndex(at + i) != prefix[i])
            return false;
    return true;
}

// The symbol of the list line of `range` (capped to `text`): a checkbox
// item whose line begins with "[x" or "\t[x" is checked.
std::shared_ptr<KLPListSymbolTextAttachment> markdown_list_symbol(const plat::AttributedString& text,
                                                                  unsigned list_type, plat::Range range) {
    std::shared_ptr<KLPListSymbolTextAttachment> symbol =
        KLPListTabHelper::util_list_tab_symbol_attachment(text, list_type, 0, range);
    if (symbol && list_type == KLPListTypeCheckbox)
        if (const auto checkbox = std::dynamic_pointer_cast<KLPCheckboxTextAttachment>(symbol)) {
            const plat::Index start = util_str_line_range(text.string(), range).location;
            if (list_text_starts_with(text, start, u"\t[x") || list_text_starts_with(text, start, u"[x"))
                checkbox->setCheck_status(true);
        }
    return symbol;
}

} // namespace

std::shared_ptr<KLPListSymbolTextAttachment> KLPListHelper::util_make_plain_markdown_list(
    plat::MutableAttributedString& text, unsigned list_type, plat::Range lead, plat::Range range,
    const plat::ValueMap& line_attributes, const plat::ValueMap& symbol_attributes) {
    range = util_cap_range(text, range);
    if (range.length == 0 || lead.max() != range.location ||
        line_attributes.contains(plat::AttributeKey::Attachment))
        return nullptr;
    plat::Range run;
    const plat::ValueMap own = text.attributesAtIndex(range.location, &run);
    if (run.max() < range.max())
        return nullptr;
    for (auto it = own.cbegin(); it != own.cend(); ++it)
        if (!line_attributes.contains(it.key()))
            return nullptr;
    std::shared_ptr<KLPListSymbolTextAttachment> symbol = markdown_list_symbol(text, list_type, range);
    if (!symbol)
        return nullptr;
    // As util_create_markdown_list: the symbol and the tab in place of the
    // lead, then the text after it, all in one edit (the text is rewritten
    // as it was): the symbol with its own attributes, the rest with the
    // line's.
    QVarLengthArray<char16_t, 256> line;
    line.append(plat::AttachmentCharacter);
    line.append(u'\t');
    const QStringView characters = QStringView(text.string()).mid(range.location, range.length);
    line.append(characters.utf16(), characters.size());
    plat::ValueMap symbol_own = symbol_attributes;
    symbol_own.insert(plat::AttributeKey::Attachment, plat::Value(symbol));
    text.replaceCharactersInRange({lead.location, range.max() - lead.location},
                                  QStringView(line.data(), line.size()), 1, symbol_own, line_attributes);
    return symbol;
}

plat::MutableAttributedString
KLPListHelper::util_create_markdown_list(const plat::AttributedString& text, unsigned list_type, int level,
                                         const plat::ValueMap& typing_attributes, bool, plat::Range range,
                                         const plat::ValueMap* line_attributes,
                                         const plat::ValueMap* symbol_attributes) {
    range = util_cap_range(text, range);
    (void)level;
    // Every character of the line takes the typing attributes, then the
    // list's own over them.
    const plat::ValueMap both =
        line_attributes ? *line_attributes : util_list_line_attributes(list_type, typing_attributes);
    // The line is built run by run in place: a pass makes thousands.
    plat::MutableAttributedString listed;
    const std::shared_ptr<KLPListSymbolTextAttachment> symbol = markdown_list_symbol(text, list_type, range);
    if (!symbol) {
        listed.appendString(u"-", both);
    } else {
        // The symbol's attachment joins the line's attributes, unless they
        // carry an attachment of their own, which goes over it.
        if (both.contains(plat::AttributeKey::Attachment)) {
            listed.appendString(QStringView(&plat::AttachmentCharacter, 1), both);
        } else {
            // The symbol's value goes where the shared form keeps its room:
            // the key is in place already.
            plat::ValueMap own = line_attributes && symbol_attributes ? *symbol_attributes : both;
            own.insert(plat::AttributeKey::Attachment, plat::Value(symbol));
            listed.appendString(QStringView(&plat::AttachmentCharacter, 1), own);
        }
    }
    listed.appendString(u"\t", both);
    util_append_with_line_attributes(listed, text, range, both);
    return listed;
}

void KLPListHelper::util_append_with_line_attributes(plat::MutableAttributedString& line,
                                                     const plat::AttributedString& text, plat::Range range,
                                                     const plat::ValueMap& line_attributes) {
    // Where a run has no key of its own beyond the line's (plain text) it
    // takes exactly the line's dictionary, shared rather than merged anew
    // for each run; runs that shared a dictionary share their merged one.
    std::vector<std::pair<plat::ValueMap, plat::ValueMap>> made;
    const auto over = [&line_attributes, &made](const plat::ValueMap& own) {
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            if (!line_attributes.contains(it.key())) {
                for (const auto& [from, merged] : made)
                    if (from.isSharedWith(own))
                        return merged;
                // The line's attributes over the run's own: the run's keys
                // that the line has not, put into the line's.
                plat::ValueMap merged = line_attributes;
                for (auto o = own.cbegin(); o != own.cend(); ++o)
                    if (!line_attributes.contains(o.key()))
                        merged.insert(o.key(), o.value());
                if (made.size() < 8)
                    made.emplace_back(own, merged);
                return merged;
            }
        return line_attributes;
    };
    range = util_cap_range(text, range);
    const QStringView characters(text.string());
    for (plat::Index at = range.location; at < range.max();) {
        plat::Range run;
        const plat::ValueMap own = text.attributesAtIndex(at, &run);
        const plat::Index end = std::min(run.max(), range.max());
        line.appendString(characters.mid(at, end - at), over(own));
        at = end;
    }
}

plat::ValueMap KLPListHelper::util_list_symbol_attributes(const plat::ValueMap& line_attributes) {
    plat::ValueMap room = line_attributes;
    room.insert(plat::AttributeKey::Attachment, plat::Value());
    return room;
}

plat::ValueMap KLPListHelper::util_list_line_attributes(unsigned list_type,
                                                        const plat::ValueMap& typing_attributes) {
    const plat::ValueMap attributes = util_list_attributes(list_type);
    plat::ValueMap both = typing_attributes;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        both.insert(it.key(), it.value());
    return both;
}

plat::ValueMap KLPListHelper::util_list_attributes(unsigned list_type, int) {
    auto style = KLPBaseParagraphStyle::style_for_list_type(list_type);
    if (!style)
        style = std::make_shared<KLPBaseParagraphStyle>();
    style->setHeadIndent(28.0);
    std::vector<plat::TextTab> tabs{{plat::TextTabAlignment::Left, 1.0}};
    const std::vector<plat::TextTab>& defaults = plat::ParagraphStyle::default_tab_stops();
    tabs.insert(tabs.end(), defaults.begin(), defaults.end());
    style->setTabStops(std::move(tabs));
    return {{KLPAttributeKey::custom_list, list_type},
            {KLPTextAttributes::kind_key(list_type), list_type},
            {plat::AttributeKey::ParagraphStyle, plat::Value(std::shared_ptr<plat::Object>(style))}};
}

int KLPListHelper::util_list_indent(const KLPBaseParagraphStyle& paragraph) {
    return std::max(0, static_cast<int>(paragraph.headIndent() / util_base_list_indent() - 1));
}
