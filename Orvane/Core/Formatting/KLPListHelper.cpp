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

#include <algorithm>
#include <utility>
#include <vector>

void KLPListHelper::util_create_list(KLPTextViewProtocol& text_view, unsigned action_type) {
    plat::Range range = text_view.klp_selected_content();
    if (range.length == 0)
        range = text_view.klp_selected_line_range();
    if (KLPTextAttachmentHelper::check_has_attachment(text_view, range))
        return;
    const unsigned list_type = action_type == 30   ? KLPListTypeOrdered
                               : action_type == 32 ? KLPListTypeCheckbox
                                                   : KLPListTypeUnordered;
    KLPListTabHelper::util_list_tab_create(text_view, list_type, range);
}

plat::MutableAttributedString KLPListHelper::util_create_markdown_list(const plat::AttributedString& text,
                                                                       unsigned list_type, int level,
                                                                       const plat::ValueMap& typing_attributes,
                                                                       bool, plat::Range range,
                                                                       const plat::ValueMap* line_attributes) {
    range = util_cap_range(text, range);
    (void)level;
    plat::MutableAttributedString line = KLPListTabHelper::util_list_tab_symbol(text, list_type, 0, range);
    if (list_type == KLPListTypeCheckbox) {
        const QStringView covering = QStringView(text.string()).mid(util_str_line_range(text.string(), range).location);
        if (covering.startsWith(QStringLiteral("\t[x")) || covering.startsWith(QStringLiteral("[x")))
            if (const auto checkbox = line.attribute(plat::AttributeKey::Attachment, 0)
                                          .to_object_as<KLPCheckboxTextAttachment>())
                checkbox->setCheck_status(true);
    }
    // Every character of the line takes the typing attributes, then the
    // list's own over them. Where a run has no key of its own beyond those
    // (the tab, plain text) it takes exactly them, shared rather than
    // merged anew for each run; runs that shared a dictionary share their
    // merged one.
    const plat::ValueMap both =
        line_attributes ? *line_attributes : util_list_line_attributes(list_type, typing_attributes);
    std::vector<std::pair<plat::ValueMap, plat::ValueMap>> made;
    const auto over = [&both, &made](const plat::ValueMap& own) {
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            if (!both.contains(it.key())) {
                for (const auto& [from, merged] : made)
                    if (from.isSharedWith(own))
                        return merged;
                // The list's attributes over the run's own: the run's keys
                // that the list has not, put into the list's.
                plat::ValueMap merged = both;
                for (auto o = own.cbegin(); o != own.cend(); ++o)
                    if (!both.contains(o.key()))
                        merged.insert(o.key(), o.value());
                if (made.size() < 8)
                    made.emplace_back(own, merged);
                return merged;
            }
        return both;
    };
    // The line is built run by run in place: a pass makes thousands.
    plat::MutableAttributedString listed;
    const auto add = [&](const plat::AttributedString& from, plat::Range part) {
        for (plat::Index at = part.location; at < part.max();) {
            plat::Range run;
            const plat::ValueMap own = from.attributesAtIndex(at, &run);
            const plat::Index end = std::min(run.max(), part.max());
            listed.appendString(QStringView(from.string()).mid(at, end - at), over(own));
            at = end;
        }
    };
    add(line, util_attr_full_range(line));
    listed.appendString(u"\t", both);
    add(text, range);
    return listed;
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
