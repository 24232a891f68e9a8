// The media codecs (FFmpeg, libheif, Qt PDF) load with the first picture or
// video that needs them, not with the program: a run of the real program
// (MediaStartChild) launches the main window without loading the media
// module or any of its libraries; a PDF page then loads them and reads.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

struct Loaded {
    int module = -1;
    int codecs = -1;
    int ffmpeg = -1;
    int heif = -1;
    int pdf = -1;
};

Loaded loaded_at(const QString& output, const QString& step) {
    const QRegularExpression line(
        QStringLiteral("^%1 module=(\\d) codecs=(\\d) ffmpeg=(\\d) heif=(\\d) pdf=(\\d)$").arg(step),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
            match.captured(4).toInt(), match.captured(5).toInt()};
}

TEST(MediaStartTest, TheCodecsLoadWithTheFirstPictureNotWithTheProgram) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LARKSPAN_HOME"), home.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(MEDIA_START_CHILD), {});
    ASSERT_TRUE(child.waitForFinished(240000)) << "the program never finished";
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();

    const Loaded launched = loaded_at(output, QStringLiteral("launched"));
    EXPECT_EQ(launched.module, 0) << output.toStdString();
    EXPECT_EQ(launched.codecs, 0) << "the media module was mapped at start";
    EXPECT_EQ(launched.ffmpeg, 0) << "FFmpeg was loaded at start";
    EXPECT_EQ(launched.heif, 0) << "libheif was loaded at start";
    EXPECT_EQ(launched.pdf, 0) << "Qt PDF was loaded at start";

    // The page's picture: its size in points, read through the module.
    const QRegularExpressionMatch page =
        QRegularExpression(QStringLiteral("^page size=(\\d+)x(\\d+)$"), QRegularExpression::MultilineOption)
            .match(output);
    ASSERT_TRUE(page.hasMatch()) << output.toStdString();
    EXPECT_EQ(page.captured(1).toInt(), 300);
    EXPECT_EQ(page.captured(2).toInt(), 200);
    const Loaded decoded = loaded_at(output, QStringLiteral("decoded"));
    EXPECT_EQ(decoded.module, 1) << output.toStdString();
    EXPECT_EQ(decoded.codecs, 1);
    EXPECT_EQ(decoded.pdf, 1);
}

} // namespace
