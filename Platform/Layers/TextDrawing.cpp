#include "Platform/Layers/TextDrawing.h"

#include "Platform/Layers/TextLayer.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/QtConversions.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

namespace plat::layers_detail {

namespace {

// Building a QFont goes through the font database: keep the few that draw.
const QFont& qfont_for(const Font& font) {
    static std::unordered_map<Font, QFont> cache;
    if (const auto it = cache.find(font); it != cache.end())
        return it->second;
    if (cache.size() > 64)
        cache.clear();
    return cache.emplace(font, to_qfont(font)).first->second;
}

// The lines of the text: one per paragraph, or wrapped at `width` when
// `width` is not negative.
QStringList lines_of(const QString& text, const QFont& font, double width) {
    const QStringList paragraphs = text.split(u'\n');
    if (width < 0)
        return paragraphs;
    QStringList lines;
    for (const QString& paragraph : paragraphs) {
        if (paragraph.isEmpty()) {
            lines.append(paragraph);
            continue;
        }
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

Qt::TextElideMode elide_mode(TextLayerTruncation truncation) {
    switch (truncation) {
    case TextLayerTruncation::Start:
        return Qt::ElideLeft;
    case TextLayerTruncation::Middle:
        return Qt::ElideMiddle;
    case TextLayerTruncation::End:
    case TextLayerTruncation::None:
        return Qt::ElideRight;
    }
    return Qt::ElideRight;
}

// --- attributed texts

// The formats of the runs of `text` over [start, start + length), relative
// to `start`. Runs without a font or colour keep the layout's defaults.
QList<QTextLayout::FormatRange> formats_of(const AttributedString& text, qsizetype start, qsizetype length) {
    QList<QTextLayout::FormatRange> formats;
    text.enumerateAttributesInRange(
        {start, length}, AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const AttributeDictionary& attributes, Range range, bool&) {
            QTextCharFormat format;
            if (const auto font = font_of(attributes.value(AttributeKey::Font)))
                format.setFont(qfont_for(*font), QTextCharFormat::FontPropertiesAll);
            if (const auto color = color_of(attributes.value(AttributeKey::ForegroundColor)))
                format.setForeground(to_qcolor(*color));
            if (const auto color = color_of(attributes.value(AttributeKey::BackgroundColor)))
                format.setBackground(to_qcolor(*color));
            if (attributes.value(AttributeKey::UnderlineStyle).to_int() != UnderlineStyleNone)
                format.setFontUnderline(true);
            if (attributes.value(AttributeKey::StrikethroughStyle).to_int() != UnderlineStyleNone)
                format.setFontStrikeOut(true);
            formats.append({int(range.location - start), int(range.length), format});
        });
    return formats;
}

// One paragraph of an attributed text, laid out.
struct Paragraph {
    qsizetype start = 0; // in the whole text
    std::unique_ptr<QTextLayout> layout;
};

std::unique_ptr<QTextLayout> lay_out_paragraph(const AttributedString& text, qsizetype start,
                                               qsizetype length, const QFont& font, double width,
                                               QTextOption::WrapMode wrap) {
    auto layout = std::make_unique<QTextLayout>(text.string().mid(start, length), font);
    layout->setFormats(formats_of(text, start, length));
    QTextOption option;
    option.setWrapMode(wrap);
    layout->setTextOption(option);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine())
        line.setLineWidth(width);
    layout->endLayout();
    return layout;
}

std::vector<Paragraph> paragraphs_of(const AttributedString& text, const QFont& font, double width) {
    std::vector<Paragraph> paragraphs;
    const QString& string = text.string();
    qsizetype start = 0;
    while (true) {
        const qsizetype end = string.indexOf(u'\n', start);
        const qsizetype stop = end < 0 ? string.size() : end;
        // Without wrapping a paragraph is one line, however long.
        paragraphs.push_back(
            {start, lay_out_paragraph(text, start, stop - start, font, width < 0 ? 1e9 : width,
                                      QTextOption::WrapAtWordBoundaryOrAnywhere)});
        if (end < 0)
            break;
        start = end + 1;
    }
    return paragraphs;
}

Size attributed_size(const AttributedString& text, const QFont& font, double wrap_width) {
    double width = 0;
    double height = 0;
    for (const Paragraph& p : paragraphs_of(text, font, wrap_width))
        for (int i = 0; i < p.layout->lineCount(); ++i) {
            width = std::max(width, p.layout->lineAt(i).naturalTextWidth());
            height += p.layout->lineAt(i).height();
        }
    return {std::ceil(width), std::ceil(height)};
}

double aligned_x(TextLayerAlignment alignment, const Rect& bounds, double width) {
    switch (alignment) {
    case TextLayerAlignment::Right:
        return bounds.max_x() - width;
    case TextLayerAlignment::Center:
        return bounds.x() + (bounds.width() - width) / 2;
    case TextLayerAlignment::Natural:
    case TextLayerAlignment::Left:
    case TextLayerAlignment::Justified:
        break;
    }
    return bounds.x();
}

void draw_attributed(QPainter& painter, const AttributedString& text, const QFont& font, const Rect& bounds,
                     TextLayerAlignment alignment, bool truncate, bool wrapped) {
    const std::vector<Paragraph> paragraphs = paragraphs_of(text, font, wrapped ? bounds.width() : -1);
    std::vector<std::pair<const Paragraph*, QTextLine>> lines;
    for (const Paragraph& p : paragraphs)
        for (int i = 0; i < p.layout->lineCount(); ++i)
            lines.emplace_back(&p, p.layout->lineAt(i));
    // The lines that fit the height (at least one).
    std::size_t fitting = 0;
    for (double h = 0; fitting < lines.size(); ++fitting) {
        h += lines[fitting].second.height();
        if (fitting > 0 && h > bounds.height() + 0.5)
            break;
    }
    double y = bounds.y();
    for (std::size_t n = 0; n < fitting; ++n) {
        // Named members, not a structured binding: the lambdas below use
        // `paragraph`, and clang before 16 can't capture a binding.
        const auto& paragraph = lines[n].first;
        const auto& line = lines[n].second;
        const bool more_below = n + 1 == fitting && fitting < lines.size();
        if (!truncate || (!more_below && line.naturalTextWidth() <= bounds.width())) {
            line.draw(&painter, QPointF(aligned_x(alignment, bounds, line.naturalTextWidth()), y - line.y()));
            y += line.height();
            continue;
        }
        // The rest of the paragraph from this line on, cut anywhere to leave
        // room for the ellipsis, which takes the format of the last character
        // shown (room is measured with the format the line ends in first).
        auto format_at = [&](qsizetype index) {
            QTextCharFormat format;
            for (const auto& range : paragraph->layout->formats())
                if (range.start <= index && index < range.start + range.length)
                    format = range.format;
            return format;
        };
        auto font_of_format = [&](const QTextCharFormat& f) {
            return f.hasProperty(QTextFormat::FontFamilies) ? f.font() : font;
        };
        const QString ellipsis = QStringLiteral("\u2026");
        const qsizetype from = line.textStart();
        const double room =
            bounds.width() - QFontMetricsF(font_of_format(format_at(from + line.textLength() - 1)))
                                 .horizontalAdvance(ellipsis);
        const auto rest =
            lay_out_paragraph(text, paragraph->start + from, paragraph->layout->text().size() - from, font,
                              std::max(room, 0.0), QTextOption::WrapAnywhere);
        const QTextLine shown = rest->lineAt(0);
        qsizetype last = from + std::max(shown.textLength(), 1) - 1;
        while (last > from && paragraph->layout->text().at(last).isSpace())
            --last;
        const QTextCharFormat format = format_at(last);
        const QFont ellipsis_font = font_of_format(format);
        const double ellipsis_width = QFontMetricsF(ellipsis_font).horizontalAdvance(ellipsis);
        const double width = shown.naturalTextWidth() + ellipsis_width;
        const double x = aligned_x(alignment, bounds, std::min(width, bounds.width()));
        shown.draw(&painter, QPointF(x, y));
        painter.save();
        painter.setFont(ellipsis_font);
        if (format.hasProperty(QTextFormat::ForegroundBrush))
            painter.setPen(format.foreground().color());
        painter.drawText(QPointF(x + shown.naturalTextWidth(), y + shown.ascent()), ellipsis);
        painter.restore();
        y += line.height();
    }
}

} // namespace

Size text_size(const TextLayer& layer, double wrap_width) {
    const QFont& font = qfont_for(layer.drawingFont());
    if (layer.attributedString())
        return attributed_size(*layer.attributedString(), font, wrap_width);
    const QFontMetricsF metrics(font);
    double width = 0;
    const QStringList lines = lines_of(layer.string(), font, wrap_width);
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line.trimmed().isEmpty() ? QString() : line));
    return {std::ceil(width), std::ceil(metrics.lineSpacing() * double(lines.size()))};
}

