#include "Platform/Layers/TextDrawing.h"

#include "Platform/Layers/TextLayer.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/QtConversions.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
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

// Whether a line of `advance` stays whole when elided to `width`: eliding
// compares the two in 64ths of a point, the width cut down to one.
bool fits_whole(double advance, double width) {
    return std::llround(advance * 64) <= static_cast<long long>(width * 64);
}

// The separator of a string's length variants, which measuring and eliding
// treat apart.
constexpr QChar kVariantSeparator(0x9c);

// One paragraph of an attributed text, laid out.
struct Paragraph {
    qsizetype start = 0; // in the whole text
    std::unique_ptr<QTextLayout> layout;
};

} // namespace

class PreparedText {
public:
    PreparedText(const TextLayer& layer, const Font& font)
        : m_layer(layer), m_font(font), m_qfont(qfont_for(font)) {}

    // The layer's prepared text, made again when the layer's drawing font
    // changed since (a system font the user resized).
    static PreparedText& of(const TextLayer& layer) {
        const Font font = layer.drawingFont();
        if (!layer.m_prepared || !(layer.m_prepared->m_font == font))
            layer.m_prepared = std::make_shared<PreparedText>(layer, font);
        return *layer.m_prepared;
    }

    Size size(double wrap_width) {
        for (const auto& [width, size] : m_sizes)
            if (width == wrap_width)
                return size;
        const Size size = m_layer.attributedString() ? attributed_size(wrap_width) : plain_size(wrap_width);
        remember(m_sizes, std::pair{wrap_width, size});
        return size;
    }

    void draw(QPainter& painter, const Rect& bounds) {
        if (!m_plan || m_plan->bounds != bounds || m_plan->direction != painter.layoutDirection()) {
            m_plan.reset();
            Plan plan{bounds, painter.layoutDirection(), {}, {}, {}};
            if (m_layer.attributedString())
                plan_attributed(plan);
            else
                plan_plain(plan);
            m_plan = std::move(plan);
        }
        for (PlainLine& line : m_plan->plain)
            draw_plain(painter, line, m_qfont);
        for (ShapedLine& step : m_plan->shaped) {
            step.layout->lineAt(step.line).draw(&painter, step.at);
            if (!step.ellipsis)
                continue;
            painter.save();
            if (step.ellipsis->pen)
                painter.setPen(*step.ellipsis->pen);
            draw_plain(painter, step.ellipsis->line, step.ellipsis->font);
            painter.restore();
        }
    }

private:
    static inline const QString kEllipsis = QStringLiteral("\u2026");

    // A line of a laid-out text drawn at a point, and the ellipsis after it
    // when it was cut.
    // A line of a plain text, drawn from the start of its baseline; shaped
    // on its first drawing and kept.
    struct PlainLine {
        QString text;
        QPointF baseline;
        std::unique_ptr<QTextLayout> shaped;
    };
    struct Ellipsis {
        QFont font;
        std::optional<QColor> pen;
        PlainLine line;
    };
    struct ShapedLine {
        const QTextLayout* layout = nullptr;
        int line = 0;
        QPointF at;
        std::optional<Ellipsis> ellipsis;
    };
    // What one bounds draw: plain lines, or lines of laid-out paragraphs
    // (and of the cut ends they own).
    struct Plan {
        Rect bounds;
        Qt::LayoutDirection direction;
        std::vector<PlainLine> plain;
        std::vector<ShapedLine> shaped;
        std::vector<std::unique_ptr<QTextLayout>> cut_ends;
    };

    // Two widths are kept: the one measured and the one drawn, mostly the
    // same.
    template <class T> static void remember(std::vector<T>& kept, T value) {
        if (kept.size() >= 2)
            kept.erase(kept.begin());
        kept.push_back(std::move(value));
    }

    // --- plain texts

    // Whether a line drawn from its shaped layout looks as the string drawn
    // by the painter: one line, no length variants.
    static bool keeps_shape(const QString& line) {
        return !line.isEmpty() && !line.contains(kVariantSeparator) && !line.contains(QChar::LineSeparator) &&
               !line.contains(QChar::ParagraphSeparator);
    }

