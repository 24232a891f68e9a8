#include "Platform/Text/ParagraphLayout.h"

#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/QtConversions.h"
#include "Platform/Text/TextAttachment.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace plat {

namespace {

// Attachments are set as a zero-width space stretched by letter spacing to
// the attachment's width: it keeps one glyph per character, breaks after
// itself like the attachment character does, and draws nothing.
constexpr char16_t AttachmentPlaceholder = u'\u200B';
// The widest line Qt's fixed-point layout takes safely.
constexpr double WidestLine = 1e6;

// QFonts made from our fonts, kept because paragraphs share few fonts and
// making a QFont resolves its family each time. Main thread only, as all
// typesetting.
// The reference is valid until the next call (which may empty the cache):
// callers that hold a QFont longer copy it.
const QFont& qfont_for(const Font& font) {
    static std::unordered_map<Font, QFont> cache;
    // The last font asked: runs of a paragraph mostly share one, and
    // comparing fonts is cheaper than hashing their names.
    static Font last_font;
    static const QFont* last_qfont = nullptr;
    if (last_qfont && font == last_font)
        return *last_qfont;
    if (cache.size() > 512)
        cache.clear();
    auto it = cache.find(font);
    if (it == cache.end())
        it = cache.emplace(font, to_qfont(font)).first;
    last_font = font;
    last_qfont = &it->second;
    return it->second;
}

Font font_in(const AttributeDictionary& attributes) {
    if (auto font = font_of(attributes.value(AttributeKey::Font)))
        return *font;
    return default_text_font();
}

std::shared_ptr<ParagraphStyle> style_in(const AttributeDictionary& attributes) {
    return attributes.value(AttributeKey::ParagraphStyle).to_object_as<ParagraphStyle>();
}

// Where a paragraph's contents end: before its terminator (\r\n counts as one).
Index content_length_of(QStringView text, Range paragraph) {
    Index n = paragraph.length;
    if (n > 0 && is_paragraph_terminator(text[paragraph.max() - 1].unicode())) {
        --n;
        if (text[paragraph.max() - 1] == u'\n' && n > 0 && text[paragraph.location + n - 1] == u'\r')
            --n;
    }
    return n;
}

} // namespace

struct ParagraphLayout::Impl {
    QTextLayout layout;
    // The font of each stretch of the contents, for decorations: (start, font).
    std::vector<std::pair<Index, QFont>> fonts;

    const QFont& fontAt(Index index) const {
        auto it = std::upper_bound(fonts.begin(), fonts.end(), index,
                                   [](Index i, const auto& entry) { return i < entry.first; });
        return it == fonts.begin() ? fonts.front().second : std::prev(it)->second;
    }
};

