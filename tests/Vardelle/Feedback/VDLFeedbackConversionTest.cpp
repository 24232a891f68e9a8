#include "Platform/Media/Pictures.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <libheif/heif.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using VM = VDLFeedbackChatVM;

QImage pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
    return image;
}

QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < h; ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), w);
    return image.convertToFormat(QImage::Format_RGB32);
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image)) << format;
    return bytes;
}

// A HEIC photo made with libheif's own HEVC encoder.
QByteArray heic(int w, int h) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    QByteArray out;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
            heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok) {
        int stride = 0;
        uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                pixels[y * stride + x] = uint8_t(x + y);
        heif_encoder_set_lossy_quality(encoder, 80);
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
            heif_writer writer{};
            writer.writer_api_version = 1;
            writer.write = [](heif_context*, const void* data, size_t size, void* user) {
                static_cast<QByteArray*>(user)->append(static_cast<const char*>(data), qsizetype(size));
                return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
            };
            heif_context_write(context, &writer, &out);
        }
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

QByteArray svg(int padding) {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'><rect width='40' height='30' "
           "fill='red'/><!--" +
           QByteArray(padding, 'x') + "--></svg>";
}

QByteArray pdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A6));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 200, 200), Qt::blue);
    painter.drawText(300, 300, QStringLiteral("first page"));
    painter.end();
    return bytes;
}

// The smallest GIF: one transparent pixel (Qt writes no GIF).
const QByteArray TinyGif =
    QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c000000000100"
                        "010000020144003b");

class VDLFeedbackConversionTest : public ::testing::Test {
protected:
    QUrl write(const QString& name, const QByteArray& bytes) {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }
    static QList<VDLFeedbackAttachment> attachments(const VM::Prepared& prepared) {
        if (const auto* error = std::get_if<VDLAttachError>(&prepared))
            ADD_FAILURE() << "refused: " << error->description.toStdString();
        return std::holds_alternative<QList<VDLFeedbackAttachment>>(prepared)
                   ? std::get<QList<VDLFeedbackAttachment>>(prepared)
                   : QList<VDLFeedbackAttachment>();
    }
    static QString reason(const VM::Prepared& prepared) {
        return std::holds_alternative<VDLAttachError>(prepared)
                   ? std::get<VDLAttachError>(prepared).description
                   : QStringLiteral("<attached>");
    }

    QTemporaryDir m_dir;
};

TEST_F(VDLFeedbackConversionTest, EachImageKindIsSentOrConvertedWithinTheLimit) {
    const QImage picture = pattern(64, 48);
    const QByteArray photo = heic(64, 48);
    ASSERT_FALSE(photo.isEmpty()) << "libheif could not encode HEVC";
    struct Row {
        const char* file;
        QByteArray bytes;
        const char* name;
        const char* mime;
        const char* note; // empty: none
    };
    const Row rows[] = {
        {"a.png", encoded(picture, "png"), "a.png", "image/png", ""},
        {"b.JPG", encoded(picture, "jpeg"), "b.JPG", "image/jpeg", ""},
        {"c.gif", TinyGif, "c.gif", "image/gif", ""},
        {"d.webp", encoded(picture, "webp"), "d.webp", "image/webp", ""},
        {"e.svg", svg(0), "e.svg", "image/svg+xml", ""},
        {"f.tiff", encoded(picture, "tiff"), "f.png", "image/png", "converted from .tiff to PNG"},
        {"g.bmp", encoded(picture, "bmp"), "g.png", "image/png", "converted from .bmp to PNG"},
        {"h.heic", photo, "h.png", "image/png", "converted from .heic to PNG"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const QList<VDLFeedbackAttachment> list = attachments(VM::prepareFile(write(row.file, row.bytes)));
        ASSERT_EQ(list.size(), 1);
        const VDLFeedbackAttachment& a = list.front();
        EXPECT_EQ(a.name, row.name);
        EXPECT_EQ(a.mime, row.mime);
        EXPECT_EQ(a.note.value_or(QString()), row.note);
        EXPECT_FALSE(a.isArchive);
        EXPECT_FALSE(a.isVideo);
        EXPECT_LE(a.data.size(), VM::MaxImageBytes);
        ASSERT_TRUE(a.preview.has_value());
        EXPECT_FALSE(a.preview->is_null());
        if (QByteArray(row.note).isEmpty())
            EXPECT_EQ(a.data, row.bytes); // sent unchanged
        else
            EXPECT_EQ(plat::decode_picture(a.data).pixel_width(), 64);
    }
}

TEST_F(VDLFeedbackConversionTest, TheLimitIsInclusiveAndOversizedImagesAreRecompressed) {
    // A small PNG padded to the limit: readers ignore what follows its end.
    QByteArray at_limit = encoded(pattern(64, 48), "png");
    at_limit.append(QByteArray(VM::MaxImageBytes - at_limit.size(), '\0'));
    const auto kept = attachments(VM::prepareFile(write("limit.png", at_limit)));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.front().data, at_limit);
    EXPECT_FALSE(kept.front().note);

    const auto over = attachments(VM::prepareFile(write("over.png", at_limit + '\0')));
    ASSERT_EQ(over.size(), 1);
    EXPECT_EQ(over.front().name, "over.png");
    EXPECT_EQ(over.front().note, "recompressed to fit 5.2 MB");

    // Noise does not fit as PNG; as JPEG at full size it does.
    const auto photo = attachments(VM::prepareFile(write("photo.png", encoded(noise(1500, 1500), "png"))));
    ASSERT_EQ(photo.size(), 1);
    EXPECT_EQ(photo.front().name, "photo.jpg");
    EXPECT_EQ(photo.front().mime, "image/jpeg");
    EXPECT_EQ(photo.front().note, "recompressed to JPEG to fit 5.2 MB");
    EXPECT_LE(photo.front().data.size(), VM::MaxImageBytes);

    // Larger noise only fits scaled down.
    const plat::Image big = plat::Image::from_qimage(noise(3000, 3000));
    const auto fitted = VM::encodeToFit(big);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->mime, "image/jpeg");
    ASSERT_TRUE(fitted->note);
    EXPECT_TRUE(fitted->note->startsWith("scaled to ")) << fitted->note->toStdString();
    EXPECT_TRUE(fitted->note->endsWith("% JPEG to fit 5.2 MB"));
    const int percent = fitted->note->mid(10).section(u'%', 0, 0).toInt();
    EXPECT_TRUE(percent == 75 || percent == 50 || percent == 35 || percent == 25 || percent == 15) << percent;
    EXPECT_EQ(plat::decode_picture(fitted->data).pixel_width(), 3000 * percent / 100);
    EXPECT_LE(fitted->data.size(), VM::MaxImageBytes);
}