    // A line shaped as the painter shapes a string it draws: in the
    // painter's direction, one line from the left.
    std::unique_ptr<QTextLayout> shaped_line(const QString& text, const QFont& font,
                                             Qt::LayoutDirection direction) {
        ++m_layer.m_shapings;
        auto layout = std::make_unique<QTextLayout>(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(direction);
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        layout->createLine();
        layout->endLayout();
        return layout;
    }

    // Draws the line in `font` from the shape it keeps, shaped the first
    // time; lines the shape would draw otherwise are drawn as strings.
    void draw_plain(QPainter& painter, PlainLine& line, const QFont& font) {
        if (!line.shaped && keeps_shape(line.text))
            line.shaped = shaped_line(line.text, font, painter.layoutDirection());
        if (line.shaped) {
            const QTextLine shaped = line.shaped->lineAt(0);
            shaped.draw(&painter, QPointF(line.baseline.x(), line.baseline.y() - shaped.ascent()));
            return;
        }
        // Drawing a string shapes it.
        ++m_layer.m_shapings;
        painter.setFont(font);
        painter.drawText(line.baseline, line.text);
    }

    double advance(const QString& line) {
        if (line.isEmpty())
            return 0;
        if (const auto it = m_advances.find(line); it != m_advances.end())
            return *it;
        ++m_layer.m_shapings;
        const double width = QFontMetricsF(m_qfont).horizontalAdvance(line);
        if (m_advances.size() > 64)
            m_advances.clear();
        m_advances.insert(line, width);
        return width;
    }

    // The lines of the text: one per paragraph, or wrapped at `width` when
    // `width` is not negative.
    const QStringList& plain_lines(double width) {
        for (const auto& [at, lines] : m_plain_lines)
            if (at == width)
                return lines;
        const QStringList paragraphs = m_layer.string().split(u'\n');
        QStringList lines;
        if (width < 0) {
            lines = paragraphs;
        } else {
            for (const QString& paragraph : paragraphs) {
                if (paragraph.isEmpty()) {
                    lines.append(paragraph);
                    continue;
                }
                ++m_layer.m_shapings;
                QTextLayout layout(paragraph, m_qfont);
                layout.beginLayout();
                for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                    line.setLineWidth(width);
                    lines.append(paragraph.mid(line.textStart(), line.textLength()));
                }
                layout.endLayout();
            }
        }
        remember(m_plain_lines, std::pair{width, std::move(lines)});
        return m_plain_lines.back().second;
    }

    Size plain_size(double wrap_width) {
        const QFontMetricsF metrics(m_qfont);
        double width = 0;
        const QStringList& lines = plain_lines(wrap_width);
        for (const QString& line : lines)
            width = std::max(width, advance(line.trimmed().isEmpty() ? QString() : line));
        return {std::ceil(width), std::ceil(metrics.lineSpacing() * double(lines.size()))};
    }

