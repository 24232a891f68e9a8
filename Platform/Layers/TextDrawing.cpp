#include "Platform/Layers/TextDrawing.h"

#include "Platform/Layers/TextLayer.h"
#include "Platform/Text/QtConversions.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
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

} // namespace

Size text_size(const TextLayer& layer, double wrap_width) {
    const QFont& font = qfont_for(layer.drawingFont());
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
    TextLayerAlignment alignment = layer.alignmentMode();
    if (alignment == TextLayerAlignment::Natural)
        alignment = layer.string().isRightToLeft() ? TextLayerAlignment::Right : TextLayerAlignment::Left;

    painter.setFont(font);
    painter.setPen(to_qcolor(color));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (layer.isWrapped())
            line = line.trimmed();
        double width = metrics.horizontalAdvance(line);
        if (truncation != TextLayerTruncation::None && width > bounds.width()) {
            line = metrics.elidedText(line, elide_mode(truncation), bounds.width());
            width = metrics.horizontalAdvance(line);
        }
        double x = bounds.x();
        switch (alignment) {
        case TextLayerAlignment::Right:
            x = bounds.max_x() - width;
            break;
        case TextLayerAlignment::Center:
            x = bounds.x() + (bounds.width() - width) / 2;
            break;
        case TextLayerAlignment::Natural:
        case TextLayerAlignment::Left:
        case TextLayerAlignment::Justified:
            break;
        }
        painter.drawText(QPointF(x, bounds.y() + double(i) * spacing + metrics.ascent()), line);
    }
}

} // namespace plat::layers_detail
