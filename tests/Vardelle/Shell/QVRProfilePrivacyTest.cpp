/*
 * Checks, on files in a temporary folder, that a profile ends up closed to other accounts and that
 * secrets leave its settings file. The first two tests lay out files, call one function of
 * QVRProfilePrivacy and compare the permission bits found on disk afterwards. The SecretsTest pair
 * writes a property list, opens it as settings, lets the secrets move out and reads the list again
 * from disk. During those two tests the fixture's own log is attached to the application logger,
 * so that warnings, and the absence of the secret in them, can be checked.
 */
#include "Vardelle/Shell/QVRProfilePrivacy.h"

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Keyring.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "tests/Support/PrivateKeyring.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bits of the path itself: lstat does not follow a link, and 07777 drops the file type. A path
// that can't be examined gives 0, which matches none of the modes expected below.
mode_t mode_of(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Returns void because the ASSERT_ macros need that. The mode is set with chmod at the end, since
// the mode a new file gets from open depends on the umask of the process.
void make(const QString& path, const QByteArray& data, mode_t mode) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A profile of an older version: everything readable by others, with a link
// that points out of it.
TEST(QVRProfilePrivacyTest, AnOldProfileBecomesPrivateWithoutFollowingLinks) {
    QTemporaryDir tmp;
    const QString data = tmp.filePath("share/VardelleOSX9");
    make(data + "/Notes/A/A.kelpin", "note", 0644);
    make(data + "/Database/Vardelle.sqlite", "db", 0664);
    make(data + "/run.sh", "#!/bin/sh", 0755);
    make(tmp.filePath("config/larkspan/defaults.plist"), "<plist/>", 0644);
    make(tmp.filePath("outside/shared.txt"), "not ours", 0644);
    // The link lies inside a folder that is walked. A walk that followed it would tighten
    // "outside" and shared.txt, which the last two checks would show.
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("outside")).constData(),
                        QFile::encodeName(data + "/Notes/link").constData()),
              0);
    // mkpath leaves these folders with a mode that depends on the umask. Setting 0755 gives a
    // known start, so that 0700 later can only come from make_private.
    for (const QString& folder : {data, data + "/Notes", data + "/Notes/A", data + "/Database",
                                  tmp.filePath("config/larkspan"), tmp.filePath("outside")})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    // "cache/none" was never created: a missing folder must not be reported as a failure.
    const QStringList failed =
        QVRProfilePrivacy::make_private({data, tmp.filePath("config/larkspan"), tmp.filePath("cache/none")});
    EXPECT_TRUE(failed.isEmpty()) << failed.join(", ").toStdString();

    for (const QString& folder :
         {data, data + "/Notes", data + "/Notes/A", data + "/Database", tmp.filePath("config/larkspan")})
        EXPECT_EQ(mode_of(folder), 0700u) << folder.toStdString();
    // Files lose the execute bit too: run.sh goes from 0755 to 0600, not to 0700.
    for (const QString& file : {data + "/Notes/A/A.kelpin", data + "/Database/Vardelle.sqlite",
                                data + "/run.sh", tmp.filePath("config/larkspan/defaults.plist")})
        EXPECT_EQ(mode_of(file), 0600u) << file.toStdString();
    // What the link points to is not the profile's.
    EXPECT_EQ(mode_of(tmp.filePath("outside")), 0755u);
    EXPECT_EQ(mode_of(tmp.filePath("outside/shared.txt")), 0644u);
}

