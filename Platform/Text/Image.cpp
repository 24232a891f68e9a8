#include "Platform/Text/Image.h"

#include "Platform/Text/Color.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace plat {

struct Image::Impl {
    QImage pixels;
    Size size; // points
};

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::Image(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

namespace {

Result<Image> read_image(QImageReader& reader, const QString& what) {
    QImage pixels = reader.read();
    if (pixels.isNull())
        return plat::Error(
            Image::ErrorDomain, static_cast<int>(Image::ErrorCode::Unreadable),
            QStringLiteral("The image %1 could not be read: %2").arg(what, reader.errorString()));
    return Image::from_qimage(pixels);
}

} // namespace

Result<Image> Image::from_file(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return read_image(reader, path);
}

Result<Image> Image::from_data(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return read_image(reader, QStringLiteral("data"));
}

Image Image::from_qimage(const QImage& image, double scale) {
    if (image.isNull())
        return Image();
    const double s = scale > 0 ? scale : 1;
    return Image(std::make_shared<Impl>(Impl{image, Size{image.width() / s, image.height() / s}}));
}

bool Image::is_null() const {
    return !m_impl;
}
Size Image::size() const {
    return m_impl ? m_impl->size : Size{};
}

void Image::set_size(Size size) {
    if (!m_impl)
        return;
    if (m_impl.use_count() > 1)
        m_impl = std::make_shared<Impl>(*m_impl);
    m_impl->size = size;
}

int Image::pixel_width() const {
    return m_impl ? m_impl->pixels.width() : 0;
}
int Image::pixel_height() const {
    return m_impl ? m_impl->pixels.height() : 0;
}

Image Image::tinted(const Color& color) const {
    const auto rgba = color.rgba();
    if (!m_impl || m_impl->size.empty() || !rgba)
        return *this;
    QImage copy = m_impl->pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&copy);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(copy.rect(), QColor::fromRgbF(float(rgba->red), float(rgba->green),
                                                       float(rgba->blue), float(rgba->alpha)));
    }
    return Image(std::make_shared<Impl>(Impl{std::move(copy), m_impl->size}));
}

Image Image::resized(Size size) const {
    if (!m_impl || size.empty())
        return Image();
    // Keep the pixel density of the source.
    const double scale = m_impl->size.width > 0 ? m_impl->pixels.width() / m_impl->size.width : 1;
    const int w = std::max(1, int(std::lround(size.width * scale)));
    const int h = std::max(1, int(std::lround(size.height * scale)));
    QImage scaled = m_impl->pixels.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return Image(std::make_shared<Impl>(Impl{std::move(scaled), size}));
}

Result<QByteArray> Image::png_data() const {
    if (!m_impl)
        return plat::Error(ErrorDomain, static_cast<int>(ErrorCode::Encoding),
                           QStringLiteral("No image to encode"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!m_impl->pixels.save(&buffer, "PNG"))
        return plat::Error(ErrorDomain, static_cast<int>(ErrorCode::Encoding),
                           QStringLiteral("PNG encoding failed"));
    return bytes;
}

QImage Image::qimage() const {
    return m_impl ? m_impl->pixels : QImage();
}
std::int64_t Image::cache_key() const {
    return m_impl ? m_impl->pixels.cacheKey() : 0;
}

} // namespace plat
