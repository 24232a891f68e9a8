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
    // The request is recorded before the status is touched, so a test sees it even when
    // `publishes` is false and the switch has to stay as it was.
    void set_enabled(bool on) override {
        switches.push_back(on);
        if (publishes)
            state->change([on](VDLCloudStatus& status) { status.enabled = on; });
    }
    void sync_now() override { ++syncs; }

    // The pane and the test hold the same object through status(); a test drives the pane by
    // calling change() on it.
    std::shared_ptr<VDLCloudStatus> state = std::make_shared<VDLCloudStatus>();
    std::vector<bool> switches;
    int syncs = 0;
    // False stands for an engine that takes the request but does not change its status.
    bool publishes = true;
};

// Each test starts from a signed-in account on a named server, with a fresh engine installed
// before the window opens. A test then changes the status through `engine->state` and reads the
// pane's controls.
class SyncPaneTest : public PreferencesWindowTest {
protected:
    void SetUp() override {
        PreferencesWindowTest::SetUp();
        // `enabled` is left at its default, which the tests rely on being true: the first click on
        // the switch asks for false.
        engine->state->change([](VDLCloudStatus& status) {
            status.entitled = true;
            status.account = plat::CloudAccountStatus::available;
            status.server = "/srv/sync/cloud.sqlite";
        });
        VDLCloudSyncControl::install(engine);
    }
    // Null when the window did not open or the chosen pane is of another type, so callers assert
    // the result before using it.
    std::shared_ptr<VDLSyncPane> open_sync() {
        if (!open())
            return nullptr;
        choose(VDLPreferencesSection::sync);
        return std::dynamic_pointer_cast<VDLSyncPane>(pane());
    }

    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
};

// Every text speaks of the sync server and names it; "Sync Now" asks a
// server that could not be used again; the switch is never shown on while
// it can't be switched on.
TEST_F(SyncPaneTest, ShowsTheStatusAndEnablesItsControlsAsTheStateAllows) {
    using Account = plat::CloudAccountStatus;
    struct Row {
        const char* name;
        bool entitled;
        bool enabled;
        bool syncing;
        std::optional<Account> account;
        std::optional<QString> last_error;
        QString status;
        bool switch_usable;
        bool ticked;
        bool sync_now;
    };
    // Serves as both the error put into the status and the text expected back, which shows that
    // the pane passes an error on unaltered.
    const QString unusable = "The sync server /srv/sync/cloud.sqlite can't be used: file is not a database";
    // The rows fix which fact wins. A build without sync hides everything else, and both "off" and
    // "syncing" hide the old error. A non-empty error replaces the account's text, while an empty
    // one counts as none. "Sync Now" stays usable for an account that could not be determined or
    // is temporarily unavailable, since asking again may help, but not for a restricted, missing
    // or still unknown one.
    const Row rows[] = {
        {"idle",
         true,
         true,
         false,
         Account::available,
         {},
         "Signed in to the sync server /srv/sync/cloud.sqlite",
         true,
         true,
         true},
        {"an error of the last cycle", true, true, false, Account::available,
         QStringLiteral("The disk is full."), "The disk is full.", true, true, true},
        {"an empty error", true, true, false, Account::available, QString(),
         "Signed in to the sync server /srv/sync/cloud.sqlite", true, true, true},
        {"syncing", true, true, true, Account::available, QStringLiteral("old"), "Syncing…", true, true,
         false},
        {"off", true, false, false, Account::available, QStringLiteral("old"),
         "Sync with the sync server /srv/sync/cloud.sqlite is turned off.", true, false, false},
        {"restricted",
         true,
         true,
         false,
         Account::restricted,
         {},
         "The account on the sync server /srv/sync/cloud.sqlite is restricted.",
         true,
         true,
         false},
        {"account not known yet",
         true,
         true,
         false,
         {},
         {},
         "Checking the account on the sync server /srv/sync/cloud.sqlite…",
         true,
         true,
         false},
        {"no account",
         true,
         true,
         false,
         Account::no_account,
         {},
         "No account on the sync server /srv/sync/cloud.sqlite: name your user on it in the settings "
         "(LarkspanCloudUser).",
         true,
         true,
         false},
        {"a server that can't be used", true, true, false, Account::could_not_determine, unusable, unusable,
         true, true, true},
        {"could not be determined",
         true,
         true,
         false,
         Account::could_not_determine,
         {},
         "The account on the sync server /srv/sync/cloud.sqlite could not be determined.",
         true,
         true,
         true},
        {"temporarily unavailable",
         true,
         true,
         false,
         Account::temporarily_unavailable,
         {},
         "The account on the sync server /srv/sync/cloud.sqlite is temporarily unavailable.",
         true,
         true,
         true},
        {"a build without sync", false, true, false, Account::available, QStringLiteral("old"),
         "Not available in this build: sync is not set up for it, the notes stay on this computer.", false,
         false, false},
    };
    // One pane serves all rows, so each row is also a change from the state before it.
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->section_titles(), std::vector<QString>{"Sync Server"});
    EXPECT_EQ(sync->enabled_switch()->title(), "Sync notes with the sync server");
    for (const Row& row : rows) {
        // All five fields are set in each row, because whatever a row left out would carry over
        // from the row before. The server's name stays as SetUp gave it.
        engine->state->change([&row](VDLCloudStatus& status) {
            status.entitled = row.entitled;
            status.enabled = row.enabled;
            status.syncing = row.syncing;
            status.account = row.account;
            status.last_error = row.last_error;
        });
        // Read straight after change() with no queue pumped in between, so the pane has to update
        // itself within that call.
        EXPECT_EQ(sync->status_field()->stringValue(), row.status) << row.name;
        EXPECT_EQ(sync->enabled_switch()->isEnabled(), row.switch_usable) << row.name;
        // Ticked is not simply `enabled`: in the last row sync is enabled but the build lacks it,
        // and the switch must show off.
        EXPECT_EQ(on(*sync->enabled_switch()), row.ticked) << row.name;
        EXPECT_EQ(sync->sync_now_button()->isEnabled(), row.sync_now) << row.name;
    }
    // Without a server named the texts still speak of the sync server.
    engine->state->change([](VDLCloudStatus& status) {
        // The last row left the build without sync and an old error behind; both are reset, or
        // they would hide the account's text. `enabled` and `syncing` already have the values
        // needed.
        status.server = {};
        status.entitled = true;
        status.account = plat::CloudAccountStatus::available;
        status.last_error = {};
    });
    EXPECT_EQ(sync->status_field()->stringValue(), "Signed in to the sync server");
}

