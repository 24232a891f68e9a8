/*
 * Drives QVRCloudKitManager from the keys in a profile's settings to a running sync engine, first
 * on a SQLite server file and then on a PostgreSQL cluster. One part checks how those keys turn
 * into a server choice; the rest write the keys, build a manager on them, call start_cloudkit()
 * and wait until the engine's status, store or log shows the outcome. The settings object stays
 * shared after the start, so a test can repair a key and watch the engine recover. Engines are
 * stopped on their own queue, and the main queue is pumped afterwards, before anything they use is
 * taken away.
 */
#include "Vardelle/OperationKit/QVRCloudKitManager.h"

#include "Platform/Store/SqlDatabase.h"
#include "Platform/System/Keyring.h"
#include "Vardelle/Sync/VDLCloudBackend.h"
#include "tests/Platform/Cloud/PostgresCluster.h"
#include "tests/Support/PrivateKeyring.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Sync/EngineTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cloud_kit_manager_test {

using vardelle_test::app_log;

// The launch's road into sync, over the SQLite server file a profile names
// in its settings, on the default note store.
class CloudKitManagerTest : public sync_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        plat::DataStack::set_default_stack(stack);
    }
    // The order matters: the engine stops synchronously on its own queue, the pump then runs what
    // it left for the main queue, and only after that does the default stack go. The manager may
    // be null here, since one test makes none and another resets its own. A manager that is still
    // set is destroyed later, with the fixture object.
    void TearDown() override {
        if (manager)
            manager->engine()->queue()->sync([&] { manager->engine()->stop(); });
        plat::MainQueue::shared().pump();
        plat::DataStack::set_default_stack(nullptr);
        EngineFixture::TearDown();
    }
    // An empty server name leaves the server key unset, which is how a test gets a profile without
    // a server. The entitlements are asked for after both keys are written, because they are
    // derived from the same defaults. Callers go on writing to made.defaults for further keys.
    VDLCloudSettings settings(const QString& server, const QString& user) {
        VDLCloudSettings made = sync_test::make_config(home, "app")->settings();
        if (!server.isEmpty()) {
            EXPECT_OK(made.defaults->set("LarkspanCloudServer", server));
        }
        EXPECT_OK(made.defaults->set("LarkspanCloudUser", user));
        made.entitlements = cloud_server_entitlements(made.defaults);
        return made;
    }

    std::unique_ptr<QVRCloudKitManager> manager;
};

