/*
 * Bold, italic, underline, strikethrough and inline code are written here as font, style and
 * colour attributes of a text. Bold, italic, underline and strikethrough on a text view are first
 * offered to a focused web page; if none takes them, the range is capped, an undo record made and
 * the storage changed inside an editing batch. The forms for a bare text change it directly, and
 * the bold and italic commands end in one of them. Given a KLPFontConversions, these forms go
 * through its memory of converted fonts, attribute values and whole dictionaries, which changes
 * the cost of a pass but not the resulting attributes.
 */
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"

#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"

using plat::Range;

namespace {

// A command's range capped, or nothing when it starts at the end of the text.
std::optional<Range> command_range(KLPTextViewProtocol& text_view, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return std::nullopt;
    range = util_cap_range(*storage, range);
    // The commands read an attribute at the range's first character, so there has to be one. In an
    // empty text even location 0 is the end.
    if (range.location >= storage->length())
        return std::nullopt;
    return range;
}

} // namespace

// Callers such as original_typing_attributes dereference the result unchecked, so each path has to
// return a configuration.
std::shared_ptr<KLPOrvaneEngineConfiguration>
KLPEmphasisHelper::engine_configuration(KLPTextViewProtocol* text_view) {
    if (!text_view) {
        KLPLogger::shared().WQMLogWarn("missing text_view for engine_configuration");
        return KLPOrvaneEngineConfiguration::default_configuration();
    }
    // Either step may come back null: a view without a controller and a controller without a
    // configuration both fall through to the default below.
    if (const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view->content_controller())
        if (std::shared_ptr<KLPOrvaneEngineConfiguration> configuration = controller->orvane_configuration())
            return configuration;
    KLPLogger::shared().WQMLogWarn("mssing config for engine_configuration");
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    // Views reach the engine as plain references, so the default stays
    // unbound and answers the light half of its theme.
    return configuration;
}

plat::ValueMap KLPEmphasisHelper::original_typing_attributes(KLPTextViewProtocol* text_view) {
    return engine_configuration(text_view)->original_typing_attributes();
}

void KLPEmphasisHelper::util_emphasis_bold_text_view(plat::UserInterfaceItem* sender,
                                                     KLPTextViewProtocol& text_view, Range range) {
    util_emphasis_font_traits_text_view(sender, text_view, range, {BoldTrait});
}

void KLPEmphasisHelper::util_emphasis_italic_text_view(plat::UserInterfaceItem* sender,
                                                       KLPTextViewProtocol& text_view, Range range) {
    util_emphasis_font_traits_text_view(sender, text_view, range, {ItalicTrait});
}

// Sets the strike and never toggles it: a range already struck stays struck. Unlike
// util_action_strikethrough it leaves the text colour alone and is not offered to a web page.
void KLPEmphasisHelper::util_emphasis_strike_text_view(plat::UserInterfaceItem*,
                                                       KLPTextViewProtocol& text_view, Range range) {
    if (const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage()) {
        const auto batch = plat::editing_batch(*storage);
        util_emphasis_strike_range(*storage, util_cap_range(*storage, range));
    }
}

void KLPEmphasisHelper::util_emphasis_code_word_text_view(plat::UserInterfaceItem*,
                                                          KLPTextViewProtocol& text_view, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    const plat::Color color = engine_configuration(&text_view)->code_block_color();
    // Held in a local, so the batch lasts until the function returns and the colour change falls
    // inside it.
    const auto batch = plat::editing_batch(*storage);
    util_emphasis_code_word_color(*storage, color, util_cap_range(*storage, range));
}

// With an empty list no page is asked and no undo recorded, yet the font of the first character is
// still set over the whole range.
void KLPEmphasisHelper::util_emphasis_font_traits_text_view(plat::UserInterfaceItem*,
                                                            KLPTextViewProtocol& text_view, Range range,
                                                            const QList<int>& traits) {
    // Only the first trait of the list is offered. Once a page has taken the command, the view's
    // own storage must stay untouched, or the format would be applied in two places.
    if (!traits.isEmpty() && KLPFormattingHooks::util_web_font_traits_trait(text_view, traits.first()))
        return;
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    range = util_cap_range(*storage, range);
    // Read before the undo record is made, so that a range at the end of the text, or one whose
    // first character has no font, leaves no record of a change that never happens.
    const std::optional<plat::Font> font = util_get_font(*storage, range);
    if (!font)
        return;
    // The record is made while the storage still has its old attributes. A list with both traits
    // gets one record, under the name of bold.
    if (traits.contains(BoldTrait))
        KLPFormattingHooks::util_undo(text_view, KLPLocalizedString(QStringLiteral("Bold")),
                                      KLPActionType::bold, std::nullopt, range);
    else if (traits.contains(ItalicTrait))
        KLPFormattingHooks::util_undo(text_view, KLPLocalizedString(QStringLiteral("Italic")),
                                      KLPActionType::italic, std::nullopt, range);
    const auto batch = plat::editing_batch(*storage);
    util_emphasis_font_traits_font(*storage, font, range, traits);
}

