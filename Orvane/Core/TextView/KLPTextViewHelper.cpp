/*
 * Finds link runs, keeps the icon marks on their last characters, sets how a view shows links and
 * puts finished text into it. The range lookup and the run-end test both ask for the longest
 * stretch of an equal link value over the full text, so they agree on where a link ends, and the
 * icon update builds on that test. Functions that change many runs first collect the work while
 * enumerating, then write it in one editing batch. Inserted text is prepared on a copy and
 * restyled by KLPThemeHelper, which calls back here for link attributes and icon marks.
 */
#include "Orvane/Core/TextView/KLPTextViewHelper.h"

#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPThemeHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/CursorObject.h"

#include <QUrl>

#include <cmath>
#include <utility>
#include <vector>

using plat::AttributedString;
using plat::Index;
using plat::Range;
using plat::Value;
using plat::ValueMap;

namespace {

// The link icon's side without a font: 0.8 of 13 points.
constexpr double kDefaultIconSide = 10.4;
// Room left and right of the icon.
constexpr double kIconMargin = 3.0 + 2.0;
// Kerns this close to the wanted one are left as they are, so that sizes
// that round alike do not rewrite the text.
constexpr double kKernTolerance = 0.5;

std::optional<plat::Font> font_at(const AttributedString& text, Index index) {
    return plat::font_of(text.attribute(plat::AttributeKey::Font, index));
}

} // namespace

void KLPTextViewHelper::util_update_link_text_attributes(KLPTextViewProtocol& text_view) {
    std::optional<plat::Font> font;
    if (const auto controller = text_view.content_controller())
        if (const auto configuration = controller->orvane_configuration())
            font = plat::font_of(configuration->original_typing_attributes().value(plat::AttributeKey::Font));
    ValueMap attributes{
        {plat::AttributeKey::Font,
         plat::font_value(font ? *font : plat::FontManager::shared().system_font(13))},
        {plat::AttributeKey::UnderlineStyle, int(plat::UnderlineStyleSingle)},
        {plat::AttributeKey::Cursor, plat::cursor_value(plat::Cursor::pointingHandCursor())},
    };
    if (const std::optional<plat::Color> color = text_view.klp_link_color_preference())
        attributes.insert(plat::AttributeKey::ForegroundColor, plat::color_value(*color));
    text_view.klp_setLinkTextAttributes(attributes);
}

// A 13 point font gives 10.4, so a side of 10, and 16 points give 12.8, so 13; util_link_icon_kern
// adds 5 and returns 15 and 18.
double KLPTextViewHelper::util_link_icon_size(const std::optional<plat::Font>& font) {
    // std::round takes halves away from zero.
    return std::round(font ? font->point_size() * 0.8 : kDefaultIconSide);
}

double KLPTextViewHelper::util_link_icon_kern(const std::optional<plat::Font>& font) {
    return util_link_icon_size(font) + kIconMargin;
}

Range KLPTextViewHelper::util_link_range_at_index(Index index, KLPTextViewProtocol& text_view, QUrl* url) {
    const auto storage = text_view.klp_textStorage();
    // Cleared before any check, so that a caller who reuses a QUrl finds no earlier address in it
    // after {NotFound, 0}.
    if (url)
        *url = QUrl();
    if (!storage || index < 0 || index >= storage->length())
        return {plat::NotFound, 0};
    Range run;
    // Only link values are compared here, so a link whose middle is bold or coloured still comes
    // back as one run.
    const Value link = storage->attribute_longestEffectiveRange(plat::AttributeKey::Link, index, &run,
                                                                util_attr_full_range(*storage));
    if (link.is_null())
        return {plat::NotFound, 0};
    if (url)
        *url = plat::link_url(link).value_or(QUrl());
    return run;
}

bool KLPTextViewHelper::is_link_run_end(const AttributedString& text, Index index) {
    if (index < 0 || index >= text.length())
        return false;
    Range run;
    const Value link = text.attribute_longestEffectiveRange(plat::AttributeKey::Link, index, &run,
                                                            util_attr_full_range(text));
    // A run at 4 with length 6 has max() 10, so index 9 alone passes. Two touching links with
    // equal values form one run and have one end.
    return !link.is_null() && run.max() - 1 == index;
}

