// Files taken in as attachments, the queries over a text's attachments,
// image scaling and the framework's images.

#include "AttachmentTestSupport.h"

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageManager.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plat::Value;

namespace {

// Googletest builds a new fixture object for each test, so every test starts with an empty folder
// of its own and file names can repeat between tests. The helpers return full paths inside that
// folder.
class FileIntakeTest : public ::testing::Test {
protected:
    // The file is closed, and its bytes flushed, when `file` goes out of scope, so the returned
    // path can be read at once. The parent folder must exist already, because QFile does not
    // create it.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT: a fatal assertion needs a function that returns void. If opening
        // fails, the test is marked failed and the path is still returned.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Saves a plain opaque picture of exactly w by h pixels. The format is passed by name, so the
    // file is a real PNG whatever extension `name` has.
    QString write_png(const QString& name, int w, int h) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::green);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Gives the attachment stored on the character at `i`. Callers cast the result to the class
    // they expect, and the cast gives null for an attachment of another class.
    static std::shared_ptr<plat::TextAttachment> attachment_at(const plat::AttributedString& text,
                                                               plat::Index i) {
        return text.attribute(plat::AttributeKey::Attachment, i).to_object_as<plat::TextAttachment>();
    }

    // Removed with its contents when the fixture is destroyed, so a test must not use its paths
    // beyond its own end.
    QTemporaryDir dir;
    // A marker with no meaning of its own: finding custom_x on the result shows that the caller's
    // attributes were put on the text made from the files.
    const plat::AttributeDictionary attributes{{QStringLiteral("custom_x"), 1}};
};

} // namespace

TEST_F(FileIntakeTest, TheFirstFileTakenInIsTheAnswerAfterFailuresBeforeIt) {
    // The sides differ so that a swapped width and height would be noticed below.
    const QString image = write_png(QStringLiteral("photo.png"), 8, 5);
    const QString text = write(QStringLiteral("notes.txt"), "plain words\n");
    const QString missing = dir.filePath(QStringLiteral("gone.png"));

    plat::Error error;
    // Two paths fail in different ways, an empty one and one with no file behind it, before the
    // picture. The text file after the picture is readable too, and must still be left out.
    const plat::AttributedString result = KLPTextAttachmentHelper::attributedString_paths(
        {QString(), missing, image, text}, attributes, &error);

    // Dropping several files inserts the first one that can be read.
    ASSERT_EQ(result.string(), QString(1, plat::AttachmentCharacter));
    const auto picture = std::dynamic_pointer_cast<KLPImageTextAttachment>(attachment_at(result, 0));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->klp_image().size(), (plat::Size{8, 5}));
    EXPECT_EQ(picture->klp_file_wrapper()->preferred_filename(), QStringLiteral("photo.png"));
    EXPECT_EQ(result.attribute(QStringLiteral("custom_x"), 0), Value(1));
    // The failure before it is reported, and did not stop the file after it.
    EXPECT_FALSE(error.domain.isEmpty());
    EXPECT_NE(error.code, 0);

    // Two pictures: only the first; a file card first: only the card.
    const QString second = write_png(QStringLiteral("second.png"), 3, 3);
    // A length of 1 shows that second.png was not appended; the file name then tells which of the
    // two was taken.
    const auto two = KLPTextAttachmentHelper::attributedString_paths({image, second}, {}, nullptr);
    ASSERT_EQ(two.length(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<KLPImageTextAttachment>(attachment_at(two, 0))
                  ->klp_file_wrapper()
                  ->preferred_filename(),
              QStringLiteral("photo.png"));
    // Here a text file becomes a card of one character and its words are not inserted. The import
    // call further down treats the same kind of file differently and brings in its text.
    const auto card = KLPTextAttachmentHelper::attributedString_paths({text, image}, {}, nullptr);
    ASSERT_EQ(card.length(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPFileTextAttachment>(attachment_at(card, 0)));
}

TEST_F(FileIntakeTest, WhatEachFileBecomes) {
    struct Row {
        const char* name;
        QString path;
        bool image;
    };
    // A real PNG is read back so that its bytes can be written again under other extensions, which
    // separates what the content decides from what the name decides.
    const QString real_png = write_png(QStringLiteral("a.png"), 2, 2);
    QFile source(real_png);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray png_bytes = source.readAll();
    // The folder has to be made before inner.txt is written into it.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    write(QStringLiteral("folder/inner.txt"), "x");
    // Content wins over the extension in both directions: b.dat holds a PNG and is a picture,
    // d.png holds words and is a card. PDF is the exception, decided by the extension, and the
    // upper case in c.PDF shows that case does not matter.
    const Row rows[] = {
        {"a picture", real_png, true},
        {"a picture under another extension is still a picture", write(QStringLiteral("b.dat"), png_bytes),
         true},
        {"a PDF becomes a file card even when its bytes read as a picture",
         write(QStringLiteral("c.PDF"), png_bytes), false},
        {"data that is no picture", write(QStringLiteral("d.png"), "not a picture"), false},
        {"an empty file", write(QStringLiteral("e.csv"), ""), false},
        {"a folder", dir.filePath(QStringLiteral("folder")), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plat::Error error;
        // One path per call, since a call with several would answer with the first readable one
        // and hide the rest.
        const auto result = KLPTextAttachmentHelper::attributedString_paths({row.path}, {}, &error);
        ASSERT_EQ(result.length(), 1);
        EXPECT_EQ(error.code, 0);
        const auto attachment = attachment_at(result, 0);
        // Both casts are checked so that an attachment of neither class, or of both, fails one of
        // the two lines.
        EXPECT_EQ(bool(std::dynamic_pointer_cast<KLPImageTextAttachment>(attachment)), row.image);
        EXPECT_EQ(bool(std::dynamic_pointer_cast<KLPFileTextAttachment>(attachment)), !row.image);
    }
}

TEST_F(FileIntakeTest, NothingReadableGivesAnEmptyTextAndTheError) {
    plat::Error error;
    // This overload takes URLs. One names a local file that does not exist, the other is not a
    // local file at all; neither may yield a character.
    const auto none = KLPTextAttachmentHelper::attributedString(
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("nothing"))),
         QUrl(QStringLiteral("https://example.org/x.png"))},
        attributes, &error);
    EXPECT_EQ(none.length(), 0);
    EXPECT_NE(error.code, 0);
    // Without an error slot the files are still judged one by one.
    const QString ok = write(QStringLiteral("ok.txt"), "ok");
    EXPECT_EQ(
        KLPTextAttachmentHelper::attributedString_paths({dir.filePath(QStringLiteral("x")), ok}, {}, nullptr)
            .length(),
        1);
}

