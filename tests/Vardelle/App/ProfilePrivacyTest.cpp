// A whole session of the program on a profile written by an older version
// (files 0644 in 0755 folders, secrets in the settings file), with the
// test's own keyring: afterwards every folder of the profile is 0700 and
// every file 0600, no file holds a secret, and the keyring holds them. On
// the way, the settings file is changed from outside while the program runs.

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Scripting/ScriptService.h"
#include "Platform/System/Keyring.h"
#include "tests/Support/PrivateKeyring.h"
#include "tests/Support/ResultAssertions.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

// The scan at the end looks for these exact bytes in each regular file, so the values are too
// distinctive to turn up by chance. The two tokens differ, which lets the keyring check tell which
// of them was kept.
const QByteArray kOldToken = "tok-SECRET-1234-old";
const QByteArray kLateToken = "tok-SECRET-5678-late";
const QByteArray kNewsletterKey = "nl-SECRET-9012";

// Creates missing parent folders first, then sets the permissions after the write, since the mode
// of a newly created file depends on the process's umask. A failed open ends this helper, not the
// test that called it.
void write_file(const QString& path, const QByteArray& data, QFile::Permissions permissions) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QFile::setPermissions(path, permissions);
}

// On Unix the owner and user flags name the same bits, so this is 0644. The folder mode below adds
// the execute bits: 0644 | 0111 = 0755.
const QFile::Permissions kOldFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                    QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions kOldFolder =
    kOldFile | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;

