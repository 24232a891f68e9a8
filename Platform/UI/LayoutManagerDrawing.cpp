// The drawing half of the layout manager: backgrounds, selection, glyphs and
// attachments of a glyph range.

#include "Platform/UI/LayoutManager.h"

#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/LayoutCache.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/SpellChecker.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/internal/GraphicsContextImpl.h"

#include <QPainter>

#include <algorithm>
#include <optional>
#include <utility>

namespace plat {

// The text's attribute runs are walked first, and each is then cut again at the temporary
// attributes' own boundaries. A text run {0, 10} with a temporary colour on {4, 3} is visited as
// {0, 4}, {4, 3} and {7, 3}. Longest runs are not asked for, so neighbouring visits may carry
// equal attributes and callers must not take a boundary as a change.
void LayoutManager::enumerateDrawingRuns(
    Range range,
    const std::function<void(Range, const AttributeDictionary&, const AttributeDictionary&)>& visit) const {
    const auto storage = textStorage();
    if (!storage || range.empty())
        return;
    storage->enumerateAttributesInRange(range, AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                        [&](const AttributeDictionary& attributes, Range run, bool&) {
                                            // Until a temporary attribute has been set there is no
                                            // second text to walk, so the run goes out whole with
                                            // an empty dictionary.
                                            if (!m_temporary) {
                                                visit(run, attributes, {});
                                                return;
                                            }
                                            m_temporary->enumerateAttributesInRange(
                                                run,
                                                AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                                [&](const AttributeDictionary& temporary, Range part, bool&) {
                                                    visit(part, attributes, temporary);
                                                });
                                        });
}

// Attribute backgrounds are filled before the selection, so the selection's colour lands on top
// where both cover the same glyphs.
void LayoutManager::drawBackgroundForGlyphRange(Range glyphsToShow, Point origin, GraphicsContext& context) {
    if (m_containers.empty())
        return;
    const TextContainer& container = *m_containers.front();
    // The result is used as a character range from here on, which works because glyphs and UTF-16
    // units share the same numbers.
    const Range range = glyphRangeForCharacterRange(glyphsToShow);
    // Fills one rectangle per line that `part` touches. `selected` decides only how far a
    // rectangle reaches to the right: attribute backgrounds pass a default range, the selection
    // passes itself.
    auto fill = [&](Range part, Range selected, const Color& color) {
        context.setFillColor(color);
        enumerateEnclosingRectsForGlyphRange(part, selected, container, [&](Rect rect, bool&) {
            if (rect.width() > 0)
                context.fillRect(rect.offset(origin.x, origin.y));
        });
    };
    context.saveGState();
    enumerateDrawingRuns(
        range, [&](Range run, const AttributeDictionary& attributes, const AttributeDictionary& temporary) {
            // A temporary background replaces the text's own. The fallback depends on null alone,
            // so a temporary value that is present but gives no colour leaves the run unfilled.
            Value value = temporary.value(AttributeKey::BackgroundColor);
            if (value.is_null())
                value = attributes.value(AttributeKey::BackgroundColor);
            if (auto color = color_of(value))
                fill(run, Range(), *color);
        });
    if (const TextView* view = firstTextView()) {
        const Range selected = view->selectedRange();
        // Only the part being drawn is filled, but the whole selection is handed on too. With {0,
        // 10} drawn and {5, 20} selected, the part is {5, 5}, and the full range still tells that
        // the selection continues past it.
        const Range part = range_intersection(selected, range);
        const auto color = color_of(view->selectedTextAttributes().value(AttributeKey::BackgroundColor));
        if (!selected.empty() && part.length > 0 && color)
            fill(part, selected, *color);
    }
    context.restoreGState();
}

// Builds the style in layers, each overriding the one before: the text's attributes, the view's
// link attributes, temporary attributes, the spelling mark, then marked text. Changing the order
// changes which colour or underline wins.
GlyphStyle LayoutManager::glyphStyleFor(const AttributeDictionary& attributes,
                                        const AttributeDictionary& temporary, const TextView* view,
                                        bool marked) const {
    GlyphStyle style;
    // Colours replace earlier ones only if the layer holds a usable colour. The underline and
    // strikethrough styles go by presence instead, so a layer that holds 0 overrides an earlier
    // underline, while a layer without the key keeps it.
    auto apply = [&](const AttributeDictionary& a) {
        if (auto c = color_of(a.value(AttributeKey::ForegroundColor)))
            style.color = *c;
        if (a.contains(AttributeKey::UnderlineStyle))
            style.underline = a.value(AttributeKey::UnderlineStyle).to_int();
        if (auto c = color_of(a.value(AttributeKey::UnderlineColor)))
            style.underlineColor = *c;
        if (a.contains(AttributeKey::StrikethroughStyle))
            style.strikethrough = a.value(AttributeKey::StrikethroughStyle).to_int();
        if (auto c = color_of(a.value(AttributeKey::StrikethroughColor)))
            style.strikethroughColor = *c;
    };
    apply(attributes);
    if (view && attributes.contains(AttributeKey::Link))
        apply(view->linkTextAttributes());
    apply(temporary);
    // A nonzero spelling state overrides the underline of the layers above. Grammar gives green,
    // any other nonzero state red.
    if (const int state = temporary.value(SpellingStateAttribute).to_int()) {
        style.underline = UnderlineStyleThick;
        style.underlineColor =
            Color::system(state == SpellingStateGrammar ? SystemColor::SystemGreen : SystemColor::SystemRed);
    }
    if (marked && view)
        apply(view->markedTextAttributes());
    return style;
}

void LayoutManager::drawGlyphsForGlyphRange(Range glyphsToShow, Point origin, GraphicsContext& context) {
    if (m_containers.empty() || m_cache->paragraphCount() == 0)
        return;
    const Range range = glyphRangeForCharacterRange(glyphsToShow);
    const TextView* view = firstTextView();
    const Range marked = view ? view->markedRange() : Range();
    QPainter& painter = *context.impl().painter;

    // Paints a range that may span paragraphs, shifting it into each paragraph's own numbering.
    // With paragraphs starting at 100 and 140, the part {120, 50} is drawn as {20, 20} in the
    // first and {0, 30} in the second.
    auto paint_text = [&](Range part, const GlyphStyle& style) {
        for (std::size_t i = m_cache->paragraphIndexForCharacter(part.location);
             i < m_cache->paragraphCount(); ++i) {
            const LayoutCache::Paragraph& p = m_cache->ensureParagraph(i);
            if (p.start >= part.max())
                break;
            const Range local = range_intersection(part, p.range());
            p.layout->drawGlyphs(painter, {origin.x, origin.y + p.top},
                                 {local.location - p.start, local.length}, style);
        }
    };
    // Neighbouring runs that look the same are painted as one: runs split
    // by attributes that do not show (a tag's or heading's own keys) would
    // otherwise cut lines into pieces, each painted on its own.
    std::optional<std::pair<Range, GlyphStyle>> pending;
    auto flush_text = [&] {
        if (pending)
            paint_text(pending->first, pending->second);
        pending.reset();
    };
    // Extends the pending run if this one begins where it ends and looks the same: {0, 5} followed
    // by {5, 3} becomes {0, 8}. Otherwise the pending run is painted and this one takes its place.
    auto draw_text = [&](Range part, GlyphStyle style) {
        if (pending && pending->first.max() == part.location && pending->second == style) {
            pending->first.length += part.length;
            return;
        }
        flush_text();
        pending.emplace(part, std::move(style));
    };

    painter.save();
    enumerateDrawingRuns(
        range, [&](Range run, const AttributeDictionary& attributes, const AttributeDictionary& temporary) {
            // Pending text is painted before the attachment, which keeps painting in text order.
            // Each character of the run draws its own attachment.
            if (attributes.contains(AttributeKey::Attachment)) {
                flush_text();
                for (Index i = run.location; i < run.max(); ++i)
                    drawAttachment(i, origin, context);
                return;
            }
            // Marked text is drawn in its own attributes.
            Index at = run.location;
            // Cuts the run at both ends of the marked range. A run {10, 10} with {13, 4} marked
            // gives {10, 3}, {13, 4} and {17, 3}, of which only the middle one is marked. Without
            // marked text all three cuts are the run's end.
            for (const Index cut : {marked.found() ? marked.location : run.max(),
                                    marked.found() ? marked.max() : run.max(), run.max()}) {
                // Clamping turns cuts outside the run into empty pieces, which are skipped, so a
                // marked range that lies elsewhere leaves the run whole.
                const Index end = std::clamp(cut, at, run.max());
                if (end > at) {
                    const bool in_marked = marked.found() && at >= marked.location && end <= marked.max();
                    draw_text({at, end - at}, glyphStyleFor(attributes, temporary, view, in_marked));
                    at = end;
                }
            }
        });
    // The last run is still pending when the enumeration ends; without this flush it would not be
    // painted.
    flush_text();
    painter.restore();
}

} // namespace plat