void KLPEmphasisHelper::util_action_underline(plat::UserInterfaceItem*, KLPTextViewProtocol& text_view) {
    // The page is sent true whatever the storage holds at the selection: the on or off decision
    // below is only for the view's own text.
    if (KLPFormattingHooks::util_web_font_traits_underline(text_view, true))
        return;
    const std::optional<Range> range = command_range(text_view, text_view.klp_selected_content());
    if (!range)
        return;
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    // The first character decides for the whole range. If it has style 1 and the rest has none,
    // everything is set to 0; if it has 0, everything is set to 1.
    const bool underline =
        storage->attribute(plat::AttributeKey::UnderlineStyle, range->location).to_int() == 0;
    KLPFormattingHooks::util_undo(text_view, KLPLocalizedString(QStringLiteral("Underline")),
                                  KLPActionType::underline, std::nullopt, *range);
    const QString& string = storage->string();
    const auto batch = plat::editing_batch(*storage);
    // In "ab\ncd" with {1, 4} selected, the parts underlined are {1, 1} and {3, 2}, and the line
    // feed at 2 keeps its attributes. An empty line gives a part of length 0 and is passed over.
    // Only attributes change in the loop, so the line ranges and the string reference stay good.
    for (const Range line : util_line_ranges(string, *range)) {
        // The line's text within the range, its terminator left out.
        const Range part = plat::range_intersection(util_range_without_new_line(string, line), *range);
        if (part.length > 0)
            storage->addAttribute(plat::AttributeKey::UnderlineStyle, underline ? 1 : 0, part);
    }
}

void KLPEmphasisHelper::util_action_strikethrough(plat::UserInterfaceItem*, KLPTextViewProtocol& text_view) {
    if (KLPFormattingHooks::util_web_font_traits_strike(text_view, true))
        return;
    const std::optional<Range> range = command_range(text_view, text_view.klp_selected_content());
    if (!range)
        return;
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    // As with underline, the first character alone chooses between on and off.
    const bool strike =
        storage->attribute(plat::AttributeKey::StrikethroughStyle, range->location).to_int() == 0;
    KLPFormattingHooks::util_undo(text_view, KLPLocalizedString(QStringLiteral("Strike")),
                                  KLPActionType::strikethrough, std::nullopt, *range);
    const auto batch = plat::editing_batch(*storage);
    // Applied to the range in one piece, line terminators included, where underline goes line by
    // line. Off is written as 0 rather than by removing the key.
    storage->addAttribute(plat::AttributeKey::StrikethroughStyle, strike ? 1 : 0, *range);
    // The light grey goes with the strike. Taking the strike off removes the foreground colour key
    // altogether, whatever colour it held.
    if (strike)
        storage->addAttribute(plat::AttributeKey::ForegroundColor,
                              plat::color_value(plat::Color::system(plat::SystemColor::SystemLightGray)),
                              *range);
    else
        storage->removeAttribute(plat::AttributeKey::ForegroundColor, *range);
}

std::optional<plat::Font> KLPFontConversions::converted(const plat::Font& font, plat::FontTraits mask,
                                                        bool add) {
    // All three of mask, direction and font have to match. A failed conversion is remembered too,
    // as an empty result, so the font manager isn't asked again for it.
    for (const Done& done : m_done)
        if (done.mask == mask && done.add == add && done.font == font)
            return done.result;
    const plat::FontManager& manager = plat::FontManager::shared();
    std::optional<plat::Font> result = add ? manager.convert_font_to_have_trait(font, mask)
                                           : manager.convert_font_to_not_have_trait(font, mask);
    // A pass meets a few fonts; a text of many keeps the search short.
    if (m_done.size() < 64)
        m_done.push_back({font, mask, add, result});
    return result;
}

// Past 64 fonts a new value is made on each call: still the right font, only no longer shared
// between runs.
plat::Value KLPFontConversions::font_value(const plat::Font& font) {
    for (const auto& [known, value] : m_values)
        if (known == font)
            return value;
    plat::Value value = plat::font_value(font);
    if (m_values.size() < 64)
        m_values.emplace_back(font, value);
    return value;
}

