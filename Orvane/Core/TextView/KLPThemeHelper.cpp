/*
 * Gives runs of text the font and colour of the element they belong to, for a whole theme change
 * or for a range. A StylingPass looks at a run's attributes and answers with what has to be added;
 * util_apply_styles collects the answers and writes them in one batch. The whole update resets the
 * view's typing attributes, then handles plain runs, headings, attachments and link icons in that
 * order. The range update styles the runs and lets the typing attributes follow the caret. Bold
 * and italic survive a font change because they are read from the old font and applied to the new
 * one.
 */
#include "Orvane/Core/TextView/KLPThemeHelper.h"

#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPTextViewHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/TextView.h"

#include <utility>
#include <vector>

using plat::Color;
using plat::Font;
using plat::Index;
using plat::Range;
using plat::Value;
using plat::ValueMap;

namespace {

std::shared_ptr<KLPOrvaneEngineConfiguration> configuration_of(KLPTextViewProtocol& text_view) {
    const auto controller = text_view.content_controller();
    return controller ? controller->orvane_configuration() : nullptr;
}

// The block element a run belongs to: its list, quote or code block, else
// the paragraph.
int container_of(const ValueMap& attributes) {
    // The list attribute comes before the paragraph style; a zero or a value that is no number
    // counts as absent and leaves the answer to the style.
    const Value list = attributes.value(KLPAttributeKey::custom_list);
    if (list.is_number() && list.to_integer() != 0)
        return VDLStyleSettings::block_element_for_list_type(int(list.to_integer()));
    if (const auto style =
            attributes.value(plat::AttributeKey::ParagraphStyle).to_object_as<KLPBaseParagraphStyle>())
        return VDLStyleSettings::block_element_for_list_type(int(style->list_type()));
    return VDLStyleElementParagraph;
}

// What one styling pass decides once and reuses for every run.
class StylingPass {
public:
    StylingPass(const KLPOrvaneEngineConfiguration& configuration, const KLPTextViewProtocol& text_view)
        : m_settings(VDLStyleSettings::shared()) {
        // Read first, as inline code and code blocks fall back to it below. It can be empty, and
        // an empty colour leaves a run's foreground as it is.
        m_body = plat::color_of(
            configuration.original_typing_attributes().value(plat::AttributeKey::ForegroundColor));
        m_code_block_background = configuration.code_block_color();
        m_tag = m_settings.color(VDLStyleElementTag)
                    .value_or(text_view.klp_color_preference().value_or(Color::named(plat::NamedColor::Red)));
        m_inline_code = m_settings.color(VDLStyleElementInlineCode);
        if (!m_inline_code)
            m_inline_code = m_body;
        m_code_block_text = m_settings.color(VDLStyleElementCodeBlock);
        if (!m_code_block_text)
            m_code_block_text = m_body;
    }

