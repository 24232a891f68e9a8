/*
 * Turns a table into a small PNG picture for a list. The table's JSON is first reduced to plain
 * header and row texts, and a palette is resolved separately for light or dark. Rendering then
 * sets up a double-scale image, draws the cells, grid and frame into it, and encodes the result.
 * Layout is computed in points with y growing upward and converted to the painter's downward y
 * just before drawing. Nothing is shared between calls except constants and compiled patterns, so
 * a picture depends on its arguments and the fonts.
 */
#include "Vardelle/NoteList/VDLTablePreview.h"

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/QtConversions.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFontMetricsF>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// The canvas in points; drawn at scale 2.
constexpr double kCanvasWidth = 100;
constexpr double kCanvasHeight = 49;
constexpr double kFrameX = 6;
constexpr double kFrameWidth = 88;
// Upward y of the frame's top edge. It stays fixed while the bottom moves with the row count,
// leaving 49 - 43 = 6 points above, the same as the side margins.
constexpr double kFrameTop = 43;
constexpr double kRowHeight = 12;
constexpr int kMaxColumns = 3;
// 144 dots per inch divided by 0.0254 metres per inch is 5669.3, rounded to the whole number
// QImage takes.
constexpr int kDotsPerMeter144 = 5669;

bool is_space_or_break(QChar c) {
    return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// Moves both ends inward while `strip` accepts the character. If every character is stripped,
// `begin` meets `end` and the result is empty.
QString trimmed_by(const QString& text, bool (*strip)(QChar)) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Values that are not strings fall back to their description. The object replacement character
// goes before trimming, so spaces that stood around an embedded object are trimmed too.
QString cell_text(const plat::Value& value) {
    QString text = value.string_if() ? *value.string_if() : value.description();
    text.remove(QChar(0xFFFC));
    return trimmed_by(text, is_space_or_break);
}

// The first line of a cell, without outer spaces and tabs.
QString first_line(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}]"));
    const QString line = text.section(breaks, 0, 0);
    return trimmed_by(line, [](QChar c) { return c == u' ' || c == u'\t'; });
}

QColor qcolor(const plat::Color& color) {
    return plat::to_qcolor(color);
}

// Rectangles and baselines are given with y growing upward from the
// canvas's bottom; the painter's y grows downward.
QRectF flipped(double x, double y, double width, double height) {
    return QRectF(x, kCanvasHeight - y - height, width, height);
}

// Fixes a colour to its sRGB components for the given appearance. A colour that yields no
// components is passed through unchanged.
plat::Color resolved(const plat::Color& color, bool dark) {
    const auto c = color.rgba(dark);
    return c ? plat::Color::srgb(c->red, c->green, c->blue, c->alpha) : color;
}

} // namespace

std::optional<VDLTablePreviewData>
VDLTablePreviewData::from_table_attachment(const KLPSimpleTableViewTextAttachment& table) {
    return from_json(table.json_table(), table.klp_attach_html().value_or(QString()));
}

// A missing JSON form gives none, while a missing or non-list "headers" or "rows" entry just
// leaves that part empty.
std::optional<VDLTablePreviewData> VDLTablePreviewData::from_json(const std::optional<plat::ValueMap>& json,
                                                                  const QString& html) {
    if (!json)
        return std::nullopt;
    VDLTablePreviewData data;
    // The lists are borrowed from these values, which must outlive the loops.
    const plat::Value header_list = json->value(QStringLiteral("headers"));
    const plat::Value row_list = json->value(QStringLiteral("rows"));
    if (const plat::ValueList* headers = header_list.array_if())
        for (const plat::Value& header : *headers)
            data.headers.append(cell_text(header));
    if (const plat::ValueList* rows = row_list.array_if())
        for (const plat::Value& row : *rows) {
            QStringList cells;
            if (const plat::ValueList* values = row.array_if())
                for (const plat::Value& cell : *values)
                    cells.append(cell_text(cell));
            // A row that is not a list is still added, as an empty row, so the rows after it keep
            // their positions.
            data.rows.append(cells);
        }
    // `[^>]*` keeps the match inside the opening thead tag, so a hidden element elsewhere in the
    // page does not drop the headers.
    static const QRegularExpression hidden_header(QStringLiteral("<thead[^>]*display:\\s*none"),
                                                  QRegularExpression::CaseInsensitiveOption);
    if (hidden_header.match(html).hasMatch())
        data.headers.clear();
    return data;
}