plat::Value KLPFontConversions::color_value(const plat::Color& color) {
    for (const auto& [known, value] : m_colors)
        if (known == color)
            return value;
    plat::Value value = plat::color_value(color);
    if (m_colors.size() < 16)
        m_colors.emplace_back(color, value);
    return value;
}

plat::ValueMap KLPFontConversions::with_attribute(const plat::ValueMap& attributes, const QString& key,
                                                  const plat::Value& value) {
    // Builds the result without the memory; used for dictionaries with an attachment and for those
    // not met before.
    const auto changed = [&] {
        const auto it = attributes.constFind(key);
        // The key already holds this value, so the dictionary goes back as it came and keeps
        // sharing its data. The kinds are compared as well, so that a value of another kind that
        // happens to compare equal is still replaced.
        if (it != attributes.constEnd() && it->kind() == value.kind() && *it == value)
            return attributes;
        plat::ValueMap to = attributes;
        to.insert(key, value);
        return to;
    };
    if (attributes.contains(plat::AttributeKey::Attachment))
        return changed();
    // The dictionary first: runs restyled alike mostly share it, which
    // settles the comparison at once.
    for (const Changed& done : m_changed)
        if (done.from == attributes && done.key == key && done.value.kind() == value.kind() &&
            done.value == value)
            return done.to;
    // Once 32 results are held, later ones are built for each call and not kept.
    plat::ValueMap to = changed();
    if (m_changed.size() < 32)
        m_changed.push_back({key, value, attributes, to});
    return to;
}

void KLPFontConversions::add_attribute(plat::MutableAttributedString& text, const QString& key,
                                       const plat::Value& value, Range range) {
    range = util_cap_range(text, range);
    // Goes run by run, since setAttributes replaces the whole dictionary and each run has to keep
    // its other attributes. With range {2, 6} and runs meeting at 5, it sets {2, 3} and then {5,
    // 3}: the first run is entered in its middle and the last one cut at the range's end.
    for (plat::Index at = range.location; at < range.max();) {
        Range run;
        const plat::ValueMap own = text.attributesAtIndex(at, &run);
        const plat::Index end = std::min(run.max(), range.max());
        text.setAttributes(with_attribute(own, key, value), {at, end - at});
        at = end;
    }
}

// The reference points into m_toggled or at m_unremembered. The next call may grow the vector or
// overwrite the single slot, so use the result before calling again.
const KLPFontConversions::Toggled& KLPFontConversions::toggled(const plat::ValueMap& from,
                                                               plat::FontTraits mask) {
    // Matches by shared data, not by content: an equal dictionary with storage of its own is a
    // miss and is worked out again, which costs time but gives an equal result.
    for (const Toggled& done : m_toggled)
        if (done.mask == mask && done.from.isSharedWith(from))
            return done;
    // The font stays null unless the conversion succeeds; callers take a null font to mean that
    // the run is left alone.
    Toggled made{from, mask, {}, {}};
    if (const auto object = from.value(plat::AttributeKey::Font).to_object_as<plat::FontObject>()) {
        const plat::Font& font = object->font();
        // Adds the trait when the font lacks it and takes it away when the font has it.
        if (const std::optional<plat::Font> result = converted(font, mask, !(font.traits() & mask))) {
            made.font = font_value(*result);
            made.to = with_attribute(from, plat::AttributeKey::Font, made.font);
        }
    }
    // As with_attribute: a dictionary holding an attachment gets its own.
    if (m_toggled.size() < 32 && !from.contains(plat::AttributeKey::Attachment)) {
        m_toggled.push_back(std::move(made));
        return m_toggled.back();
    }
    m_unremembered = std::move(made);
    return m_unremembered;
}

void KLPFontConversions::toggle_trait(plat::MutableAttributedString& text, Range range,
                                      plat::FontTraits mask) {
    range = util_cap_range(text, range);
    // There is no first character to judge by at the end of the text.
    if (range.location >= text.length())
        return;
    Range run;
    const Toggled& done = toggled(text.attributesAtIndex(range.location, &run), mask);
    if (done.font.is_null())
        return;
    // When the first run reaches the range's end, its finished dictionary can be set in one go.
    // Otherwise the later runs have attributes of their own, which that dictionary would
    // overwrite, so only the font is set, run by run. For range {0, 10}, a first run ending at 12
    // takes the short way and one ending at 4 the long way.
    if (run.max() >= range.max())
        text.setAttributes(done.to, range);
    else
        add_attribute(text, plat::AttributeKey::Font, plat::Value(done.font), range);
}

