#include "Orvane/Core/Formatting/KLPListHelper.h"

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPTextAttributes.h"
#include "Orvane/Core/Formatting/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

#include <algorithm>

namespace {

// Columns per nesting level of Markdown list marks: a tab, or up to four
// spaces (two-space indents nest one level as well).
constexpr int kTabColumns = 4;

// The spaces and tabs that begin `line`.
plat::Index leading_indent(QStringView line) {
    plat::Index i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    return i;
}

} // namespace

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

plat::MutableAttributedString
KLPListHelper::util_create_markdown_list(const plat::AttributedString& text, unsigned list_type, int level,
                                         const plat::ValueMap& typing_attributes, bool, plat::Range range) {
    range = util_cap_range(text, range);
    const plat::ValueMap attributes = util_list_attributes(list_type, level - 1);
    plat::MutableAttributedString line = KLPListTabHelper::util_list_tab_symbol(text, list_type, 0, range);
    if (list_type == KLPListTypeCheckbox) {
        // The box may be indented as deep as its item is nested.
        const QStringView covering =
            QStringView(text.string()).mid(util_str_line_range(text.string(), range).location);
        if (covering.mid(leading_indent(covering)).startsWith(u"[x"))
            if (const auto checkbox = line.attribute(plat::AttributeKey::Attachment, 0)
                                          .to_object_as<KLPCheckboxTextAttachment>())
                checkbox->setCheck_status(true);
    }
    line.appendAttributedString(plat::AttributedString(QStringLiteral("\t")));
    line.appendAttributedString(text.attributedSubstringFromRange(range));
    line.addAttributes(typing_attributes, util_attr_full_range(line));
    line.addAttributes(attributes, util_attr_full_range(line));
    return line;
}

plat::ValueMap KLPListHelper::util_list_attributes(unsigned list_type, int indent) {
    auto style = KLPBaseParagraphStyle::style_for_list_type(list_type);
    if (!style)
        style = std::make_shared<KLPBaseParagraphStyle>();
    // A top-level line keeps the indent notes have always been stored with.
    // A nested line starts one base indent further in per level, its
    // wrapped lines one more: util_list_indent reads the level back.
    const double start = indent > 0 ? indent * util_base_list_indent() : 0.0;
    style->setFirstLineHeadIndent(start);
    style->setHeadIndent(indent > 0 ? start + util_base_list_indent() : 28.0);
    std::vector<plat::TextTab> tabs{{plat::TextTabAlignment::Left, start + 1.0}};
    const std::vector<plat::TextTab>& defaults = plat::ParagraphStyle::default_tab_stops();
    tabs.insert(tabs.end(), defaults.begin(), defaults.end());
    style->setTabStops(std::move(tabs));
    return {{KLPAttributeKey::custom_list, list_type},
            {KLPTextAttributes::kind_key(list_type), list_type},
            {plat::AttributeKey::ParagraphStyle, plat::Value(std::shared_ptr<plat::Object>(style))}};
}

int KLPListHelper::util_markdown_list_level(QStringView line) {
    int columns = 0;
    for (const QChar c : line.left(leading_indent(line)))
        columns = c == u'\t' ? (columns / kTabColumns + 1) * kTabColumns : columns + 1;
    return 1 + (columns + kTabColumns - 1) / kTabColumns;
}

int KLPListHelper::util_list_indent(const KLPBaseParagraphStyle& paragraph) {
    return std::max(0, static_cast<int>(paragraph.headIndent() / util_base_list_indent() - 1));
}
