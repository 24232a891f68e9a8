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

const std::array<Symbol, 9>& catalogue() {
    static const std::array<Symbol, 9> symbols{{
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
