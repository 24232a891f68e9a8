// Attachment intake: files within the limit of six with their notices,
// video jobs end to end, dropped data in private copies, hostile names, and
// dropped links downloaded only as the safe forms allow.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Net/NetworkPathMonitor.h"
#include "Platform/UI/Pasteboard.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackTemporaryFiles.h"

#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Support/SyntheticVideo.h"
#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace intake_test {

using Chat = VDLFeedbackChatVM;
using Outcome = Chat::DownloadOutcome;

// Encodes a plain one-colour picture in memory. It is a real PNG, since intake decodes what it is
// given, and it serves as file content, dropped data and the download server's reply.
QByteArray png(int w = 24, int h = 16) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(10, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

QByteArray pdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("page"));
    // Ending the painter completes the document in the buffer. A PDF is not whole until then, so
    // this must come before the bytes are returned.
    painter.end();
    return bytes;
}

// Every file under the feedback's temporary folder.
QStringList temporary_files() {
    QStringList files;
    // If the folder cannot be had, the list is empty, the same as for a folder without files.
    const plat::Result<QString> folder = VDLFeedbackTemporaryFiles::folder();
    if (!folder)
        return files;
    QDirIterator it(folder.value(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Gives each test a chat model with its own queue and a scratch folder for source files. Intake
// finishes on the main queue, so a test starts an action and then runs that queue until the
// model's state shows the end of it.
class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps error reports raised during intake from being sent: the reporting gate closes
        // while this override is on. TearDown passes nullopt to take the override away again.
        VDLFeedbackDiagnostics::set_running_tests_for_testing(true);
        // The manual monitor keeps the state of the machine's own network out of the tests.
        queue = VDLFeedbackQueue::make(std::make_shared<plat::ManualNetworkPathMonitor>());
        model = Chat::make(queue);
    }
    void TearDown() override {
        // A test may end with video jobs still running, so they are cancelled while the model is
        // alive. The model goes next, then the queue it was made with, and the temporary folder is
        // emptied last so that the next test finds nothing in it.
        for (const VDLVideoJob& job : model->videoJobs())
            model->cancelVideo(job);
        model.reset();
        queue.reset();
        VDLFeedbackTemporaryFiles::purge();
        VDLFeedbackDiagnostics::set_running_tests_for_testing(std::nullopt);
    }
    // Puts a source file into the scratch folder and returns its file URL. The file is closed on
    // return, so its bytes are on disk before the model is asked to read them.
    QUrl write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }
    // Waits for the reading of files, not for video jobs, which run on and are awaited through
    // videoJobs(). A failed ASSERT here leaves just this helper; the calling test goes on.
    void add_and_wait(const QList<QUrl>& files) {
        model->addFiles(files);
        ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !model->isPreparingFiles(); }));
    }
    QStringList pending_names() const {
        QStringList names;
        for (const auto& a : model->pending())
            names << a.name;
        return names;
    }
    // Fills slots without going through intake: the list is handed straight to setPending, so the
    // one-byte data need not be a real picture.
    static QList<VDLFeedbackAttachment> placeholders(int n) {
        QList<VDLFeedbackAttachment> list;
        for (int i = 0; i < n; ++i) {
            VDLFeedbackAttachment a;
            a.name = QStringLiteral("p%1.png").arg(i);
            a.mime = QStringLiteral("image/png");
            a.data = "x";
            list << a;
        }
        return list;
    }

    QTemporaryDir dir;
    std::shared_ptr<VDLFeedbackQueue> queue;
    std::shared_ptr<Chat> model;
};

// Files are taken in the order given until the six slots are full. The notice names the first one
// refused, "7.png", and says nothing of the eighth.
TEST_F(IntakeTest, EightFilesFillSixAndTheSeventhIsNamed) {
    QList<QUrl> files;
    for (int i = 1; i <= 8; ++i)
        files << write(QStringLiteral("%1.png").arg(i), png());
    add_and_wait(files);
    EXPECT_EQ(pending_names(), QStringList({"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"}));
    EXPECT_EQ(model->attachNotice(), "Only 6 attachments per message — “7.png” was not added.");
}

