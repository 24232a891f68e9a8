// The picture half of the media module: HEIF through libheif and the first
// page of a PDF through Qt PDF, with the limits of Pictures.h.
#include "Platform/Media/internal/CodecFunctions.h"

#include "Platform/Media/Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace plat::media {

namespace {

// Dividing the limit avoids a product that could overflow, and the checks for at least 1 run first
// so the division never sees zero. Were the limit 10, a 3 by 4 picture would give 3 <= 10 / 4 = 2
// and be refused.
bool fits(std::int64_t width, std::int64_t height) {
    return width >= 1 && height >= 1 && width <= MaxPicturePixels / height;
}

} // namespace

Image pdf_decode_first_page(const QByteArray& data) {
    // The document reads from this buffer while it renders, so the buffer is declared first and
    // destroyed last.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return {};
    const QSizeF points = document.pagePointSize(0);
    // One pixel per point, rounded: a page of 595.28 by 841.89 points is drawn at 595 by 842.
    const std::int64_t w = std::llround(points.width());
    const std::int64_t h = std::llround(points.height());
    if (!fits(w, h))
        return {};
    QImage page = document.render(0, QSize(int(w), int(h)));
    if (page.isNull())
        return {};
    // Pages are drawn on white, as a reader shows them.
    QImage flat(page.size(), QImage::Format_RGB32);
    // A new QImage starts with undefined pixels, so it is filled before the page goes on top.
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, page);
    painter.end();
    Image image = Image::from_qimage(flat);
    // Keeps the exact size in points, which the rounded pixel size has lost.
    image.set_size({points.width(), points.height()});
    return image;
}

Image heif_decode(const QByteArray& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    if (heif_check_filetype(bytes, int(std::min<qsizetype>(data.size(), 64))) != heif_filetype_yes_supported)
        return {};
    // The context reads straight from the bytes of data, which must stay unchanged until it is
    // freed.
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
    // Refuses an oversized picture by the size its handle gives, before the decoder allocates
    // memory for the pixels.
    if (!fits(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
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
    if (!pixels || !fits(width, height))
        return {};
    // The QImage only wraps the decoder's plane, with its row stride; copy() takes the pixels
    // before decoded frees them on return.
    return Image::from_qimage(QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy());
}

} // namespace plat::media
