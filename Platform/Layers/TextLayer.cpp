/*
 * Holds the text and settings of a text layer and decides when its shaped lines go stale. Setters
 * that alter the lines end in textChanged(), which drops the shaped text and asks for a redraw;
 * setting an equal value does neither.
 */
#include "Platform/Layers/TextLayer.h"

#include "Platform/Layers/TextDrawing.h"

namespace plat {

TextLayer::TextLayer() = default;

void TextLayer::setString(const QString& string) {
    // An equal plain string still goes through when runs are set, since they must be dropped.
    if (m_string == string && !m_attributed)
        return;
    m_string = string;
    m_attributed.reset();
    textChanged();
}

void TextLayer::setString(const AttributedString& string) {
    // The same runs again (a row shown again) keep what was shaped.
    if (m_attributed && *m_attributed == string)
        return;
    m_string = string.string();
    m_attributed = string;
    textChanged();
}

void TextLayer::setFont(const Font& font) {
    setTextProperty(m_font, font);
}

void TextLayer::setFontSize(double size) {
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (m_font_size == size || !(size > 0))
        return;
    m_font_size = size;
    textChanged();
}

void TextLayer::setForegroundColor(const Color& color) {
    // Colour doesn't move lines, so m_prepared stays.
    changeValue(QStringLiteral("foregroundColor"), color);
}

void TextLayer::setAlignmentMode(TextLayerAlignment alignment) {
    setTextProperty(m_alignment, alignment);
}

void TextLayer::setTruncationMode(TextLayerTruncation truncation) {
    setTextProperty(m_truncation, truncation);
}

void TextLayer::setWrapped(bool wrapped) {
    setTextProperty(m_wrapped, wrapped);
}

void TextLayer::textChanged() {
    m_prepared.reset();
    displayChanged();
}

Font TextLayer::drawingFont() const {
    if (m_font.is_null())
        return Font::system(m_font_size);
    return m_font.with_size(m_font_size);
}

Size TextLayer::preferredFrameSize() const {
    // Only -1 means unwrapped; a wrapped layer of width 0 is measured at 0.
    return layers_detail::text_size(*this, m_wrapped ? bounds().width() : -1);
}

} // namespace plat
