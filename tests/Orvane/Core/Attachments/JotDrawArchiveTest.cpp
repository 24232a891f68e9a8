// Drawings: the stroke archive from a note is read in memory and refused
// whole when a name reaches outside its folder; an edited drawing comes back
// into the text with its strokes.

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPJotDrawAttachmentHelper.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "tests/Orvane/Core/Attachments/AttachmentTestSupport.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"
#include "tests/Support/ResultAssertions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <minizip/zip.h>

namespace {

// An archive whose entries carry exactly the given names (minizip directly,
// so that names our own zip never writes can be tried).
QByteArray make_zip(const QList<QPair<QByteArray, QByteArray>>& entries) {
    // The archive is built on disk because zipOpen64 takes a path. The bytes are read into memory
    // before the function returns, since the temporary folder is deleted with tmp.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("a.zip"));
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return {};
    for (const auto& [name, data] : entries) {
        zip_fileinfo zi{};
        // The name goes into the archive as given, with no normalising, so "../x" or "..\\x"
        // reaches the reader unchanged. Empty data still makes an entry, which is how "pages/"
        // becomes a folder entry.
        zipOpenNewFileInZip64(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zf, data.constData(), unsigned(data.size()));
        zipCloseFileInZip(zf);
    }
    // Closing writes the zip's central directory. The file must not be read back before this, or
    // the archive would be incomplete.
    zipClose(zf, nullptr);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing file and an empty one both give an empty array, so the tests compare against contents
// that are not empty.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The working folder's path takes no argument and so is the same for every test here. That is why
// the destructor removes it: nothing one test leaves there may reach the next.
class JotDrawArchiveTest : public ::testing::Test {
protected:
    JotDrawArchiveTest() { attachment_test::ensure_gui_application(); }
    ~JotDrawArchiveTest() override {
        (void)plat::FileManager::remove_item(KLPJotDrawAttachmentHelper::util_jot_draw_folder());
    }
    TestTextView text_view;
};

TEST_F(JotDrawArchiveTest, StrokesGoIntoAFreshWorkingFolder) {
    const QString folder = KLPJotDrawAttachmentHelper::util_jot_draw_folder();
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_OK(plat::FileManager::create_directory(folder));
    // Stands for the remains of an earlier drawing. The import has to clear the folder and not
    // merely write over it, or this file would survive.
    ASSERT_OK(plat::FileManager::write_data_atomically(folder + "/stale.txt", "old"));

    // The third argument is the stroke archive. The entry in "pages/" checks that subfolders are
    // recreated and not flattened.
    KLPJotDrawTextAttachment drawing(
        nullptr, {}, make_zip({{"strokes.json", "[1,2]"}, {"pages/", ""}, {"pages/p1.bin", "xy"}}));
    const auto made = KLPJotDrawAttachmentHelper::import_jot_draw(drawing, text_view);
    ASSERT_TRUE(made.ok()) << made.error().description.toStdString();
    EXPECT_EQ(made.value(), folder);
    EXPECT_EQ(read(folder + "/strokes.json"), "[1,2]");
    EXPECT_EQ(read(folder + "/pages/p1.bin"), "xy");
    EXPECT_FALSE(plat::FileManager::exists(folder + "/stale.txt"));
}

TEST_F(JotDrawArchiveTest, AnyNameOutsideTheFolderRefusesTheWholeArchive) {
    const QString folder = KLPJotDrawAttachmentHelper::util_jot_draw_folder();
    const QString outside = QFileInfo(folder).path() + "/escaped.txt";
    // With the working folder at P/F, "../escaped.txt" means P/escaped.txt.
    // "pages/../../escaped.txt" goes down one level and up two, so it ends at the same place. The
    // other two names try an absolute path and a backslash as separator.
    for (const QByteArray& name : {QByteArray("../escaped.txt"), QByteArray("pages/../../escaped.txt"),
                                   QByteArray("/tmp/escaped.txt"), QByteArray("..\\escaped.txt")}) {
        // The folder still exists from the second round on, so creating it again must succeed.
        ASSERT_OK(plat::FileManager::create_directory(folder));
        ASSERT_OK(plat::FileManager::write_data_atomically(folder + "/kept.txt", "before"));
        // The harmless entry comes first on purpose: an import that wrote entries as it met them
        // would leave first.json behind before it reached the bad name.
        KLPJotDrawTextAttachment drawing(nullptr, {}, make_zip({{"first.json", "ok"}, {name, "evil"}}));
        // The strokes are also read without importing, because the exact error code is checked on
        // this step. For the import below, only the failure is checked.
        const auto read_back = KLPJotDrawAttachmentHelper::util_read_strokes(drawing.stroke_data());
        ASSERT_FALSE(read_back.ok()) << name.constData();
        EXPECT_EQ(read_back.error().code, int(plat::ZipError::UnsafeEntry)) << name.constData();

        EXPECT_FALSE(KLPJotDrawAttachmentHelper::import_jot_draw(drawing, text_view).ok())
            << name.constData();
        // Nothing of it was written, and the folder was left as it was.
        EXPECT_FALSE(plat::FileManager::exists(outside)) << name.constData();
        EXPECT_FALSE(plat::FileManager::exists(folder + "/first.json")) << name.constData();
        EXPECT_EQ(read(folder + "/kept.txt"), "before") << name.constData();
    }
    // Bytes that are no archive at all must come back as an error too.
    KLPJotDrawTextAttachment damaged(nullptr, {}, QByteArray("not a zip"));
    EXPECT_FALSE(KLPJotDrawAttachmentHelper::import_jot_draw(damaged, text_view).ok());
}

TEST_F(JotDrawArchiveTest, AnEditedDrawingReplacesItsRangeWithImageAndStrokes) {
    QTemporaryDir tmp;
    // The strokes lie in a folder of the test's own, not in the helper's working folder, so the
    // export has to use the path it is given.
    const QString base = tmp.filePath("work");
    ASSERT_OK(plat::FileManager::create_directory(base));
    ASSERT_OK(plat::FileManager::write_data_atomically(base + "/strokes.json", "[3]"));
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    const QString image_path = tmp.filePath("render.png");
    ASSERT_TRUE(picture.save(image_path, "PNG"));

    // U+FFFC is the character that stands for an attachment in text. No attachment is set on it
    // here, so one found at index 1 later must come from the export.
    text_view.klp_textStorage()->replaceCharactersInRange({0, 0}, QStringLiteral("a\uFFFCb"));
    // The range {1, 1} covers just the placeholder. One character replaces one, so the text keeps
    // its length of three.
    ASSERT_OK(
        KLPJotDrawAttachmentHelper::export_jot_draw(image_path, base, plat::Range{1, 1}, {0, 0}, text_view));
    const auto storage = text_view.klp_textStorage();
    EXPECT_EQ(storage->string(), QStringLiteral("a\uFFFCb"));
    const auto drawing =
        storage->attribute(plat::AttributeKey::Attachment, 1).to_object_as<KLPJotDrawTextAttachment>();
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->klp_image().size(), plat::Size(40, 20));
    // The wrapper holds the very bytes of the PNG file, not merely a picture of the same size.
    EXPECT_EQ(drawing->klp_file_wrapper()->regular_file_contents(), read(image_path));
    const auto strokes = KLPJotDrawAttachmentHelper::util_read_strokes(drawing->stroke_data());
    ASSERT_OK(strokes);
    // Entry names are relative to the exported folder, so the key is "strokes.json" without a
    // path. Comparing the whole map also rules out extra entries.
    EXPECT_EQ(strokes.value(), (QMap<QString, QByteArray>{{"strokes.json", "[3]"}}));

    // Without the image nothing changes, and the failure says why.
    const auto missing = KLPJotDrawAttachmentHelper::export_jot_draw(tmp.filePath("none.png"), base,
                                                                     std::nullopt, {0, 1}, text_view);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, 3);
    EXPECT_EQ(storage->string(), QStringLiteral("a\uFFFCb"));
}

} // namespace
