// The Sync pane in the real window against a sync engine the test drives:
// what it shows for each state of the status, that it follows the status as
// it changes, and that its two controls call the engine.

#include "tests/Vardelle/Preferences/PreferencesTestSupport.h"

#include "Platform/UI/TextField.h"
#include "Vardelle/Preferences/VDLSyncPane.h"

using namespace preferences_test;

namespace {

// Records the calls; publishes the switch the way the engine does.
class RecordingEngine final : public VDLCloudSyncControl {
public:
    std::shared_ptr<VDLCloudStatus> status() override { return state; }
    void set_enabled(bool on) override {
        switches.push_back(on);
        if (publishes)
            state->set_enabled(on);
    }
    void sync_now() override { ++syncs; }

    std::shared_ptr<VDLCloudStatus> state = std::make_shared<VDLCloudStatus>();
    std::vector<bool> switches;
    int syncs = 0;
    bool publishes = true;
};

class SyncPaneTest : public PreferencesWindowTest {
protected:
    void SetUp() override {
        PreferencesWindowTest::SetUp();
        engine->state->set_entitled(true);
        engine->state->set_account(VDLCloudStatus::account_available);
        VDLCloudSyncControl::install(engine);
    }
    std::shared_ptr<VDLSyncPane> open_sync() {
        if (!open())
            return nullptr;
        choose(VDLPreferencesSection::sync);
        return std::dynamic_pointer_cast<VDLSyncPane>(pane());
    }

    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
};

TEST_F(SyncPaneTest, ShowsTheStatusAndEnablesItsControlsAsTheStateAllows) {
    struct Row {
        const char* name;
        bool entitled;
        bool enabled;
        bool syncing;
        std::optional<int> account;
        std::optional<QString> last_error;
        const char* status;
        bool switch_usable;
        bool sync_now;
    };
    const Row rows[] = {
        {"idle", true, true, false, 1, {}, "Signed in to iCloud", true, true},
        {"an error of the last cycle", true, true, false, 1, QStringLiteral("The disk is full."),
         "The disk is full.", true, true},
        {"an empty error", true, true, false, 1, QString(), "Signed in to iCloud", true, true},
        {"syncing", true, true, true, 1, QStringLiteral("old"), "Syncing…", true, false},
        {"off", true, false, false, 1, QStringLiteral("old"), "iCloud sync is turned off.", true, false},
        {"restricted", true, true, false, 2, {}, "The iCloud account is restricted.", true, false},
        {"account not known yet", true, true, false, {}, {}, "Checking the iCloud account…", true, false},
        {"no account",
         true,
         true,
         false,
         3,
         {},
         "No iCloud account: sign in to iCloud in System Settings.",
         true,
         false},
        {"a build without sync", false, true, false, 1, QStringLiteral("old"),
         "Not available in this build: sync is not set up for it, the notes stay on this computer.", false,
         false},
    };
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    for (const Row& row : rows) {
        VDLCloudStatus& status = *engine->state;
        status.set_entitled(row.entitled);
        status.set_enabled(row.enabled);
        status.set_syncing(row.syncing);
        status.set_account(row.account);
        status.set_last_error(row.last_error);
        EXPECT_EQ(sync->status_field()->stringValue(), QString::fromUtf8(row.status)) << row.name;
        EXPECT_EQ(sync->enabled_switch()->isEnabled(), row.switch_usable) << row.name;
        EXPECT_EQ(on(*sync->enabled_switch()), row.enabled) << row.name;
        EXPECT_EQ(sync->sync_now_button()->isEnabled(), row.sync_now) << row.name;
    }
}

TEST_F(SyncPaneTest, LastSyncAndPendingFollowTheStatus) {
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->last_sync_field()->stringValue(), "Never");
    EXPECT_EQ(sync->pending_field()->stringValue(), "0");

    const QDateTime when(QDate(2026, 3, 9), QTime(14, 5));
    engine->state->set_last_sync(when);
    engine->state->set_pending(12345678901);
    const QString shown = sync->last_sync_field()->stringValue();
    EXPECT_TRUE(shown.contains("2026")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QLocale().toString(when.time(), QLocale::ShortFormat))) << shown.toStdString();
    EXPECT_EQ(sync->pending_field()->stringValue(), "12345678901");
}

// A cycle that starts and ends while the pane is open changes the status
// and "Sync Now" without anything being clicked.
TEST_F(SyncPaneTest, ACycleDimsSyncNowUntilItEnds) {
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    ASSERT_TRUE(sync->sync_now_button()->isEnabled());
    click(*sync->sync_now_button());
    EXPECT_EQ(engine->syncs, 1);

    engine->state->set_syncing(true);
    EXPECT_EQ(sync->status_field()->stringValue(), "Syncing…");
    EXPECT_FALSE(sync->sync_now_button()->isEnabled());
    click(*sync->sync_now_button());
    EXPECT_EQ(engine->syncs, 1) << "a dimmed button does nothing";

    engine->state->set_syncing(false);
    EXPECT_EQ(sync->status_field()->stringValue(), "Signed in to iCloud");
    EXPECT_TRUE(sync->sync_now_button()->isEnabled());
}

// The switch calls the engine once per click and shows what the engine
// published, not the click.
TEST_F(SyncPaneTest, TheSwitchCallsTheEngineAndShowsWhatItPublished) {
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    click(*sync->enabled_switch());
    EXPECT_EQ(engine->switches, std::vector<bool>{false});
    EXPECT_FALSE(on(*sync->enabled_switch()));
    EXPECT_EQ(sync->status_field()->stringValue(), "iCloud sync is turned off.");

    engine->publishes = false;
    click(*sync->enabled_switch());
    EXPECT_EQ(engine->switches, (std::vector<bool>{false, true}));
    EXPECT_FALSE(on(*sync->enabled_switch())) << "the engine has not turned sync on";
}

// Without a sync engine the pane says so and offers nothing to click.
TEST_F(SyncPaneTest, WithoutAnEngineSyncIsNotAvailable) {
    VDLCloudSyncControl::install(nullptr);
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    EXPECT_FALSE(sync->enabled_switch()->isEnabled());
    EXPECT_FALSE(sync->sync_now_button()->isEnabled());
    EXPECT_TRUE(sync->status_field()->stringValue().startsWith("Not available in this build"));
}

} // namespace