// Holds one program process with its own temporary home. A test calls make_old_profile() before
// start_program(), so that the program finds the loose profile at its first look.
class ProfilePrivacyTest : public ::testing::Test {
protected:
    // The keyring is shared by the whole test process, so both secrets are removed first: a value
    // left there by another test would make the final keyring checks pass without the program
    // having stored anything.
    void SetUp() override {
        if (!PrivateKeyring::shared().error().isEmpty())
            GTEST_SKIP() << PrivateKeyring::shared().error().toStdString();
        ASSERT_TRUE(home.isValid());
        bus = PrivateKeyring::shared().bus_address();
        for (const char* key : {"publish_web_token", "LarkspanNewsletterKey"})
            ASSERT_OK(plat::Keyring::shared().remove(QString::fromLatin1(key)));
    }
    // Runs after a failed assertion too. The program must be gone before `home` is destroyed, or
    // it could still write into the folder being deleted.
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10'000);
        }
    }

    QString at(const QString& relative) const { return home.filePath(relative); }
    QString settings_path() const { return at(".config/larkspan/defaults.plist"); }
    // Reads the file afresh at each call, so a caller sees the program's latest write. A file that
    // can't be read gives an empty map.
    plat::ValueMap settings() const {
        auto read = plat::read_property_list(settings_path());
        return read ? read.value().to_dictionary() : plat::ValueMap{};
    }

    // An older version's profile, readable by everyone.
    void make_old_profile() {
        for (const char* folder : {".local", ".local/share", ".local/state", ".config", ".cache"})
            QDir(home.path()).mkpath(QString::fromLatin1(folder));
        write_file(at(".local/share/VardelleOSX9/Preferences/preference.plist"),
                   plat::property_list_data(plat::Value(plat::ValueMap{{"pref_open_link_in_bg", 1}})).value(),
                   kOldFile);
        write_file(at(".local/state/larkspan/logs/old.log"), "an old log line\n", kOldFile);
        write_file(at(".cache/com.morvell.note/trash/old"), "old", kOldFile);
        write_file(
            settings_path(),
            plat::property_list_data(plat::Value(plat::ValueMap{
                                         {"publish_web_token", QString::fromLatin1(kOldToken)},
                                         {"LarkspanNewsletterKey", QString::fromLatin1(kNewsletterKey)},
                                         {"LarkspanAllowExternalControl", false},
                                     }))
                .value(),
            kOldFile);
        // Runs after the files are written, so folders that write_file() made on the way become
        // 0755 as well. Hidden is needed because the profile's top folders begin with a dot. The
        // walk doesn't visit the home folder itself.
        QDirIterator it(home.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            QFile::setPermissions(it.next(), kOldFolder);
    }

    // Starts the program and waits until its command channel is on the bus.
    void start_program() {
        QDBusConnection connection =
            QDBusConnection::connectToBus(bus, QStringLiteral("profile-privacy-test"));
        // The watcher exists before the program starts, so a quick registration is not missed.
        QDBusServiceWatcher watcher(QString::fromLatin1(plat::ScriptService::service_name), connection,
                                    QDBusServiceWatcher::WatchForRegistration);
        QEventLoop wait;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &wait, &QEventLoop::quit);
        // A program that exits early ends the wait at once instead of using up the whole minute.
        QObject::connect(&program, &QProcess::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(60'000, &wait, &QEventLoop::quit);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The rest of the environment is inherited. These three give the program the temporary
        // profile, a platform without a display, and the bus of the test's own keyring, so that
        // the session stays off the user's own.
        environment.insert("LARKSPAN_HOME", home.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(VARDELLE_PROGRAM), QStringList{});
        if (!connection.interface()->isServiceRegistered(
                QString::fromLatin1(plat::ScriptService::service_name)))
            wait.exec();
        // The loop may have ended by registration, by the program's exit or by the timeout, so the
        // bus itself is asked which it was. The result is kept until the connection is closed, so
        // that a failure closes it too.
        const bool up = connection.interface()->isServiceRegistered(
            QString::fromLatin1(plat::ScriptService::service_name));
        QDBusConnection::disconnectFromBus(QStringLiteral("profile-privacy-test"));
        ASSERT_TRUE(up) << "the program's command channel never came up";
    }

    // A failed call comes back as text rather than as an error: it lacks the words the test looks
    // for, and the reason can be printed with the failed check.
    QByteArray command(const QByteArray& json) {
        const plat::Result<QByteArray> answer = plat::call_script(json, bus, 60'000);
        return answer ? answer.value() : "call failed: " + answer.error().description.toUtf8();
    }

    // Waits, through the folder's changes, until the settings file says so.
    bool wait_for_settings(const std::function<bool(const plat::ValueMap&)>& done) {
        // Watches the folder, not the file: when a file is replaced by a rename, a watch on the
        // file itself ends, while the folder still reports the change.
        QFileSystemWatcher watcher({at(".config/larkspan")});
        QEventLoop wait;
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &wait, [&] {
            if (done(settings()))
                wait.quit();
        });
        QTimer::singleShot(30'000, &wait, &QEventLoop::quit);
        // Checked after the watcher is set up, so a change just before or during the check is not
        // lost. The last call decides the answer, also after the 30 seconds have run out.
        if (!done(settings()))
            wait.exec();
        return done(settings());
    }

    QTemporaryDir home;
    QString bus;
    QProcess program;
};

TEST_F(ProfilePrivacyTest, ASessionLeavesEveryFilePrivateAndEverySecretInTheKeyring) {
    make_old_profile();
    start_program();

    // The switch is off: a change is refused.
    EXPECT_TRUE(
        command(R"({"cmd":"create_note","title":"Before"})").contains("external control is disabled"));

    // The user turns it on in the settings file while the program runs, and
    // puts a new token there too; another program adds a key of its own.
    plat::ValueMap outside = settings();
    // Starts from the file as it is now, because the write below replaces the whole file: an entry
    // missing from this map would be lost.
    outside.insert("LarkspanAllowExternalControl", true);
    outside.insert("OutsideKey", "from another program");
    outside.insert("publish_web_token", QString::fromLatin1(kLateToken));
    ASSERT_OK(plat::write_property_list(settings_path(), plat::Value(outside)));

    // The next command sees the switch.
    const QByteArray created =
        command(R"({"cmd":"create_note","title":"Private","markdown":"words of the note"})");
    EXPECT_TRUE(created.contains(R"("ok":true)")) << created.toStdString();

    // The program takes the token into the keyring and out of the file: its
    // write keeps the other program's key and the switch.
    ASSERT_TRUE(wait_for_settings([](const plat::ValueMap& s) { return !s.contains("publish_web_token"); }))
        << "the token stayed in the settings file";
    EXPECT_EQ(settings().value("OutsideKey"), plat::Value("from another program"));
    EXPECT_EQ(settings().value("LarkspanAllowExternalControl"), plat::Value(true));
    // The wait above is for the token alone. The newsletter key, in the file since before the
    // start, must be out of it by then too.
    EXPECT_FALSE(settings().contains("LarkspanNewsletterKey"));

    // Asks the program to quit rather than killing it, and waits for its end, so that what it
    // writes while closing is part of the scan.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60'000));

    // The token added during the run must replace the one from the old profile, whichever of them
    // reached the keyring first.
    EXPECT_EQ(plat::Keyring::shared().read("publish_web_token").value(), QString::fromLatin1(kLateToken));
    EXPECT_EQ(plat::Keyring::shared().read("LarkspanNewsletterKey").value(),
              QString::fromLatin1(kNewsletterKey));

    // The shared base folders (~/.local/share, …) are not the profile's:
    // they hold other programs' folders too.
    const QStringList bases{at(".local"), at(".local/share"), at(".local/state"), at(".config"),
                            at(".cache")};
    // Offenders are collected and reported together, so one run names them all.
    QStringList loose;
    QStringList holding_secret;
    int files = 0;
    QDirIterator it(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat describes a link itself and not its target, so a link is neither judged by the
        // mode of a file elsewhere nor opened below.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        // Keeps the setuid, setgid and sticky bits as well: a folder with mode 02700 is not 0700
        // and is listed as "2700".
        const mode_t mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode) && mode != 0700 && !bases.contains(path))
            loose << QString::number(mode, 8) + ' ' + path;
        if (!S_ISREG(st.st_mode))
            continue;
        ++files;
        if (mode != 0600)
            loose << QString::number(mode, 8) + ' ' + path;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        // A file that holds two of the secrets is listed twice.
        for (const QByteArray& secret : {kOldToken, kLateToken, kNewsletterKey})
            if (bytes.contains(secret))
                holding_secret << path;
    }
    // Keeps the two checks below from passing on an almost empty folder. make_old_profile() writes
    // four files, so six or more means that the session added some.
    EXPECT_GT(files, 5) << "the session wrote its store, its note, its logs and its settings";
    EXPECT_TRUE(loose.isEmpty()) << loose.join('\n').toStdString();
    EXPECT_TRUE(holding_secret.isEmpty()) << holding_secret.join('\n').toStdString();
}

} // namespace