// Importing takes every file in, in order; a file that can't be read
// leaves out itself only and is reported on its own.
TEST_F(FileIntakeTest, ImportBringsEveryReadableFileAndReportsEachBadOne) {
    const QString first = write(QStringLiteral("first.md"), "# Trip\nday *one*\n");
    const QString third = write(QStringLiteral("third.txt"), "the end");
    struct Row {
        const char* name;
        QString bad;
    } rows[] = {
        {"missing", dir.filePath(QStringLiteral("gone.txt"))},
        {"text that is not UTF-8", write(QStringLiteral("latin.txt"), "caf\xe9 \xff\xfe")},
        {"RTF that is not RTF", write(QStringLiteral("broken.rtf"), "\x00\x01 not rtf")},
        {"an RTFD package without its text",
         [&] {
             QDir(dir.path()).mkpath(QStringLiteral("empty.rtfd"));
             return dir.filePath(QStringLiteral("empty.rtfd"));
         }()},
    };
    // The bad file stands between two good ones, so the start of the result shows that the import
    // began properly and its end shows that it went on after the failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plat::Error error;
        QList<KLPTextAttachmentHelper::FileFailure> failures;
        const auto result = KLPTextAttachmentHelper::attributedString_paths_import(
            {first, row.bad, third}, true, attributes, &error, &failures);
        // The Markdown file came in formatted, the text file after it.
        EXPECT_TRUE(result.string().startsWith(QStringLiteral("# Trip\n")) ||
                    result.string().startsWith(QStringLiteral("Trip\n")))
            << result.string().toStdString();
        EXPECT_TRUE(result.string().endsWith(QStringLiteral("the end")));
        // Index 1 lies inside the heading whether or not the "# " is kept: it is the space in "#
        // Trip" and the "r" in "Trip".
        EXPECT_FALSE(result.attribute(KLPAttributeKey::custom_heading, 1).is_null())
            << "the heading was not formatted";
        // The last character comes from third.txt, so the attributes also reach a file imported
        // after the failure.
        EXPECT_EQ(result.attribute(QStringLiteral("custom_x"), result.length() - 1), Value(1));
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures.first().url, QUrl::fromLocalFile(row.bad));
        EXPECT_NE(failures.first().error.code, 0);
        // With a single failure, the error slot and the list must agree on it.
        EXPECT_EQ(error, failures.first().error);
    }
    // The copies read from the temporary folder are gone.
    const QString temporary = plat::Folders::temporary_directory().value();
    // The originals lie in the fixture's own folder, so a file found directly in the temporary
    // folder under one of these names would be a copy left behind.
    for (const char* name : {"first.md", "third.txt", "latin.txt"})
        EXPECT_FALSE(QFileInfo::exists(QDir(temporary).filePath(name))) << name;
}