TEST_F(IntakeTest, NoticesForSlotsNotesAndReasonsAndASuccessClearsThem) {
    // Five of six slots are taken. The PDF needs two, so it is refused whole instead of being
    // added in part.
    model->setPending(placeholders(5));
    add_and_wait({write("doc.pdf", pdf())});
    EXPECT_EQ(model->pending().size(), 5);
    EXPECT_EQ(model->attachNotice(), "“doc.pdf” needs 2 slots, 1 left.");

    model->setPending({});
    // A TIFF is accepted but re-encoded, which changes its extension and leaves a note. The file
    // of zero bytes next to it counts as unreadable. The notice carries both messages, one per
    // line, in the order of the files.
    QImage scan(8, 8, QImage::Format_RGB32);
    scan.fill(Qt::red);
    scan.save(dir.filePath("scan.tiff"), "tiff");
    add_and_wait({QUrl::fromLocalFile(dir.filePath("scan.tiff")), write("empty.txt", {})});
    EXPECT_EQ(pending_names(), QStringList({"scan.png"}));
    EXPECT_EQ(model->attachNotice(),
              "“scan.tiff”: converted from .tiff to PNG.\n“empty.txt”: could not be read.");

    // The notice from the step before is still up. A file taken without any remark must clear it,
    // not leave it standing.
    add_and_wait({write("plain.png", png())});
    EXPECT_FALSE(model->attachNotice());
}

TEST_F(IntakeTest, AVideoBecomesAnAttachmentThroughAJob) {
    const QString source = dir.filePath("clip.mov");
    ASSERT_TRUE(media_test::make_clip(source, {.width = 320, .height = 240, .seconds = 2, .format = "mov"}));
    std::vector<double> progress;
    // The observer is also told when the list becomes empty, so it has to check before reading the
    // front job. It writes into a local vector and is removed before the checks begin.
    const auto token = model->observe(Chat::Property::videoJobs, [&] {
        if (!model->videoJobs().isEmpty())
            progress.push_back(model->videoJobs().front().progress);
    });
    model->addFiles({QUrl::fromLocalFile(source)});
    // addFiles returns before the job exists, so the test waits first for the job to appear and
    // then for it to go. Waiting just for an empty list would succeed at once.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !model->videoJobs().isEmpty(); }));
    EXPECT_EQ(model->videoJobs().front().name, "clip.mov");
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return model->videoJobs().isEmpty(); }));
    model->remove_observer(token);

    ASSERT_EQ(model->pending().size(), 1) << model->attachNotice().value_or("").toStdString();
    const VDLFeedbackAttachment& video = model->pending().front();
    // The job converts the clip, so the name takes the extension of the result, not that of the
    // source.
    EXPECT_EQ(video.name, "clip.mp4");
    EXPECT_EQ(video.mime, "video/mp4");
    EXPECT_TRUE(video.isVideo);
    EXPECT_NEAR(video.duration.value_or(0), 2, 0.1);
    EXPECT_TRUE(video.note->startsWith("compressed to 320×240, ")) << video.note->toStdString();
    EXPECT_FALSE(video.note->contains("audio removed"));
    EXPECT_TRUE(video.preview);
    // An MP4 opens with a four-byte big-endian box size, and the first box is short, so the three
    // high bytes are zero. The explicit length is needed because a QByteArray made from a plain
    // literal stops at the first zero byte.
    EXPECT_TRUE(video.data.startsWith(QByteArray("\0\0\0", 3)));
    EXPECT_FALSE(model->attachNotice());
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Full progress has to be published while the job is still listed, since the observer records
    // nothing once the list is empty.
    EXPECT_EQ(progress.back(), 1.0);
    // The conversion's working files must be gone by the time the attachment is in place.
    EXPECT_TRUE(temporary_files().isEmpty()) << temporary_files().join(", ").toStdString();
}