void draw_text(QPainter& painter, const TextLayer& layer, const Rect& bounds, const Color& color) {
    if (layer.string().isEmpty() || bounds.width() <= 0)
        return;
    const QFont& font = qfont_for(layer.drawingFont());
    TextLayerAlignment alignment = layer.alignmentMode();
    if (alignment == TextLayerAlignment::Natural)
        alignment = layer.string().isRightToLeft() ? TextLayerAlignment::Right : TextLayerAlignment::Left;
    painter.setPen(to_qcolor(color));
    if (layer.attributedString()) {
        draw_attributed(painter, *layer.attributedString(), font, bounds, alignment,
                        layer.truncationMode() != TextLayerTruncation::None, layer.isWrapped());
        return;
    }
    const QFontMetricsF metrics(font);
    const double spacing = metrics.lineSpacing();
    QStringList lines = lines_of(layer.string(), font, layer.isWrapped() ? bounds.width() : -1);
    const auto fitting = static_cast<qsizetype>(std::max(1.0, std::floor((bounds.height() + 0.5) / spacing)));
    const TextLayerTruncation truncation = layer.truncationMode();
    if (lines.size() > fitting) {
        // The last line that shows carries the rest, so that truncation
        // marks the text as cut.
        if (truncation != TextLayerTruncation::None)
            lines[fitting - 1] = lines.mid(fitting - 1).join(u' ');
        lines.resize(fitting);
    }
    painter.setFont(font);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (layer.isWrapped())
            line = line.trimmed();
        // Shaping is the cost of text: measure only what needs measuring
        // (eliding answers the line itself when it fits).
        if (truncation != TextLayerTruncation::None)
            line = metrics.elidedText(line, elide_mode(truncation), bounds.width());
        const double x = alignment == TextLayerAlignment::Left
                             ? bounds.x()
                             : aligned_x(alignment, bounds, metrics.horizontalAdvance(line));
        painter.drawText(QPointF(x, bounds.y() + double(i) * spacing + metrics.ascent()), line);
    }
}

} // namespace plat::layers_detail
