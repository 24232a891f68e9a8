#pragma once

// SVG documents that name a picture of this computer (a red square in a
// temporary folder) or a web address, over a blue square of their own. A
// reader that loaded what a document names draws red; one that drew only
// the document draws blue. Every road that decodes pictures is tested with
// them.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

namespace svg_test {

inline constexpr int kSide = 40;

struct Svg {
    const char* why;
    QByteArray bytes;
};

inline QByteArray red_png() {
    QImage red(kSide, kSide, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    return bytes;
}

// A document whose blue square is covered by a picture named `href`.
inline QByteArray naming(const QString& href) {
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                          "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"%1\" height=\"%1\">"
                          "<rect id=\"own\" width=\"%1\" height=\"%1\" fill=\"#0000ff\"/>"
                          "<image x=\"0\" y=\"0\" width=\"%1\" height=\"%1\" xlink:href=\"%2\"/>"
                          "</svg>")
        .arg(kSide)
        .arg(href.toHtmlEscaped())
        .toUtf8();
}

// `data` as a gzip file, from Qt's zlib stream: its deflate data between
// a gzip header and the CRC-32 and size gzip ends with.
inline QByteArray gzipped(const QByteArray& data) {
    const QByteArray zlib = qCompress(data).mid(4); // without Qt's length prefix
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= std::uint8_t(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += zlib.mid(2, zlib.size() - 2 - 4);
    for (const std::uint32_t word : {crc, std::uint32_t(data.size())})
        for (int i = 0; i < 4; ++i)
            out += char((word >> (8 * i)) & 0xFF);
    return out;
}

// The red square written into `folder` as "red.png", and documents naming
// it every way a document can: by absolute path, as a file: address, by a
// path relative to the document's folder (for documents read from a file
// in `folder`), from inside another document embedded as a data: address,
// and compressed (.svgz).
class LocalPicture {
public:
    explicit LocalPicture(const QString& folder) : m_path(QDir(folder).filePath(QStringLiteral("red.png"))) {
        QFile file(m_path);
        file.open(QIODevice::WriteOnly);
        file.write(red_png());
    }
    const QString& path() const { return m_path; }

    std::vector<Svg> documents() const {
        const QByteArray by_path = naming(m_path);
        const QString nested =
            QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(by_path.toBase64());
        return {{"absolute path", by_path},
                {"file: address", naming(QStringLiteral("file://") + m_path)},
                {"relative path", naming(QStringLiteral("red.png"))},
                {"document in a data: address", naming(nested)},
                {"compressed", gzipped(by_path)}};
    }
    // The one that every road must refuse to follow.
    QByteArray by_path() const { return naming(m_path); }

private:
    QString m_path;
};

inline bool is_red(QColor c) {
    return c.red() > 200 && c.green() < 60 && c.blue() < 60 && c.alpha() > 200;
}

// Any pixel of the local picture in `image`.
inline bool shows_local_picture(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (is_red(image.pixelColor(x, y)))
                return true;
    return false;
}

// The middle of `image` in the document's own blue.
inline bool shows_own_drawing(const QImage& image) {
    if (image.isNull())
        return false;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.blue() > 200 && c.red() < 60 && c.green() < 60;
}

} // namespace svg_test
