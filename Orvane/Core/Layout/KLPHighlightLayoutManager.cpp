/*
 * Draws rounded boxes behind the runs of text that carry a chosen attribute, and measures text
 * ranges in the coordinates of the text view it serves. A drawing pass enters at
 * drawBackgroundForGlyphRange, lets the platform paint first, then copies the highlight settings
 * and walks the attribute's runs. Container rectangles become view rectangles through to_view and
 * reach the drawing context through view_to_context. One mutex guards the settings, which other
 * threads may set; it does not cover the layout or the text storage.
 */
#include "Orvane/Core/Layout/KLPHighlightLayoutManager.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextContainer.h"

using plat::Point;
using plat::Range;
using plat::Rect;

namespace {

constexpr double kHighlightCornerRadius = 3.0;

} // namespace

KLPHighlightLayoutManager::KLPHighlightLayoutManager() = default;
KLPHighlightLayoutManager::~KLPHighlightLayoutManager() = default;

bool KLPHighlightLayoutManager::highlight_enabled() const {
    std::lock_guard lock(m_mutex);
    return m_highlight_enabled;
}

void KLPHighlightLayoutManager::setHighlight_enabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_highlight_enabled = enabled;
}

plat::Color KLPHighlightLayoutManager::highlight_color() const {
    std::lock_guard lock(m_mutex);
    return m_highlight_color;
}

void KLPHighlightLayoutManager::setHighlight_color(const plat::Color& color) {
    std::lock_guard lock(m_mutex);
    m_highlight_color = color;
}

plat::Color KLPHighlightLayoutManager::highlight_border_color() const {
    std::lock_guard lock(m_mutex);
    return m_highlight_border_color;
}

void KLPHighlightLayoutManager::setHighlight_border_color(const plat::Color& color) {
    std::lock_guard lock(m_mutex);
    m_highlight_border_color = color;
}

QString KLPHighlightLayoutManager::highlight_field() const {
    std::lock_guard lock(m_mutex);
    return m_highlight_field;
}

void KLPHighlightLayoutManager::setHighlight_field(const QString& field) {
    std::lock_guard lock(m_mutex);
    m_highlight_field = field;
}

void KLPHighlightLayoutManager::enable_highlight(const QString& field, const plat::Color& color,
                                                 const plat::Color& border_color) {
    // Writes the members directly: the mutex is not recursive, so calling the setters here would
    // lock it twice. One lock for all four also keeps a drawing pass from pairing the new field
    // with the old colours, which separate setter calls allow.
    std::lock_guard lock(m_mutex);
    m_highlight_field = field;
    m_highlight_color = color;
    m_highlight_border_color = border_color;
    m_highlight_enabled = true;
}

Rect KLPHighlightLayoutManager::to_view(Rect rect) const {
    const auto text_view = layout_text_view();
    if (!text_view)
        return rect;
    return rect.offset(text_view->klp_textContainerOrigin().x, text_view->klp_top_inset());
}

Point KLPHighlightLayoutManager::view_to_context(Point origin) const {
    // The zero rectangle moved by to_view gives the offset that view rectangles already contain;
    // taking it from `origin` leaves what is still to add. With a container origin x of 5 and a
    // top inset of 8, an `origin` of (5, 8) gives (0, 0) and one of (0, 0) gives (-5, -8). Without
    // a text view the result is `origin` itself.
    const Rect zero = to_view(Rect{});
    return {origin.x - zero.x(), origin.y - zero.y()};
}

Rect KLPHighlightLayoutManager::klp_boundingRectForCharRange(Range range) {
    return klp_boundingRectForGlyphRange(glyphRangeForCharacterRange(range));
}

Rect KLPHighlightLayoutManager::klp_boundingRectForGlyphRange(Range range) {
    // One container holds all the text (later ones stay empty).
    if (textContainers().empty())
        return {};
    return to_view(boundingRectForGlyphRange(range, *textContainers().front()));
}

void KLPHighlightLayoutManager::drawBackgroundForGlyphRange(Range glyphsToShow, Point origin,
                                                            plat::GraphicsContext& context) {
    plat::LayoutManager::drawBackgroundForGlyphRange(glyphsToShow, origin, context);
    draw_highlights(glyphsToShow, origin, context);
}

void KLPHighlightLayoutManager::draw_highlights(Range range, Point origin, plat::GraphicsContext& context) {
    // Copies taken under the lock, which is released before the drawing starts: one pass uses one
    // set of colours throughout, and a setter on another thread does not wait for the drawing.
    // With an empty field nothing is drawn, even when highlighting is on.
    QString field;
    plat::Color fill;
    plat::Color border;
    {
        std::lock_guard lock(m_mutex);
        if (!m_highlight_enabled || m_highlight_field.isEmpty())
            return;
        field = m_highlight_field;
        fill = m_highlight_color;
        border = m_highlight_border_color;
    }
    const auto storage = textStorage();
    if (!storage || textContainers().empty())
        return;
    const plat::TextContainer& container = *textContainers().front();
    const Range characters = characterRangeForGlyphRange(range);
    const Point shift = view_to_context(origin);
    context.saveGState();
    storage->enumerateAttribute(
        field, characters, plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const plat::Value& value, Range run, bool&) {
            if (value.is_null())
                return;
            context.setFillColor(fill);
            enumerateEnclosingRectsForGlyphRange(
                glyphRangeForCharacterRange(run), plat::Range(), container, [&](Rect rect, bool&) {
                    const Rect box = to_view(rect).offset(shift.x, shift.y);
                    const plat::BezierPath path =
                        plat::BezierPath::roundedRect(box, kHighlightCornerRadius, kHighlightCornerRadius);
                    context.setFillColor(fill);
                    context.fillPath(path);
                    context.setStrokeColor(border);
                    context.strokePath(path);
                });
        });
    context.restoreGState();
}