TEST_F(CloudKitManagerTest, ServerSettingsAreReadStrictly) {
    plat::UserDefaults defaults(home.filePath("d.plist"));
    EXPECT_FALSE(cloud_configured_server(defaults));
    // Each value breaks a different rule: no path after the kind, a path that isn't absolute, text
    // after "postgres:", and a path without a kind.
    for (const char* refused : {"sqlite:", "sqlite:relative/path", "postgres://elsewhere", "/no/kind"}) {
        ASSERT_OK(defaults.set("LarkspanCloudServer", refused));
        EXPECT_FALSE(cloud_configured_server(defaults)) << refused;
    }
    // Surrounding blanks are dropped and the path is normalised, so "
    // sqlite:/srv/a/../cloud.sqlite " gives "/srv/cloud.sqlite". The user comes from a key of its
    // own.
    ASSERT_OK(defaults.set("LarkspanCloudServer", " sqlite:/srv/a/../cloud.sqlite "));
    ASSERT_OK(defaults.set("LarkspanCloudUser", "alice"));
    const auto choice = cloud_configured_server(defaults);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->location, "/srv/cloud.sqlite");
    EXPECT_EQ(choice->user, "alice");

    // PostgreSQL: the kind alone, the connection from its own keys; no
    // database, no server. A password in the settings is never taken.
    ASSERT_OK(defaults.set("LarkspanCloudServer", "postgres:"));
    EXPECT_FALSE(cloud_configured_server(defaults));
    for (const auto& [key, value] :
         std::vector<std::pair<QString, plat::Value>>{{"LarkspanSyncHost", QString("db.example.org")},
                                                      {"LarkspanSyncPort", qint64(6543)},
                                                      {"LarkspanSyncDatabase", QString("notes")},
                                                      {"LarkspanSyncSSLMode", QString("verify-ca")},
                                                      {"LarkspanSyncPassword", QString("in-settings")}})
        ASSERT_OK(defaults.set(key, value));
    const auto postgres = cloud_configured_server(defaults);
    ASSERT_TRUE(postgres);
    EXPECT_EQ(postgres->kind, VDLCloudServerChoice::Kind::postgres);
    EXPECT_EQ(postgres->user, "alice");
    // The one user key fills both places: the choice's user and the role used for the login.
    EXPECT_EQ(postgres->postgres.user, "alice");
    EXPECT_EQ(postgres->postgres.host, "db.example.org");
    EXPECT_EQ(postgres->postgres.port, 6543);
    EXPECT_EQ(postgres->postgres.database, "notes");
    EXPECT_EQ(postgres->postgres.effective_ssl_mode(), "verify-ca");
    EXPECT_TRUE(postgres->postgres.password.isEmpty());
    // For PostgreSQL the location is the string under which the keyring holds the password, so the
    // settings can name the login without containing its secret.
    EXPECT_EQ(postgres->location, postgres->postgres.keyring_key());
    // The connection keys are complete by now, so the refusal can only come from the spelling of
    // the kind: the colon is required, nothing may follow it, and "postgresql:" is not accepted as
    // another name.
    for (const char* refused : {"postgres", "postgres:host=elsewhere", "postgresql:"}) {
        ASSERT_OK(defaults.set("LarkspanCloudServer", refused));
        EXPECT_FALSE(cloud_configured_server(defaults)) << refused;
    }
}

TEST_F(CloudKitManagerTest, WithoutAServerSyncStaysSilent) {
    manager = std::make_unique<QVRCloudKitManager>(settings(QString(), "alice"));
    manager->start_cloudkit();
    plat::MainQueue::shared().pump();
    // The empty block serves as a barrier: sync() returns once the engine's queue has run it, so
    // the checks below don't look at the status ahead of work queued by the start.
    manager->engine()->queue()->sync([] {});
    EXPECT_FALSE(manager->engine()->status()->entitled);
    EXPECT_FALSE(manager->engine()->status()->running);
    EXPECT_EQ(app_log().starting_with("V CloudKit disabled: binary not entitled for iCloud.").size(), 1);
    const QVRCKStatus status = manager->ck_status();
    EXPECT_FALSE(status.ck_tried_auth);
    EXPECT_TRUE(status.ck_device_guid.isEmpty());
    // A launch without a server must leave no trace on disk either, not even an empty folder for
    // sync state.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("app/app/Cloud")));
}

