/*
 * Hands out an image's PNG bytes, with failure as nullopt.
 */
#include "Orvane/Core/Utils/CollectionUtilities.h"

std::optional<QByteArray> util_data_image(const plat::Image& image) {
    auto png = image.png_data();
    if (!png)
        return std::nullopt;
    return png.value();
}