bool VDLTablePreviewData::is_blank(const QStringList& headers, const QList<QStringList>& rows) {
    const auto blank = [](const QString& text) { return trimmed_by(text, is_space_or_break).isEmpty(); };
    return std::all_of(headers.begin(), headers.end(), blank) &&
           std::all_of(rows.begin(), rows.end(),
                       [&](const QStringList& row) { return std::all_of(row.begin(), row.end(), blank); });
}

VDLTablePreviewPalette VDLTablePreviewPalette::make(bool dark, const std::optional<plat::Color>& text_color) {
    // Resolved before the fainter variants are derived, so the header fill and the glyph share the
    // text's components and differ only in alpha.
    const plat::Color base =
        resolved(text_color.value_or(plat::Color::system(plat::SystemColor::Label)), dark);
    VDLTablePreviewPalette palette;
    palette.background = resolved(plat::Color::system(plat::SystemColor::TextBackground), dark);
    palette.header_fill = base.with_alpha(dark ? 0.1 : 0.06);
    palette.line = resolved(plat::Color::system(plat::SystemColor::Separator), dark);
    palette.text = base;
    palette.glyph = base.with_alpha(0.35);
    return palette;
}

void draw_empty_table_glyph(QPainter& painter, const plat::Color& color, double frame_x, double frame_y,
                            double frame_width, double frame_height) {
    const double x = frame_x + frame_width - 13;
    const double y = frame_y + 3;
    // The glyph needs 11 points of height: 3 below it and 8 for itself. A single 12-point row is
    // enough.
    if (y + 8 > frame_y + frame_height)
        return;
    painter.save();
    painter.setPen(QPen(qcolor(color), 1));
    painter.setBrush(Qt::NoBrush);
    const QRectF box = flipped(x, y, 10, 8);
    // Inset by half the 1-point pen, so the outline stays within the 10 by 8 box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
    painter.drawLine(QPointF(box.left(), box.top() + 3), QPointF(box.right(), box.top() + 3));
    painter.drawLine(QPointF(box.center().x(), box.bottom()), QPointF(box.center().x(), box.top()));
    painter.restore();
}

