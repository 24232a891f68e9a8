#pragma once

#include "Platform/Layers/Layer.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Font.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace plat {

namespace layers_detail {
class PreparedText;
} // namespace layers_detail

// How a text layer places its lines across its width.
enum class TextLayerAlignment : std::uint8_t { Natural, Left, Right, Center, Justified };
// Where a line that does not fit loses its characters (replaced by "…").
enum class TextLayerTruncation : std::uint8_t { None, Start, End, Middle };

// A layer that draws a text from the top of its bounds: one line per line
// break, or, with wrapping, lines broken at words to fit the width. Lines go
// on while they fit the height. Truncation cuts a line that is too wide,
// and marks the last line that shows when more text follows.
//
// An attributed text draws its runs with their font, foreground and
// background colours, underline and strikethrough; where a run has no font
// or foreground colour, the layer's apply. It truncates at the end only
// (Start and Middle act as End).
//
// The layer keeps what measuring and drawing shaped (the lines laid out, the
// advances measured, where the last bounds put each line) until its text,
// font, alignment, truncation or wrapping changes, or it is measured or
// drawn at another width: a repaint or a second measurement shapes nothing
// again that it shaped before.
class TextLayer : public Layer {
public:
    TextLayer();
    static std::shared_ptr<TextLayer> layer() { return std::make_shared<TextLayer>(); }

    // The text, plain or attributed. string() is the plain text of either;
    // attributedString() is set only when an attributed text was given.
    const QString& string() const { return m_string; }
    void setString(const QString& string);
    void setString(const AttributedString& string);
    const std::optional<AttributedString>& attributedString() const { return m_attributed; }
    // A null font draws the system font.
    const Font& font() const { return m_font; }
    void setFont(const Font& font);
    // The size the font is drawn at, in points (36 by default).
    double fontSize() const { return m_font_size; }
    void setFontSize(double size);
    // White by default; animatable.
    Color foregroundColor() const { return modelValues().foregroundColor; }
    void setForegroundColor(const Color& color);
    TextLayerAlignment alignmentMode() const { return m_alignment; }
    void setAlignmentMode(TextLayerAlignment alignment);
    TextLayerTruncation truncationMode() const { return m_truncation; }
    void setTruncationMode(TextLayerTruncation truncation);
    bool isWrapped() const { return m_wrapped; }
    void setWrapped(bool wrapped);

    // The font that draws: `font` at `fontSize`, or the system font.
    Font drawingFont() const;
    // The size the whole text needs, in whole points (one line unless
    // wrapped, wrapped at the current width).
    Size preferredFrameSize() const;

    // How many times the layer's text was shaped since the layer was made:
    // laid out, measured, or drawn straight from its characters.
    std::size_t shapingCount() const { return m_shapings; }

private:
    friend class layers_detail::PreparedText;

    // After a change of what the text's lines are made of: drops what was
    // shaped and redraws.
    void textChanged();
    template <class T> void setTextProperty(T& field, const T& value) {
        if (field == value)
            return;
        field = value;
        textChanged();
    }

    QString m_string;
    std::optional<AttributedString> m_attributed;
    Font m_font;
    double m_font_size = 36;
    TextLayerAlignment m_alignment = TextLayerAlignment::Natural;
    TextLayerTruncation m_truncation = TextLayerTruncation::None;
    bool m_wrapped = false;
    mutable std::shared_ptr<layers_detail::PreparedText> m_prepared;
    mutable std::size_t m_shapings = 0;
};

} // namespace plat
