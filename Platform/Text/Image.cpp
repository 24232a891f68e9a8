#include "Platform/Text/Image.h"

#include "Platform/Text/Color.h"
#include "Platform/Text/SvgDocument.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <atomic>
#include <mutex>

namespace plat {

namespace {

// The format of encoded data told by its first bytes, for the formats Qt
// decodes itself (PNG) or with one plugin (JPEG, GIF); empty for others. A
// reader left to guess asks every image plugin installed whether it reads
// the data, loading each one with the libraries it brings (TIFF, WebP, MNG
// and more), which made the first picture of a start cost several
// milliseconds and megabytes.
QByteArray format_by_signature(QIODevice& device) {
    const QByteArray head = device.peek(8);
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (head.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    return {};
}

// Lets `reader` decode with the one handler its data's signature names. The
// device must be open; data without a known signature is guessed as before.
void use_signature_format(QImageReader& reader) {
    const QByteArray format = format_by_signature(*reader.device());
    if (format.isEmpty())
        return;
    reader.setAutoDetectImageFormat(false);
    reader.setFormat(format);
}

// Encoded data in a reader that turns images the way their metadata says.
struct DataReader {
    QBuffer buffer;
    QImageReader reader;

    explicit DataReader(const QByteArray& data) {
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setAutoTransform(true);
        use_signature_format(reader);
    }
};

std::atomic<std::int64_t> g_next_pixels_key{1};

} // namespace

// The pixels of an image, either in memory or still encoded. Decoding runs
// once, under the lock; afterwards `ready` lets readers skip the lock.
struct Image::Pixels {
    // Pixels already in memory.
    explicit Pixels(QImage image) : size(image.size()), decoded(std::move(image)), ready(true) {}
    // Encoded data whose header said `pixel_size`.
    Pixels(QByteArray data, QSize pixel_size) : size(pixel_size), encoded(std::move(data)) {}

    // The decoded pixels; a null image when the data can't be decoded.
    const QImage& get() {
        if (!ready.load(std::memory_order_acquire)) {
            std::lock_guard lock(mutex);
            if (!ready.load(std::memory_order_relaxed)) {
                DataReader data(encoded);
                decoded = data.reader.read();
                encoded = QByteArray(); // the file keeps its own copy
                ready.store(true, std::memory_order_release);
            }
        }
        return decoded;
    }
    bool is_ready() const { return ready.load(std::memory_order_acquire); }
    // Known to be undecodable (only after an attempt).
    bool failed() const { return is_ready() && decoded.isNull(); }

    const QSize size; // in pixels, as the header gives it
    const std::int64_t key = g_next_pixels_key.fetch_add(1, std::memory_order_relaxed);

private:
    std::mutex mutex;
    QByteArray encoded;
    QImage decoded;
    std::atomic<bool> ready{false};
};

struct Image::Impl {
    std::shared_ptr<Pixels> pixels;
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

plat::Error unreadable(const QString& what, const QString& reason) {
    return plat::Error(Image::ErrorDomain, static_cast<int>(Image::ErrorCode::Unreadable),
                       QStringLiteral("The image %1 could not be read: %2").arg(what, reason));
}

Result<Image> read_image(QImageReader& reader, const QString& what) {
    // SVG is drawn from its own bytes only, never by the reader itself.
    if (std::optional<QImage> svg = decode_if_svg(reader)) {
        if (svg->isNull())
            return unreadable(what, QStringLiteral("not a self-contained SVG document"));
        return Image::from_qimage(*svg);
    }
    QImage pixels = reader.read();
    if (pixels.isNull())
        return unreadable(what, reader.errorString());
    return Image::from_qimage(pixels);
}

// The size of the decoded picture as the header gives it (turned like the
// picture will be), or an invalid size when the header doesn't say.
QSize header_size(QImageReader& reader) {
    if (!reader.canRead())
        return {};
    QSize size = reader.size();
    if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

} // namespace

Result<Image> Image::from_file(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A file that can't be opened is left to the reader, which names why.
    if (QIODevice* file = reader.device(); file && file->open(QIODevice::ReadOnly))
        use_signature_format(reader);
    return read_image(reader, path);
}

Result<Image> Image::from_data(const QByteArray& data) {
    QSize size;
    {
        DataReader header(data);
        // Asking an SVG its size already loads what it names.
        if (is_svg_format(header.reader.format()))
            return read_image(header.reader, QStringLiteral("data"));
        size = header_size(header.reader);
        if (!size.isValid() || size.isEmpty())
            return read_image(header.reader, QStringLiteral("data"));
    }
    auto pixels = std::make_shared<Pixels>(data, size);
    return Image(
        std::make_shared<Impl>(Impl{std::move(pixels), Size{double(size.width()), double(size.height())}}));
}

Image Image::from_qimage(const QImage& image, double scale) {
    if (image.isNull())
        return Image();
    const double s = scale > 0 ? scale : 1;
    return Image(std::make_shared<Impl>(
        Impl{std::make_shared<Pixels>(image), Size{image.width() / s, image.height() / s}}));
}

bool Image::is_null() const {
    return !m_impl || m_impl->pixels->failed();
}
Size Image::size() const {
    return is_null() ? Size{} : m_impl->size;
}

void Image::set_size(Size size) {
    if (is_null())
        return;
    if (m_impl.use_count() > 1)
        m_impl = std::make_shared<Impl>(*m_impl);
    m_impl->size = size;
}

int Image::pixel_width() const {
    return is_null() ? 0 : m_impl->pixels->size.width();
}
int Image::pixel_height() const {
    return is_null() ? 0 : m_impl->pixels->size.height();
}

Image Image::tinted(const Color& color) const {
    const auto rgba = color.rgba();
    if (!m_impl || m_impl->size.empty() || !rgba)
        return *this;
    const QImage pixels = qimage();
    if (pixels.isNull())
        return *this;
    QImage copy = pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&copy);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(copy.rect(), QColor::fromRgbF(float(rgba->red), float(rgba->green),
                                                       float(rgba->blue), float(rgba->alpha)));
    }
    return Image(std::make_shared<Impl>(Impl{std::make_shared<Pixels>(std::move(copy)), m_impl->size}));
}

Image Image::resized(Size size) const {
    if (!m_impl || size.empty())
        return Image();
    const QImage pixels = qimage();
    if (pixels.isNull())
        return Image();
    // Keep the pixel density of the source.
    const double scale = m_impl->size.width > 0 ? pixels.width() / m_impl->size.width : 1;
    const int w = std::max(1, int(std::lround(size.width * scale)));
    const int h = std::max(1, int(std::lround(size.height * scale)));
    QImage scaled = pixels.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return Image(std::make_shared<Impl>(Impl{std::make_shared<Pixels>(std::move(scaled)), size}));
}

Result<QByteArray> Image::png_data() const {
    const QImage pixels = qimage();
    if (pixels.isNull())
        return plat::Error(ErrorDomain, static_cast<int>(ErrorCode::Encoding),
                           QStringLiteral("No image to encode"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!pixels.save(&buffer, "PNG"))
        return plat::Error(ErrorDomain, static_cast<int>(ErrorCode::Encoding),
                           QStringLiteral("PNG encoding failed"));
    return bytes;
}

QImage Image::qimage() const {
    return m_impl ? m_impl->pixels->get() : QImage();
}
bool Image::is_decoded() const {
    return !m_impl || m_impl->pixels->is_ready();
}
std::int64_t Image::cache_key() const {
    return is_null() ? 0 : m_impl->pixels->key;
}

} // namespace plat