    // The attributes to add to a run; empty when it already matches.
    ValueMap changes(const ValueMap& attributes) {
        ValueMap chosen;
        if (attributes.contains(KLPAttributeKey::custom_heading))
            return chosen; // headings keep the look of their level
        const int container = container_of(attributes);
        const std::optional<Font> font = plat::font_of(attributes.value(plat::AttributeKey::Font));

        if (const Value attachment = attributes.value(plat::AttributeKey::Attachment);
            !attachment.is_null()) {
            // A list symbol takes the font of its block element; other attachments get no
            // attributes here.
            if (attachment.to_object_as<KLPListSymbolTextAttachmentProtocol>()) {
                const Font symbol_font = m_settings.font(container);
                if (font != symbol_font)
                    chosen.insert(plat::AttributeKey::Font, plat::font_value(symbol_font));
            }
            return chosen;
        }

        int element = container;
        std::optional<Color> color = m_body;
        const bool has_background = attributes.contains(plat::AttributeKey::BackgroundColor);
        // The order decides where several cases apply: a tag wins over a background, a background
        // over a link. Inside a code block a background does not mean inline code, so a link there
        // is still styled as a link.
        if (attributes.contains(KLPAttributeKey::custom_tag)) {
            element = VDLStyleElementTag;
            color = m_tag;
        } else if (has_background && container != VDLStyleElementCodeBlock) {
            element = VDLStyleElementInlineCode;
            color = m_inline_code;
        } else if (attributes.contains(plat::AttributeKey::Link)) {
            element = VDLStyleElementLink;
            color.reset(); // links are drawn in the view's link colour
        } else if (container == VDLStyleElementCodeBlock) {
            element = VDLStyleElementCodeBlock;
            color = m_code_block_text;
        }

        // The bold and italic forms of the target count as a match. With a target of 14 points, a
        // 14 point bold run keeps its font, while a 12 point run whose weight is read as emphasis
        // gets the target made bold.
        const Font target = m_settings.font_inside(element, container);
        if (!font || !KLPThemeHelper::util_font_variants(target, m_variants).contains(*font)) {
            bool bold = false;
            bool italic = false;
            if (font)
                KLPThemeHelper::util_emphasis_of(*font, known_fonts(element, container), &bold, &italic);
            chosen.insert(plat::AttributeKey::Font,
                          plat::font_value(KLPThemeHelper::util_font(target, bold, italic)));
        }
        if (color && plat::color_of(attributes.value(plat::AttributeKey::ForegroundColor)) != color)
            chosen.insert(plat::AttributeKey::ForegroundColor, plat::color_value(*color));
        // This case needs a background to begin with, so it recolours existing inline code and
        // gives no background to other text.
        if (element == VDLStyleElementInlineCode &&
            plat::color_of(attributes.value(plat::AttributeKey::BackgroundColor)) != m_code_block_background)
            chosen.insert(plat::AttributeKey::BackgroundColor, plat::color_value(m_code_block_background));
        return chosen;
    }

private:
    const QList<Font>& known_fonts(int element, int container) {
        // Unique as long as container is below VDLStyleElementCount; were that 12, element 2 in
        // container 5 would give 29 and element 5 in container 2 would give 62.
        const int key = element * VDLStyleElementCount + container;
        auto found = m_known.find(key);
        if (found == m_known.end())
            found = m_known.insert(key, m_settings.known_fonts(element, container));
        // The reference points into the hash and holds until the next insertion, so use it before
        // asking for another pair.
        return *found;
    }

    const VDLStyleSettings& m_settings;
    std::optional<Color> m_body;
    Color m_code_block_background;
    Color m_tag;
    std::optional<Color> m_inline_code;
    std::optional<Color> m_code_block_text;
    KLPThemeHelper::FontVariantsCache m_variants;
    QHash<int, QList<Font>> m_known;
};

} // namespace

void KLPThemeHelper::util_updated_theme(KLPTextViewProtocol& text_view) {
    if (const auto storage = text_view.klp_textStorage())
        util_updated_theme_text_view(*storage, text_view);
    if (const auto view = text_view.klp_ns_text_view())
        view->setNeedsDisplay(true);
}

// The text may be the view's own storage or a separate copy, as in util_replace_final_attr; in
// both cases the view's typing and link attributes are set as well. The reference returned is the
// text passed in.
plat::MutableAttributedString&
KLPThemeHelper::util_updated_theme_text_view(plat::MutableAttributedString& text_storage,
                                             KLPTextViewProtocol& text_view) {
    const auto controller = text_view.content_controller();
    if (const auto popovers = klp_role<KLPContentPopoversProtocol>(controller))
        popovers->hide_suggestion_window();
    if (const auto configuration = controller ? controller->orvane_configuration() : nullptr) {
        const ValueMap typing = configuration->original_typing_attributes();
        // Both the original and the current typing attributes go back to the configuration's, so
        // text typed next does not keep the former look.
        text_view.setOriginal_typing_attributes(typing);
        text_view.klp_set_typing_attributes(typing);
    }
    KLPTextViewHelper::util_update_link_text_attributes(text_view);
    const Range full = util_attr_full_range(text_storage);
    // Skips heading runs, which is why their look is set in a separate step below.
    util_apply_styles(text_storage, full, text_view);

    // Headings take the look of their level, rebuilt from their outline
    // objects. Collected first, then set run by run.
    std::vector<std::pair<Range, ValueMap>> headings;
    text_storage.enumerateAttribute(
        KLPAttributeKey::custom_heading, full,
        plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const Value& value, Range run, bool&) {
            if (!value.is_dictionary())
                return;
            if (const auto heading =
                    std::dynamic_pointer_cast<KLPOutlineObject>(KLPObject::CreateObject(value)))
                headings.emplace_back(run,
                                      KLPHeadingHelper::heading_attributes_text_view(*heading, text_view));
        });
    for (const auto& [run, attributes] : headings) {
        const auto batch = plat::editing_batch(text_storage);
        text_storage.addAttributes(attributes, run);
    }

    text_storage.enumerateAttribute(plat::AttributeKey::Attachment, full,
                                    plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                    [](const Value& value, Range, bool&) {
                                        if (const auto attachment =
                                                value.to_object_as<KLPBaseTextAttachmentProtocol>())
                                            attachment->klp_updated_theme();
                                    });
    // Last, because a kern is worked out from the font of the link's last character: when the
    // fonts set above take a link in the view from 13 to 16 points, its kern goes from 15 to 18.
    KLPTextViewHelper::util_update_link_icons(text_view, text_view.klp_full_range());
    return text_storage;
}

