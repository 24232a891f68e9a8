#include "Platform/Media/Pictures.h"

#include "Platform/Media/internal/Codecs.h"
#include "Platform/Text/SvgDocument.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSet>

#include <cmath>
#include <memory>

namespace plat {

namespace {

// Qt's readers that may decode attachments; the plug-ins of other formats
// stay unused.
const QSet<QByteArray>& allowed_formats() {
    static const QSet<QByteArray> formats = {"png", "jpeg", "jpg", "gif", "webp", "bmp",
                                             "ico", "tiff", "tif", "svg", "svgz"};
    return formats;
}

bool within_limit(std::int64_t width, std::int64_t height) {
    return width >= 1 && height >= 1 && width <= MaxPicturePixels / height;
}

Image decode_with_qt(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (!allowed_formats().contains(format))
        return {};
    if (is_svg_format(format))
        return Image::from_qimage(decode_svg(data));
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(int(MaxPicturePixels * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (size.isValid() && !within_limit(size.width(), size.height()))
        return {};
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    return Image::from_qimage(image);
}

bool is_pdf(const QByteArray& data) {
    // The header may follow a little junk; readers look at the first 1024 bytes.
    return data.left(1024).contains("%PDF-");
}

// HEIF and its relatives are ISO media files: a file-type box comes first.
// Only these are shown to libheif (which checks their brand).
bool is_iso_media(const QByteArray& data) {
    return data.size() >= 12 && data.mid(4, 4) == "ftyp";
}

} // namespace

Image decode_picture(const QByteArray& data) {
    if (data.isEmpty())
        return {};
    // PDF and HEIF are read by the media module, loaded with the first of
    // them; every other format by Qt's readers in this library.
    if (is_pdf(data)) {
        const Result<const media::Codecs*> codecs = media::codecs();
        return codecs ? codecs.value()->decode_pdf_first_page(data) : Image();
    }
    if (is_iso_media(data)) {
        const Result<const media::Codecs*> codecs = media::codecs();
        if (codecs)
            if (Image heif = codecs.value()->decode_heif(data); !heif.is_null())
                return heif;
    }
    return decode_with_qt(data);
}

Image rasterize_picture(const Image& image, double scale) {
    if (image.is_null() || !(scale > 0))
        return {};
    const Size points = image.size();
    const auto side = [scale](double length) {
        return std::max<std::int64_t>(1, std::llround(length * scale));
    };
    const std::int64_t w = side(points.width);
    const std::int64_t h = side(points.height);
    if (!within_limit(w, h))
        return {};
    QImage bitmap(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return {};
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, double(w), double(h)), image.qimage());
    painter.end();
    return Image::from_qimage(bitmap);
}

std::optional<QByteArray> png_representation(const Image& image) {
    const Result<QByteArray> png = image.png_data();
    if (!png)
        return std::nullopt;
    return png.value();
}

std::optional<QByteArray> jpeg_representation(const Image& image, double compression_factor) {
    if (image.is_null())
        return std::nullopt;
    // JPEG has no transparency: transparent parts become white.
    const QImage source = image.qimage();
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, source);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(int(std::lround(std::clamp(compression_factor, 0.0, 1.0) * 100)));
    if (!writer.write(flat))
        return std::nullopt;
    return bytes;
}

} // namespace plat