TEST_F(FileIntakeTest, ImportTakesEachKindAsItsTextOrAnAttachment) {
    const QString photo = write_png(QStringLiteral("photo.png"), 4, 4);
    const QString csv = write(QStringLiteral("data.csv"), "a,b\n1,2\n");
    const QString html = write(QStringLiteral("page.html"), "<p>Hello <b>there</b><script>x()</script></p>");
    const QString rtf = write(QStringLiteral("letter.RTF"), "{\\rtf1\\ansi Dear {\\b friend}\\par}");
    // An RTFD package is a folder with its text in TXT.rtf, so the folder is made first and the
    // text written into it.
    QDir(dir.path()).mkpath(QStringLiteral("doc.rtfd"));
    write(QStringLiteral("doc.rtfd/TXT.rtf"), "{\\rtf1\\ansi Packed\\par}");
    QList<KLPTextAttachmentHelper::FileFailure> failures;
    // The order matters to the checks below: the picture comes between files that give text, and
    // the comma-separated file is last.
    const auto result = KLPTextAttachmentHelper::attributedString_paths_import(
        {html, photo, rtf, dir.filePath(QStringLiteral("doc.rtfd")), csv}, true, attributes, nullptr,
        &failures);
    EXPECT_TRUE(failures.isEmpty());
    const QString text = result.string();
    const QString obj(plat::AttachmentCharacter);
    // A picture in the middle of an import does not end it.
    EXPECT_EQ(text.count(obj), 2) << text.toStdString();
    // The tags add no characters, so the words on both sides of `<b>` join into one phrase. The
    // script's code must not come through as text.
    EXPECT_TRUE(text.contains(QStringLiteral("Hello there")));
    EXPECT_FALSE(text.contains(QStringLiteral("x()")));
    EXPECT_TRUE(text.contains(QStringLiteral("Dear friend")));
    EXPECT_TRUE(text.contains(QStringLiteral("Packed")));
    const auto picture =
        std::dynamic_pointer_cast<KLPImageTextAttachment>(attachment_at(result, text.indexOf(obj)));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->klp_file_wrapper()->preferred_filename(), QStringLiteral("photo.png"));
    // The comma-separated file, a kind without text, comes last as a card.
    const auto card =
        std::dynamic_pointer_cast<KLPFileTextAttachment>(attachment_at(result, text.lastIndexOf(obj)));
    ASSERT_TRUE(card);
    EXPECT_EQ(text.lastIndexOf(obj), text.size() - 1);
    // The card keeps the file's bytes exactly as they were written, line breaks included.
    EXPECT_EQ(card->klp_file_wrapper()->regular_file_contents(), QByteArray("a,b\n1,2\n"));
}

