/*
 * Drives VDLNoteThumbs against a temporary notes folder and checks which preview pictures reach
 * the disk, which are left out and who is told. The fixture points the shared config at that
 * folder and creates one note in the store, but no folder for the note, so each test decides
 * whether one exists. Requests go through request_preview to a builder lambda, and finish_jobs
 * must run before the outcome is checked. The later tests skip the queue and call write_preview or
 * image_preview_png directly.
 */
#include "Vardelle/NoteList/VDLNoteThumbs.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Support/HostileSvg.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <atomic>

#include <gtest/gtest.h>

namespace {

// Encodes a plain red picture in memory. The tests tell pictures apart by their dimensions, so the
// colour carries no meaning.
QByteArray png_of_size(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

class NoteThumbsTest : public vardelle_test::LabelFixture {
protected:
    void SetUp() override {
        LabelFixture::SetUp();
        ASSERT_TRUE(notes_dir.isValid());
        QVRConfig::shared().app_note_path = notes_dir.path();
        // The zguid is read inside the transaction that makes the note, and the folder path below
        // is derived from it, so both are fixed before a test body runs.
        in_transaction([&](plat::Transaction& t) {
            note = make_note(t, 0, {});
            zguid = note->zguid();
        });
        ASSERT_TRUE(plat::is_canonical_uuid(zguid));
        folder = QDir(notes_dir.path()).filePath(zguid);
    }
    void make_folder_with_document() {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile doc(QDir(folder).filePath(zguid + ".kelpin"));
        ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
        doc.write("document");
    }
    // Runs the queued jobs, then what they handed to the main thread.
    void finish_jobs(VDLNoteThumbs& thumbs) {
        // The wait has to come first: pumping while a job is still running would leave what it
        // posts afterwards undelivered when the checks run.
        thumbs.queue().wait_until_all_operations_are_finished();
        plat::MainQueue::shared().pump();
    }
    QString thumb_path() const { return QDir(folder).filePath("thumb.png"); }

    QTemporaryDir notes_dir;
    std::shared_ptr<VDLNote> note;
    QString zguid, folder;
};

TEST_F(NoteThumbsTest, AskingForANoteWithoutFolderCreatesNothing) {
    // Atomic because the builder may run on a thread of the operation queue while the count
    // belongs to the test body.
    std::atomic<int> built{0};
    VDLNoteThumbs thumbs([&](const QString&, bool) {
        ++built;
        return std::optional<VDLNoteThumbs::Preview>();
    });
    thumbs.request_preview(*note, false);
    finish_jobs(thumbs);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(built.load(), 0);
    EXPECT_FALSE(thumbs.attempted(zguid)); // asked again once the note has a folder
}

TEST_F(NoteThumbsTest, OneJobPerNoteWritesThePictureAndAnnouncesIt) {
    make_folder_with_document();
    std::atomic<int> built{0};
    VDLNoteThumbs thumbs([&](const QString& path, bool) {
        ++built;
        EXPECT_TRUE(path.endsWith(zguid + ".kelpin"));
        return std::optional<VDLNoteThumbs::Preview>(VDLNoteThumbs::Preview::image(png_of_size(200, 98)));
    });
    QStringList announced;
    // The observer is added before the first request so that no announcement is missed, and
    // removed before the checks because its lambda refers to the local list.
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLNoteThumbChanged, [&](const plat::Notification& n) { announced.append(n.object.to_string()); });
    thumbs.request_preview(*note, false);
    thumbs.request_preview(*note, false); // the second render finds it attempted
    finish_jobs(thumbs);
    plat::NotificationCenter::shared().remove_observer(token);
    EXPECT_EQ(built.load(), 1);
    // Reading the size back from disk shows that the builder's PNG was written unscaled: 200 by 98
    // went in and comes out again.
    EXPECT_EQ(QImageReader(thumb_path()).size(), QSize(200, 98));
    EXPECT_EQ(announced, QStringList{zguid});
}

TEST_F(NoteThumbsTest, ForcedWritesReplaceOnlyOutdatedFiles) {
    make_folder_with_document();
    VDLNoteThumbs thumbs([](const QString&, bool) { return std::optional<VDLNoteThumbs::Preview>(); });
    const QByteArray fresh = png_of_size(100, 50);
    // Without force both existing files stay. With force 200x98 still stays while 200x124 and
    // 400x100 are replaced, so the size of the existing file decides as well as the flag.
    const struct {
        QSize existing;
        bool force;
        bool replaced;
    } cases[] = {
        {{200, 98}, false, false}, {{200, 124}, false, false}, // a file the editor wrote stays
        {{200, 98}, true, false},  {{200, 124}, true, true},   {{400, 100}, true, true},
    };
    for (const auto& c : cases) {
        QFile file(thumb_path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(png_of_size(c.existing.width(), c.existing.height()));
        // Closing flushes the PNG; write_preview works on the same path and could otherwise find
        // an incomplete file.
        file.close();
        thumbs.write_preview(VDLNoteThumbs::Preview::image(fresh), zguid, thumb_path(), c.force);
        // The new picture is 100 by 50, a size that no case starts from, so finding it on disk
        // means that the write happened.
        EXPECT_EQ(QImageReader(thumb_path()).size() == QSize(100, 50), c.replaced)
            << c.existing.width() << "x" << c.existing.height() << " force " << c.force;
    }
}

TEST_F(NoteThumbsTest, ImagePreviewIsAtMost200PixelsAt144Dpi) {
    const auto png = VDLNoteThumbs::image_preview_png(png_of_size(800, 400));
    ASSERT_TRUE(png.has_value());
    QImage image = QImage::fromData(*png, "PNG");
    // The longer side goes from 800 to 200, a factor of four, which takes the other side from 400
    // to 100.
    EXPECT_EQ(image.size(), QSize(200, 100));
    // Qt keeps the resolution as whole dots per metre: 144 / 0.0254 is about 5669.29, stored as
    // 5669, which converts back to about 143.99. Hence the tolerance.
    EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 144, 0.5);
    EXPECT_FALSE(VDLNoteThumbs::image_preview_png("not an image").has_value());
}

// The list picture of a note whose picture is an SVG naming a picture of
// this computer or a web address shows only what the SVG draws itself.
TEST_F(NoteThumbsTest, ImagePreviewOfAnSvgShowsNothingItNames) {
    QTemporaryDir dir;
    const svg_test::LocalPicture local(dir.path());
    net_test::LoopbackHttpServer web;
    web.set_body("/red.png", svg_test::red_png());
    for (const QByteArray& svg : {local.by_path(), svg_test::naming(web.url(QStringLiteral("/red.png")))}) {
        const auto png = VDLNoteThumbs::image_preview_png(svg);
        ASSERT_TRUE(png.has_value());
        const QImage image = QImage::fromData(*png, "PNG");
        EXPECT_FALSE(svg_test::shows_local_picture(image));
        EXPECT_TRUE(svg_test::shows_own_drawing(image));
    }
    // The picture alone would not reveal a request whose answer was thrown away, so the server
    // must have seen no arrival either.
    EXPECT_TRUE(web.arrivals().empty());
}

} // namespace