    void plan_plain(Plan& plan) {
        const Rect& bounds = plan.bounds;
        const QFontMetricsF metrics(m_qfont);
        const double spacing = metrics.lineSpacing();
        QStringList lines = plain_lines(m_layer.isWrapped() ? bounds.width() : -1);
        const auto fitting =
            static_cast<qsizetype>(std::max(1.0, std::floor((bounds.height() + 0.5) / spacing)));
        const TextLayerTruncation truncation = m_layer.truncationMode();
        if (lines.size() > fitting) {
            // The last line that shows carries the rest, so that truncation
            // marks the text as cut.
            if (truncation != TextLayerTruncation::None)
                lines[fitting - 1] = lines.mid(fitting - 1).join(u' ');
            lines.resize(fitting);
        }
        const TextLayerAlignment alignment = alignment_of(m_layer);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            if (m_layer.isWrapped())
                line = line.trimmed();
            // A line that fits stays whole: its advance, measured once,
            // also places it.
            if (truncation != TextLayerTruncation::None &&
                (line.contains(kVariantSeparator) || !fits_whole(advance(line), bounds.width()))) {
                ++m_layer.m_shapings;
                line = metrics.elidedText(line, elide_mode(truncation), bounds.width());
            }
            const double x = alignment == TextLayerAlignment::Left
                                 ? bounds.x()
                                 : aligned_x(alignment, bounds, advance(line));
            plan.plain.push_back(
                {line, QPointF(x, bounds.y() + double(i) * spacing + metrics.ascent()), nullptr});
        }
    }

    // --- attributed texts

    std::unique_ptr<QTextLayout> lay_out(qsizetype start, qsizetype length, double width,
                                         QTextOption::WrapMode wrap) {
        const AttributedString& text = *m_layer.attributedString();
        ++m_layer.m_shapings;
        auto layout = std::make_unique<QTextLayout>(text.string().mid(start, length), m_qfont);
        layout->setFormats(formats_of(text, start, length));
        QTextOption option;
        option.setWrapMode(wrap);
        layout->setTextOption(option);
        // Keeps the shaped glyphs, which drawing uses rather than shaping
        // the lines again.
        layout->setCacheEnabled(true);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine())
            line.setLineWidth(width);
        layout->endLayout();
        return layout;
    }

    const std::vector<Paragraph>& paragraphs(double width) {
        for (const auto& [at, laid] : m_paragraphs)
            if (at == width)
                return laid;
        // A plan points into the paragraphs that are about to go.
        if (m_paragraphs.size() >= 2)
            m_plan.reset();
        std::vector<Paragraph> laid;
        const QString& string = m_layer.string();
        qsizetype start = 0;
        while (true) {
            const qsizetype end = string.indexOf(u'\n', start);
            const qsizetype stop = end < 0 ? string.size() : end;
            // Without wrapping a paragraph is one line, however long.
            laid.push_back({start, lay_out(start, stop - start, width < 0 ? 1e9 : width,
                                           QTextOption::WrapAtWordBoundaryOrAnywhere)});
            if (end < 0)
                break;
            start = end + 1;
        }
        remember(m_paragraphs, std::pair{width, std::move(laid)});
        return m_paragraphs.back().second;
    }

    Size attributed_size(double wrap_width) {
        double width = 0;
        double height = 0;
        for (const Paragraph& p : paragraphs(wrap_width))
            for (int i = 0; i < p.layout->lineCount(); ++i) {
                width = std::max(width, p.layout->lineAt(i).naturalTextWidth());
                height += p.layout->lineAt(i).height();
            }
        return {std::ceil(width), std::ceil(height)};
    }

    void plan_attributed(Plan& plan) {
        const Rect& bounds = plan.bounds;
        const TextLayerAlignment alignment = alignment_of(m_layer);
        const bool truncate = m_layer.truncationMode() != TextLayerTruncation::None;
        const std::vector<Paragraph>& laid = paragraphs(m_layer.isWrapped() ? bounds.width() : -1);
        std::vector<std::pair<const Paragraph*, int>> lines;
        for (const Paragraph& p : laid)
            for (int i = 0; i < p.layout->lineCount(); ++i)
                lines.emplace_back(&p, i);
        // The lines that fit the height (at least one).
        std::size_t fitting = 0;
        for (double h = 0; fitting < lines.size(); ++fitting) {
            h += lines[fitting].first->layout->lineAt(lines[fitting].second).height();
            if (fitting > 0 && h > bounds.height() + 0.5)
                break;
        }
        double y = bounds.y();
        for (std::size_t n = 0; n < fitting; ++n) {
            const Paragraph* paragraph = lines[n].first;
            const QTextLine line = paragraph->layout->lineAt(lines[n].second);
            const bool more_below = n + 1 == fitting && fitting < lines.size();
            if (!truncate || (!more_below && line.naturalTextWidth() <= bounds.width())) {
                plan.shaped.push_back(
                    {paragraph->layout.get(), lines[n].second,
                     QPointF(aligned_x(alignment, bounds, line.naturalTextWidth()), y - line.y()),
                     std::nullopt});
                y += line.height();
                continue;
            }
            // The rest of the paragraph from this line on, cut anywhere to
            // leave room for the ellipsis, which takes the format of the
            // last character shown (room is measured with the format the
            // line ends in first).
            auto format_at = [&](qsizetype index) {
                QTextCharFormat format;
                for (const auto& range : paragraph->layout->formats())
                    if (range.start <= index && index < range.start + range.length)
                        format = range.format;
                return format;
            };
            auto font_of_format = [&](const QTextCharFormat& f) {
                return f.hasProperty(QTextFormat::FontFamilies) ? f.font() : m_qfont;
            };
            const qsizetype from = line.textStart();
            ++m_layer.m_shapings;
            const double room =
                bounds.width() - QFontMetricsF(font_of_format(format_at(from + line.textLength() - 1)))
                                     .horizontalAdvance(kEllipsis);
            auto rest = lay_out(paragraph->start + from, paragraph->layout->text().size() - from,
                                std::max(room, 0.0), QTextOption::WrapAnywhere);
            const QTextLine shown = rest->lineAt(0);
            qsizetype last = from + std::max(shown.textLength(), 1) - 1;
            while (last > from && paragraph->layout->text().at(last).isSpace())
                --last;
            const QTextCharFormat format = format_at(last);
            const QFont ellipsis_font = font_of_format(format);
            ++m_layer.m_shapings;
            const double ellipsis_width = QFontMetricsF(ellipsis_font).horizontalAdvance(kEllipsis);
            const double width = shown.naturalTextWidth() + ellipsis_width;
            const double x = aligned_x(alignment, bounds, std::min(width, bounds.width()));
            std::optional<QColor> pen;
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                pen = format.foreground().color();
            plan.shaped.push_back(
                {rest.get(), 0, QPointF(x, y),
                 Ellipsis{ellipsis_font, pen,
                          PlainLine{kEllipsis, QPointF(x + shown.naturalTextWidth(), y + shown.ascent()),
                                    nullptr}}});
            plan.cut_ends.push_back(std::move(rest));
            y += line.height();
        }
    }

    static TextLayerAlignment alignment_of(const TextLayer& layer) {
        const TextLayerAlignment alignment = layer.alignmentMode();
        if (alignment != TextLayerAlignment::Natural)
            return alignment;
        return layer.string().isRightToLeft() ? TextLayerAlignment::Right : TextLayerAlignment::Left;
    }

    const TextLayer& m_layer;
    const Font m_font;
    const QFont m_qfont;
    QHash<QString, double> m_advances;
    std::vector<std::pair<double, QStringList>> m_plain_lines;
    std::vector<std::pair<double, std::vector<Paragraph>>> m_paragraphs;
    std::vector<std::pair<double, Size>> m_sizes;
    std::optional<Plan> m_plan;
};

Size text_size(const TextLayer& layer, double wrap_width) {
    return PreparedText::of(layer).size(wrap_width);
}

void draw_text(QPainter& painter, const TextLayer& layer, const Rect& bounds, const Color& color) {
    if (layer.string().isEmpty() || bounds.width() <= 0)
        return;
    painter.setPen(to_qcolor(color));
    PreparedText::of(layer).draw(painter, bounds);
}

} // namespace plat::layers_detail
