// The program itself, started with sync on against an SQLite server file:
// it makes its zone and both subscriptions on the server and keeps what it
// learned in its state file.

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/SqlDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace sync_program_test {

// What the server file holds for `user`: the zone "Notes" and the two
// subscriptions, as "zone", "larkspan-notes-zone", ... in that order.
QStringList server_objects(const QString& path, const QString& user) {
    plat::SqlDatabase db;
    if (!db.open(path, plat::SqlDatabase::Mode::ReadOnly))
        return {};
    QStringList found;
    const auto zone = db.query_value(
        QString("SELECT count(*) FROM zones WHERE owner = '%1' AND name = 'Notes' AND user_deleted = 0")
            .arg(user));
    if (zone && zone.value().to_integer() == 1)
        found << "zone";
    for (const QString id : {"larkspan-notes-zone", "larkspan-shared-database"}) {
        const auto subscription = db.query_value(
            QString("SELECT count(*) FROM subscriptions WHERE owner = '%1' AND id = '%2'").arg(user, id));
        if (subscription && subscription.value().to_integer() == 1)
            found << id;
    }
    return found;
}

TEST(SyncProgramTest, StartedWithSyncOnItMakesItsZoneAndSubscriptions) {
    QTemporaryDir home;
    const QString server = home.filePath("server/cloud.sqlite");
    ASSERT_TRUE(QDir().mkpath(home.filePath("server")));
    const QStringList wanted{"zone", "larkspan-notes-zone", "larkspan-shared-database"};

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LARKSPAN_HOME", home.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VARDELLE_PROGRAM),
                  {"-LarkspanCloudServer", "sqlite:" + server, "-LarkspanCloudUser", "alice"});
    ASSERT_TRUE(program.waitForStarted(30000));

    // Every commit of the server writes a file in its folder: wait for those
    // writes (inotify), not for time, looking at the server after each.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(home.filePath("server")).constData(),
                                IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server_objects(server, "alice") != wanted && program.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 5000) > 0) {
            char events[4096];
            (void)!read(watch, events, sizeof events);
        }
    }
    close(watch);
    EXPECT_EQ(server_objects(server, "alice"), wanted) << program.readAll().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));

    // The state file says who the server knows and what exists there.
    QString state_path;
    QDirIterator files(home.path(), {"state-*.json"}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    if (files.hasNext())
        state_path = files.next();
    ASSERT_FALSE(state_path.isEmpty());
    QFile file(state_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(state.value("user_record_name").toString(), "alice");
    EXPECT_TRUE(state.value("private_zone_created").toBool());
    EXPECT_TRUE(state.value("private_subscription_created").toBool());
    EXPECT_TRUE(state.value("shared_subscription_created").toBool());
    EXPECT_EQ(state.value("container_id").toString(), "iCloud.com.tarvisk.memo.qelt");
}

// The number of "Note" records the server file holds for `user`.
qint64 server_notes(const QString& path, const QString& user) {
    plat::SqlDatabase db;
    if (!db.open(path, plat::SqlDatabase::Mode::ReadOnly))
        return -1;
    const auto count = db.query_value(
        QString("SELECT count(*) FROM records WHERE owner = '%1' AND type = 'Note'").arg(user));
    return count ? count.value().to_integer() : -1;
}

// What a profile's first start decided about the welcome notes; empty until then.
QString first_launch_of(const QString& profile) {
    const plat::UserDefaults defaults(profile + "/.config/larkspan/defaults.plist");
    return defaults.string("LarkspanFirstLaunchNotes");
}

// Two first starts of one account at the same moment, two programs with a
// profile each on one server file: both find the server empty, one makes the
// welcome notes, the other gets them by sync instead of making its own.
TEST(SyncProgramTest, TwoFirstStartsTogetherMakeTheWelcomeNotesOnce) {
    QTemporaryDir home;
    const QString server = home.filePath("server/cloud.sqlite");
    ASSERT_TRUE(QDir().mkpath(home.filePath("server")));
    QProcess programs[2];
    const QString profiles[2] = {home.filePath("first"), home.filePath("second")};
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LARKSPAN_HOME", profiles[i]);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        programs[i].setProcessEnvironment(environment);
        programs[i].setProcessChannelMode(QProcess::MergedChannels);
        programs[i].start(QStringLiteral(VARDELLE_PROGRAM),
                          {"-LarkspanCloudServer", "sqlite:" + server, "-LarkspanCloudUser", "alice"});
    }
    for (QProcess& program : programs)
        ASSERT_TRUE(program.waitForStarted(30000));

    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(home.filePath("server")).constData(),
                                IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    const auto decided = [&] {
        return !first_launch_of(profiles[0]).isEmpty() && !first_launch_of(profiles[1]).isEmpty() &&
               server_notes(server, "alice") >= 12;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!decided() && programs[0].state() == QProcess::Running &&
           programs[1].state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 2000) > 0) {
            char events[4096];
            (void)!read(watch, events, sizeof events);
        }
    }
    close(watch);
    QStringList decisions{first_launch_of(profiles[0]), first_launch_of(profiles[1])};
    decisions.sort();
    const auto output = [&] {
        return (programs[0].readAll() + "\n----\n" + programs[1].readAll()).toStdString();
    };
    ASSERT_EQ(decisions.size(), 2);
    EXPECT_TRUE(decisions[0].startsWith("another device of the account makes the welcome notes ("))
        << decisions.join(" | ").toStdString() << output();
    EXPECT_TRUE(decisions[1].startsWith("created, the sync server had no notes ("))
        << decisions.join(" | ").toStdString();
    for (QProcess& program : programs) {
        program.terminate();
        EXPECT_TRUE(program.waitForFinished(30000));
    }
    EXPECT_EQ(server_notes(server, "alice"), 12) << "one set of welcome notes for the account";
}

} // namespace sync_program_test
