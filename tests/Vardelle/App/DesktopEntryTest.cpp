/*
 * Checks the desktop entry and icon in the source tree, then runs the install script for real and
 * inspects what it leaves behind. The first test only parses files. The second passes one
 * environment to each outside program it starts through run_process, and its steps build on each
 * other: the validator, the library check and the uninstall all need the installed prefix.
 */
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// The name may climb out of the folder: "../../tools/install.sh" leads from Vardelle/Resources to
// the script under the source root.
QString resource(const char* name) {
    return QStringLiteral(LARKSPAN_SOURCE_ROOT "/Vardelle/Resources/") + QString::fromLatin1(name);
}

// The entry starts the program with the link as its argument, names the
// icon that ships beside it, and claims the note links' scheme.
TEST(DesktopEntryTest, StartsTheProgramForNoteLinksWithItsIcon) {
    QFile file(resource("larkspan.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), "[Desktop Entry]");
    QMap<QString, QString> keys;
    for (const QString& line : lines) {
        // Splits at the first equals sign, so a value may contain more of them: "Type=Application"
        // gives 4, the key "Type" and the value from position 5. Lines without one give -1 and are
        // skipped, group headings among them, so keys of different groups would share this one
        // map.
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0) {
            EXPECT_FALSE(keys.contains(line.left(equals))) << "duplicate key " << line.toStdString();
            keys.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    EXPECT_EQ(keys.value("Type"), "Application");
    EXPECT_EQ(keys.value("Name"), "Larkspan");
    EXPECT_EQ(keys.value("Exec"), QStringLiteral(VARDELLE_PROGRAM_NAME " %u"));
    // Split into whole entries, so a longer scheme that merely begins with this one does not pass.
    EXPECT_TRUE(keys.value("MimeType").split(u';').contains("x-scheme-handler/larkspan"));
    EXPECT_EQ(keys.value("Icon"), "larkspan");

    QFile icon(resource("larkspan.svg"));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&icon);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QStringLiteral("svg"));
    // The reader also counts as at its end after a parse error, so the loop stops on a broken file
    // and only hasError tells the two apart.
    while (!svg.atEnd())
        svg.readNext();
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
}

// An exit code of -1 means the program gave none of its own: it did not start, ran out of time or
// crashed.
struct ProcessRun {
    int exit_code = -1;
    QString output;
};

ProcessRun run_process(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // Error messages join the output, so a failed expectation can print them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits up to 300000 ms, five minutes. On a timeout the return destroys the QProcess, which
    // kills a program still running.
    if (!process.waitForFinished(300000))
        return {-1, QStringLiteral("did not finish")};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// tools/install.sh into a temporary prefix, with the user's folders
// temporary too: the program, its libraries (found through its run path),
// its resources, an entry that desktop-file-validate accepts and that starts
// the installed program, the icon and the note links' handler; --uninstall
// takes every file away again.
TEST(DesktopEntryTest, TheInstallScriptInstallsAndUninstallsLikeADesktopProgram) {
    QTemporaryDir prefix_dir;
    QTemporaryDir config;
    ASSERT_TRUE(prefix_dir.isValid() && config.isValid());
    // The space is deliberate: it shows whether the paths the script writes hold together when
    // quoting matters.
    const QString prefix = prefix_dir.path() + QStringLiteral("/my apps");
    // A copy of the test's own environment, so PATH still finds the tools; only the two folders
    // differ, and only for the child processes.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), config.path() + QStringLiteral("/data"));
    const QString script = resource("../../tools/install.sh");

    const ProcessRun installed =
        run_process(script,
                    {QStringLiteral("--prefix"), prefix, QStringLiteral("--build-dir"),
                     QStringLiteral(LARKSPAN_BUILD_ROOT)},
                    environment);
    // Fatal, since everything below reads what the script installed.
    ASSERT_EQ(installed.exit_code, 0) << installed.output.toStdString();

    const QString program = prefix + QStringLiteral("/bin/" VARDELLE_PROGRAM_NAME);
    const QString entry = prefix + QStringLiteral("/share/applications/larkspan.desktop");
    for (const QString& path :
         {program, entry, prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/larkspan.svg"),
          prefix + QStringLiteral("/share/larkspan/Vardelle/larkspan.svg"),
          prefix + QStringLiteral("/share/larkspan/Orvane/web/web.html"),
          prefix + QStringLiteral("/share/larkspan/Orvane/web/jquery.min.js")})
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/share/larkspan/Orvane/web/web.html.in")));

    const ProcessRun validated = run_process(QStringLiteral("desktop-file-validate"), {entry}, environment);
    EXPECT_EQ(validated.exit_code, 0) << validated.output.toStdString();
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The leading line break ties the match to the start of a line, so a key that merely ends in
    // "Exec" does not count.
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("\nExec=\"") + program + "\" %u\n"))
        << "the installed program by its full path, quoted for the space";

    const ProcessRun libraries = run_process(QStringLiteral("ldd"), {program}, environment);
    // The "/bin/../lib/" in the middle shows that the loader started from the program's own
    // folder, so the library comes from this prefix and not from the build tree or the system.
    EXPECT_TRUE(libraries.output.contains(QStringLiteral("libOrvane.so.0 => ") + prefix +
                                          QStringLiteral("/bin/../lib/")))
        << libraries.output.toStdString();
    EXPECT_FALSE(libraries.output.contains(QStringLiteral("not found"))) << libraries.output.toStdString();

    QFile mimeapps(config.path() + QStringLiteral("/mimeapps.list"));
    ASSERT_TRUE(mimeapps.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(mimeapps.readAll())
                    .contains(QStringLiteral("x-scheme-handler/larkspan=larkspan.desktop")));
    // Closed so that the same object can be opened again after the uninstall and read the file's
    // new content.
    mimeapps.close();

    const ProcessRun removed =
        run_process(script, {QStringLiteral("--prefix"), prefix, QStringLiteral("--uninstall")}, environment);
    ASSERT_EQ(removed.exit_code, 0) << removed.output.toStdString();
    // Lists files only, hidden ones included; empty folders left behind do not fail the test.
    QDirIterator left(prefix, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList files;
    while (left.hasNext())
        files << left.next();
    // The desktop database's own cache may stay; nothing of Larkspan does.
    files.removeIf([](const QString& path) { return path.endsWith(QStringLiteral("mimeinfo.cache")); });
    EXPECT_TRUE(files.isEmpty()) << files.join(u'\n').toStdString();
    // The file itself must outlast the uninstall; only the mention of the entry has to go.
    ASSERT_TRUE(mimeapps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(mimeapps.readAll()).contains(QStringLiteral("larkspan.desktop")));
}

} // namespace