TEST_F(CloudKitManagerTest, StartOnTheSqliteServerMakesZoneAndSubscriptions) {
    const QString server = home.filePath("server/cloud.sqlite");
    manager = std::make_unique<QVRCloudKitManager>(settings("sqlite:" + server, "alice"));
    // Made before the start, so that there is a local change for the engine to count as pending
    // later on.
    make_note("Kept here");
    const auto engine = manager->engine();
    // Counts the ends of sync rounds, that is, each change of syncing from true to false. The
    // sequence false, true, true, false, true, false adds two. The previous value sits behind a
    // shared pointer because the lambda isn't mutable and has to remember it between calls.
    engine->status()->observe([ends = ends, was = std::make_shared<bool>(false)](const VDLCloudStatus& s) {
        if (*was && !s.syncing)
            ++*ends;
        *was = s.syncing;
    });
    manager->start_cloudkit();
    manager->start_cloudkit(); // once per launch
    // An idle status alone would prove nothing, since syncing is also false before the first round
    // begins. Asking for two finished rounds as well makes sure that the work of the launch has
    // really happened.
    ASSERT_TRUE(wait_for([&] {
        const auto& s = *engine->status();
        return s.entitled && s.running && s.account == plat::CloudAccountStatus::available && !s.syncing &&
               *ends >= 2;
    }));
    const VDLCloudState state = engine->store()->snapshot();
    EXPECT_TRUE(state.private_zone_created);
    EXPECT_TRUE(state.private_subscription_created);
    EXPECT_TRUE(state.shared_subscription_created);
    EXPECT_EQ(state.user_record_name, QString("alice"));
    EXPECT_TRUE(QFileInfo::exists(server));
    EXPECT_EQ(engine->status()->last_error, std::nullopt);
    ASSERT_TRUE(wait_for([&] { return engine->status()->pending >= 1; })); // the note waits for the push side
    // The account check ran as an operation of the manager's queue.
    ASSERT_TRUE(wait_for([&] { return manager->ck_status().ck_logged; }));
    const QVRCKStatus status = manager->ck_status();
    EXPECT_TRUE(status.ck_tried_auth);
    EXPECT_TRUE(status.ck_container);
    EXPECT_EQ(status.ck_device_guid, engine->config().device_guid());
    // start_cloudkit() was called twice above, yet a single launch pull may appear in the log.
    EXPECT_EQ(app_log().starting_with("V cloud pull (launch)").size(), 1);
}

