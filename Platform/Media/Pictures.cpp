#include "Platform/Media/Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QSet>

#include <libheif/heif.h>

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

Image decode_pdf_first_page(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return {};
    const QSizeF points = document.pagePointSize(0);
    const std::int64_t w = std::llround(points.width());
    const std::int64_t h = std::llround(points.height());
    if (!within_limit(w, h))
        return {};
    QImage page = document.render(0, QSize(int(w), int(h)));
    if (page.isNull())
        return {};
    // Pages are drawn on white, as a reader shows them.
    QImage flat(page.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, page);
    painter.end();
    Image image = Image::from_qimage(flat);
    image.set_size({points.width(), points.height()});
    return image;
}

Image decode_heif(const QByteArray& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    if (heif_check_filetype(bytes, int(std::min<qsizetype>(data.size(), 64))) != heif_filetype_yes_supported)
        return {};
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), &heif_context_free);
    if (!context || heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                               size_t(data.size()), nullptr)
                            .code != heif_error_Ok)
        return {};
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle,
                                                                                  &heif_image_handle_release);
    if (!within_limit(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
        return {};
    heif_image* raw_image = nullptr;
    if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          nullptr)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> decoded(raw_image, &heif_image_release);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!pixels || !within_limit(width, height))
        return {};
    return Image::from_qimage(QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy());
}

} // namespace

Image decode_picture(const QByteArray& data) {
    if (data.isEmpty())
        return {};
    if (is_pdf(data))
        return decode_pdf_first_page(data);
    if (Image heif = decode_heif(data); !heif.is_null())
        return heif;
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