void KLPThemeHelper::util_restyle(KLPTextViewProtocol& text_view, Range range) {
    const auto view = text_view.klp_ns_text_view();
    // Marked text is an input method's unfinished composition, and changing attributes under it
    // could disturb it.
    if (!view || view->hasMarkedText())
        return;
    const auto storage = text_view.klp_textStorage();
    if (!storage || storage->length() == 0)
        return;
    const Range capped = text_view.klp_cap_range(range);
    if (capped.empty())
        return;
    // The typing attributes are looked at again only when a run changed, so a restyle without
    // effect leaves them alone.
    if (util_apply_styles(*storage, capped, text_view))
        util_follow_typing_attributes(text_view);
}

void KLPThemeHelper::util_restyle_new_line(KLPTextViewProtocol& text_view, unsigned list_type) {
    const int element = VDLStyleSettings::block_element_for_list_type(int(list_type));
    if (element == VDLStyleElementParagraph)
        return;
    // Comes before the typing attributes are set, since it may set them itself from a neighbouring
    // character. On an empty last line there is no character to follow, so the new line's font is
    // given here outright.
    util_restyle(text_view, text_view.klp_selected_line_range());
    const VDLStyleSettings& settings = VDLStyleSettings::shared();
    ValueMap typing = text_view.klp_typing_attributes();
    typing.insert(plat::AttributeKey::Font, plat::font_value(settings.font(element)));
    if (element == VDLStyleElementCodeBlock)
        if (const std::optional<Color> color = settings.color(VDLStyleElementCodeBlock))
            typing.insert(plat::AttributeKey::ForegroundColor, plat::color_value(*color));
    text_view.klp_set_typing_attributes(typing);
}

void KLPThemeHelper::util_follow_typing_attributes(KLPTextViewProtocol& text_view) {
    const auto storage = text_view.klp_textStorage();
    const Range selection = text_view.klp_selected_range();
    if (!storage || storage->length() == 0 || !selection.empty() || !selection.found())
        return;
    const QString& text = storage->string();
    const Index cursor = selection.location;
    Index index = cursor - 1;
    // The character before the caret is followed, except at the start of a line, where the one
    // behind it is. In five characters with a line break at index 2, a caret at 2 takes index 1
    // and a caret at 3 takes index 3. The tests for 0 and the size come first, so at() is not
    // called outside the text.
    if (cursor == 0 || cursor > text.size() || plat::is_line_terminator(text.at(cursor - 1).unicode())) {
        index = cursor;
        if (index >= text.size())
            return;
    }
    const ValueMap attributes = storage->attributesAtIndex(index);
    // The look of these belongs to the run itself and should not pass to text typed next to it.
    if (attributes.contains(plat::AttributeKey::Attachment) ||
        attributes.contains(KLPAttributeKey::custom_heading) ||
        attributes.contains(KLPAttributeKey::custom_tag))
        return;
    ValueMap typing = text_view.klp_typing_attributes();
    // A new list line keeps the typing attributes its list gave it.
    if (typing.value(KLPAttributeKey::custom_list) != attributes.value(KLPAttributeKey::custom_list))
        return;
    const std::optional<Font> font = plat::font_of(attributes.value(plat::AttributeKey::Font));
    if (!font)
        return;
    const Value color = attributes.value(plat::AttributeKey::ForegroundColor);
    // Compared as font and colour rather than as raw values; a character without a colour counts
    // as no difference and leaves the typing colour in place.
    const bool font_differs = plat::font_of(typing.value(plat::AttributeKey::Font)) != font;
    const bool color_differs =
        !color.is_null() &&
        plat::color_of(typing.value(plat::AttributeKey::ForegroundColor)) != plat::color_of(color);
    if (!font_differs && !color_differs)
        return;
    typing.insert(plat::AttributeKey::Font, plat::font_value(*font));
    if (!color.is_null())
        typing.insert(plat::AttributeKey::ForegroundColor, color);
    text_view.klp_set_typing_attributes(typing);
}

