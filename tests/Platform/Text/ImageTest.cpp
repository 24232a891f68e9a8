#include "Platform/Text/Image.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/ImageCatalog.h"
#include "Platform/Text/ImageEffects.h"
#include "Platform/Text/SvgDocument.h"
#include "tests/Support/HostileSvg.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Support/ResultAssertions.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <algorithm>
#include <fstream>
#include <string>

using plat::Color;
using plat::Image;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QImage filled(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

TEST(ImageTest, DecodesCommonFormatsFromData) {
    const QImage source = filled(6, 4, QColor(200, 40, 40));
    for (const char* format : {"PNG", "JPEG", "TIFF", "BMP"}) {
        SCOPED_TRACE(format);
        const auto image = Image::from_data(encoded(source, format));
        ASSERT_OK(image);
        EXPECT_EQ(image.value().size(), (plat::Size{6, 4}));
        EXPECT_EQ(image.value().pixel_width(), 6);
        const QColor px = image.value().qimage().pixelColor(2, 2);
        EXPECT_NEAR(px.red(), 200, 8);
        EXPECT_NEAR(px.green(), 40, 8);
    }
}

TEST(ImageTest, UnreadableInputIsAnError) {
    const auto garbage = Image::from_data(QByteArray("not an image at all"));
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error().domain, Image::ErrorDomain);
    EXPECT_EQ(garbage.error().code, static_cast<int>(Image::ErrorCode::Unreadable));
    EXPECT_FALSE(Image::from_file(QStringLiteral("/nonexistent/thumb.png")).ok());
    EXPECT_FALSE(Image::from_data(QByteArray()).ok());
}