ParagraphLayout::ParagraphLayout(const AttributedString& text, Range paragraph,
                                 const TypesetGeometry& geometry, bool keepGlyphs)
    : m_impl(std::make_unique<Impl>()), m_length(paragraph.length),
      m_width(std::min(geometry.width, TypesetGeometry::UnboundedWidth)), m_padding(geometry.padding) {
    // The paragraph's characters alone: the text may be long, and reading
    // it whole would gather it into one piece.
    QString content = text.substring(paragraph);
    m_content_length = content_length_of(content, {0, paragraph.length});
    content.truncate(m_content_length);
    const Range contents{paragraph.location, m_content_length};

    // The paragraph's own attributes: those of its first character, or of
    // the default when the text is empty.
    const AttributeDictionary first = paragraph.location < text.length()
                                          ? text.attributesAtIndex(paragraph.location)
                                          : geometry.defaultAttributes;
    const auto style = style_in(first);
    const Font first_font = font_in(first);
    // A copy: the runs' lookups below may empty the font cache.
    const QFont base_font = qfont_for(first_font);

    QList<QTextLayout::FormatRange> formats;
    struct PendingAttachment {
        Index index;
        std::shared_ptr<TextAttachment> attachment;
        Rect bounds;
    };
    std::vector<PendingAttachment> pending;
    // The line attachments are offered; measured only when one is met.
    std::optional<Rect> proposed;
    if (contents.length > 0) {
        text.enumerateAttributesInRange(
            contents, AttributedStringEnumerationLongestEffectiveRangeNotRequired,
            [&](const AttributeDictionary& attributes, Range run, bool&) {
                const Font run_font = font_in(attributes);
                const QFont qfont = qfont_for(run_font);
                const Index start = run.location - contents.location;
                m_impl->fonts.emplace_back(start, qfont);
                const double kern = attributes.value(AttributeKey::Kern).to_real();
                // Text in the layout's own font needs no format: Qt shapes
                // a paragraph without formats much faster (and making one
                // costs too).
                const bool formatted = kern != 0 || !(run_font == first_font);
                const bool has_attachment =
                    QStringView(content).mid(start, run.length).contains(QChar(AttachmentCharacter));
                if (!formatted && !has_attachment)
                    return;
                QTextCharFormat format;
                format.setFont(qfont);
                if (kern != 0) {
                    format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                    format.setFontLetterSpacing(kern);
                }
                if (formatted)
                    formats.push_back({int(start), int(run.length), format});
                const auto attachment =
                    attributes.value(AttributeKey::Attachment).to_object_as<TextAttachment>();
                for (Index i = start; i < start + run.length && has_attachment; ++i) {
                    if (content[i] != AttachmentCharacter)
                        continue;
                    content[i] = AttachmentPlaceholder;
                    if (!attachment)
                        continue;
                    if (!proposed)
                        proposed = Rect{0, 0, m_width, default_line_height(font_in(first))};
                    const Rect bounds = attachment->attachmentBoundsForTextContainer(
                        geometry.container, *proposed, Point{}, paragraph.location + i);
                    QTextCharFormat stretched = format;
                    stretched.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                    stretched.setFontLetterSpacing(
                        std::max(0.0, bounds.width()) + kern -
                        QFontMetricsF(qfont).horizontalAdvance(AttachmentPlaceholder));
                    formats.push_back({int(i), 1, stretched});
                    pending.push_back({i, attachment, bounds});
                }
            });
    }
    if (m_impl->fonts.empty())
        m_impl->fonts.emplace_back(0, base_font);

    QTextLayout& layout = m_impl->layout;
    layout.setText(content);
    // Qt drops the shaped glyphs at the end of layout unless told to keep
    // them, and shapes the text again to draw it.
    layout.setCacheEnabled(keepGlyphs);
    layout.setFont(base_font);
    if (!formats.isEmpty())
        layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const double first_indent = style ? style->firstLineHeadIndent() : 0;
    const double head_indent = style ? style->headIndent() : 0;
    if (style) {
        // Qt measures tab stops from the start of each line; ours count from
        // the text's leading edge, so they are moved by the first line's indent.
        QList<QTextOption::Tab> tabs;
        tabs.reserve(qsizetype(style->tabStops().size()));
        for (const TextTab& tab : style->tabStops()) {
            const auto type = tab.alignment == TextTabAlignment::Right    ? QTextOption::RightTab
                              : tab.alignment == TextTabAlignment::Center ? QTextOption::CenterTab
                                                                          : QTextOption::LeftTab;
            if (tab.location > first_indent)
                tabs.append(QTextOption::Tab(tab.location - first_indent, type));
        }
        option.setTabs(tabs);
        if (style->defaultTabInterval() > 0)
            option.setTabStopDistance(style->defaultTabInterval());
    }
    if (option.tabStopDistance() <= 0 || !style || style->defaultTabInterval() <= 0)
        option.setTabStopDistance(28);
    layout.setTextOption(option);

    const bool bounded = m_width < TypesetGeometry::UnboundedWidth;
    double y = 0;
    std::size_t next_attachment = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine qline = layout.createLine();
        if (!qline.isValid())
            break;
        Line line;
        const double indent = m_lines.empty() ? first_indent : head_indent;
        line.x = m_padding + indent;
        qline.setLineWidth(bounded ? std::max(1.0, m_width - 2 * m_padding - indent) : WidestLine);
        line.start = qline.textStart();
        line.length = qline.textLength();
        line.ascent = qline.ascent();
        line.descent = qline.descent();
        line.leading = std::max(0.0, qline.leading());
        line.top = y;
        const Index line_end = line.start + line.length;
        // Attachments standing taller or deeper than the text make room.
        for (std::size_t a = next_attachment; a < pending.size() && pending[a].index < line_end; ++a) {
            const Rect& b = pending[a].bounds;
            line.ascent = std::max(line.ascent, b.y() + b.height());
            line.descent = std::max(line.descent, -b.y());
        }
        qline.setPosition(QPointF(line.x, y + line.ascent - qline.ascent()));
        line.textWidth = std::min(qline.horizontalAdvance(), qline.width());
        for (; next_attachment < pending.size() && pending[next_attachment].index < line_end;
             ++next_attachment) {
            const PendingAttachment& p = pending[next_attachment];
            const double x = qline.cursorToX(int(p.index));
            m_attachments.push_back(
                {p.index, p.attachment,
                 Rect{x, line.baseline() - (p.bounds.y() + p.bounds.height()),
                      std::max(0.0, p.bounds.width()), std::max(0.0, p.bounds.height())}});
        }
        const bool last = line_end >= m_content_length;
        const Index last_character =
            paragraph.location + (last ? std::max<Index>(m_length, 1) : line_end) - 1;
        const Rect fragment{0, y, m_width, line.lineHeight()};
        line.spacingAfter = geometry.lineSpacingAfter ? geometry.lineSpacingAfter(last_character, fragment)
                            : style                   ? style->lineSpacing()
                                                      : 0;
        y += line.fragmentHeight();
        m_lines.push_back(line);
    }
    layout.endLayout();
    if (m_lines.empty()) // Qt always makes one line; kept safe all the same
        m_lines.push_back(Line{});
    m_lines.back().length += m_length - m_content_length;
    for (int n = 0; n < int(m_lines.size()); ++n)
        m_used_width = std::max(m_used_width, usedRect(n).width());
}

