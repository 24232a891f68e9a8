#pragma once

// Conversions between our text-service values and Qt's GUI types, for the
// parts of Platform/ that draw. Everything above Platform/ stays with the
// plain values.

#include "Platform/Text/Color.h"

#include <QColor>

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

} // namespace plat