bool KLPTextViewHelper::util_update_link_icons(KLPTextViewProtocol& text_view, Range range) {
    const auto storage = text_view.klp_textStorage();
    if (!storage || storage->length() == 0)
        return false;
    Range area = util_cap_range(*storage, range);
    // Widened to whole paragraphs because an edit inside a link can move the end of its run to a
    // character outside the edited range.
    area = util_cap_range(*storage, plat::paragraph_range(storage->string(), area));

    // Both enumerations only collect; the attributes change after them, so the runs are not
    // altered while they are being walked.
    std::vector<Index> stale;
    storage->enumerateAttribute(KLPAttributeKey::custom_link_icon, area,
                                plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                [&](const Value& mark, Range run, bool&) {
                                    if (mark.is_null())
                                        return;
                                    // Neighbours with an equal mark can come as one run, so each
                                    // character is tested: with marks on 9 and 10 and the link
                                    // ending at 10, index 9 goes on the list.
                                    for (Index i = run.location; i < run.max(); ++i)
                                        if (!is_link_run_end(*storage, i))
                                            stale.push_back(i);
                                });

    std::vector<std::pair<Index, double>> missing;
    storage->enumerateAttribute(plat::AttributeKey::Link, area, 0, [&](const Value& link, Range run, bool&) {
        if (link.is_null() || run.empty())
            return;
        // A link that goes on past the area ends in another paragraph,
        // which its own update marks.
        const Index last = run.max() - 1;
        if (!is_link_run_end(*storage, last))
            return;
        const double kern = util_link_icon_kern(font_at(*storage, last));
        const ValueMap attributes = storage->attributesAtIndex(last);
        const Value current = attributes.value(plat::AttributeKey::Kern);
        // The mark and the kern are written as a pair, so a lack of either renews both. Where 15
        // is wanted, a kern of 15.5 stays and one of 16 is replaced.
        if (!attributes.contains(KLPAttributeKey::custom_link_icon) || current.is_null() ||
            std::abs(current.to_real() - kern) > kKernTolerance)
            missing.emplace_back(last, kern);
    });

    // Leaving before the batch opens means that a text already up to date is not edited at all.
    if (stale.empty() && missing.empty())
        return false;
    const auto batch = plat::editing_batch(*storage);
    // The two lists share no index: this one holds characters that do not end a link run, the
    // other holds run ends.
    for (const Index i : stale) {
        storage->removeAttribute(KLPAttributeKey::custom_link_icon, {i, 1});
        storage->removeAttribute(plat::AttributeKey::Kern, {i, 1});
    }
    for (const auto& [i, kern] : missing) {
        storage->addAttribute(KLPAttributeKey::custom_link_icon, 1, {i, 1});
        storage->addAttribute(plat::AttributeKey::Kern, kern, {i, 1});
    }
    return true;
}

void KLPTextViewHelper::util_replace_final_attr(const std::optional<AttributedString>& attr,
                                                KLPTextViewProtocol& text_view, Range range,
                                                bool keep_inline_code) {
    if (!attr) {
        KLPLogger::shared().WQMLogWarn("%s [Line %d] missing attributes string", {__func__, __LINE__});
        return;
    }
    plat::MutableAttributedString text(attr->attributedSubstringFromRange(
        util_range_without_new_line(attr->string(), util_attr_full_range(*attr))));
    // Finished text from elsewhere carries no background colour. It goes
    // before the restyling, which reads a background as inline code and
    // would give the text inline code's face.
    if (!keep_inline_code)
        text.removeAttribute(plat::AttributeKey::BackgroundColor, util_attr_full_range(text));
    // Done on the copy, so the view's text receives its new attributes together with the
    // characters.
    KLPThemeHelper::util_updated_theme_text_view(text, text_view);
    if (KLPFormattingHooks::replace_guarded(text_view, range, text))
        text_view.klp_didChangeText();
}

void KLPTextViewHelper::util_replace_objects_uuid_in_attributed_string(plat::MutableAttributedString& attr) {
    // Collected first: the runs keep their lengths, only their dictionaries
    // change.
    std::vector<std::pair<Range, ValueMap>> renewed;
    attr.enumerateAttributesInRange(
        util_attr_full_range(attr), plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const ValueMap& attributes, Range run, bool&) {
            // The uuid is itself an attribute key with a constant value, so renewing it means
            // taking one key out and putting another in.
            const QString old_key = KLPTextAttributes::uuid_key(attributes);
            if (old_key.isNull())
                return;
            const QString uuid = utilUUID();
            ValueMap copy = attributes;
            copy.remove(old_key);
            copy.insert(uuid, KLPUuidAttributeValue);
            // The dictionaries repeat the uuid, and both places get the same new one so that a run
            // and its object still match.
            for (const QString& key : {KLPAttributeKey::custom_heading, KLPAttributeKey::custom_tag}) {
                const Value object = copy.value(key);
                if (!object.is_dictionary())
                    continue;
                ValueMap dict = object.to_dictionary();
                dict.insert(QStringLiteral("uuid"), uuid);
                copy.insert(key, dict);
            }
            renewed.emplace_back(run, std::move(copy));
        });
    const auto batch = plat::editing_batch(attr);
    // Replaces the whole dictionary; adding the attributes instead would leave the old uuid key
    // beside the new one.
    for (const auto& [run, attributes] : renewed)
        attr.setAttributes(attributes, run);
}
