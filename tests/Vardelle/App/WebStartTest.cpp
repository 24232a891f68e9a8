// The web engine starts with the first page, not with the program: a run of
// the real program (WebStartChild) launches the main window and shows a
// plain note without loading the engine or starting any of its processes;
// the note with a chart then starts the engine and shows its page. The
// launch loads no image-format plug-in, no network or PostgreSQL library,
// no GL driver, keyring library or libxml2 either, and with nothing to send
// the feedback outbox doesn't follow the network path. The program ends
// cleanly, its pages before the engine's profile.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

struct Step {
    int engine = -1;
    int library = -1;
    int processes = -1;
    int images = -1;
    int network = -1;
    int postgres = -1;
    int gl = -1;
    int paths = -1;
    int print = -1;
    int keyring = -1;
    int xml = -1;
};

Step step_of(const QString& output, const QString& name) {
    const QRegularExpression line(
        QStringLiteral("^%1 engine=(\\d) library=(\\d) processes=(\\d+) images=(\\d) network=(\\d) "
                       "postgres=(\\d) gl=(\\d) paths=(\\d) print=(\\d) keyring=(\\d) xml=(\\d)$")
            .arg(name),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toInt(),  match.captured(2).toInt(), match.captured(3).toInt(),
            match.captured(4).toInt(),  match.captured(5).toInt(), match.captured(6).toInt(),
            match.captured(7).toInt(),  match.captured(8).toInt(), match.captured(9).toInt(),
            match.captured(10).toInt(), match.captured(11).toInt()};
}

TEST(WebStartTest, TheEngineStartsWithTheFirstPageNotWithTheProgram) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LARKSPAN_HOME"), home.path());
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(WEB_START_CHILD), {});
    ASSERT_TRUE(child.waitForFinished(240000)) << "the program never finished";
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString() << errors.toStdString();
    // The pages end before the engine's profile, as the program ends: a
    // page left open then holds on to a profile being taken down.
    EXPECT_FALSE(errors.contains(QStringLiteral("still not deleted"))) << errors.toStdString();

    for (const QString& name : {QStringLiteral("launched"), QStringLiteral("plain")}) {
        const Step step = step_of(output, name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(step.engine, 0) << output.toStdString();
        EXPECT_EQ(step.library, 0) << "the engine's libraries were loaded";
        EXPECT_EQ(step.processes, 0) << "an engine process was started";
        // Windows drawn by the GPU from the start, and the GL context Qt
        // shares with the engine made with the application, loaded the GL
        // driver (60 MB with a software renderer) at every start.
        EXPECT_EQ(step.gl, 0) << "a GL driver was loaded";
    }
    // The menu bar's style icon used to load every image-format plug-in
    // (and their libraries) before the first window was drawn; the network
    // library waits for the first URL session, the PostgreSQL client for
    // the first connection to a sync server.
    const Step launched = step_of(output, QStringLiteral("launched"));
    EXPECT_EQ(launched.images, 0) << "an image plug-in was loaded";
    EXPECT_EQ(launched.network, 0) << "the network library was loaded";
    EXPECT_EQ(launched.postgres, 0) << "the PostgreSQL client was loaded";
    // Print support waits for the first print.
    EXPECT_EQ(launched.print, 0) << "Qt's print support was loaded";
    // The keyring waits for the first secret, libxml2 for the first document
    // read.
    EXPECT_EQ(launched.keyring, 0) << "the keyring library was loaded";
    EXPECT_EQ(launched.xml, 0) << "libxml2 was loaded";
    // The feedback outbox follows the network path only once something
    // waits for the network: with an empty outbox, not at all.
    for (const QString& name : {QStringLiteral("launched"), QStringLiteral("plain")})
        EXPECT_EQ(step_of(output, name).paths, 0) << name.toStdString() << ": the network path was followed";
    const Step chart = step_of(output, QStringLiteral("chart"));
    EXPECT_EQ(chart.engine, 1) << output.toStdString();
    EXPECT_EQ(chart.library, 1);
    EXPECT_GE(chart.processes, 1) << "the page runs in the engine's own processes";

    const QRegularExpressionMatch page =
        QRegularExpression(QStringLiteral("^page colours=(\\d+) size=(\\d+)x(\\d+)$"),
                           QRegularExpression::MultilineOption)
            .match(output);
    ASSERT_TRUE(page.hasMatch()) << output.toStdString();
    EXPECT_GT(page.captured(2).toInt(), 0);
    // Bars, axes and labels over the background.
    EXPECT_GE(page.captured(1).toInt(), 3) << "the chart's page shows nothing";
}

} // namespace
