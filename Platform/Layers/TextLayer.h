#pragma once

#include "Platform/Layers/Layer.h"
#include "Platform/Text/Font.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {

// How a text layer places its lines across its width.
enum class TextLayerAlignment : std::uint8_t { Natural, Left, Right, Center, Justified };
// Where a line that does not fit loses its characters (replaced by "…").
enum class TextLayerTruncation : std::uint8_t { None, Start, End, Middle };

// A layer that draws a text from the top of its bounds. Without wrapping
// the text is one line (line breaks show as spaces); with wrapping, lines
// break at words and go on while they fit the height, and truncation ends
// the last line that shows.
class TextLayer : public Layer {
public:
    TextLayer();
    static std::shared_ptr<TextLayer> layer() { return std::make_shared<TextLayer>(); }

    const QString& string() const { return m_string; }
    void setString(const QString& string);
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

private:
    QString m_string;
    Font m_font;
    double m_font_size = 36;
    TextLayerAlignment m_alignment = TextLayerAlignment::Natural;
    TextLayerTruncation m_truncation = TextLayerTruncation::None;
    bool m_wrapped = false;
};

} // namespace plat