ParagraphLayout::~ParagraphLayout() = default;

double ParagraphLayout::height() const {
    const Line& last = m_lines.back();
    return last.top + last.fragmentHeight();
}

int ParagraphLayout::lineForIndex(Index index, bool upstream) const {
    auto it = std::upper_bound(m_lines.begin(), m_lines.end(), index,
                               [](Index i, const Line& line) { return i < line.start; });
    int line = it == m_lines.begin() ? 0 : int(std::prev(it) - m_lines.begin());
    if (upstream && line > 0 && index == m_lines[line].start) {
        // Only a line that wrapped: after a forced line break the caret
        // belongs to the new line.
        const Index before = m_lines[line].start - 1;
        if (m_impl->layout.text().at(int(before)) != QChar::LineSeparator)
            --line;
    }
    return line;
}

int ParagraphLayout::lineForY(double y) const {
    auto it = std::upper_bound(m_lines.begin(), m_lines.end(), y,
                               [](double value, const Line& line) { return value < line.top; });
    return it == m_lines.begin() ? 0 : int(std::prev(it) - m_lines.begin());
}

double ParagraphLayout::xForIndex(Index index, int line) const {
    const QTextLine qline = m_impl->layout.lineAt(line);
    return qline.cursorToX(int(std::clamp<Index>(index, 0, m_content_length)));
}

Rect ParagraphLayout::fragmentRect(int line) const {
    const Line& l = m_lines[line];
    return {0, l.top, m_width, l.fragmentHeight()};
}

Rect ParagraphLayout::usedRect(int line) const {
    const Line& l = m_lines[line];
    return {0, l.top, std::min(m_width, l.x + l.textWidth + m_padding), l.lineHeight() + l.spacingAfter};
}

Index ParagraphLayout::characterIndexForPoint(Point point, double* fraction) const {
    const int n = lineForY(point.y);
    const Line& line = m_lines[n];
    const QTextLine qline = m_impl->layout.lineAt(n);
    // The characters drawn on the line: [line.start, end). Past them, the
    // last line's terminator, or else the line's last character.
    const Index end = std::min(line.start + line.length, m_content_length);
    auto x_of = [&](Index i) { return qline.cursorToX(int(i)); };
    Index index;
    double f = 0;
    if (end == line.start) {
        index = line.start;
    } else if (point.x >= x_of(end)) {
        const bool terminator = n + 1 == int(m_lines.size()) && m_length > m_content_length;
        index = terminator ? m_content_length : end - 1;
        f = terminator ? 0 : 1;
    } else {
        // The last character starting at or before x (x grows with the index
        // in left-to-right text).
        Index lo = line.start, hi = end - 1;
        while (lo < hi) {
            const Index mid = (lo + hi + 1) / 2;
            if (x_of(mid) <= point.x)
                lo = mid;
            else
                hi = mid - 1;
        }
        index = lo;
        const double x0 = x_of(index);
        const double x1 = x_of(index + 1);
        f = x1 > x0 ? std::clamp((point.x - x0) / (x1 - x0), 0.0, 1.0) : 0.0;
    }
    if (fraction)
        *fraction = f;
    return index;
}

Index ParagraphLayout::insertionIndexForPoint(Point point) const {
    const int n = lineForY(point.y);
    const Line& line = m_lines[n];
    const Index end = std::min(line.start + line.length, m_content_length);
    const QTextLine qline = m_impl->layout.lineAt(n);
    const Index index =
        std::clamp<Index>(qline.xToCursor(point.x, QTextLine::CursorBetweenCharacters), line.start, end);
    // Qt keeps the caret before the space a wrapped line ends with; past
    // that space's middle it belongs after it (the end of the line).
    if (n + 1 < int(m_lines.size()) && index + 1 == end) {
        const double before = qline.cursorToX(int(index));
        const double after = qline.cursorToX(int(end));
        if (after > before && point.x >= (before + after) / 2)
            return end;
    }
    return index;
}