TEST_F(IntakeTest, RunningJobsCountForFilesButNotForImages) {
    // The checks below need both jobs still running, so this clip is larger, longer and noisier
    // than the one in the test before.
    const QString source = dir.filePath("long.mp4");
    ASSERT_TRUE(
        media_test::make_clip(source, {.width = 640, .height = 480, .fps = 30, .seconds = 6, .noisy = true}));
    // Four attachments and two running jobs make six, so a further file finds no slot although
    // just four are pending.
    model->setPending(placeholders(4));
    model->addFiles({QUrl::fromLocalFile(source), QUrl::fromLocalFile(source)});
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return model->videoJobs().size() == 2; }));
    add_and_wait({write("one.png", png())});
    EXPECT_EQ(model->attachNotice(), "Only 6 attachments per message — “one.png” was not added.");
    EXPECT_EQ(model->pending().size(), 4);

    // Images are held against the pending list alone, so this one goes in as the fifth in spite of
    // the two jobs. Its number is its place in that list.
    model->addImages({plat::Image::from_qimage(QImage(10, 10, QImage::Format_RGB32))});
    EXPECT_EQ(model->pending().size(), 5);
    EXPECT_EQ(model->pending().back().name, "screenshot-5.png");

    // A cancelled job leaves at once, without a notice.
    model->setAttachNotice(std::nullopt);
    // The list is checked without running the main queue in between, so the job has to leave it
    // inside the call itself.
    model->cancelVideo(model->videoJobs().front());
    EXPECT_EQ(model->videoJobs().size(), 1);
    EXPECT_FALSE(model->attachNotice());
}

TEST_F(IntakeTest, HostileNamesBecomePlainFileNames) {
    // Just the part after the last slash or backslash survives, and control characters are
    // dropped. A name that comes out empty, or as "." or "..", becomes "dropped-file". The row
    // with the zero character uses QStringLiteral because a plain literal would end there.
    const std::pair<QString, QString> rows[] = {
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\shot.png", "shot.png"},
        {"folder/", "dropped-file"},
        {"", "dropped-file"},
        {".", "dropped-file"},
        {"..", "dropped-file"},
        {QStringLiteral("bad\nna\u0000me\x7f.png"), "badname.png"},
        {QString(300, u'a') + ".png", QString(196, u'a') + ".png"},
        {QString(150, QChar(0xE9)) + ".txt", QString(98, QChar(0xE9)) + ".txt"}, // two bytes each
    };
    for (const auto& [hostile, expected] : rows) {
        const QString safe = VDLFeedbackTemporaryFiles::safeBaseName(hostile);
        EXPECT_EQ(safe, expected) << hostile.toStdString();
        // The limit counts UTF-8 bytes, not characters, and the extension is kept: 196 letters and
        // ".png" make 200, and so do 98 two-byte letters and ".txt".
        EXPECT_LE(safe.toUtf8().size(), 200);
    }
}

TEST_F(IntakeTest, DroppedDataIsAPrivateCopyRemovedOnceRead) {
    // The word struct is required, because stat is also the name of the function called below.
    struct stat info {};
    // The copy is made, read and removed within one call chain; look at a
    // copy written directly.
    const plat::Result<QString> copy = VDLFeedbackTemporaryFiles::writeCopy("../../x.png", png());
    ASSERT_TRUE(copy.ok());
    EXPECT_TRUE(copy.value().endsWith("/x.png"));
    ASSERT_EQ(::stat(QFile::encodeName(copy.value()).constData(), &info), 0);
    // The mask leaves the permission bits. The owner may read and write the copy and nobody else
    // has access; the folder adds the search bit that a directory needs.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(VDLFeedbackTemporaryFiles::folder().value()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    VDLFeedbackTemporaryFiles::removeCopy(copy.value());
    EXPECT_TRUE(temporary_files().isEmpty());

    // The name brings a path and no extension. The path is stripped, and ".png" comes from the
    // MIME type.
    model->addDroppedData("../../secret/screen", QStringLiteral("image/png"), png());
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !model->isPreparingFiles(); }));
    EXPECT_EQ(pending_names(), QStringList({"screen.png"}));
    EXPECT_TRUE(temporary_files().isEmpty()) << temporary_files().join(", ").toStdString();

    // Left-overs of an earlier run go at start-up.
    ASSERT_TRUE(VDLFeedbackTemporaryFiles::writeCopy("old.png", png()).ok());
    // Unlike removeCopy, purge needs no path, so it can clear copies that nobody remembers any
    // more.
    VDLFeedbackTemporaryFiles::purge();
    EXPECT_TRUE(temporary_files().isEmpty());
}