TEST(QVRProfilePrivacyTest, FilesMadeAfterwardsArePrivate) {
    // Starting from 022 makes sure that the strict mask seen later was set by restrict_new_files
    // and not inherited from the shell.
    const mode_t before = ::umask(022);
    QVRProfilePrivacy::restrict_new_files();
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("made"));
    QFile file(tmp.filePath("made/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // umask can only be read by setting it, so this one call both reads the restricted mask and
    // puts the old one back for the rest of the process.
    const mode_t restricted = ::umask(before);
    EXPECT_EQ(restricted, 077u);
    // A folder is asked for with 0777 and a file with 0666; taking away 077 leaves 0700 and 0600.
    EXPECT_EQ(mode_of(tmp.filePath("made")), 0700u);
    EXPECT_EQ(mode_of(tmp.filePath("made/file")), 0600u);
}

void ensure_application() {
    // QCoreApplication keeps references to argc and argv, so they are static and outlive this
    // call.
    static int argc = 1;
    static char name[] = "test_Vardelle_Shell";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_application();
        QVRLogger::app_log().attach(&log);
    }
    // The application logger outlives the fixture, so it must let go of `log` before that is
    // destroyed.
    void TearDown() override { QVRLogger::app_log().attach(nullptr); }

    // Reads the disk and not the UserDefaults object, so it shows what was really saved. An
    // unreadable list gives an empty map, which fails both comparisons made with it.
    plat::ValueMap file() const {
        auto read = plat::read_property_list(path);
        return read ? read.value().to_dictionary() : plat::ValueMap{};
    }

    QTemporaryDir tmp;
    // Must stay below `tmp`, from which it is initialised.
    QString path = tmp.filePath("defaults.plist");
    vardelle_test::RecordingLogger log;
};

TEST_F(SecretsTest, SecretsInTheSettingsFileMoveToTheKeyring) {
    if (!PrivateKeyring::shared().error().isEmpty())
        GTEST_SKIP() << PrivateKeyring::shared().error().toStdString();
    const plat::Keyring keyring(QStringLiteral("LarkspanShellTest"));
    ASSERT_OK(plat::write_property_list(path, plat::Value(plat::ValueMap{
                                                  {"publish_web_token", "tok-123"},
                                                  {"LarkspanNewsletterKey", ""},
                                                  {"LarkspanNetInfoGeolocationURL", "https://geo.example"},
                                              })));
    plat::UserDefaults defaults(path);
    // The empty secret is reported as moved as well, and its key leaves the file, although the
    // keyring gets no entry for it.
    EXPECT_EQ(QVRProfilePrivacy::move_secrets_to_keyring(defaults, keyring),
              (QStringList{"publish_web_token", "LarkspanNewsletterKey"}));
    EXPECT_EQ(file(), (plat::ValueMap{{"LarkspanNetInfoGeolocationURL", "https://geo.example"}}));
    EXPECT_EQ(keyring.read("publish_web_token").value(), QStringLiteral("tok-123"));
    EXPECT_EQ(keyring.read("LarkspanNewsletterKey").value(), std::nullopt) << "an empty value holds nothing";
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("tok-123")) << line.toStdString();
    // Takes the entry out again so that nothing stays behind in the shared keyring.
    ASSERT_OK(keyring.remove("publish_web_token"));
}

// Without a keyring a secret stays where it is: nothing is lost, nothing is
// written in the clear anywhere new, and the log says why. In a child
// process whose session bus can't be reached.
TEST_F(SecretsTest, WithoutAKeyringASecretStaysAndTheLogSaysWhy) {
    // The test runs twice: the parent starts this same program again with the variable set, and
    // the child takes this branch. The return at its end keeps the child from starting a child of
    // its own.
    if (qEnvironmentVariableIsSet("LARKSPAN_TEST_NO_KEYRING_CHILD")) {
        ASSERT_OK(
            plat::write_property_list(path, plat::Value(plat::ValueMap{{"publish_web_token", "tok-456"}})));
        plat::UserDefaults defaults(path);
        EXPECT_TRUE(QVRProfilePrivacy::move_secrets_to_keyring(
                        defaults, plat::Keyring(QStringLiteral("LarkspanShellTest")))
                        .isEmpty());
        EXPECT_EQ(file().value("publish_web_token"), plat::Value("tok-456"));
        const QStringList warned =
            log.starting_with("W The setting publish_web_token stays in the settings file");
        ASSERT_EQ(warned.size(), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(warned[0].contains("No keyring is available")) << warned[0].toStdString();
        EXPECT_FALSE(warned[0].contains("tok-456"));
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LARKSPAN_TEST_NO_KEYRING_CHILD", "1");
    // No socket exists at this path, so connecting to the bus fails. DISPLAY goes as well, because
    // D-Bus can otherwise look for a session bus through the X display.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/larkspan-test-bus");
    environment.remove("DISPLAY");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SecretsTest.WithoutAKeyringASecretStaysAndTheLogSaysWhy"});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The exit code is not enough: a filter that matches no test also ends with 0. The filter
    // above must therefore follow any renaming of this test.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

} // namespace
