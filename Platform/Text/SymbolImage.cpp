#include "Platform/Text/SymbolImage.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>
#include <functional>

namespace plat {

namespace {

// Each symbol is drawn into a unit box (1 × aspect by 1 high, y down) with a
// pen whose width is given in the same units.
using Drawer = std::function<void(QPainter&, double stroke)>;

struct Symbol {
    const char* name;
    double aspect; // width over height
    Drawer draw;
};

QPainterPath star_path(double cx, double cy, double outer, double inner) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? outer : inner;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

QPen round_pen(double width) {
    QPen pen(Qt::black, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// An "H" with `level` short bars beside it.
void heading(QPainter& p, double s, int level) {
    p.setPen(round_pen(s));
    p.drawLine(QPointF(0.08, 0.1), QPointF(0.08, 0.9));
    p.drawLine(QPointF(0.5, 0.1), QPointF(0.5, 0.9));
    p.drawLine(QPointF(0.08, 0.5), QPointF(0.5, 0.5));
    for (int i = 0; i < level; ++i) {
        const double y = 0.9 - i * 0.22;
        p.drawLine(QPointF(0.72, y), QPointF(0.95, y));
    }
}

// Three lines of a list, each led by a dot (0), a number-like stroke (1) or
// a box (2).
void list(QPainter& p, double s, int mark) {
    p.setPen(round_pen(s));
    for (int i = 0; i < 3; ++i) {
        const double y = 0.15 + i * 0.35;
        switch (mark) {
        case 0:
            p.setBrush(Qt::black);
            p.drawEllipse(QPointF(0.12, y), 0.06, 0.06);
            p.setBrush(Qt::NoBrush);
            break;
        case 1:
            p.drawLine(QPointF(0.15, y - 0.1), QPointF(0.15, y + 0.1));
            break;
        default:
            p.drawRect(QRectF(0.04, y - 0.1, 0.2, 0.2));
            break;
        }
        p.drawLine(QPointF(0.4, y), QPointF(1.15, y));
    }
}

const std::array<Symbol, 24>& catalogue() {
    static const std::array<Symbol, 24> symbols{{
        {"number", 1.0,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawLine(QPointF(0.38, 0.05), QPointF(0.28, 0.95));
             p.drawLine(QPointF(0.72, 0.05), QPointF(0.62, 0.95));
             p.drawLine(QPointF(0.08, 0.32), QPointF(0.94, 0.32));
             p.drawLine(QPointF(0.06, 0.68), QPointF(0.92, 0.68));
         }},
        {"circle.fill", 1.0,
         [](QPainter& p, double) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QRectF(0.02, 0.02, 0.96, 0.96));
         }},
        {"trash", 0.9,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawLine(QPointF(0.05, 0.2), QPointF(0.85, 0.2));
             p.drawLine(QPointF(0.32, 0.2), QPointF(0.36, 0.06));
             p.drawLine(QPointF(0.36, 0.06), QPointF(0.54, 0.06));
             p.drawLine(QPointF(0.54, 0.06), QPointF(0.58, 0.2));
             QPainterPath can;
             can.moveTo(0.14, 0.2);
             can.lineTo(0.2, 0.95);
             can.lineTo(0.7, 0.95);
             can.lineTo(0.76, 0.2);
             p.drawPath(can);
         }},
        {"clock", 1.0,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawEllipse(QRectF(0.05, 0.05, 0.9, 0.9));
             p.drawLine(QPointF(0.5, 0.5), QPointF(0.5, 0.22));
             p.drawLine(QPointF(0.5, 0.5), QPointF(0.7, 0.6));
         }},
        {"person.2", 1.4,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawEllipse(QRectF(0.18, 0.08, 0.36, 0.36));
             p.drawArc(QRectF(0.05, 0.55, 0.62, 0.8), 0, 180 * 16);
             p.drawEllipse(QRectF(0.82, 0.12, 0.3, 0.3));
             p.drawArc(QRectF(0.78, 0.55, 0.56, 0.7), 0, 180 * 16);
         }},
        {"star", 1.05,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawPath(star_path(0.525, 0.54, 0.47, 0.2));
         }},
        {"star.fill", 1.05,
         [](QPainter& p, double) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawPath(star_path(0.525, 0.54, 0.5, 0.22));
         }},
        {"note.text", 0.85,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawRoundedRect(QRectF(0.05, 0.04, 0.75, 0.92), 0.1, 0.1);
             for (double y : {0.3, 0.5, 0.7})
                 p.drawLine(QPointF(0.2, y), QPointF(0.65, y));
         }},
        {"folder", 1.25,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             QPainterPath path;
             path.moveTo(0.05, 0.15);
             path.lineTo(0.45, 0.15);
             path.lineTo(0.55, 0.28);
             path.lineTo(1.2, 0.28);
             path.lineTo(1.2, 0.9);
             path.lineTo(0.05, 0.9);
             path.closeSubpath();
             p.drawPath(path);
         }},
        // The editor's side column of commands.
        {"heading.1", 1.0, [](QPainter& p, double s) { heading(p, s, 1); }},
        {"heading.2", 1.0, [](QPainter& p, double s) { heading(p, s, 2); }},
        {"heading.3", 1.0, [](QPainter& p, double s) { heading(p, s, 3); }},
        {"paragraph", 0.8,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawLine(QPointF(0.45, 0.05), QPointF(0.45, 0.95));
             p.drawLine(QPointF(0.68, 0.05), QPointF(0.68, 0.95));
             p.drawLine(QPointF(0.3, 0.05), QPointF(0.78, 0.05));
             p.setBrush(Qt::black);
             p.drawChord(QRectF(0.1, 0.05, 0.7, 0.45), 90 * 16, 180 * 16);
         }},
        {"list.number", 1.2, [](QPainter& p, double s) { list(p, s, 1); }},
        {"list.bullet", 1.2, [](QPainter& p, double s) { list(p, s, 0); }},
        {"checklist", 1.2, [](QPainter& p, double s) { list(p, s, 2); }},
        {"link", 1.2,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawRoundedRect(QRectF(0.05, 0.3, 0.6, 0.4), 0.2, 0.2);
             p.drawRoundedRect(QRectF(0.55, 0.3, 0.6, 0.4), 0.2, 0.2);
         }},
        {"minus", 1.2,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawLine(QPointF(0.05, 0.5), QPointF(1.15, 0.5));
         }},
        {"paperclip", 0.6,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             QPainterPath clip;
             clip.moveTo(0.45, 0.3);
             clip.lineTo(0.45, 0.8);
             clip.arcTo(QRectF(0.15, 0.65, 0.3, 0.3), 0, -180);
             clip.lineTo(0.15, 0.2);
             clip.arcTo(QRectF(0.15, 0.02, 0.4, 0.35), 180, -180);
             clip.lineTo(0.55, 0.75);
             p.drawPath(clip);
         }},
        {"curlybraces", 1.1,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             for (const double side : {1.0, -1.0}) {
                 const double x = side > 0 ? 0.3 : 0.8;
                 QPainterPath brace;
                 brace.moveTo(x, 0.05);
                 brace.quadTo(x - 0.12 * side, 0.05, x - 0.12 * side, 0.2);
                 brace.lineTo(x - 0.12 * side, 0.38);
                 brace.quadTo(x - 0.12 * side, 0.5, x - 0.22 * side, 0.5);
                 brace.quadTo(x - 0.12 * side, 0.5, x - 0.12 * side, 0.62);
                 brace.lineTo(x - 0.12 * side, 0.8);
                 brace.quadTo(x - 0.12 * side, 0.95, x, 0.95);
                 p.drawPath(brace);
             }
         }},
        {"tablecells", 1.2,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawRoundedRect(QRectF(0.05, 0.1, 1.1, 0.8), 0.08, 0.08);
             p.drawLine(QPointF(0.05, 0.37), QPointF(1.15, 0.37));
             p.drawLine(QPointF(0.05, 0.63), QPointF(1.15, 0.63));
             p.drawLine(QPointF(0.6, 0.1), QPointF(0.6, 0.9));
         }},
        {"function", 1.0,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             QPainterPath f;
             f.moveTo(0.75, 0.12);
             f.quadTo(0.55, 0.0, 0.5, 0.25);
             f.lineTo(0.38, 0.8);
             f.quadTo(0.33, 1.0, 0.12, 0.88);
             p.drawPath(f);
             p.drawLine(QPointF(0.25, 0.4), QPointF(0.72, 0.4));
         }},
        {"chart.bar", 1.1,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawLine(QPointF(0.05, 0.95), QPointF(1.05, 0.95));
             p.drawLine(QPointF(0.25, 0.95), QPointF(0.25, 0.55));
             p.drawLine(QPointF(0.55, 0.95), QPointF(0.55, 0.1));
             p.drawLine(QPointF(0.85, 0.95), QPointF(0.85, 0.4));
         }},
        {"square.and.arrow.up", 0.85,
         [](QPainter& p, double s) {
             p.setPen(round_pen(s));
             p.drawLine(QPointF(0.425, 0.05), QPointF(0.425, 0.6));
             p.drawLine(QPointF(0.25, 0.22), QPointF(0.425, 0.05));
             p.drawLine(QPointF(0.6, 0.22), QPointF(0.425, 0.05));
             QPainterPath tray;
             tray.moveTo(0.25, 0.4);
             tray.lineTo(0.05, 0.4);
             tray.lineTo(0.05, 0.95);
             tray.lineTo(0.8, 0.95);
             tray.lineTo(0.8, 0.4);
             tray.lineTo(0.6, 0.4);
             p.drawPath(tray);
         }},
    }};
    return symbols;
}