plat::ValueMap KLPFontConversions::toggled_attributes(const plat::ValueMap& from, plat::FontTraits mask) {
    const Toggled& done = toggled(from, mask);
    // With a null font `to` is an empty dictionary; returning it would strip the run of all its
    // attributes.
    return done.font.is_null() ? from : done.to;
}

void KLPEmphasisHelper::util_emphasis_bold_range(plat::MutableAttributedString& text, Range range,
                                                 KLPFontConversions* conversions) {
    if (conversions) {
        conversions->toggle_trait(text, range, plat::BoldTrait);
        return;
    }
    static const QList<int> bold{BoldTrait};
    // No font is passed, so the one at the range's start is read there. Both ways judge by the
    // first character.
    util_emphasis_font_traits_font(text, std::nullopt, range, bold);
}

void KLPEmphasisHelper::util_emphasis_italic_range(plat::MutableAttributedString& text, Range range,
                                                   KLPFontConversions* conversions) {
    if (conversions) {
        conversions->toggle_trait(text, range, plat::ItalicTrait);
        return;
    }
    static const QList<int> italic{ItalicTrait};
    util_emphasis_font_traits_font(text, std::nullopt, range, italic);
}

void KLPEmphasisHelper::util_emphasis_strike_range(plat::MutableAttributedString& text, Range range,
                                                   KLPFontConversions* conversions) {
    // add_attribute caps the range itself; the direct call needs it capped here.
    if (conversions)
        conversions->add_attribute(text, plat::AttributeKey::StrikethroughStyle, 1, range);
    else
        text.addAttribute(plat::AttributeKey::StrikethroughStyle, 1, util_cap_range(text, range));
}

void KLPEmphasisHelper::util_emphasis_code_word_color(plat::MutableAttributedString& text,
                                                      const std::optional<plat::Color>& color, Range range,
                                                      KLPFontConversions* conversions) {
    if (!color)
        return;
    if (conversions)
        conversions->add_attribute(text, plat::AttributeKey::BackgroundColor,
                                   conversions->color_value(*color), range);
    else
        text.addAttribute(plat::AttributeKey::BackgroundColor, plat::color_value(*color),
                          util_cap_range(text, range));
}

// `given` stands in for the font at the range's start, for a caller that has already read it.
void KLPEmphasisHelper::util_emphasis_font_traits_font(plat::MutableAttributedString& text,
                                                       const std::optional<plat::Font>& given, Range range,
                                                       const QList<int>& traits,
                                                       KLPFontConversions* conversions) {
    range = util_cap_range(text, range);
    if (range.location >= text.length())
        return;
    std::optional<plat::Font> font = given ? given : util_get_font(text, range);
    if (!font)
        return;
    // Read once: a later trait of the list is judged by the original font.
    const plat::FontTraits symbolic = font->traits();
    const plat::FontManager& manager = plat::FontManager::shared();
    // Traits add up on one font. For an italic font (1) and the list {2, 1}, bold is added and
    // italic then taken away, leaving bold alone.
    for (const int trait : traits) {
        const auto mask = static_cast<plat::FontTraits>(trait);
        if (conversions)
            font = conversions->converted(*font, mask, !(symbolic & mask));
        else
            font = (symbolic & mask) ? manager.convert_font_to_not_have_trait(*font, mask)
                                     : manager.convert_font_to_have_trait(*font, mask);
        // Nothing has been written yet, so a failure at a later trait leaves the text unchanged
        // rather than half converted.
        if (!font)
            return;
    }
    if (conversions)
        conversions->add_attribute(text, plat::AttributeKey::Font, conversions->font_value(*font), range);
    else
        text.addAttribute(plat::AttributeKey::Font, plat::font_value(*font), range);
}

std::optional<plat::Font> KLPEmphasisHelper::util_get_font(const plat::AttributedString& text, Range range) {
    if (range.location >= text.length())
        return std::nullopt;
    const auto object =
        text.attribute(plat::AttributeKey::Font, range.location).to_object_as<plat::FontObject>();
    // Reached when the character has no font attribute or its value is not a font object.
    if (!object)
        return std::nullopt;
    return object->font();
}

// No font counts as not bold, so the result of util_get_font can be passed straight in.
bool KLPEmphasisHelper::util_emphasis_font_is_bold(const std::optional<plat::Font>& font) {
    return font && font->is_bold();
}

bool KLPEmphasisHelper::util_emphasis_font_is_italic(const std::optional<plat::Font>& font) {
    return font && font->is_italic();
}
