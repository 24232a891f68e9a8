/*
 * Takes the sync manager from stored settings to a running engine, and checks which server
 * settings are accepted on the way. Server and user are written to the profile's defaults, the
 * entitlements are derived from them, and the manager is built from the result. After the start,
 * the tests pump the main queue and read the outcome from the engine's status, its saved state,
 * the log and the manager's own status.
 */
#include "Vardelle/Sync/QVRCloudKitManager.h"

#include "Vardelle/Sync/VDLCloudBackend.h"
#include "tests/Vardelle/Sync/EngineTestSupport.h"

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
    // The manager's engine is not in the base fixture's list, so it is stopped here, on its own
    // queue. The pump runs what is left on the main queue while the default stack is still set;
    // clearing that afterwards keeps it from leaking into later tests.
    void TearDown() override {
        if (manager)
            manager->engine()->queue()->sync([&] { manager->engine()->stop(); });
        plat::MainQueue::shared().pump();
        plat::DataStack::set_default_stack(nullptr);
        EngineFixture::TearDown();
    }
    VDLCloudSettings settings(const QString& server, const QString& user) {
        VDLCloudSettings made = sync_test::make_config(home, "app")->settings();
        if (!server.isEmpty()) {
            EXPECT_TRUE(made.defaults->set("LarkspanCloudServer", server).ok());
        }
        EXPECT_TRUE(made.defaults->set("LarkspanCloudUser", user).ok());
        // Computed last, because it reads the defaults written above; with an empty server name
        // the server key stays unset.
        made.entitlements = cloud_server_entitlements(made.defaults);
        return made;
    }

    std::unique_ptr<QVRCloudKitManager> manager;
};

TEST_F(CloudKitManagerTest, ServerSettingsAreReadStrictly) {
    plat::UserDefaults defaults(home.filePath("d.plist"));
    EXPECT_FALSE(cloud_configured_server(defaults));
    // In turn: no path, a relative path, another scheme, and a path without a scheme.
    for (const char* refused : {"sqlite:", "sqlite:relative/path", "postgres://elsewhere", "/no/kind"}) {
        ASSERT_TRUE(defaults.set("LarkspanCloudServer", refused).ok());
        EXPECT_FALSE(cloud_configured_server(defaults)) << refused;
    }
    // The outer blanks are dropped and "a/.." is resolved, which leaves /srv/cloud.sqlite.
    ASSERT_TRUE(defaults.set("LarkspanCloudServer", " sqlite:/srv/a/../cloud.sqlite ").ok());
    ASSERT_TRUE(defaults.set("LarkspanCloudUser", "alice").ok());
    const auto choice = cloud_configured_server(defaults);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->location, "/srv/cloud.sqlite");
    EXPECT_EQ(choice->user, "alice");
}

TEST_F(CloudKitManagerTest, WithoutAServerSyncStaysSilent) {
    manager = std::make_unique<QVRCloudKitManager>(settings(QString(), "alice"));
    manager->start_cloudkit();
    plat::MainQueue::shared().pump();
    // An empty block run synchronously lets work queued earlier on the engine's queue finish
    // before the status is read.
    manager->engine()->queue()->sync([] {});
    EXPECT_FALSE(manager->engine()->status()->entitled);
    EXPECT_FALSE(manager->engine()->status()->running);
    EXPECT_EQ(app_log().starting_with("V CloudKit disabled: binary not entitled for iCloud.").size(), 1);
    const QVRCKStatus status = manager->ck_status();
    EXPECT_FALSE(status.ck_tried_auth);
    EXPECT_TRUE(status.ck_device_guid.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.filePath("app/app/Cloud")));
}

TEST_F(CloudKitManagerTest, StartOnTheSqliteServerMakesZoneAndSubscriptions) {
    const QString server = home.filePath("server/cloud.sqlite");
    manager = std::make_unique<QVRCloudKitManager>(settings("sqlite:" + server, "alice"));
    // Made before the start, so that the engine has a local note to find; the pending count below
    // depends on it.
    make_note("Kept here");
    const auto engine = manager->engine();
    // Counts each change of `syncing` from true to false as one ended cycle. The fixture hooks
    // this up only for engines it makes itself.
    engine->status()->observe(
        [ends = ends, was = std::make_shared<bool>(false)](const VDLCloudSyncStatus& s) {
            if (*was && !s.syncing)
                ++*ends;
            *was = s.syncing;
        });
    manager->start_cloudkit();
    // The single launch pull expected in the log at the end shows that this second call started
    // nothing more.
    manager->start_cloudkit(); // once per launch
    // An idle status alone could also be seen before or between cycles, so two ended cycles are
    // required as well.
    ASSERT_TRUE(wait_for([&] {
        const auto& s = *engine->status();
        return s.entitled && s.running && s.account == 1 && !s.syncing && *ends >= 2;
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
    EXPECT_EQ(app_log().starting_with("V cloud pull (launch)").size(), 1);
}

} // namespace cloud_kit_manager_test
