#pragma once

#include "Platform/Text/Image.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace plat {

// Pictures of attached files, decoded in this process by an allowlist of
// decoders: PNG, JPEG, GIF, WebP, BMP, ICO, TIFF and SVG through Qt's
// readers, HEIF and HEIC through libheif, and the first page of a PDF
// through Qt's PDF renderer. No other program is started for any format,
// and an SVG is drawn from its own bytes only (SvgDocument.h): nothing it
// names, on this computer or elsewhere, is loaded.
// Decoding stays within memory limits: a picture whose pixels would pass
// MaxPicturePixels is refused. Any thread.

inline constexpr std::int64_t MaxPicturePixels = 64LL * 1024 * 1024;

// The picture in `data`, one pixel per point (a PDF page: its size in
// points, drawn at 1 pixel per point); null when no allowed decoder reads
// it.
Image decode_picture(const QByteArray& data);

// `image` drawn into a new RGBA bitmap of its size in points times `scale`,
// each side rounded (halves away from zero) and at least 1 pixel, over a
// transparent background; its size in points is its pixel size. Null when
// the image is null or the bitmap would pass MaxPicturePixels.
Image rasterize_picture(const Image& image, double scale);

// The image encoded as PNG, or as JPEG with a compression factor from 0
// (smallest) to 1 (best); none when it cannot be encoded.
std::optional<QByteArray> png_representation(const Image& image);
std::optional<QByteArray> jpeg_representation(const Image& image, double compression_factor);

} // namespace plat
