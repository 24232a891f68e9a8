#pragma once

#include "Platform/Text/Color.h"

#include <QString>

// Colour conversions to and from the text forms of model objects and HTML.
class KLPColorManager {
public:
    // Hue from 0 to 1, after conversion to device RGB.
    static double util_hue(const plat::Color& color);
    // "%f;%f;%f;%f": device-RGB red, green, blue and alpha from 0 to 1.
    static QString utilToRGBComponents(const plat::Color& color);
    // Four ";"-separated numbers give a device-RGB colour (a part that is no
    // number reads 0); any other count gives black.
    static plat::Color utilColorWithRGBString(const QString& text);
    // "rgba(%.0f,%.0f,%.0f,%.1f)": components times 255 rounded down, alpha as is.
    static QString utilRGBColorToStringCss(const plat::Color& color);

    static plat::Color blu();
    static plat::Color red();
    static plat::Color black();
};