const Symbol* find_symbol(const QString& name) {
    for (const Symbol& symbol : catalogue())
        if (name == QLatin1String(symbol.name))
            return &symbol;
    return nullptr;
}

// The stroke width, in units of the symbol's height, for a weight.
double stroke_for(FontWeight weight) {
    switch (weight) {
    case FontWeight::UltraLight:
    case FontWeight::Thin:
        return 0.05;
    case FontWeight::Light:
        return 0.07;
    case FontWeight::Regular:
        return 0.085;
    case FontWeight::Medium:
        return 0.1;
    case FontWeight::Semibold:
        return 0.115;
    case FontWeight::Bold:
        return 0.13;
    case FontWeight::Heavy:
    case FontWeight::Black:
        return 0.15;
    }
    return 0.1;
}

} // namespace

std::optional<Size> symbol_size(const QString& name, double point_size) {
    const Symbol* symbol = find_symbol(name);
    if (!symbol)
        return std::nullopt;
    // A symbol stands about as tall as a capital letter of the font size.
    const double height = point_size * 0.86;
    return Size{height * symbol->aspect, height};
}

std::optional<Image> symbol_image(const QString& name, double point_size, FontWeight weight, double scale) {
    const Symbol* symbol = find_symbol(name);
    const auto size = symbol_size(name, point_size);
    if (!symbol || !size)
        return std::nullopt;
    const int pixel_width = int(std::ceil(size->width * scale));
    const int pixel_height = int(std::ceil(size->height * scale));
    if (pixel_width < 1 || pixel_height < 1)
        return std::nullopt;

    QImage bitmap(pixel_width, pixel_height, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The unit box is the symbol's height; the stroke stays inside it.
        const double unit = size->height * scale;
        const double stroke = stroke_for(weight);
        painter.translate(stroke * unit / 2, stroke * unit / 2);
        painter.scale(unit * (1 - stroke), unit * (1 - stroke));
        symbol->draw(painter, stroke);
    }
    Image image = Image::from_qimage(bitmap, scale);
    image.set_size(*size);
    return image;
}

} // namespace plat
