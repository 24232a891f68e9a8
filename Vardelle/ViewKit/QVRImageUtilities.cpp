/*
 * Scales, encodes and tints images, answering a null image, no data or the unchanged image where
 * there is nothing to work on.
 */
#include "Vardelle/ViewKit/QVRImageUtilities.h"

#include <cmath>

plat::Image resized(const plat::Image& image, int max_side) {
    const plat::Size size = image.size();
    const double w = size.width;
    const double h = size.height;
    const double t = max_side;
    // Written as negated comparisons so that NaN is refused too.
    if (!(w > 0) || !(h > 0) || !(t > 0) || !std::isfinite(w) || !std::isfinite(h))
        return plat::Image();
    // The shorter side is divided by the longer side's scale: 300 × 401 with 100 gives 300 / 4.01
    // = 74.8, so 74 × 100.
    const plat::Size target =
        w < h ? plat::Size{std::trunc(w / (h / t)), t} : plat::Size{t, std::trunc(h / (w / t))};
    plat::Image made = image.resized(target);
    if (!made.is_null())
        made.set_size(target);
    return made;
}

std::optional<QByteArray> png_data(const plat::Image& image) {
    auto data = image.png_data();
    if (!data)
        return std::nullopt;
    return data.value();
}

plat::Image tinted(const plat::Image& image, const std::optional<plat::Color>& color) {
    const plat::Size size = image.size();
    if (!color || !(size.width > 0) || !(size.height > 0))
        return image;
    return image.tinted(*color);
}