void ParagraphLayout::enumerateRects(Range range, bool toLineEnd,
                                     const std::function<void(int line, Rect rect)>& visit) const {
    const Index from = std::clamp<Index>(range.location, 0, m_length);
    const Index to = std::clamp<Index>(range.max(), from, m_length);
    const int first = lineForIndex(from);
    const int last = to > from ? lineForIndex(to - 1) : first;
    for (int n = first; n <= last; ++n) {
        const Line& line = m_lines[n];
        const Index a = std::max(from, line.start);
        const Index line_end = line.start + line.length;
        const Index b = std::min(to, line_end);
        const double x0 = xForIndex(a, n);
        double x1 = xForIndex(std::min(b, m_content_length), n);
        // Whether the range goes on past this line: onto the next line, or
        // over the paragraph's terminator.
        const bool past_end = n + 1 < int(m_lines.size()) ? to > line_end : to > m_content_length;
        if (toLineEnd && past_end)
            x1 = std::max(x1, m_width - m_padding);
        visit(n, Rect{std::min(x0, x1), line.top, std::abs(x1 - x0), line.fragmentHeight()});
    }
}

void ParagraphLayout::drawGlyphs(QPainter& painter, Point origin, Range range,
                                 const GlyphStyle& style) const {
    const Index from = std::clamp<Index>(range.location, 0, m_content_length);
    const Index to = std::clamp<Index>(range.max(), from, m_content_length);
    if (to <= from)
        return;
    const QPointF at(origin.x, origin.y);
    const QColor color = to_qcolor(style.color);
    for (int n = lineForIndex(from); n < int(m_lines.size()) && m_lines[n].start < to; ++n) {
        const Line& line = m_lines[n];
        const Index a = std::max(from, line.start);
        const Index b = std::min(to, line.start + line.length);
        if (b <= a)
            continue;
        const QTextLine qline = m_impl->layout.lineAt(n);
        painter.setPen(color);
        // Whether the range leaves out of the line only attachments, which
        // the layout holds as placeholders that draw nothing.
        const QString& laid = m_impl->layout.text();
        auto placeholders_only = [&](Index from, Index to) {
            for (Index i = from; i < to; ++i)
                if (laid[i] != AttachmentPlaceholder)
                    return false;
            return true;
        };
        if (placeholders_only(line.start, a) &&
            placeholders_only(b, std::min(line.start + line.length, m_content_length))) {
            // The whole line: Qt paints its shaped glyphs straight from the
            // layout, without gathering them into glyph runs first.
            qline.draw(&painter, at);
        } else {
            for (const QGlyphRun& run : qline.glyphRuns(int(a), int(b - a)))
                painter.drawGlyphRun(at, run);
        }

        if (!style.underline && !style.strikethrough)
            continue;
        const QFontMetricsF metrics(m_impl->fontAt(a));
        const double x0 = origin.x + xForIndex(a, n);
        const double x1 = origin.x + xForIndex(b, n);
        const double baseline = origin.y + line.baseline();
        const double thickness = std::max(1.0, metrics.lineWidth());
        auto stroke = [&](double y, double width, const std::optional<Color>& c) {
            painter.fillRect(QRectF(x0, y, x1 - x0, width), c ? to_qcolor(*c) : color);
        };
        if (style.underline) {
            const double y = baseline + metrics.underlinePos();
            const bool thick = style.underline == UnderlineStyleThick;
            stroke(y, thick ? 2 * thickness : thickness, style.underlineColor);
            if (style.underline == UnderlineStyleDouble)
                stroke(y + 2 * thickness, thickness, style.underlineColor);
        }
        if (style.strikethrough)
            stroke(baseline - metrics.strikeOutPos(), thickness, style.strikethroughColor);
    }
}

Font default_text_font() {
    return FontManager::shared().system_font(12);
}

double default_line_height(const Font& font) {
    const QFontMetricsF metrics(qfont_for(font));
    return metrics.ascent() + metrics.descent() + std::max(0.0, metrics.leading());
}

double default_baseline_offset(const Font& font) {
    return QFontMetricsF(qfont_for(font)).ascent();
}

double width_of_string(const QString& string, const Font& font) {
    AttributeDictionary attributes;
    attributes.insert(AttributeKey::Font, font_value(font));
    const AttributedString text(string, attributes);
    double width = 0;
    // Each paragraph on a line of its own: the widest one.
    for (Index start = 0; start < text.length();) {
        const Range paragraph = paragraph_range(string, start);
        const ParagraphLayout layout(text, paragraph, TypesetGeometry{});
        for (const auto& line : layout.lines())
            width = std::max(width, line.textWidth);
        start = paragraph.max();
    }
    return width;
}

} // namespace plat
