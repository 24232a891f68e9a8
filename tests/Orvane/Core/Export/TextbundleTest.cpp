// TextBundle packages as written and read: their info, text and assets, and
// that asset names never reach outside the bundle either way.

#include "ExportFixtures.h"

#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Export/KLPImportHelper.h"
#include "Orvane/Core/Export/KLPTextbundleExporter.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Text/FontManager.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace export_test;

namespace {

// Tests compare asset contents with a fresh call of this function, which works because the same
// image encodes to the same bytes each time. Yellow tells it from the blue pictures drawn for
// charts.
QByteArray png() {
    QImage image(5, 5, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives null when the folder has no child of that name.
std::shared_ptr<plat::FileWrapper> child(const plat::FileWrapper& folder, const QString& name) {
    return folder.file_wrappers().value(name);
}

// A missing file reads as empty text, so a check for its contents fails instead of dereferencing
// null.
QString text_of(const plat::FileWrapper& package, const QString& name) {
    const auto file = child(package, name);
    return file ? QString::fromUtf8(file->regular_file_contents()) : QString();
}

// Counts the characters that carry an attachment of whatever class, so a file let in counts as
// much as a picture.
int attachments_in(const plat::AttributedString& text) {
    int count = 0;
    for (plat::Index i = 0; i < text.length(); ++i)
        count += text.attribute(plat::AttributeKey::Attachment, i).is_null() ? 0 : 1;
    return count;
}

// Builds a package in memory. The type and the text's file name are separate arguments so that a
// case can make them disagree. The text goes in as given, outside the arg() call, so percent signs
// in it are left alone.
std::shared_ptr<plat::FileWrapper> bundle(const QString& type, const QString& text_name, const QString& text,
                                          QMap<QString, std::shared_ptr<plat::FileWrapper>> assets = {}) {
    return plat::FileWrapper::directory(
        {{QStringLiteral("info.json"),
          plat::FileWrapper::regular_file(
              QStringLiteral("{\"version\": 2, \"type\": \"%1\"}").arg(type).toUtf8())},
         {text_name, plat::FileWrapper::regular_file(text.toUtf8())},
         {QStringLiteral("assets"), plat::FileWrapper::directory(assets)}});
}

// Every path under `root`, relative to it.
QStringList tree(const QString& root) {
    // Folders and hidden entries are listed too, so a stray file of either kind would be seen. The
    // iterator promises no order, hence the sort.
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

} // namespace

// Exports one picture and one file whose name climbs out of its folder, in both modes, then writes
// the packages to disk to see where the files land.
TEST(Textbundle, ExportWritesInfoTextAndSafeAssetNames) {
    const auto photo =
        std::make_shared<KLPImageTextAttachment>(plat::FileWrapper::regular_file(png(), "my photo.png"));
    // Only the last part of this name may survive, with its space replaced: "../../evil name.txt"
    // becomes "evil_name.txt".
    const auto hostile = std::make_shared<KLPFileTextAttachment>(
        plat::FileWrapper::regular_file("data", "../../evil name.txt"));
    const plat::MutableAttributedString text =
        Doc().add("see\n").attach(photo).add("\n").attach(hostile).text();

    plat::Error error;
    // Mode 0 gives text.md. A picture is referred to as ![](...) and any other file as a link with
    // an empty label.
    const auto markdown =
        KLPTextbundleExporter::util_export_textbundle_attr(text, {}, std::nullopt, 0, &error);
    ASSERT_TRUE(markdown);
    const plat::ValueMap info =
        plat::json_value(child(*markdown, "info.json")->regular_file_contents()).value().to_dictionary();
    EXPECT_EQ(info.value("version"), plat::Value(2));
    EXPECT_EQ(info.value("type"), plat::Value(KLPTextbundleExporter::markdown_type()));
    EXPECT_TRUE(text_of(*markdown, "text.md").contains(QStringLiteral("![](assets/my_photo.png)")));
    EXPECT_TRUE(text_of(*markdown, "text.md").contains(QStringLiteral("[](assets/evil_name.txt)")));
    EXPECT_EQ(child(*child(*markdown, "assets"), "my_photo.png")->regular_file_contents(), png());
    // A picture without a file of its own has nothing to refer to: its
    // character stays out of the text.
    const auto bare = KLPTextbundleExporter::util_export_textbundle_attr(
        Doc().add("a").attach(std::make_shared<KLPImageTextAttachment>()).text(), {}, std::nullopt, 0,
        &error);
    ASSERT_TRUE(bare);
    EXPECT_EQ(text_of(*bare, "text.md"), QStringLiteral("a"));

    // Mode 1 puts the text in text.html under another type, while the asset keeps the name it has
    // in the Markdown bundle.
    const auto html = KLPTextbundleExporter::util_export_textbundle_attr(text, "T", std::nullopt, 1, &error);
    ASSERT_TRUE(html);
    EXPECT_EQ(plat::json_value(child(*html, "info.json")->regular_file_contents()).value().value("type"),
              plat::Value("public.html"));
    EXPECT_TRUE(text_of(*html, "text.html").contains(QStringLiteral("<img src=\"assets/my_photo.png\" />")));
    EXPECT_TRUE(child(*child(*html, "assets"), "my_photo.png"));

    // Written to disk, the package holds exactly its own files.
    for (const auto& package : {markdown, html}) {
        // The bundle sits one folder down so that an escape stays visible. From its assets folder,
        // "../../evil name.txt" would land at out/evil name.txt, inside the listed tree but
        // outside the bundle.
        QTemporaryDir dir;
        const QString root = dir.filePath("out/Note.textbundle");
        ASSERT_TRUE(QDir().mkpath(dir.filePath("out")));
        ASSERT_TRUE(package->write(root));
        const QStringList written = tree(dir.path());
        for (const QString& path : written)
            EXPECT_TRUE(path == "out" || path.startsWith("out/Note.textbundle")) << path.toStdString();
        EXPECT_TRUE(written.contains("out/Note.textbundle/assets/evil_name.txt"));
    }
}

// The pictures an export draws of charts and formulas have no file of their
// own: each becomes an asset named by its kind and number, around the names
// the note's own files take; one without a picture leaves its text.
TEST(Textbundle, PicturesOfWebAttachmentsBecomeAssetsNamedByTheirKind) {
    // Eight by four pixels in blue, so size and colour both tell it from the note's own yellow 5
    // by 5 picture.
    QImage drawn(8, 4, QImage::Format_ARGB32);
    drawn.fill(Qt::blue);
    // Each call makes a new attachment, so the two charts in the note are separate objects that
    // share one image.
    const auto chart = [&drawn] {
        return std::make_shared<KLPSnapshotWebAttachment>(plat::Image::from_qimage(drawn),
                                                          std::make_shared<KLPChartViewTextAttachment>());
    };
    auto math = std::make_shared<KLPMathjaxViewTextAttachment>();
    math->klp_attach_set_html(QStringLiteral("E = mc^2"));
    // Its image is null, so the formula's text has to stand in for it and no asset is made.
    const auto blank = std::make_shared<KLPSnapshotWebAttachment>(plat::Image(), math);
    // Once its space is replaced, this name is chart_1.png, the very name the first chart would
    // otherwise get.
    const auto own =
        std::make_shared<KLPImageTextAttachment>(plat::FileWrapper::regular_file(png(), "chart 1.png"));
    const plat::MutableAttributedString text =
        Doc().attach(chart()).add("\n").attach(own).add("\n").attach(blank).add("\n").attach(chart()).text();

    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        plat::Error error;
        const auto package =
            KLPTextbundleExporter::util_export_textbundle_attr(text, {}, std::nullopt, mode, &error);
        ASSERT_TRUE(package);
        const auto assets = child(*package, "assets")->file_wrappers();
        // The note's own file keeps chart_1.png although a chart comes before it in the text, so
        // the charts get 2 and 3. The formula takes no asset. The keys of a QMap come sorted, so
        // the list can be compared as it is.
        EXPECT_EQ(assets.keys(), (QStringList{"chart_1.png", "chart_2.png", "chart_3.png"}));
        EXPECT_EQ(assets.value("chart_1.png")->regular_file_contents(), png()) << "the note's own picture";
        for (const char* name : {"chart_2.png", "chart_3.png"}) {
            // The drawn image is encoded by the exporter, so it is decoded and checked by size and
            // colour instead of by bytes.
            const QImage written = QImage::fromData(assets.value(name)->regular_file_contents(), "PNG");
            EXPECT_EQ(written.size(), drawn.size()) << name;
            EXPECT_EQ(written.pixelColor(0, 0), QColor(Qt::blue)) << name;
        }
        const QString written = text_of(*package, mode == 0 ? "text.md" : "text.html");
        const QString reference =
            mode == 0 ? QStringLiteral("![](assets/%1)") : QStringLiteral("<img src=\"assets/%1\" />");
        const qsizetype first = written.indexOf(reference.arg("chart_2.png"));
        const qsizetype own_picture = written.indexOf(reference.arg("chart_1.png"));
        const qsizetype formula = written.indexOf("E = mc^2");
        const qsizetype last = written.indexOf(reference.arg("chart_3.png"));
        // indexOf() gives -1 for text that is not found. With the first position at least 0 and
        // each next one greater, the chain proves that all four are present as well as in order.
        EXPECT_TRUE(first >= 0 && first < own_picture && own_picture < formula && formula < last)
            << written.toStdString();
    }
}

TEST(Textbundle, AssetsNamedOutsideTheBundleImportNothing) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    QTemporaryDir dir;
    // A picture beside the bundle's folder, which "../../x" would reach.
    const QString outside = dir.filePath("a/x");
    // The bundle lies two folders below "a", so "../../x" taken from the bundle's folder comes to
    // a/x, where a real picture is waiting. Without a file there, an import that followed the path
    // would find nothing and the test would prove little.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a/b/Evil.textbundle/assets")));
    {
        // The inner block closes the file, so its bytes are on disk before any import runs.
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png());
    }
    struct Case {
        const char* name;
        QString type, text_name, text;
    };
    // Each text tries the plain path and one with its dots written as %2E, which would slip
    // through if names were checked before they are decoded. The words around the references show
    // later that the rest was read.
    const Case cases[] = {
        {"Markdown picture and file", KLPTextbundleExporter::markdown_type(), "text.md",
         "one ![](assets/../../x) two [](assets/../../x) three ![](assets/%2E%2E/%2E%2E/x)"},
        {"HTML picture", "public.html", "text.html",
         "<p>one <img src=\"assets/../../x\"> two <img src=\"assets/%2E%2E/%2E%2E/x\"> three</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = dir.filePath("a/b/Evil.textbundle");
        // Both cases write to the same path, so the second replaces the first one's package.
        ASSERT_TRUE(bundle(c.type, c.text_name, c.text)->write(root));
        plat::Error error;
        const auto imported = KLPImportHelper::util_import_path(root, body(), &error);
        ASSERT_TRUE(imported) << error.description.toStdString();
        // No attachment may appear, yet the words must be there: an import that failed or came
        // back empty would not pass.
        EXPECT_EQ(attachments_in(*imported), 0);
        EXPECT_TRUE(imported->string().contains(QStringLiteral("one")));
        EXPECT_TRUE(imported->string().contains(QStringLiteral("three")));
    }
    // A package made in memory may name its own child "../../x": still nothing.
    const auto forged = bundle(KLPTextbundleExporter::markdown_type(), "text.md", "![](assets/../../x)",
                               {{"../../x", plat::FileWrapper::regular_file(png(), "../../x")}});
    plat::Error error;
    // Goes straight to the package importer, without a disk write that might refuse or change the
    // child's name.
    const auto imported = KLPTextbundleExporter::util_import_textbundle(*forged, body(), &error);
    ASSERT_TRUE(imported);
    EXPECT_EQ(attachments_in(*imported), 0);
}

// The type in info.json chooses the reader, and the text may be under a second file name for each
// kind.
TEST(Textbundle, ImportReadsTheKindItsInfoNames) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    const QMap<QString, std::shared_ptr<plat::FileWrapper>> assets{
        {"pic.png", plat::FileWrapper::regular_file(png(), "pic.png")}};
    struct Case {
        const char* name;
        std::shared_ptr<plat::FileWrapper> package;
        QString text;
        int attachments;
    };
    // A type other than HTML is read as Markdown, and the type is matched whatever its case, as
    // PUBLIC.HTML shows. A package without a text file is no error: it imports as empty text.
    const Case cases[] = {
        {"Markdown with its picture",
         bundle(KLPTextbundleExporter::markdown_type(), "text.md", "**Hi** ![](assets/pic.png)", assets),
         "Hi ", 1},
        {"an unknown type reads as Markdown", bundle("com.example.other", "text.md", "**Hi**"), "Hi", 0},
        {"only text.markdown", bundle(KLPTextbundleExporter::markdown_type(), "text.markdown", "**Hi**"),
         "Hi", 0},
        {"HTML with its picture",
         bundle("public.html", "text.html", "<p><b>Hi</b> <img src=\"assets/pic.png\"></p>", assets), "Hi ",
         1},
        {"HTML from text.htm", bundle("PUBLIC.HTML", "text.htm", "<p>Hi</p>"), "Hi", 0},
        {"no text file", bundle("public.html", "other.txt", "x"), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Error error;
        const auto text = KLPTextbundleExporter::util_import_textbundle(*c.package, body(), &error);
        ASSERT_TRUE(text);
        // The attachment character is taken out so that only words are compared. "Hi " keeps the
        // space that stood before the picture.
        EXPECT_EQ(QString(text->string()).remove(plat::AttachmentCharacter), c.text);
        EXPECT_EQ(attachments_in(*text), c.attachments);
    }
    plat::Error error;
    // Unlike a missing text file, an info.json that is not valid JSON makes the import fail and
    // fill in the error.
    const auto broken =
        plat::FileWrapper::directory({{"info.json", plat::FileWrapper::regular_file("{nope")}});
    EXPECT_FALSE(KLPTextbundleExporter::util_import_textbundle(*broken, body(), &error));
    EXPECT_FALSE(error.domain.isEmpty());
}