TEST(ImageTest, FromFileAndPngRoundTrip) {
    QTemporaryDir dir;
    QImage source(3, 2, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    source.setPixelColor(0, 0, QColor(10, 20, 30, 255));
    source.setPixelColor(2, 1, QColor(0, 255, 0, 128));
    const QString path = dir.filePath(QStringLiteral("thumb.png"));
    ASSERT_TRUE(source.save(path));

    const auto image = Image::from_file(path);
    ASSERT_OK(image);
    const auto png = image.value().png_data();
    ASSERT_OK(png);
    EXPECT_TRUE(png.value().startsWith("\x89PNG"));
    const auto back = Image::from_data(png.value());
    ASSERT_OK(back);
    const QImage pixels = back.value().qimage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(pixels.pixelColor(0, 0), QColor(10, 20, 30, 255));
    EXPECT_EQ(pixels.pixelColor(2, 1), QColor(0, 255, 0, 128));
    EXPECT_EQ(pixels.pixelColor(1, 0).alpha(), 0);

    EXPECT_FALSE(Image().png_data().ok());
}

TEST(ImageTest, TintFillsOnlyOpaquePartsWithTheirCoverage) {
    QImage source(3, 1, QImage::Format_ARGB32);
    source.setPixelColor(0, 0, QColor(255, 0, 0, 255)); // opaque
    source.setPixelColor(1, 0, QColor(255, 0, 0, 0));   // transparent
    source.setPixelColor(2, 0, QColor(255, 0, 0, 128)); // half covered
    const Image image = Image::from_qimage(source);

    const Image tinted = image.tinted(Color::device_rgb(0, 0, 1));
    const QImage px = tinted.qimage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(px.pixelColor(0, 0), QColor(0, 0, 255, 255));
    EXPECT_EQ(px.pixelColor(1, 0).alpha(), 0);
    EXPECT_NEAR(px.pixelColor(2, 0).alpha(), 128, 1);
    EXPECT_NEAR(px.pixelColor(2, 0).blue(), 255, 2);
    EXPECT_NEAR(px.pixelColor(2, 0).red(), 0, 2);
    // The source is untouched.
    EXPECT_EQ(image.qimage().pixelColor(0, 0), QColor(255, 0, 0, 255));
}

TEST(ImageTest, TintWithoutEffectKeepsTheSamePixels) {
    const Image image = Image::from_qimage(filled(2, 2, Qt::red));
    EXPECT_EQ(image.tinted(Color::pattern(QStringLiteral("p"))).cache_key(), image.cache_key());
    Image zero_size = image;
    zero_size.set_size({0, 2});
    EXPECT_EQ(zero_size.tinted(Color::device_rgb(0, 0, 1)).cache_key(), image.cache_key());
    EXPECT_TRUE(Image().tinted(Color::device_rgb(0, 0, 1)).is_null());
}

TEST(ImageTest, ResizeGivesExactSizeWithSmoothInterpolation) {
    // A 2×1 black and white pair shrunk to one pixel averages to grey; a
    // nearest-neighbour scaler would give pure black or white.
    QImage pair(2, 1, QImage::Format_ARGB32);
    pair.setPixelColor(0, 0, Qt::black);
    pair.setPixelColor(1, 0, Qt::white);
    const Image small = Image::from_qimage(pair).resized({1, 1});
    ASSERT_FALSE(small.is_null());
    EXPECT_NEAR(small.qimage().pixelColor(0, 0).red(), 128, 16);

    const Image big = Image::from_qimage(filled(400, 200, Qt::blue)).resized({100, 50});
    EXPECT_EQ(big.size(), (plat::Size{100, 50}));
    EXPECT_EQ(big.pixel_width(), 100);
    EXPECT_EQ(big.pixel_height(), 50);

    // Pixel density is kept: a 2× image stays 2×.
    const Image retina = Image::from_qimage(filled(40, 40, Qt::blue), 2);
    EXPECT_EQ(retina.size(), (plat::Size{20, 20}));
    EXPECT_EQ(retina.resized({10, 10}).pixel_width(), 20);

    EXPECT_TRUE(big.resized({0, 10}).is_null());
    EXPECT_TRUE(Image().resized({10, 10}).is_null());
}

TEST(ImageTest, SetSizeChangesOnlyThatCopy) {
    Image a = Image::from_qimage(filled(8, 8, Qt::green));
    const Image b = a;
    a.set_size({4, 4});
    EXPECT_EQ(a.size(), (plat::Size{4, 4}));
    EXPECT_EQ(b.size(), (plat::Size{8, 8}));
    EXPECT_EQ(a.pixel_width(), 8);
    EXPECT_EQ(a.cache_key(), b.cache_key()); // pixels still shared
}

namespace {

// A picture with a distinct pixel in each corner, so that a wrong turn or a
// wrong decode shows.
QImage corners(int w, int h) {
    QImage image = filled(w, h, Qt::white);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(w - 1, 0, Qt::green);
    image.setPixelColor(0, h - 1, Qt::blue);
    return image;
}

} // namespace

// Pictures from data know their size from the header and decode on first
// use, once for all copies.
TEST(ImageTest, DataIsDecodedOnFirstUseWithTheSizeKnownBefore) {
    for (const char* format : {"PNG", "JPEG", "BMP", "TIFF"}) {
        SCOPED_TRACE(format);
        const QByteArray bytes = encoded(corners(7, 5), format);
        const auto made = Image::from_data(bytes);
        ASSERT_OK(made);
        const Image image = made.value();
        const Image copy = image;
        EXPECT_FALSE(image.is_decoded());
        EXPECT_FALSE(image.is_null());
        EXPECT_EQ(image.size(), (plat::Size{7, 5}));
        EXPECT_EQ(image.pixel_width(), 7);
        EXPECT_EQ(image.pixel_height(), 5);
        EXPECT_FALSE(image.is_decoded()) << "the size alone decodes nothing";

        const QImage pixels = copy.qimage();
        EXPECT_TRUE(image.is_decoded()) << "copies share one decoding";
        EXPECT_EQ(pixels, QImage::fromData(bytes)) << "the pixels an immediate decoding gives";
        EXPECT_EQ(image.qimage().cacheKey(), pixels.cacheKey());
    }
}

// Decoding from several threads at once happens once: every caller gets the
// same pixels.
TEST(ImageTest, ConcurrentFirstUseDecodesOnce) {
    const Image image = Image::from_data(encoded(corners(300, 200), "PNG")).value();
    std::vector<std::int64_t> keys(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back([&, i] { keys[i] = image.qimage().cacheKey(); });
    for (auto& thread : threads)
        thread.join();
    for (std::int64_t key : keys)
        EXPECT_EQ(key, keys[0]);
    EXPECT_NE(keys[0], 0);
}

// A JPEG whose metadata turns it a quarter shows turned: the size known
// before decoding is the turned one, the same as the decoded pixels'.
TEST(ImageTest, TurnedPictureHasItsTurnedSizeBeforeDecoding) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(corners(8, 4)));
    const Image image = Image::from_data(bytes).value();
    EXPECT_EQ(image.size(), (plat::Size{4, 8}));
    EXPECT_FALSE(image.is_decoded());
    EXPECT_EQ(image.qimage().size(), QSize(4, 8));
}

