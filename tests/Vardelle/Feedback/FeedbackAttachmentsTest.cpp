// The attachments of the next message through the real window: pictures and
// files pasted into the composer and dropped on the palette join the strip
// with the n/6 counter, a seventh is refused with the notice banner, a
// thumbnail click removes one, and a video shows a row with its progress
// until it is cancelled.

#include "Platform/UI/Alert.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ProgressIndicator.h"
#include "Platform/UI/SavePanel.h"
#include "Vardelle/Feedback/VDLFeedbackAttachmentsStrip.h"
#include "Vardelle/Feedback/VDLFeedbackNoticeBanner.h"
#include "Vardelle/Feedback/VDLFeedbackVideoRows.h"

#include "Platform/Foundation/Json.h"

#include "tests/Support/HostileSvg.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Support/SyntheticVideo.h"
#include "tests/Vardelle/Feedback/FeedbackWindowTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

using namespace feedback_window_test;

namespace {

QByteArray png() {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(qRgb(10, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

class AttachmentsTest : public FeedbackWindowTest {
protected:
    VDLFeedbackAttachmentsStrip& strip() { return *palette().strip(); }
    QStringList pending_names() {
        QStringList names;
        for (const VDLFeedbackAttachment& a : model().pending())
            names << a.name;
        return names;
    }
    QUrl file(const QString& name, const QByteArray& bytes) {
        QFile out(folder.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return QUrl::fromLocalFile(out.fileName());
    }
    static std::shared_ptr<plat::PasteboardItem> picture_item() {
        auto item = std::make_shared<plat::PasteboardItem>();
        item->setData(png(), plat::PasteboardType::PNG);
        return item;
    }
    static std::shared_ptr<plat::PasteboardItem> file_item(const QUrl& url) {
        auto item = std::make_shared<plat::PasteboardItem>();
        item->setString(url.toString(), plat::PasteboardType::FileURL);
        return item;
    }
    void paste(const std::shared_ptr<plat::PasteboardItem>& item) {
        const auto board = plat::Pasteboard::generalPasteboard();
        board->clearContents();
        board->writeObjects({item});
        click(*composer().text_view());
        key(window(), Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
        ASSERT_TRUE(plat::MainQueue::shared().run_until([] { return !model().isPreparingFiles(); }));
        window().layoutIfNeeded();
    }
    // A drag over the middle of the history, then the drop.
    bool drop(const std::shared_ptr<plat::PasteboardItem>& item) {
        auto board = plat::Pasteboard::pasteboardWithUniqueName();
        board->writeObjects({item});
        const plat::Point at =
            palette().history()->convertPoint_toView(palette().history()->bounds().center(), nullptr);
        plat::DraggingInfo info(board, at, plat::DragOperationCopy, nullptr, &window());
        EXPECT_NE(window().draggingEntered(info), plat::DragOperationNone);
        EXPECT_TRUE(palette().drop_targeted()) << "the outline shows while the drag hovers";
        const bool taken = window().performDragOperation(info);
        EXPECT_FALSE(palette().drop_targeted());
        EXPECT_TRUE(plat::MainQueue::shared().run_until([] { return !model().isPreparingFiles(); }));
        window().layoutIfNeeded();
        return taken;
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(AttachmentsTest, PastedAndDroppedPicturesAndFilesJoinTheStrip) {
    EXPECT_TRUE(strip().isHidden()) << "no strip without attachments";
    paste(picture_item());
    EXPECT_EQ(pending_names(), QStringList({"screenshot-1.png"}));
    EXPECT_TRUE(composer().text_view()->string().isEmpty()) << "the picture inserts no text";
    EXPECT_FALSE(strip().isHidden());
    EXPECT_EQ(strip().counter_text(), QStringLiteral("1/6"));
    EXPECT_FALSE(strip().counter_at_limit());
    EXPECT_TRUE(composer().send_button()->isEnabled()) << "an attachment alone can go";

    paste(file_item(file(QStringLiteral("report.pdf"), "%PDF-1.4 not really")));
    ASSERT_EQ(model().pending().size(), 2);
    EXPECT_TRUE(model().pending().at(1).name.startsWith(QStringLiteral("report")));

    EXPECT_TRUE(drop(picture_item()));
    EXPECT_TRUE(drop(file_item(file(QStringLiteral("shot.png"), png()))));
    ASSERT_EQ(model().pending().size(), 4) << pending_names().join(", ").toStdString();
    EXPECT_EQ(model().pending().at(3).name, QStringLiteral("shot.png"));
    ASSERT_EQ(strip().thumbnails().size(), 4u);
    EXPECT_EQ(strip().counter_text(), QStringLiteral("4/6"));
    EXPECT_EQ(strip().thumbnails().at(3)->kind(), VDLFeedbackAttachmentsStrip::Thumbnail::Kind::Picture);
    EXPECT_TRUE(strip().thumbnails().at(3)->toolTip().startsWith(QStringLiteral("shot.png (")));

    // A click on a thumbnail removes exactly that one.
    click(*strip().thumbnails().at(0));
    EXPECT_EQ(model().pending().size(), 3);
    EXPECT_EQ(strip().counter_text(), QStringLiteral("3/6"));
    EXPECT_EQ(model().pending().at(2).name, QStringLiteral("shot.png"));
}

TEST_F(AttachmentsTest, TheSeventhIsRefusedWithTheNoticeBanner) {
    for (int i = 0; i < 6; ++i)
        paste(picture_item());
    ASSERT_EQ(model().pending().size(), 6);
    EXPECT_EQ(strip().counter_text(), QStringLiteral("6/6"));
    EXPECT_TRUE(strip().counter_at_limit()) << "orange at the limit";
    EXPECT_TRUE(palette().banner()->isHidden());

    paste(picture_item());
    EXPECT_EQ(model().pending().size(), 6);
    ASSERT_FALSE(palette().banner()->isHidden());
    EXPECT_TRUE(palette().banner()->text().startsWith(QStringLiteral("Only 6 attachments per message")));
    EXPECT_GT(palette().banner()->frame().height(), 0);

    click(*palette().banner()->close_button());
    EXPECT_FALSE(model().attachNotice());
    EXPECT_TRUE(palette().banner()->isHidden());
}

TEST_F(AttachmentsTest, AVideoShowsItsProgressUntilCancelled) {
    // Long enough that the compression is still running when cancelled.
    media_test::ClipSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.seconds = 30;
    const QString clip = folder.filePath(QStringLiteral("screen recording.mp4"));
    ASSERT_TRUE(media_test::make_clip(clip, spec));
    model().setDraft(QStringLiteral("see the video"));
    model().addFiles({QUrl::fromLocalFile(clip)});
    ASSERT_TRUE(plat::MainQueue::shared().run_until([] { return !model().videoJobs().isEmpty(); }));
    window().layoutIfNeeded();
    const auto& rows = palette().video_rows()->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(palette().video_rows()->isHidden());
    EXPECT_EQ(rows[0].title, QStringLiteral("Compressing screen recording.mp4…"));
    EXPECT_FALSE(composer().send_button()->isEnabled()) << "not while a video compresses";
    EXPECT_EQ(composer().send_button()->toolTip(), QStringLiteral("Send: video still compressing"));

    for (const auto& [given, shown] :
         std::initializer_list<std::pair<double, double>>{{0.4, 0.4}, {1.3, 1.0}, {-0.2, 0.0}}) {
        model().setVideoProgress(model().videoJobs().at(0).id, given);
        window().layoutIfNeeded();
        ASSERT_EQ(palette().video_rows()->rows().size(), 1u);
        EXPECT_DOUBLE_EQ(palette().video_rows()->rows()[0].bar->doubleValue(), shown) << given;
    }

    click(*palette().video_rows()->rows()[0].cancel);
    EXPECT_TRUE(model().videoJobs().isEmpty());
    window().layoutIfNeeded();
    EXPECT_TRUE(palette().video_rows()->isHidden());
    EXPECT_TRUE(composer().send_button()->isEnabled());
}

TEST_F(AttachmentsTest, AttachPasteAndADragOntoTheTextTakeFiles) {
    // Attach…: the files chosen in the panel.
    const QUrl chosen = file(QStringLiteral("chosen.png"), png());
    QStringList offered;
    plat::SavePanel::setModalHandler([&](plat::SavePanel& panel) {
        offered = panel.allowedFileTypes();
        panel.setPaths({chosen.toLocalFile()});
        return plat::ModalResponse::OK;
    });
    click(*composer().attach_button());
    plat::SavePanel::setModalHandler({});
    ASSERT_TRUE(plat::MainQueue::shared().run_until([] { return !model().isPreparingFiles(); }));
    // Every kind the intake takes, once: pictures first, videos last.
    for (const QString& extension : VDLFeedbackChatVM::acceptedFileExtensions())
        EXPECT_TRUE(offered.contains(extension)) << extension.toStdString();
    EXPECT_EQ(offered.size(), QSet<QString>(offered.begin(), offered.end()).size()) << "each once";
    EXPECT_EQ(offered.first(), QStringLiteral("png"));
    EXPECT_LT(offered.indexOf(QStringLiteral("pdf")), offered.indexOf(QStringLiteral("eps")));
    EXPECT_LT(offered.indexOf(QStringLiteral("ai")), offered.indexOf(QStringLiteral("psd")));
    EXPECT_EQ(offered.mid(offered.size() - 3), QStringList({"m4v", "mov", "mp4"}));
    EXPECT_EQ(pending_names(), QStringList({"chosen.png"}));

    // The Paste button: a picture on the pasteboard.
    const auto board = plat::Pasteboard::generalPasteboard();
    board->clearContents();
    board->writeObjects({picture_item()});
    click(*composer().paste_button());
    EXPECT_EQ(model().pending().size(), 2);

    // A file of an accepted type dragged onto the text area; a text file
    // gets the text view's own handling.
    const auto over_text = [&](const std::shared_ptr<plat::PasteboardItem>& item) {
        auto drag = plat::Pasteboard::pasteboardWithUniqueName();
        drag->writeObjects({item});
        const plat::Point at =
            composer().text_view()->convertPoint_toView(composer().text_view()->bounds().center(), nullptr);
        plat::DraggingInfo info(drag, at, plat::DragOperationCopy, nullptr, &window());
        (void)window().draggingEntered(info);
        const bool taken = window().performDragOperation(info);
        EXPECT_TRUE(plat::MainQueue::shared().run_until([] { return !model().isPreparingFiles(); }));
        return taken;
    };
    EXPECT_TRUE(over_text(file_item(file(QStringLiteral("dragged.png"), png()))));
    EXPECT_EQ(pending_names().last(), QStringLiteral("dragged.png"));
    EXPECT_EQ(model().pending().size(), 3);
    over_text(file_item(file(QStringLiteral("notes.txt"), "plain")));
    EXPECT_EQ(model().pending().size(), 3) << "a .txt file is no attachment";
}

// A plain-http link dropped on the palette is fetched only after the user
// agreed; here the user declines, and nothing is fetched.
TEST_F(AttachmentsTest, APlainHttpLinkAsksFirst) {
    QStringList asked;
    plat::Alert::setModalHandler([&](const plat::Alert& alert) {
        asked << alert.informativeText();
        return plat::ModalResponse::SecondButton;
    });
    auto link = std::make_shared<plat::PasteboardItem>();
    link->setString(QStringLiteral("http://user:secret@127.0.0.1:9/shot.png"), plat::PasteboardType::URL);
    drop(link);
    plat::Alert::setModalHandler({});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.at(0).contains(QStringLiteral("http://127.0.0.1:9/shot.png")));
    EXPECT_FALSE(asked.at(0).contains(QStringLiteral("secret"))) << "no password shown";
    EXPECT_TRUE(model().pending().isEmpty());
}

// A picture that names a file of this computer, or a web address, is shown
// and sent with what the document itself draws and nothing it names:
// pasted as a file under any name, pasted or dropped as SVG artwork; and
// the report that leaves carries none of the local picture's pixels.
TEST_F(AttachmentsTest, PicturesThatNameOtherFilesBringNoneOfThem) {
    const svg_test::LocalPicture local(folder.path());
    net_test::LoopbackHttpServer web;
    web.set_body("/red.png", svg_test::red_png());
    const std::pair<const char*, QByteArray> documents[] = {
        {"naming a local picture", local.by_path()},
        {"naming a web address", svg_test::naming(web.url(QStringLiteral("/red.png")))}};
    for (const auto& [why, svg] : documents) {
        SCOPED_TRACE(why);
        reset_model();
        const size_t sent_before = server->requests().size();
        paste(file_item(file(QStringLiteral("design.psd"), svg)));
        paste(file_item(file(QStringLiteral("drawing.svg"), svg)));
        auto artwork = std::make_shared<plat::PasteboardItem>();
        artwork->setData(svg, QStringLiteral("image/svg+xml"));
        paste(artwork);
        auto dropped = std::make_shared<plat::PasteboardItem>();
        dropped->setData(svg, QStringLiteral("public.svg-image"));
        EXPECT_TRUE(drop(dropped));
        ASSERT_EQ(model().pending().size(), 5) << pending_names().join(", ").toStdString();
        int previews = 0;
        for (const VDLFeedbackAttachment& attachment : model().pending()) {
            SCOPED_TRACE(attachment.name.toStdString());
            if (attachment.preview) {
                ++previews;
                EXPECT_FALSE(svg_test::shows_local_picture(attachment.preview->qimage()));
                EXPECT_TRUE(svg_test::shows_own_drawing(attachment.preview->qimage()));
            }
        }
        EXPECT_EQ(previews, 5) << "the rasterized picture, the zip's, the file's and both artworks'";

        write(QStringLiteral("my design"));
        key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        ASSERT_TRUE(wait_for_requests(sent_before + 1));
        const plat::Value report = plat::json_value(server->requests().at(sent_before).body).value();
        const plat::Value images = report.value(QStringLiteral("images"));
        ASSERT_EQ(images.size(), 5);
        for (qsizetype i = 0; i < images.size(); ++i) {
            const QByteArray data =
                QByteArray::fromBase64(images.at(i).value(QStringLiteral("dataB64")).to_string().toLatin1());
            EXPECT_FALSE(data.contains(svg_test::red_png())) << "the local picture itself";
            for (const char* raster : {"png", "jpeg"}) {
                const QImage sent = QImage::fromData(data, raster);
                EXPECT_FALSE(!sent.isNull() && svg_test::shows_local_picture(sent)) << raster;
            }
        }
        ASSERT_TRUE(wait_for_tag(QStringLiteral("✓ sent")));
    }
    EXPECT_TRUE(web.arrivals().empty()) << "no request for what a picture names";
}
