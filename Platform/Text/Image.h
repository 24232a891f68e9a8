#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Geometry.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QImage;

namespace plat {

class Color;

// A bitmap image with a drawing size in points. Copies share their pixels
// until one of them changes (set_size); every other operation makes a new
// image. A default-constructed image is null.
//
// An image made from encoded data knows its size from the data's header and
// decodes its pixels once, on first use (qimage, tinted, resized, png_data),
// from whichever thread asks first. When that decoding fails the image
// becomes null from then on, as if the data had been refused at once.
class Image {
public:
    enum class ErrorCode { Unreadable = 1, Encoding = 2 };
    static inline const QString ErrorDomain = QStringLiteral("plat.Image");

    Image();
    ~Image();
    Image(const Image&);
    Image& operator=(const Image&);
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;

    // PNG, JPEG, TIFF, GIF, BMP; one pixel is one point. from_data reads
    // only the header; data whose size can't be read that way is decoded at
    // once. SVG is drawn at once from its own bytes, never loading what it
    // names (SvgDocument.h).
    static Result<Image> from_file(const QString& path);
    static Result<Image> from_data(const QByteArray& data);
    // `scale` pixels make one point.
    static Image from_qimage(const QImage& image, double scale = 1);

    bool is_null() const;
    // The drawing size in points; a null image has {0, 0}.
    Size size() const;
    // Changes the drawing size only; the pixels stay.
    void set_size(Size size);
    int pixel_width() const;
    int pixel_height() const;

    // A copy with `color` filled over its opaque parts (source-atop: each
    // pixel takes the colour at its own coverage). A null or empty image, or a
    // colour without an RGB form, gives an unchanged copy.
    Image tinted(const Color& color) const;
    // A new image of exactly `size` points (pixels scaled alike), drawn with
    // high-quality interpolation; the aspect ratio is not kept. Null when the
    // image is null or `size` is empty.
    Image resized(Size size) const;
    // The image encoded as PNG; an error for a null image.
    Result<QByteArray> png_data() const;

    // The pixels, for drawing (a shallow copy); decodes them when needed.
    QImage qimage() const;
    // Whether the pixels are in memory (always, except for an image from
    // data not drawn yet).
    bool is_decoded() const;
    // Equal for images that share the same pixels (copies of one another).
    std::int64_t cache_key() const;

private:
    struct Pixels;
    struct Impl;
    explicit Image(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

} // namespace plat