// A picture whose header reads but whose pixels don't is a null image once
// something tries to draw it, as one refused at once would have been; data
// without a readable header is still refused at once.
TEST(ImageTest, DamagedPictureBecomesNullWhenFirstUsed) {
    const QByteArray png = encoded(corners(40, 30), "PNG");
    const auto damaged = Image::from_data(png.left(png.indexOf("IDAT") + 10));
    ASSERT_OK(damaged);
    const Image image = damaged.value();
    EXPECT_EQ(image.size(), (plat::Size{40, 30}));

    EXPECT_TRUE(image.qimage().isNull());
    EXPECT_TRUE(image.is_null());
    EXPECT_EQ(image.size(), (plat::Size{}));
    EXPECT_EQ(image.pixel_width(), 0);
    EXPECT_FALSE(image.png_data().ok());
    EXPECT_TRUE(image.resized({4, 4}).is_null());
    EXPECT_TRUE(image.tinted(Color::device_rgb(0, 0, 1)).is_null());

    EXPECT_FALSE(Image::from_data(png.left(12)).ok()) << "no size in the header: refused at once";
}

TEST(ImageCatalogTest, FindsPlainNamesInItsFoldersOnly) {
    QTemporaryDir outside;
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(filled(4, 4, Qt::red).save(first.filePath(QStringLiteral("bold.png"))));
    ASSERT_TRUE(filled(2, 2, Qt::blue).save(second.filePath(QStringLiteral("bold.png"))));
    ASSERT_TRUE(filled(3, 3, Qt::blue).save(second.filePath(QStringLiteral("italic.tiff"))));
    ASSERT_TRUE(filled(5, 5, Qt::blue).save(outside.filePath(QStringLiteral("secret.png"))));
    ASSERT_TRUE(filled(5, 5, Qt::blue).save(first.filePath(QStringLiteral(".hidden.png"))));

    plat::ImageCatalog catalog;
    catalog.add_folder(first.path());
    catalog.add_folder(second.path());

    const auto bold = catalog.image_named(QStringLiteral("bold"));
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->pixel_width(), 4); // the first folder wins
    ASSERT_TRUE(catalog.image_named(QStringLiteral("italic")));
    ASSERT_TRUE(catalog.image_named(QStringLiteral("bold.png")));

    struct Row {
        const char* why;
        QString name;
    } refused[] = {
        {"absolute path", outside.filePath(QStringLiteral("secret.png"))},
        {"parent folder", QStringLiteral("../") + QDir(outside.path()).dirName() + QStringLiteral("/secret")},
        {"leading dot", QStringLiteral(".hidden")},
        {"empty", QString()},
        {"unknown", QStringLiteral("nothing")},
    };
    for (const Row& r : refused)
        EXPECT_FALSE(catalog.image_named(r.name)) << r.why;
}

