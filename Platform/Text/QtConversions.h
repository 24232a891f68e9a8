#pragma once

// Conversions between our text-service values and Qt's GUI types, for the
// parts of Platform/ that draw. Everything above Platform/ stays with the
// plain values.

#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"

#include <QColor>
#include <QFont>

namespace plat {

// The colour in the current appearance; a colour without an RGB form
// (a pattern) gives an invalid QColor.
inline QColor to_qcolor(const Color& color) {
    const auto c = color.rgba();
    if (!c)
        return QColor();
    return QColor::fromRgbF(float(c->red), float(c->green), float(c->blue), float(c->alpha));
}

inline Color from_qcolor(const QColor& color) {
    const QColor rgb = color.toRgb();
    return Color::device_rgb(rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF());
}

// The Qt font of that face. Our points are device-independent pixels (as
// drawing coordinates are): at Qt's standard 96 dpi a point size of 0.75 of
// ours draws at our size in pixels. Needs a QGuiApplication, as every QFont.
inline QFont to_qfont(const Font& font) {
    QFont f(font.family());
    f.setStyleName(font.face_name());
    f.setWeight(QFont::Weight(opentype_weight_from_class(font.weight())));
    f.setItalic(font.is_italic());
    f.setPointSizeF(font.point_size() * 0.75);
    return f;
}

} // namespace plat
