// Pictures of imported documents are drawn from their own bytes: an SVG
// that names a picture of this computer or a web address shows only what it
// draws itself, whether it is imported on its own, inside an HTML page or
// from a TextBundle's assets.

#include "ExportFixtures.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPImportHelper.h"
#include "Platform/Foundation/FileWrapper.h"

#include "tests/Support/HostileSvg.h"
#include "tests/Support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace export_test;

namespace {

// Creates missing parent folders first, so a path such as design.textbundle/assets/design.svg can
// be written in one call. Truncating lets the second document replace the first one's files under
// the same names. The ASSERT needs a void function and leaves only this helper, not the test that
// called it.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The pictures the imported text shows, as the note draws them.
std::vector<plat::Image> pictures_of(const plat::AttributedString& text) {
    std::vector<plat::Image> pictures;
    // Asks at each character, so an attachment standing on one character is counted once; the
    // test's expected size of 1 builds on that.
    for (plat::Index i = 0; i < text.length(); ++i) {
        const auto attachment =
            text.attribute(plat::AttributeKey::Attachment, i).to_object_as<plat::TextAttachment>();
        if (!attachment)
            continue;
        // A picture attachment draws itself. Another attachment with a file gets a temporary
        // KLPImageTextAttachment around that file, so both kinds end as an image from the same
        // klp_image(). One with neither adds nothing.
        if (const auto image = std::dynamic_pointer_cast<KLPImageTextAttachment>(attachment))
            pictures.push_back(image->klp_image());
        else if (attachment->fileWrapper())
            pictures.push_back(KLPImageTextAttachment(attachment->fileWrapper()).klp_image());
    }
    return pictures;
}

} // namespace

TEST(ImportedPictures, AnSvgShowsNothingItNames) {
    QTemporaryDir dir;
    const svg_test::LocalPicture local(dir.path());
    net_test::LoopbackHttpServer web;
    // The address really serves a picture: a fetch would succeed and be recorded as an arrival.
    web.set_body("/red.png", svg_test::red_png());
    const std::pair<const char*, QByteArray> documents[] = {
        {"naming a local picture", local.by_path()},
        {"naming a web address", svg_test::naming(web.url(QStringLiteral("/red.png")))}};
    for (const auto& [why, svg] : documents) {
        const QString html = QStringLiteral("<p>design <img src=\"data:image/svg+xml;base64,%1\"></p>")
                                 .arg(QString::fromLatin1(svg.toBase64()));
        const QString bundle = dir.filePath(QStringLiteral("design.textbundle"));
        write(bundle + QStringLiteral("/info.json"),
              "{\"version\": 2, \"type\": \"net.daringfireball.markdown\"}");
        write(bundle + QStringLiteral("/text.md"), "design ![](assets/design.svg)\n");
        write(bundle + QStringLiteral("/assets/design.svg"), svg);
        write(dir.filePath(QStringLiteral("design.svg")), svg);
        write(dir.filePath(QStringLiteral("page.html")), html.toUtf8());
        for (const QString& name : {QStringLiteral("design.svg"), QStringLiteral("page.html"),
                                    QStringLiteral("design.textbundle")}) {
            SCOPED_TRACE(std::string(why) + " in " + name.toStdString());
            plat::Error error;
            const auto imported = KLPImportHelper::util_import_path(dir.filePath(name), body(), &error);
            ASSERT_TRUE(imported) << error.description.toStdString();
            const std::vector<plat::Image> pictures = pictures_of(*imported);
            // Must stop here on another count, since pictures[0] is read next.
            ASSERT_EQ(pictures.size(), 1u);
            EXPECT_FALSE(svg_test::shows_local_picture(pictures[0].qimage()));
            // An empty image would pass the check above; this one demands that the SVG was really
            // drawn.
            EXPECT_TRUE(svg_test::shows_own_drawing(pictures[0].qimage()));
        }
    }
    // Read after both documents went through all three forms, so one request from any of the six
    // imports fails the test.
    EXPECT_TRUE(web.arrivals().empty());
}
