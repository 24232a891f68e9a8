/*
 * Converts colours to semicolon-separated text and CSS and back from the former, and reads hues,
 * working in device RGB throughout. Both writers take their components from one helper that falls
 * back to zeros, so a colour without an RGB form is written as transparent black and not reported
 * as an error.
 */
#include "Orvane/Core/Utils/KLPColorManager.h"

#include "Platform/Foundation/Format.h"

#include <QStringList>

#include <cmath>

namespace {

// Device-RGB components, or all zeros for a colour without an RGB form.
plat::Rgba device_components(const plat::Color& color) {
    if (auto rgb = color.converted_to_device_rgb())
        if (auto values = rgb->rgba())
            return *values;
    return {0, 0, 0, 0};
}

} // namespace

double KLPColorManager::util_hue(const plat::Color& color) {
    if (auto rgb = color.converted_to_device_rgb())
        return rgb->hue();
    return 0;
}

QString KLPColorManager::utilToRGBComponents(const plat::Color& color) {
    const plat::Rgba c = device_components(color);
    return plat::format("%f;%f;%f;%f", {c.red, c.green, c.blue, c.alpha});
}

plat::Color KLPColorManager::utilColorWithRGBString(const QString& text) {
    const QStringList parts = text.split(u';');
    // Empty parts count: "1;0;0;" has four parts and its last reads 0, while "1;0;0" has three and
    // gives black.
    if (parts.size() != 4)
        return black();
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = float(plat::parse_double_prefix(parts[i])); // read in single precision
    return plat::Color::device_rgb(v[0], v[1], v[2], v[3]);
}

QString KLPColorManager::utilRGBColorToStringCss(const plat::Color& color) {
    const plat::Rgba c = device_components(color);
    // 0.5 becomes 127.5 and is rounded down to 127; 1.0 gives 255.
    auto byte = [](double v) { return double(std::floor(float(v) * 255.0f)); };
    return plat::format("rgba(%.0f,%.0f,%.0f,%.1f)", {byte(c.red), byte(c.green), byte(c.blue), c.alpha});
}

plat::Color KLPColorManager::blu() {
    return plat::Color::named(plat::NamedColor::Blue);
}
plat::Color KLPColorManager::red() {
    return plat::Color::named(plat::NamedColor::Red);
}
plat::Color KLPColorManager::black() {
    return plat::Color::named(plat::NamedColor::Black);
}
