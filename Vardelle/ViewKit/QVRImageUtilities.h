#pragma once

#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"

#include <QByteArray>

#include <optional>

// A new image whose longer side is `max_side` points, the other side scaled
// alike and truncated to whole points. An image without area (or a side that
// is not positive) has no shape to keep: the answer is a null image.
plat::Image resized(const plat::Image& image, int max_side);
// The image as PNG; none when it has no pixels to encode.
std::optional<QByteArray> png_data(const plat::Image& image);
// A copy with `color` filled over its opaque pixels; the image itself
// without a colour or without area.
plat::Image tinted(const plat::Image& image, const std::optional<plat::Color>& color);
