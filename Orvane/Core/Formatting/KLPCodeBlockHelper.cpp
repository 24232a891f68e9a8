#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"

#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

plat::ValueMap KLPCodeBlockHelper::code_block_attributes() {
    auto style = std::make_shared<KLPCodeblockParagraphStyle>();
    style->setFirstLineHeadIndent(5.0);
    style->setHeadIndent(util_base_code_block_indent());
    return {{KLPAttributeKey::custom_list, unsigned(KLPListTypeCodeBlock)},
            {KLPAttributeKey::custom_code_block, unsigned(KLPListTypeCodeBlock)},
            {plat::AttributeKey::ParagraphStyle, plat::Value(std::shared_ptr<plat::Object>(style))}};
}

void KLPCodeBlockHelper::util_action_code_block(KLPTextViewProtocol& text_view) {
    plat::Range range = text_view.klp_selected_content();
    if (range.length == 0)
        range = text_view.klp_selected_line_range();
    if (KLPTextAttachmentHelper::has_custom_attributes(text_view, range))
        return;
    KLPListTabHelper::util_list_tab_create(text_view, KLPListTypeCodeBlock, range);
}

plat::MutableAttributedString KLPCodeBlockHelper::util_create_markdown_code_block(
    const plat::AttributedString& text, const plat::ValueMap& typing_attributes, plat::Range range,
    const plat::ValueMap* block_attributes) {
    range = util_cap_range(text, range);
    const QStringView fenced = QStringView(text.string()).mid(range.location, range.length);
    static const plat::CharacterSet ends = plat::CharacterSet::of(u" `");
    plat::Index start = util_trim_start_charset(fenced, ends);
    const plat::Index end = fenced.size() - util_trim_end_charset(fenced, ends);
    // The line end that closes the opening fence's line belongs to the
    // fence: the code begins on the next line, with every character of it.
    // A word on the fence's own line ("```demo") is text and stays as the
    // first code line.
    const bool after_fence = fenced.left(start).contains(u'`') ||
                             (range.location > 0 && text.characterAtIndex(range.location - 1) == u'`');
    if (after_fence && start < end) {
        if (fenced.at(start) == u'\r' && start + 1 < end && fenced.at(start + 1) == u'\n')
            start += 2;
        else if (fenced.at(start) == u'\n' || fenced.at(start) == u'\r')
            ++start;
    }
    const QStringView code = start < end ? fenced.mid(start, end - start) : QStringView();
    const std::vector<plat::Range> lines = util_line_ranges(code, util_str_full_range(code));
    QString result;
    result.reserve(code.size() + qsizetype(lines.size()) + 1);
    for (const plat::Range line : lines) {
        result += u'\t';
        result += code.mid(line.location, line.length);
    }
    // A block without code still has its one (empty) line.
    if (result.isEmpty())
        result = QStringLiteral("\t");
    // One run: the block's attributes over every character.
    return plat::MutableAttributedString(
        result, block_attributes ? *block_attributes : util_code_block_line_attributes(typing_attributes));
}

plat::ValueMap KLPCodeBlockHelper::util_code_block_line_attributes(const plat::ValueMap& typing_attributes) {
    // Added as the text adds them (a null value takes its key away), on a
    // character of its own.
    plat::MutableAttributedString probe(QStringLiteral("\t"), code_block_attributes());
    probe.addAttributes(typing_attributes, {0, 1});
    return probe.attributesAtIndex(0);
}

plat::MutableAttributedString KLPCodeBlockHelper::util_create_markdown_code_block_instant(
    const plat::AttributedString&, const plat::ValueMap& typing_attributes, plat::Range) {
    plat::MutableAttributedString block(QStringLiteral("\t"), typing_attributes);
    block.addAttributes(code_block_attributes(), util_attr_full_range(block));
    return block;
}

int KLPCodeBlockHelper::util_code_block_indent(const KLPBaseParagraphStyle& paragraph) {
    return static_cast<int>(paragraph.headIndent() / util_base_code_block_indent() - 1);
}
