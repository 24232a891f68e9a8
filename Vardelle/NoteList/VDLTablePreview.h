#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QImage;

class KLPSimpleTableViewTextAttachment;
class QPainter;

// What a table miniature shows of a table: its header texts and its rows of
// cell texts, plain text.
struct VDLTablePreviewData {
    QStringList headers;
    QList<QStringList> rows;

    // From the table's JSON form; none when the table has none. A table
    // whose page hides its header row gives no headers.
    static std::optional<VDLTablePreviewData>
    from_table_attachment(const KLPSimpleTableViewTextAttachment& table);
    // The same from the JSON form and the table's HTML.
    static std::optional<VDLTablePreviewData> from_json(const std::optional<plat::ValueMap>& json,
                                                        const QString& html);
    // Every header and cell empty once trimmed (also when there are none).
    static bool is_blank(const QStringList& headers, const QList<QStringList>& rows);

    friend bool operator==(const VDLTablePreviewData&, const VDLTablePreviewData&) = default;
};

// The colours of a table miniature, resolved for light or dark so that the
// drawing does not depend on the appearance current when it runs.
struct VDLTablePreviewPalette {
    plat::Color background;
    plat::Color header_fill;
    plat::Color line;
    plat::Color text;
    plat::Color glyph;

    // Based on `text_color`, or the label colour of that appearance.
    static VDLTablePreviewPalette make(bool dark, const std::optional<plat::Color>& text_color);
};

// The image as PNG tagged 144 dots per inch, as list pictures are stored;
// none when encoding fails.
std::optional<QByteArray> png_at_144_dpi(QImage image);

// The table miniature: 200 by 98 pixels drawn at scale 2, as PNG tagged 144
// dots per inch; none when drawing or encoding fails. Main thread (fonts).
std::optional<QByteArray> render_table_preview_png(const QStringList& headers, const QList<QStringList>& rows,
                                                   const VDLTablePreviewPalette& palette);
// The drawing itself on a canvas of 100 by 49 points, y growing upward.
void draw_table_preview(QPainter& painter, const QStringList& headers, const QList<QStringList>& rows,
                        const VDLTablePreviewPalette& palette);
// A tiny table glyph near the bottom right of `frame` (y upward).
void draw_empty_table_glyph(QPainter& painter, const plat::Color& color, double frame_x, double frame_y,
                            double frame_width, double frame_height);