void draw_table_preview(QPainter& painter, const QStringList& headers, const QList<QStringList>& rows,
                        const VDLTablePreviewPalette& palette) {
    painter.fillRect(QRectF(0, 0, kCanvasWidth, kCanvasHeight), qcolor(palette.background));

    const int header_count = int(headers.size());
    const int row_count = int(rows.size());
    // The widest row counts even if it lies below the rows drawn, so the column layout reflects
    // the whole table.
    int widest = header_count;
    for (const QStringList& row : rows)
        widest = std::max(widest, int(row.size()));
    const int columns = widest == 0 ? 1 : std::min(widest, kMaxColumns);
    // The header takes one of at most three bands. With 4 headers and 5 rows, `columns` is 3,
    // `body` 2 and `drawn` 3, so the frame is 36 high and its bottom lies at y = 7.
    const int body = std::min(row_count, header_count > 0 ? 2 : 3);
    const int drawn = body + (header_count > 0 ? 1 : 0);
    // At least one band, so a table without headers or rows still gets a frame.
    const int frame_rows = std::max(drawn, 1);
    const double frame_height = kRowHeight * frame_rows;
    const double frame_y = kFrameTop - frame_height;
    const QRectF frame = flipped(kFrameX, frame_y, kFrameWidth, frame_height);

    QList<QStringList> shown;
    if (header_count > 0) {
        QPainterPath clip;
        clip.addRoundedRect(frame, 3, 3);
        painter.save();
        // The clip keeps the fill inside the frame's rounded top corners; the restore below lifts
        // it before any text is drawn.
        painter.setClipPath(clip);
        painter.fillRect(flipped(kFrameX, kFrameTop - kRowHeight, kFrameWidth, kRowHeight),
                         qcolor(palette.header_fill));
        painter.restore();
        shown.append(headers);
    }
    shown.append(rows.mid(0, body));

    const double column_width = kFrameWidth / columns;
    for (int i = 0; i < int(shown.size()); ++i) {
        // Index 0 is the header only when headers exist; otherwise it is an ordinary row in the
        // regular font.
        QFont font =
            plat::to_qfont(header_count > 0 && i == 0 ? plat::Font::bold_system(9) : plat::Font::system(9));
        const QFontMetricsF metrics(font);
        const double band_y = kFrameTop - kRowHeight * (i + 1);
        const QStringList& cells = shown[i];
        for (int j = 0; j < std::min(int(cells.size()), columns); ++j) {
            const QString text = first_line(cells[j]);
            if (text.isEmpty())
                continue;
            const double box_x = kFrameX + column_width * j + 3;
            const double box_width = column_width - 6;
            if (box_width <= 4)
                continue;
            const QString line = metrics.elidedText(text, Qt::ElideRight, box_width);
            if (line.isEmpty())
                continue;
            const double ascent = metrics.ascent(), descent = metrics.descent();
            // Centres ascent plus descent in the band, then rounds to half a point, one pixel at
            // scale 2. With ascent 9, descent 2 and `band_y` 31, the baseline is 33.5.
            const double baseline =
                std::round(2 * (band_y + descent + (kRowHeight - ascent - descent) / 2)) / 2;
            painter.save();
            painter.setClipRect(flipped(box_x, band_y, box_width, kRowHeight));
            painter.setFont(font);
            painter.setPen(qcolor(palette.text));
            painter.drawText(QPointF(box_x, kCanvasHeight - baseline), line);
            painter.restore();
        }
    }

    QPainterPath grid;
    if (drawn >= 2)
        for (int k = 1; k < frame_rows; ++k) {
            // Snaps to a pixel edge and adds half the 0.5-point pen, so the line fills exactly one
            // pixel row at scale 2. The first divider, at 31, becomes 31.25 and covers 31 to 31.5.
            const double y = std::floor(2 * (kFrameTop - kRowHeight * k)) / 2 + 0.25;
            grid.moveTo(kFrameX, kCanvasHeight - y);
            grid.lineTo(kFrameX + kFrameWidth, kCanvasHeight - y);
        }
    for (int k = 1; k < columns; ++k) {
        // The same snapping for columns: with three of them the first divider falls at 35.33, and
        // is drawn at 35.25.
        const double x = std::floor(2 * (kFrameX + column_width * k)) / 2 + 0.25;
        grid.moveTo(x, frame.top());
        grid.lineTo(x, frame.bottom());
    }
    painter.save();
    painter.setPen(QPen(qcolor(palette.line), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(grid);
    painter.drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
    painter.restore();

    // Looks at all the rows, not just the drawn ones: text in a fifth row alone is enough to keep
    // the glyph away.
    if (VDLTablePreviewData::is_blank(headers, rows))
        draw_empty_table_glyph(painter, palette.glyph, kFrameX, frame_y, kFrameWidth, frame_height);
}

std::optional<QByteArray> render_table_preview_png(const QStringList& headers, const QList<QStringList>& rows,
                                                   const VDLTablePreviewPalette& palette) {
    QImage image(200, 98, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.setColorSpace(QColorSpace::SRgb);
    // A new QImage has uninitialised pixels, so it is cleared before anything is painted.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is moved out, since a QImage must not
        // be given away while it is being painted on.
        QPainter painter(&image);
        if (!painter.isActive())
            return std::nullopt;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Maps the 100 by 49 point canvas onto the 200 by 98 pixels.
        painter.scale(2, 2);
        draw_table_preview(painter, headers, rows, palette);
    }
    return png_at_144_dpi(std::move(image));
}

std::optional<QByteArray> png_at_144_dpi(QImage image) {
    // Changes only the stored resolution, not the pixels: 200 pixels at 144 dots per inch measure
    // 100 points.
    image.setDotsPerMeterX(kDotsPerMeter144);
    image.setDotsPerMeterY(kDotsPerMeter144);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!QImageWriter(&out, "png").write(image))
        return std::nullopt;
    return png;
}