bool KLPThemeHelper::util_apply_styles(plat::MutableAttributedString& text_storage, Range range,
                                       KLPTextViewProtocol& text_view) {
    const auto configuration = configuration_of(text_view);
    const Range area = plat::range_intersection(range, util_attr_full_range(text_storage));
    if (!configuration || !area.found() || area.empty())
        return false;

    StylingPass pass(*configuration, text_view);
    // Parallel lists, where entry i of each belongs to the same run. They are filled before
    // anything is written, and adding attributes moves no characters, so the ranges still hold
    // afterwards.
    std::vector<Range> ranges;
    std::vector<ValueMap> additions;
    text_storage.enumerateAttributesInRange(area,
                                            plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                            [&](const ValueMap& attributes, Range run, bool&) {
                                                ValueMap chosen = pass.changes(attributes);
                                                if (chosen.isEmpty())
                                                    return;
                                                ranges.push_back(run);
                                                additions.push_back(std::move(chosen));
                                            });
    if (ranges.empty())
        return false;
    const auto batch = plat::editing_batch(text_storage);
    for (std::size_t i = 0; i < ranges.size(); ++i)
        text_storage.addAttributes(additions[i], ranges[i]);
    return true;
}

Font KLPThemeHelper::util_font(const Font& font, bool bold, bool italic) {
    const plat::FontManager& manager = plat::FontManager::shared();
    Font result = font;
    // A conversion that yields no font keeps the one so far: without a bold face but with an
    // italic one, asking for both gives the italic.
    if (bold)
        result = manager.convert_font_to_have_trait(result, plat::BoldTrait).value_or(result);
    if (italic)
        result = manager.convert_font_to_have_trait(result, plat::ItalicTrait).value_or(result);
    return result;
}

const QList<Font>& KLPThemeHelper::util_font_variants(const Font& font, FontVariantsCache& cache) {
    if (const auto found = cache.constFind(font); found != cache.constEnd())
        return *found;
    QList<Font> variants{font, util_font(font, false, true), util_font(font, true, false),
                         util_font(font, true, true)};
    // With a bold target the list so far may lack a plain form, so regular and regular italic are
    // added. A run of regular weight then matches too and is not made bold by a restyle.
    if (font.is_bold()) {
        const plat::FontManager& manager = plat::FontManager::shared();
        const Font regular = manager.convert_font_to_not_have_trait(font, plat::BoldTrait).value_or(font);
        variants << regular << util_font(regular, false, true);
    }
    return *cache.insert(font, variants);
}

// Bold is judged against the known fonts of the same family. With known weights 5 and 9, a run of
// 9 is not bold because 9 is itself known, a run of 7 is bold because the nearest below is 5, and
// a run of 4 has none below and is not bold.
void KLPThemeHelper::util_emphasis_of(const Font& font, const QList<Font>& known, bool* bold, bool* italic) {
    const plat::FontManager& manager = plat::FontManager::shared();
    const int weight = manager.weight_of_font(font);
    bool family_known = false;
    int nearest_below = -1; // the greatest known weight not above the run's
    for (const Font& other : known) {
        if (other.family() != font.family())
            continue;
        family_known = true;
        const int w = manager.weight_of_font(other);
        if (w <= weight && w > nearest_below)
            nearest_below = w;
    }
    if (italic)
        *italic = font.is_italic();
    // In a family with no known font there is nothing to compare with, so the font's own trait
    // decides.
    if (bold)
        *bold = family_known ? (nearest_below >= 0 && nearest_below < weight) : font.is_bold();
}