TEST_F(IntakeTest, PasteAndDropRules) {
    // A pasteboard with a unique name keeps the test away from the user's clipboard.
    auto board = plat::Pasteboard::pasteboardWithUniqueName();
    auto text_file = std::make_shared<plat::PasteboardItem>();
    text_file->setString(write("a.txt", "text").toString(), plat::PasteboardType::FileURL);
    auto picture = std::make_shared<plat::PasteboardItem>();
    picture->setData(png(), plat::PasteboardType::PNG);
    board->writeObjects({text_file, picture});
    // A .txt file is not taken as a file: the picture is.
    EXPECT_TRUE(Chat::fileURLs(*board).isEmpty());
    // The text file comes first on the board but yields no file URL, so pasting falls through to
    // the picture data and still reports success.
    EXPECT_TRUE(model->pasteFrom(*board));
    EXPECT_EQ(pending_names(), QStringList({"screenshot-1.png"}));

    auto drop = plat::Pasteboard::pasteboardWithUniqueName();
    auto svg = std::make_shared<plat::PasteboardItem>();
    // SVG data is named as a selection, yet it shares its numbering with the screenshots: one
    // attachment is pending, so it becomes number 2.
    svg->setData("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>", "image/svg+xml");
    auto ftp = std::make_shared<plat::PasteboardItem>();
    ftp->setString("ftp://example.org/a.png", plat::PasteboardType::URL);
    drop->writeObjects({svg, ftp});
    // The drop counts as handled because the drawing is taken. The ftp link beside it adds nothing
    // and does not spoil the result.
    EXPECT_TRUE(model->handleDrop(*drop));
    EXPECT_EQ(pending_names(), QStringList({"screenshot-1.png", "selection-2.svg"}));
}

// Downloads from a service of the test's own over HTTPS.
class DownloadTest : public IntakeTest {
protected:
    void SetUp() override {
        IntakeTest::SetUp();
        // The handler calls back into the fixture, and its redirects ask the server for its own
        // address, so the server lives in a member that answer() can reach.
        server = std::make_unique<feedback_test::Server>([this](const feedback_test::Server::Request& r) {
            plat::MainQueue::shared().async([] {});
            return answer(r);
        });
        // The server's certificate comes from the server itself, so downloads would fail the TLS
        // check unless it is named as a trusted root.
        Chat::setDownloadTrustedRootsForTesting(server->certificate_pem());
    }
    void TearDown() override {
        // The server goes first, since its handler uses this fixture. The extra root is then
        // withdrawn so that it does not carry over into later tests.
        server.reset();
        Chat::setDownloadTrustedRootsForTesting({});
        IntakeTest::TearDown();
    }
    // Chooses the reply by path; a path not listed gets the PNG.
    feedback_test::Server::Reply answer(const feedback_test::Server::Request& r) {
        const QByteArray path = r.path;
        if (path.startsWith("/hop/")) {
            // Counts down to the picture: /hop/2 leads to /hop/1, /hop/0 and then /image, three
            // redirects in all. Each one also sets a cookie, so that a later request would show it
            // if cookies were kept.
            const int left = path.mid(5).toInt();
            const QString next = left > 0 ? server->url(QStringLiteral("/hop/%1").arg(left - 1))
                                          : server->url(QStringLiteral("/image"));
            return {302, {}, "Location: " + next.toUtf8() + "\r\nSet-Cookie: session=1\r\n"};
        }
        if (path == "/to-http")
            return {302, {}, "Location: http://127.0.0.1:9/image\r\n"};
        // One byte over the limit, the smallest body that must be refused.
        if (path == "/huge")
            return {200, QByteArray(Chat::MaxDownloadBytes + 1, 'x'), "Content-Type: image/png\r\n"};
        if (path == "/missing")
            return {404, "no", {}};
        // The parameter after the type has to be ignored when the extension is chosen.
        return {200, png(), "Content-Type: image/png; charset=binary\r\n"};
    }
    // Starts a download and runs the main queue until the outcome is in and the model has finished
    // with the file, so that callers can look at pending() right away. If no outcome ever comes,
    // the wait records a failure and Failed is returned.
    Outcome download(const QUrl& url) {
        std::optional<Outcome> outcome;
        model->downloadDropped(url, [&](Outcome o) { outcome = o; });
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return outcome.has_value(); }));
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return !model->isPreparingFiles(); }));
        return outcome.value_or(Outcome::Failed);
    }

    std::unique_ptr<feedback_test::Server> server;
};