TEST(ImageCatalogTest, DecodesOnceAndRemembersMisses) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(filled(4, 4, Qt::red).save(path));
    plat::ImageCatalog catalog;
    catalog.add_folder(dir.path());

    const auto first = catalog.image_named(QStringLiteral("link"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(QFile::remove(path));
    const auto again = catalog.image_named(QStringLiteral("link"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cache_key(), first->cache_key());

    EXPECT_FALSE(catalog.image_named(QStringLiteral("later")));
    ASSERT_TRUE(filled(4, 4, Qt::red).save(dir.filePath(QStringLiteral("later.png"))));
    EXPECT_FALSE(catalog.image_named(QStringLiteral("later"))); // the miss is remembered
    // So is the folder's list of files, read with the first lookup.
    ASSERT_TRUE(filled(4, 4, Qt::red).save(dir.filePath(QStringLiteral("added.png"))));
    EXPECT_FALSE(catalog.image_named(QStringLiteral("added")));
    catalog.clear_cache();
    EXPECT_TRUE(catalog.image_named(QStringLiteral("later")));
    EXPECT_TRUE(catalog.image_named(QStringLiteral("added")));
}

// The backdrop effect of the lock cover: saturation moves colours away from
// (or onto) their grey, and the blur turns a sharp black-and-white edge
// into a ramp while flat areas far from it stay as they were.
TEST(ImageEffectsTest, SaturationAndBlurActAsNamed) {
    const Image tan = Image::from_qimage(filled(8, 8, QColor(160, 120, 100)));
    const QRgb grey = plat::image_saturated_and_blurred(tan, 0, 0).qimage().pixel(3, 3);
    EXPECT_EQ(qRed(grey), qGreen(grey));
    EXPECT_EQ(qGreen(grey), qBlue(grey));
    const QRgb strong = plat::image_saturated_and_blurred(tan, 2, 0).qimage().pixel(3, 3);
    EXPECT_GT(qRed(strong), 160);
    EXPECT_LT(qBlue(strong), 100);
    EXPECT_EQ(plat::image_saturated_and_blurred(tan, 1, 0).qimage().pixel(3, 3),
              QColor(160, 120, 100).rgba());

    QImage edge = filled(400, 40, Qt::white);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            edge.setPixel(x, y, qRgb(0, 0, 0));
    const QImage blurred = plat::image_saturated_and_blurred(Image::from_qimage(edge), 1, 10).qimage();
    ASSERT_EQ(blurred.size(), edge.size());
    const auto level = [&](int x) { return qRed(blurred.pixel(x, 20)); };
    EXPECT_LT(level(5), 8) << "far left stays black";
    EXPECT_GT(level(395), 247) << "far right stays white";
    EXPECT_GT(level(199), 60);
    EXPECT_LT(level(199), 196) << "the edge is a ramp";
    EXPECT_LT(level(185), level(199));
    EXPECT_LT(level(199), level(215));
    EXPECT_TRUE(plat::image_saturated_and_blurred(Image(), 2, 30).is_null());
}

namespace {

// The image plugins this process has loaded, by file name.
std::vector<std::string> loaded_image_plugins() {
    std::vector<std::string> plugins;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto at = line.find("/imageformats/");
        if (at == std::string::npos)
            continue;
        const std::string name = line.substr(at + 14);
        if (std::find(plugins.begin(), plugins.end(), name) == plugins.end())
            plugins.push_back(name);
    }
    return plugins;
}

// Written by hand, not by Qt: encoding through Qt may load plugins itself.
// Two by two pixels of (200, 40, 40).
const QByteArray kTinyPng =
    QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a7300000010494441"
                        "5478da6338a1a101440c100a00212e0461f6e1c24d0000000049454e44ae426082");
// One pure blue pixel.
const QByteArray kTinyGif =
    QByteArray::fromHex("474946383961010001008000000000ff0000002c00000000010001000002024401003b");

} // namespace