TEST_F(FileIntakeTest, QueriesFindExportableAttachmentsInTextOrder) {
    plat::MutableAttributedString text(QStringLiteral("a"));
    auto append = [&](std::shared_ptr<plat::TextAttachment> a) {
        text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(std::move(a)));
        text.appendAttributedString(plat::AttributedString(QStringLiteral(" ")));
    };
    // The file card and the picture share this wrapper on purpose, so the two can be told apart
    // only as attachment objects and not by the file they hold.
    const auto wrapper = plat::FileWrapper::regular_file("x", QStringLiteral("x.txt"));
    auto file = std::make_shared<KLPFileTextAttachment>(wrapper);
    auto image = std::make_shared<KLPImageTextAttachment>(wrapper);
    auto drawing = std::make_shared<KLPJotDrawTextAttachment>();
    append(std::make_shared<KLPDashTextAttachment>());
    append(file);
    append(std::make_shared<KLPLineTextAttachment>());
    append(image);
    append(drawing);

    EXPECT_TRUE(KLPTextAttachmentHelper::doc_has_exportable_attachments(text));
    const auto exportable = KLPTextAttachmentHelper::doc_exportable_attachments(text);
    // The dash and the line are part of the text's layout and are left out; the other three come
    // back as the same objects, in text order.
    ASSERT_EQ(exportable.size(), 3);
    EXPECT_EQ(exportable[0], file);
    EXPECT_EQ(exportable[1], image);
    EXPECT_EQ(exportable[2], drawing);
    const auto images = KLPTextAttachmentHelper::doc_image_attachments(text);
    // The drawing counts as an image next to the picture, while the file card does not, although
    // it has the picture's wrapper.
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0], image);

    // Position 7 shows that the search compares attachments: a search by wrapper would have
    // stopped at the file card and given {3, 1}.
    EXPECT_EQ(KLPTextAttachmentHelper::attachment_range(text, image), (plat::Range{7, 1}));
    // An attachment that is not in the text gives an empty range. Callers have to look at the
    // length, since location 0 is also a valid position.
    EXPECT_EQ(KLPTextAttachmentHelper::attachment_range(text, std::make_shared<KLPFileTextAttachment>()),
              (plat::Range{0, 0}));
    EXPECT_FALSE(KLPTextAttachmentHelper::doc_has_exportable_attachments(
        KLPTextAttachmentHelper::attributedStringLine({{QStringLiteral("custom_x"), 2}})));

    const auto rule = KLPTextAttachmentHelper::attributedStringLine({{QStringLiteral("custom_x"), 2}});
    ASSERT_EQ(rule.length(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPLineTextAttachment>(attachment_at(rule, 0)));
    EXPECT_EQ(rule.attribute(QStringLiteral("custom_x"), 0), Value(2));
}

TEST(ImageScalingTest, ImagesFitTheLineAndTheLargestHeight) {
    struct Row {
        const char* name;
        double width;
        plat::Size image;
        // `bounds` is the room taken in the text, as wide as the line in every row; `shown` is the
        // picture's own scaled size. Their heights agree. A picture of 1000 by 4000 on a line of
        // 500 is first fitted to 500 by 2000, then reduced to 125 by 500, yet its bounds stay 500
        // wide.
        plat::Size bounds, shown;
    } rows[] = {
        {"wider than the line", 500, {2000, 1000}, {500, 250}, {500, 250}},
        {"too high once fitted", 500, {400, 2000}, {500, 500}, {100, 500}},
        {"wider and too high", 500, {1000, 4000}, {500, 500}, {125, 500}},
        {"small pictures keep their size", 500, {120, 80}, {500, 80}, {120, 80}},
        {"an empty picture takes no height", 500, {0, 0}, {500, 0}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plat::Size shown;
        // The height limit has a fraction to show that sizes come out whole and rounded down: the
        // tall rows expect 500, not 500.7 or 501.
        EXPECT_EQ(KLPImageTextAttachment::balanced_scale_size(row.width, row.image, &shown, 500.7),
                  row.bounds);
        EXPECT_EQ(shown, row.shown);
    }
}

TEST(ImageManagerTest, FindsTheFrameworkImagesByPlainName) {
    auto& images = KLPImageManager::shared();
    const auto placeholder = images.image_named(QStringLiteral("1x1trasp"));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->size(), (plat::Size{16, 16}));
    // The middle pixel has no opacity, so the placeholder takes up room without showing.
    EXPECT_EQ(placeholder->qimage().pixelColor(8, 8).alpha(), 0);
    EXPECT_TRUE(images.image_named(QStringLiteral("black-note")));
    ASSERT_TRUE(images.image_named(QStringLiteral("docicon")));
    EXPECT_EQ(images.image_named(QStringLiteral("docicon"))->size(), (plat::Size{90, 90}));
    EXPECT_FALSE(images.image_named(QStringLiteral("no-such-image")));
    // docicon was found just above, so this fails because of the path in front of it: the lookup
    // takes bare names and does not walk folders.
    EXPECT_FALSE(images.image_named(QStringLiteral("../images/docicon")));

    // The placeholder sets the size of attachments without bounds of their
    // own; list symbols grow with their indent.
    KLPDashTextAttachment dash;
    // No container or text position is needed here, because the size comes from the placeholder
    // picture.
    EXPECT_EQ(dash.attachmentBoundsForTextContainer(nullptr, {}, {}, 0), plat::Rect(0, 0, 16, 16));
    // A line and a file card stretch to the container's width and keep a fixed height, 16 and 120
    // here, while the dash above stays 16 wide.
    EXPECT_EQ(KLPLineTextAttachment().bounds_for_container_width(300), plat::Rect(0, 0, 300, 16));
    EXPECT_EQ(KLPFileTextAttachment().bounds_for_container_width(300), plat::Rect(0, 0, 300, 120));
}
