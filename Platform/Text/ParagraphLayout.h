#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace plat {

class TextAttachment;
class TextContainer;

// What the typesetter needs to know about the container it fills. Widths are
// in points; a width at or above UnboundedWidth never wraps.
struct TypesetGeometry {
    static constexpr double UnboundedWidth = 1e7;

    double width = UnboundedWidth;
    // Blank space at both ends of every line, inside the width.
    double padding = 0;
    // Handed to attachments when they are asked for their bounds (may be null).
    const TextContainer* container = nullptr;
    // The spacing added after a line, asked with the index of the line's last
    // character and the line's rectangle so far. Without it, the paragraph
    // style's line spacing.
    std::function<double(Index lastCharacter, Rect proposedLineFragment)> lineSpacingAfter;
    // Attributes of an empty text (font and paragraph style of its only line).
    AttributeDictionary defaultAttributes;
};

// How glyphs are painted over a range (the layout manager resolves the
// text's own attributes, link attributes and temporary attributes into one).
struct GlyphStyle {
    Color color = Color::named(NamedColor::Black);
    int underline = 0; // an UnderlineStyle
    std::optional<Color> underlineColor;
    int strikethrough = 0;
    std::optional<Color> strikethroughColor;

    friend bool operator==(const GlyphStyle&, const GlyphStyle&) = default;
};

// One paragraph of a text, typeset: its lines broken to the container's
// width, with the metrics, hit tests and drawing of its glyphs. Glyphs map
// one to one onto UTF-16 code units; the paragraph terminator belongs to the
// last line and takes no room.
//
// Coordinates are those of the container, moved up so that the paragraph's
// first line starts at y = 0. Indices are relative to the paragraph start.
// Typesetting needs a QGuiApplication (fonts), as all text layout does.
class ParagraphLayout {
public:
    struct Line {
        Index start = 0;  // first character
        Index length = 0; // characters, the terminator of the last line included
        double top = 0;
        double ascent = 0;
        double descent = 0;
        double leading = 0;
        double spacingAfter = 0; // line spacing below the line
        double x = 0;            // where the line's text starts (padding + indent)
        double textWidth = 0;    // width of the glyphs

        double lineHeight() const { return ascent + descent + leading; }
        // The line's share of the paragraph: its height and the spacing after.
        double fragmentHeight() const { return lineHeight() + spacingAfter; }
        double baseline() const { return top + ascent; }
    };

    // An attachment placed on a line: the rectangle it was given.
    struct AttachmentPlacement {
        Index index = 0;
        std::shared_ptr<TextAttachment> attachment;
        Rect rect;
    };

    // Typesets `paragraph` (a whole paragraph of `text`, its terminator
    // included when it has one). With `keepGlyphs` the shaped glyphs are
    // kept for drawing (about 40 bytes a character more); without, drawing
    // shapes the text again.
    ParagraphLayout(const AttributedString& text, Range paragraph, const TypesetGeometry& geometry,
                    bool keepGlyphs = false);
    ~ParagraphLayout();
    ParagraphLayout(const ParagraphLayout&) = delete;
    ParagraphLayout& operator=(const ParagraphLayout&) = delete;

    Index length() const { return m_length; }
    // Characters before the terminator.
    Index contentLength() const { return m_content_length; }
    double width() const { return m_width; }
    // The lines' fragment heights added up.
    double height() const;
    const std::vector<Line>& lines() const { return m_lines; }
    const std::vector<AttachmentPlacement>& attachments() const { return m_attachments; }

    // The line holding character `index` (0 ≤ index < length; the terminator
    // is on the last line). With `upstream`, an index that starts a wrapped
    // line counts as the end of the line before.
    int lineForIndex(Index index, bool upstream = false) const;
    // The line at height `y` (the first or last line outside).
    int lineForY(double y) const;
    // The x of the caret before `index` on `line`.
    double xForIndex(Index index, int line) const;
    // The line fragment (the whole width) and the used rectangle (up to the
    // end of the glyphs and the padding) of a line.
    Rect fragmentRect(int line) const;
    Rect usedRect(int line) const;
    // The widest used rectangle of the lines.
    double usedWidth() const { return m_used_width; }

    // The character under `point` (clamped into the paragraph): nearest on
    // its line, the terminator past a line's end. `fraction` receives how far
    // across that character's width the point lies (0–1).
    Index characterIndexForPoint(Point point, double* fraction = nullptr) const;
    // The insertion point nearest to `point`: 0 … contentLength, never after
    // the terminator.
    Index insertionIndexForPoint(Point point) const;

    // Visits one rectangle per line that `range` touches, from the caret x
    // at its start to the caret x at its end, as high as the line fragment.
    // With `toLineEnd`, a line whose range reaches past it (the terminator
    // or a wrapped line's end) extends to the width minus the padding.
    void enumerateRects(Range range, bool toLineEnd,
                        const std::function<void(int line, Rect rect)>& visit) const;

    // Paints the glyphs of `range` at `origin` (the paragraph's top left).
    void drawGlyphs(QPainter& painter, Point origin, Range range, const GlyphStyle& style) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    Index m_length = 0;
    Index m_content_length = 0;
    double m_width = 0;
    double m_padding = 0;
    double m_used_width = 0;
    std::vector<Line> m_lines;
    std::vector<AttachmentPlacement> m_attachments;
};

// The font of characters without one.
Font default_text_font();
// Ascent + descent + leading of a font as the typesetter lays its lines out.
double default_line_height(const Font& font);
// The baseline's distance from the top of such a line.
double default_baseline_offset(const Font& font);
// The advance width of `string` set on one line in `font`.
double width_of_string(const QString& string, const Font& font);

} // namespace plat