// A server that can't be used: the status names it and says why (the Sync
// pane shows it, "Sync Now" stays usable), the first start gets its answer at
// once instead of waiting for a first pull that can't come, and the server is
// tried again when the back-off ends or at Sync Now.
TEST_F(CloudKitManagerTest, AServerThatCantBeUsedIsShownAndTriedAgain) {
    // One way for a server to fail. break_it runs before the manager is made, and why must occur
    // in the error shown. by_sync_now counts only where mend is set: true retries through
    // sync_now(), false by moving the clock past the back-off.
    struct Row {
        const char* name;
        QString server;
        QString user;
        std::function<void()> break_it;
        const char* why;
        std::function<void(plat::UserDefaults&)> mend; // none: stays broken
        bool by_sync_now;
    };
    const QString not_database = home.filePath("garbage/cloud.sqlite");
    const QString newer = home.filePath("newer/cloud.sqlite");
    const auto write_file = [](const QString& path, const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    // A port that refuses connections: one the system just gave out and took back.
    int closed_port = 0;
    {
        // The port in the address stays zero, so bind() lets the system pick a free one and
        // getsockname() tells which. The socket never listens and is closed again, so a connection
        // to that port on the loopback address is refused.
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(probe, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
        closed_port = ntohs(address.sin_port);
        ::close(probe);
    }
    const Row rows[] = {
        {"a file that is no database", "sqlite:" + not_database, "alice",
         [&] { write_file(not_database, QByteArray(8192, '\x5a')); }, "not a database",
         [&](plat::UserDefaults&) { QFile::remove(not_database); }, true},
        {"a file of a newer version", "sqlite:" + newer, "alice",
         [&] {
             ASSERT_TRUE(QDir().mkpath(QFileInfo(newer).path()));
             // A sound database whose only oddity is its user_version of 999, so the refusal must
             // come from the version check and not from the file format.
             plat::SqlDatabase db;
             ASSERT_OK(db.open(newer, plat::SqlDatabase::Mode::ReadWriteCreate));
             ASSERT_OK(db.exec("PRAGMA user_version = 999"));
         },
         "was written by a newer version of Larkspan", [&](plat::UserDefaults&) { QFile::remove(newer); },
         false},
        {"a user name the server can't take", "sqlite:" + home.filePath("fine/cloud.sqlite"),
         QString(300, 'u'), [] {}, "is not a valid user name",
         [](plat::UserDefaults& defaults) { ASSERT_OK(defaults.set("LarkspanCloudUser", "alice")); }, true},
        {"a PostgreSQL server that can't be reached", "postgres:", "ada", [] {}, "", {}, false},
    };
    // Gives the PostgreSQL row a password without touching a keyring. The value doesn't matter, as
    // the connection is refused before any login.
    qputenv(VDLCloudTestPasswordVariable, "not-needed");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app_log().clear();
        row.break_it();
        VDLCloudSettings made = settings(row.server, row.user);
        if (row.server == "postgres:") {
            ASSERT_OK(made.defaults->set("LarkspanSyncHost", "127.0.0.1"));
            ASSERT_OK(made.defaults->set("LarkspanSyncPort", qint64(closed_port)));
            ASSERT_OK(made.defaults->set("LarkspanSyncDatabase", "larkspan"));
        }
        const QString named =
            row.server == "postgres:" ? QString("ada@127.0.0.1:%1").arg(closed_port) : row.server.mid(7);
        manager = std::make_unique<QVRCloudKitManager>(made);
        const auto engine = manager->engine();
        manager->start_cloudkit();
        ASSERT_TRUE(wait_for([&] {
            const auto& s = *engine->status();
            return s.account == plat::CloudAccountStatus::could_not_determine && s.last_error.has_value();
        })) << app_log().lines().join('\n').toStdString();
        const VDLCloudStatus& status = *engine->status();
        EXPECT_TRUE(status.entitled && status.enabled);
        EXPECT_EQ(status.server, named);
        EXPECT_TRUE(status.last_error->startsWith("The sync server " + named + " can't be used: "))
            << status.last_error->toStdString();
        EXPECT_TRUE(status.last_error->contains(row.why)) << status.last_error->toStdString();
        EXPECT_FALSE(status.last_error->contains("iCloud"));

        // The first start's question is answered now, the clock standing still.
        std::optional<std::optional<qint64>> answer;
        engine->first_pull_answer([&](std::optional<qint64> notes) { answer = notes; });
        ASSERT_TRUE(wait_for([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, std::nullopt);

        if (!row.mend) {
            // Tried again when the back-off ends, and failing the same way.
            const auto tries = [] { return app_log().starting_with("E cloud account status ").size(); };
            // Taken before the clock moves, so that only a new attempt can raise the count. The
            // log was cleared at the start of the row, and each failed account check adds a line
            // to it.
            const auto before = tries();
            advance(VDLCloudScheduler::first_backoff_step);
            EXPECT_TRUE(wait_for([&] { return tries() > before; }));
            EXPECT_EQ(engine->status()->account, plat::CloudAccountStatus::could_not_determine);
        } else {
            row.mend(*made.defaults);
            if (row.by_sync_now)
                engine->sync_now();
            else
                advance(VDLCloudScheduler::first_backoff_step);
            ASSERT_TRUE(wait_for([&] {
                const auto& s = *engine->status();
                return s.running && s.account == plat::CloudAccountStatus::available && !s.last_error;
            })) << app_log().lines().join('\n').toStdString();
        }
        // The same order as in TearDown(), needed for each row. Without the reset, the next
        // assignment would build the new manager while the old one still existed. After the last
        // row the pointer is null and TearDown() has no engine to stop.
        engine->queue()->sync([&] { engine->stop(); });
        plat::MainQueue::shared().pump();
        manager.reset();
    }
    qunsetenv(VDLCloudTestPasswordVariable);
}

// The same road on a PostgreSQL server: the user logs in as their own role
// with the password from the keyring, or from the environment a test harness
// gives it in; no log line shows it.
class PostgresManagerTest : public CloudKitManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PostgresManagerTest, StartOnThePostgresServerMakesZoneAndSubscriptions) {
    const bool from_keyring = GetParam();
    QString why;
    bool missing = false;
    auto* cluster = cloud_test::PostgresCluster::shared(&why, &missing);
    // A machine without PostgreSQL skips the test, while a cluster that is present but fails to
    // start is an error, caught by the assertion below.
    if (missing)
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(cluster) << why.toStdString();
    const QString database = cluster->new_database();
    ASSERT_FALSE(database.isEmpty());
    const plat::PostgresSettings login = cluster->user(database, "user-ada");
    if (from_keyring) {
        // QCoreApplication keeps references to argc and argv for as long as it lives, and this one
        // is never deleted, so they have to be static.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv); // the keyring's bus needs one; lives to the end
        if (!PrivateKeyring::shared().error().isEmpty())
            GTEST_SKIP() << PrivateKeyring::shared().error().toStdString();
        // With the variable gone, the keyring is the only source left for the password. It is
        // written under the login's keyring_key(), the same key the server choice gives as its
        // location.
        qunsetenv(VDLCloudTestPasswordVariable);
        ASSERT_OK(plat::Keyring::shared().write(login.keyring_key(), login.password));
    } else {
        qputenv(VDLCloudTestPasswordVariable, login.password.toUtf8());
    }

    VDLCloudSettings made = settings("postgres:", "user-ada");
    ASSERT_OK(made.defaults->set("LarkspanSyncHost", login.host));
    ASSERT_OK(made.defaults->set("LarkspanSyncPort", qint64(login.port)));
    ASSERT_OK(made.defaults->set("LarkspanSyncDatabase", database));
    manager = std::make_unique<QVRCloudKitManager>(made);
    const auto engine = manager->engine();
    manager->start_cloudkit();
    // Signed in as its role: the server answered the identity and took the
    // zone and both subscriptions.
    ASSERT_TRUE(wait_for([&] {
        // Until there is a store, a default state stands in for it and the wait simply goes on.
        const auto store = engine->store(); // made once the engine runs
        const VDLCloudState state = store ? store->snapshot() : VDLCloudState();
        return state.private_zone_created && state.private_subscription_created &&
               state.shared_subscription_created && !engine->status()->syncing;
    })) << app_log().lines().join('\n').toStdString();
    EXPECT_EQ(engine->store()->snapshot().user_record_name, QString("user-ada"));
    EXPECT_EQ(engine->status()->last_error, std::nullopt);
    ASSERT_TRUE(wait_for([&] { return manager->ck_status().ck_logged; }));

    // Another device of the user changes the zone: the engine hears of it
    // through the server's notification, even when another container of the
    // same server was made after the engine's (as the account check's may
    // be): a container must not take the notifications of another.
    const auto later = cloud_make_container(*cloud_configured_server(*made.defaults),
                                            engine->config().container_identifier());
    ASSERT_OK(later);
    const auto heard = [] { return app_log().starting_with("V cloud push notification 2").size(); };
    const auto before = heard();
    // A second client with the same login plays the other device. It writes straight to the
    // server, so the engine can learn of the record only from there.
    auto other = plat::PostgresCloudClient::make(login);
    plat::CloudModifyRecordsOperation save;
    save.records_to_save = {plat::CloudRecord(
        "Elsewhere", plat::CloudRecordID{"from-another-device", plat::CloudZoneID{"Notes"}})};
    // Shared and atomic because the callback may run on another thread, or after a failed wait has
    // already left the test. An error leaves it false, so a failed save shows up in the first wait
    // and isn't mistaken for a lost notification.
    auto saved = std::make_shared<std::atomic<bool>>(false);
    save.finished = [saved](std::optional<plat::CloudError> error) { *saved = !error; };
    other->run(std::move(save));
    ASSERT_TRUE(wait_for([&] { return saved->load(); }));
    EXPECT_TRUE(wait_for([&] { return heard() > before; })) << app_log().lines().join('\n').toStdString();

    // Goes through the whole log of the run, so the login, the pulls and the notification are all
    // covered.
    for (const QString& line : app_log().lines())
        EXPECT_FALSE(line.contains(login.password)) << line.toStdString();
    qunsetenv(VDLCloudTestPasswordVariable);
}

// false runs first, with the password from the environment, and true second, from the keyring. The
// names keep the two apart in the results, where the keyring run may be skipped on its own.
INSTANTIATE_TEST_SUITE_P(Password, PostgresManagerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromKeyring" : "FromTestEnvironment"; });

} // namespace cloud_kit_manager_test