// Pictures whose first bytes name their format are decoded by that format's
// handler alone: a reader left to guess loads every installed image plugin
// and the libraries each brings. Plugins stay loaded for the rest of the
// process: a suite of its own, which ctest runs in a process of its own.
TEST(ImagePluginTest, KnownSignaturesLoadOnlyTheirOwnPlugin) {
    if (!loaded_image_plugins().empty())
        GTEST_SKIP() << "an earlier test in this process loaded image plugins (ctest runs this suite alone)";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tiny.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(kTinyPng), kTinyPng.size());
    file.close();

    for (const auto& png : {Image::from_file(path), Image::from_data(kTinyPng)}) {
        ASSERT_OK(png);
        EXPECT_EQ(png.value().pixel_width(), 2);
        EXPECT_EQ(png.value().qimage().pixelColor(1, 1), QColor(200, 40, 40));
    }
    EXPECT_TRUE(loaded_image_plugins().empty()) << "PNG is decoded by Qt itself";

    const auto gif = Image::from_data(kTinyGif);
    ASSERT_OK(gif);
    EXPECT_EQ(gif.value().qimage().pixelColor(0, 0), QColor(0, 0, 255));
    const std::vector<std::string> plugins = loaded_image_plugins();
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_NE(plugins.front().find("libqgif"), std::string::npos) << plugins.front();

    // A signature that is wrong for the rest of the data still fails cleanly.
    EXPECT_FALSE(Image::from_data(kTinyPng.left(8) + QByteArray("garbage")).ok());
}

// An SVG is drawn from its own bytes: the pictures it names, on this
// computer or at a web address, are never loaded, whatever the file is
// called and whether it comes as data or as a file.
TEST(ImageTest, SvgNeverLoadsWhatItNames) {
    QTemporaryDir dir;
    const svg_test::LocalPicture local(dir.path());
    net_test::LoopbackHttpServer server;
    server.set_body("/red.png", svg_test::red_png());
    std::vector<svg_test::Svg> documents = local.documents();
    documents.push_back({"web address", svg_test::naming(server.url(QStringLiteral("/red.png")))});
    for (const svg_test::Svg& svg : documents) {
        for (const char* name : {"picture.svg", "picture.svgz", "design.psd"}) {
            SCOPED_TRACE(std::string(svg.why) + " in " + name);
            const QString path = dir.filePath(QString::fromLatin1(name));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(svg.bytes);
            file.close();
            for (const auto& image : {Image::from_file(path), Image::from_data(svg.bytes)}) {
                ASSERT_OK(image);
                EXPECT_FALSE(svg_test::shows_local_picture(image.value().qimage()));
                EXPECT_TRUE(svg_test::shows_own_drawing(image.value().qimage()));
            }
        }
    }
    EXPECT_TRUE(server.arrivals().empty());
}

TEST(ImageTest, SelfContainedSvgKeepsReferencesIntoTheDocument) {
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='40' height='40'><defs><rect id='a' width='40' height='40' fill='#0000ff'/>"
        "</defs><use xlink:href='#a'/><use xlink:href='other.svg#a'/><a href='https://example.org'/>"
        "<?xml-stylesheet href='style.css'?></svg>";
    const auto kept = plat::self_contained_svg(svg);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->contains("xlink:href=\"#a\""));
    EXPECT_FALSE(kept->contains("other.svg"));
    EXPECT_FALSE(kept->contains("example.org"));
    EXPECT_FALSE(kept->contains("style.css"));
    EXPECT_TRUE(svg_test::shows_own_drawing(plat::decode_svg(svg)));
    // Not SVG, or not well formed: nothing.
    EXPECT_FALSE(plat::self_contained_svg("<html><svg/></html>"));
    EXPECT_FALSE(plat::self_contained_svg("<svg><rect></svg>"));
}