// The path "/image" says nothing of the format, so the extension comes from the Content-Type
// header.
TEST_F(DownloadTest, AnHttpsLinkWithoutExtensionIsNamedByItsType) {
    EXPECT_EQ(download(QUrl(server->url("/image"))), Outcome::Added);
    EXPECT_EQ(pending_names(), QStringList({"dropped-image.png"}));
    EXPECT_TRUE(temporary_files().isEmpty());
}

TEST_F(DownloadTest, RefusedAsTheSafeFormsSay) {
    struct Row {
        const char* name;
        QString url;
        Outcome expected;
    };
    // The limit is three redirects, and a start at /hop/n makes n + 1 of them: /hop/2 just passes
    // and /hop/3 is one too many.
    const Row rows[] = {
        {"three redirects are followed", server->url("/hop/2"), Outcome::Added},
        {"a fourth is not", server->url("/hop/3"), Outcome::BadRedirect},
        {"a redirect to plain http", server->url("/to-http"), Outcome::BadRedirect},
        {"over 20 MiB", server->url("/huge"), Outcome::TooLarge},
        {"an error status", server->url("/missing"), Outcome::HttpStatus},
        {"not a web address", "ftp://127.0.0.1/a.png", Outcome::NotWeb},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty list, so the count after it shows what that row alone
        // added.
        model->setPending({});
        EXPECT_EQ(download(QUrl(row.url)), row.expected);
        EXPECT_EQ(model->pending().size(), row.expected == Outcome::Added ? 1 : 0);
    }
    // No cookie set by a redirect is sent back, and no name and password.
    const auto requests = server->requests();
    // These requests include the ones that followed a cookie-setting redirect, which is where a
    // kept cookie would show.
    for (const auto& r : requests) {
        EXPECT_TRUE(r.header("Cookie").isEmpty()) << r.path.toStdString();
        EXPECT_TRUE(r.header("Authorization").isEmpty());
    }
    const size_t before = server->requests().size();
    QUrl with_password(server->url("/image"));
    with_password.setUserInfo("user:secret");
    EXPECT_EQ(download(with_password), Outcome::Added);
    // Exactly one more request proves that the last one belongs to this download, so its headers
    // are the right ones to check.
    ASSERT_EQ(server->requests().size(), before + 1);
    EXPECT_TRUE(server->requests().back().header("Authorization").isEmpty());
}

TEST_F(DownloadTest, PlainHttpOnlyAfterTheUserConfirms) {
    net_test::LoopbackHttpServer plain;
    plain.set_body("/pic.png", png());
    const QUrl url(plain.url("/pic.png"));
    // With no confirmation callback set, plain HTTP is declined, the same as when the user says
    // no.
    EXPECT_EQ(download(url), Outcome::Declined);
    model->setConfirmPlainHttp([](const QUrl&) { return false; });
    EXPECT_EQ(download(url), Outcome::Declined);
    // Neither refusal reached the server: the question is settled before any request goes out.
    EXPECT_TRUE(plain.arrivals().empty());

    QUrl asked;
    model->setConfirmPlainHttp([&](const QUrl& u) {
        asked = u;
        return true;
    });
    EXPECT_EQ(download(url), Outcome::Added);
    // The user is asked about the very address that is then fetched.
    EXPECT_EQ(asked, url);
    EXPECT_EQ(pending_names(), QStringList({"pic.png"}));
}

} // namespace intake_test