TEST_F(VDLFeedbackConversionTest, OtherFilesGoAsAPictureAndAZip) {
    const auto doc = attachments(VM::prepareFile(write("report.pdf", pdf())));
    ASSERT_EQ(doc.size(), 2);
    EXPECT_EQ(doc[0].name, "report.png");
    EXPECT_EQ(doc[0].note, "preview rasterized to PNG");
    const plat::Image page = plat::decode_picture(doc[0].data);
    EXPECT_NEAR(page.pixel_width(), 298, 1); // A6 in points
    EXPECT_EQ(page.qimage().pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(doc[1].name, "report.pdf.zip");
    EXPECT_EQ(doc[1].mime, "image/png");
    EXPECT_TRUE(doc[1].isArchive);
    EXPECT_TRUE(doc[1].note->startsWith("original sent zipped as “report.pdf.zip” ("));
    EXPECT_TRUE(doc[1].data.startsWith("PK\x03\x04"));

    const auto text = attachments(VM::prepareFile(write("notes.txt", "some notes\n")));
    ASSERT_EQ(text.size(), 1);
    EXPECT_TRUE(text[0].isArchive);
    EXPECT_FALSE(text[0].preview);

    // A picture works, the archive (of noise) is over the limit.
    const auto design =
        attachments(VM::prepareFile(write("poster.sketch", encoded(noise(1500, 1500), "png"))));
    ASSERT_EQ(design.size(), 1);
    EXPECT_EQ(design[0].name, "poster.jpg");
    EXPECT_TRUE(design[0].note->startsWith("preview rasterized to JPEG; original NOT sent — is "))
        << design[0].note->toStdString();
    EXPECT_TRUE(design[0].note->endsWith(" zipped, over the 5.2 MB limit"));
}

TEST_F(VDLFeedbackConversionTest, Refusals) {
    // A file far over what is read at all is refused by its size, unread.
    const QString huge = m_dir.filePath("huge.txt");
    const int fd = ::open(QFile::encodeName(huge).constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, VM::MaxReadBytes + 1), 0);
    ::close(fd);

    const std::pair<VM::Prepared, QString> rows[] = {
        {VM::prepareFile(write("empty.txt", {})), "could not be read"},
        {VM::prepareFile(QUrl::fromLocalFile(m_dir.filePath("missing.png"))), "could not be read"},
        {VM::prepareFile(write("big.svg", svg(6'000'000))), "SVG is 6 MB, over the 5.2 MB per-file limit"},
        {VM::prepareFile(write("scan.tiff", "not a tiff at all")),
         "“.tiff” is not supported — use PNG, JPEG or SVG"},
        {VM::prepareFile(write("broken.png", QByteArray(VM::MaxImageBytes + 1, 'x'))),
         "is 5.2 MB, over the 5.2 MB limit, and could not be recompressed"},
        {VM::prepareFile(QUrl::fromLocalFile(huge)), "is 67.1 MB, too large to attach"},
    };
    for (const auto& [prepared, expected] : rows)
        EXPECT_EQ(reason(prepared), expected);
}

TEST_F(VDLFeedbackConversionTest, RasterizeRoundsAndKeepsAtLeastOnePixel) {
    plat::Image tiny = plat::Image::from_qimage(pattern(4, 4));
    tiny.set_size({0.4, 0.4});
    const plat::Image one = VM::rasterize(tiny, 1.0);
    EXPECT_EQ(one.pixel_width(), 1);
    EXPECT_EQ(one.pixel_height(), 1);
    plat::Image odd = plat::Image::from_qimage(pattern(10, 3));
    const plat::Image half = VM::rasterize(odd, 0.25); // 2.5 × 0.75
    EXPECT_EQ(half.pixel_width(), 3);
    EXPECT_EQ(half.pixel_height(), 1);
    EXPECT_EQ(half.size().width, 3);
}

} // namespace
