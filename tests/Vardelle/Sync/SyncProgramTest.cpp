// The program itself, started with sync on against an SQLite server file:
// it makes its zone and both subscriptions on the server and keeps what it
// learned in its state file.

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

} // namespace sync_program_test