TEST_F(SyncPaneTest, LastSyncAndPendingFollowTheStatus) {
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    // Nothing has been synced in a new status, and the pane says so in words instead of showing an
    // empty field.
    EXPECT_EQ(sync->last_sync_field()->stringValue(), "Never");
    EXPECT_EQ(sync->pending_field()->stringValue(), "0");

    const QDateTime when(QDate(2026, 3, 9), QTime(14, 5));
    engine->state->change([&when](VDLCloudStatus& status) {
        status.last_sync = plat::Date::from_qdatetime(when);
        // More than 32 bits can hold (4294967295 is the unsigned limit), so a narrowing on the way
        // to the field would show. The digits are expected without group separators.
        status.pending = 12345678901;
    });
    const QString shown = sync->last_sync_field()->stringValue();
    // Only the year and the short time are looked for, since the order and form of the date depend
    // on the locale.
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
    // The recording engine only counts the call and leaves `syncing` alone, so the cycle starts
    // and ends where the test says.
    click(*sync->sync_now_button());
    EXPECT_EQ(engine->syncs, 1);

    engine->state->change([](VDLCloudStatus& status) { status.syncing = true; });
    EXPECT_EQ(sync->status_field()->stringValue(), "Syncing…");
    EXPECT_FALSE(sync->sync_now_button()->isEnabled());
    // The count must stay at 1 although the click is sent to the button just the same.
    click(*sync->sync_now_button());
    EXPECT_EQ(engine->syncs, 1) << "a dimmed button does nothing";

    // Only `syncing` goes back; the account and server were never touched, so the earlier text
    // returns.
    engine->state->change([](VDLCloudStatus& status) { status.syncing = false; });
    EXPECT_EQ(sync->status_field()->stringValue(), "Signed in to the sync server /srv/sync/cloud.sqlite");
    EXPECT_TRUE(sync->sync_now_button()->isEnabled());
}

// The switch calls the engine once per click and shows what the engine
// published, not the click.
TEST_F(SyncPaneTest, TheSwitchCallsTheEngineAndShowsWhatItPublished) {
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    // The switch starts on, so the click asks for false. The engine publishes that, and the pane
    // follows.
    click(*sync->enabled_switch());
    EXPECT_EQ(engine->switches, std::vector<bool>{false});
    EXPECT_FALSE(on(*sync->enabled_switch()));
    EXPECT_EQ(sync->status_field()->stringValue(),
              "Sync with the sync server /srv/sync/cloud.sqlite is turned off.");

    // From here the engine records requests but leaves `enabled` false.
    engine->publishes = false;
    // The switch shows off, so this click asks for true. The list of requests grows to {false,
    // true}, yet the switch must be off afterwards because the status never changed.
    click(*sync->enabled_switch());
    EXPECT_EQ(engine->switches, (std::vector<bool>{false, true}));
    EXPECT_FALSE(on(*sync->enabled_switch())) << "the engine has not turned sync on";
}

// Without a sync engine the pane says so and offers nothing to click.
TEST_F(SyncPaneTest, WithoutAnEngineSyncIsNotAvailable) {
    // Takes the place of the engine from SetUp, and has to come before the window opens so that
    // the pane is built without one.
    VDLCloudSyncControl::install(nullptr);
    const auto sync = open_sync();
    ASSERT_TRUE(sync);
    EXPECT_FALSE(sync->enabled_switch()->isEnabled());
    EXPECT_FALSE(sync->sync_now_button()->isEnabled());
    // The same opening words as for a build that is not entitled to sync; the rest of the sentence
    // is left open.
    EXPECT_TRUE(sync->status_field()->stringValue().startsWith("Not available in this build"));
}

} // namespace
