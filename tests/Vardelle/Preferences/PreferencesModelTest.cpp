// The preferences model on its own: how it reads the stored values, that
// reading writes nothing, that a set writes every time, the sidebar values
// without a main window, the pane widths, and changes made from outside.

#include "tests/Vardelle/Preferences/PreferencesTestSupport.h"

#include "Platform/Foundation/PropertyList.h"
#include "Vardelle/Preferences/VDLPreferencesModel.h"
#include "Vardelle/Preferences/VDLPreferencesSection.h"
#include "Vardelle/Preferences/VDLStylesModel.h"

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <thread>

using namespace preferences_test;
using Model = VDLPreferencesModel;

namespace {

class PreferencesModelTest : public PreferencesWindowTest {
protected:
    plat::UserDefaults& defaults() { return plat::UserDefaults::standard(); }
    void store(const QString& key, const plat::Value& value) { ASSERT_TRUE(defaults().set(key, value)); }
    QByteArray file(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(PreferencesModelTest, ReadsWhatIsStoredAndWritesNothingWhileReading) {
    struct Row {
        const char* name;
        plat::ValueMap stored;
        plat::Value link;             // "pref_open_link_in_bg", null: as the file registers it
        std::array<bool, 8> expected; // link, case, word, regex, visible, extended, diagnostics, control
    };
    const Row rows[] = {
        {"nothing stored", {}, {}, {false, false, false, false, true, true, false, false}},
        {"all set",
         {{"LarkspanFindCaseSensitive", true},
          {"LarkspanFindWholeWord", true},
          {"LarkspanFindRegularExpression", true},
          {"LarkspanSidebarEnabled", false},
          {"LarkspanSidebarWidth", 60.5},
          {"VDLSendDiagnosticLogs", false},
          {"LarkspanAllowExternalControl", true}},
         1,
         {true, true, true, true, false, true, false, true}},
        {"a sidebar of 60 points is the minimal one",
         {{"LarkspanSidebarWidth", 60.0}},
         0,
         {false, false, false, false, true, false, false, false}},
        {"a link value that is not a number is off",
         {},
         QStringLiteral("1"),
         {false, false, false, false, true, true, false, false}},
    };
    for (const Row& row : rows) {
        for (auto it = row.stored.cbegin(); it != row.stored.cend(); ++it)
            store(it.key(), it.value());
        if (!row.link.is_null())
            QVRPreferenceData::shared().set_value(Model::open_link_in_bg_key, row.link);
        QVRPreferenceData::shared().flush();
        const QByteArray settings_before = file(defaults().path());
        const QByteArray preferences_before = file(QVRPreferenceData::shared().path());

        const auto model = Model::create();
        const std::array<bool, 8> read = {model->open_links_in_background(), model->find_case_sensitive(),
                                          model->find_whole_word(),          model->find_regular_expression(),
                                          model->sidebar_visible(),          model->sidebar_extended(),
                                          model->send_diagnostics(),         model->allow_external_control()};
        EXPECT_EQ(read, row.expected) << row.name;
        EXPECT_FALSE(model->suspended());
        QVRPreferenceData::shared().flush();
        plat::MainQueue::shared().pump();
        EXPECT_EQ(file(defaults().path()), settings_before) << row.name << ": reading wrote the settings";
        EXPECT_EQ(file(QVRPreferenceData::shared().path()), preferences_before) << row.name;

        for (auto it = row.stored.cbegin(); it != row.stored.cend(); ++it)
            ASSERT_TRUE(defaults().remove(it.key()));
        QVRPreferenceData::shared().set_value(Model::open_link_in_bg_key, 0);
    }
}

// Every set writes, also one of the value the key already has (another
// program may have changed the file meanwhile); the link switch writes the
// integers 1 and 0 into the preference file.
TEST_F(PreferencesModelTest, EverySetWritesItsKey) {
    const auto model = Model::create();
    model->set_find_whole_word(false);
    EXPECT_TRUE(defaults().persistent_domain().contains("LarkspanFindWholeWord"))
        << "written though unchanged";
    EXPECT_EQ(defaults().object("LarkspanFindWholeWord"), plat::Value(false));

    model->set_open_links_in_background(true);
    QVRPreferenceData::shared().flush();
    EXPECT_EQ(QVRPreferenceData::shared().value(Model::open_link_in_bg_key), plat::Value(1));
    const auto written = plat::read_property_list(QVRPreferenceData::shared().path());
    ASSERT_TRUE(written);
    EXPECT_EQ(written.value().to_dictionary().value(Model::open_link_in_bg_key), plat::Value(1));
    model->set_open_links_in_background(false);
    QVRPreferenceData::shared().flush();
    EXPECT_EQ(QVRPreferenceData::shared().value(Model::open_link_in_bg_key), plat::Value(0));
}

// With no main window a sidebar switch changes in the model only; the key
// stays, and the next change of any setting shows the stored state again.
TEST_F(PreferencesModelTest, SidebarSwitchWithoutMainWindowReturnsToTheStoredState) {
    const auto model = Model::create();
    model->set_sidebar_visible(false);
    EXPECT_FALSE(model->sidebar_visible());
    EXPECT_TRUE(defaults().object("LarkspanSidebarEnabled").is_null());

    model->set_find_case_sensitive(true);
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(model->sidebar_visible());
}

// "Reset Pane Widths" removes the five widths, in any state; afterwards the
// sidebar reads as extended. A second reset finds nothing to remove.
TEST_F(PreferencesModelTest, ResetPaneWidthsRemovesTheFiveWidths) {
    for (const QString& key : Model::pane_width_keys)
        store(key, 50.0);
    store("LarkspanListWidth", 333.0);
    store("LarkspanSidebarEnabled", true);
    const auto model = Model::create();
    EXPECT_FALSE(model->sidebar_extended());

    model->reset_pane_widths();
    plat::MainQueue::shared().pump();
    for (const QString& key : Model::pane_width_keys)
        EXPECT_TRUE(defaults().object(key).is_null()) << key.toStdString();
    EXPECT_EQ(defaults().object("LarkspanSidebarEnabled"), plat::Value(true)) << "only the widths go";
    EXPECT_TRUE(model->sidebar_extended());

    model->reset_pane_widths();
    for (const QString& key : Model::pane_width_keys)
        EXPECT_TRUE(defaults().object(key).is_null());
}

// Another program (or the user's editor) changes the settings file while
// the window is open: the model, and with it the switches, show the new
// values once the change has been noticed.
TEST_F(PreferencesModelTest, ChangesOfTheSettingsFileFromOutsideAreShown) {
    store("LarkspanFindRegularExpression", false);
    const auto model = Model::create();
    int changes = 0;
    const auto subscription = model->changed.connect([&] { ++changes; });
    ASSERT_FALSE(model->find_regular_expression());
    ASSERT_FALSE(model->allow_external_control());

    // Another writer: its own defaults object on the same file.
    plat::UserDefaults outside(defaults().path());
    ASSERT_TRUE(outside.set("LarkspanFindRegularExpression", true));
    ASSERT_TRUE(outside.set("LarkspanAllowExternalControl", true));
    ASSERT_TRUE(outside.set("LarkspanSidebarEnabled", false));
    defaults().synchronize(); // what the folder watcher does when it sees the change
    plat::MainQueue::shared().pump();

    EXPECT_TRUE(model->find_regular_expression());
    EXPECT_TRUE(model->allow_external_control());
    EXPECT_FALSE(model->sidebar_visible());
    EXPECT_GT(changes, 0);
}

TEST_F(PreferencesModelTest, LogsFolderIsTheProfilesLogFolder) {
    const auto url = Model::logs_folder_url();
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->toLocalFile().startsWith(home.path())) << url->toLocalFile().toStdString();
    EXPECT_TRUE(url->toLocalFile().endsWith("/larkspan/logs"));
}

#ifndef NDEBUG
// The models keep their promise of the main thread: in a build with checks,
// a call from another thread stops the program at once.
TEST(PreferencesThreadDeathTest, ModelsRefuseCallsFromAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto elsewhere = [](std::function<void()> call) { std::thread(std::move(call)).join(); };
    EXPECT_DEATH(elsewhere([] { Model::create(); }), "preferences model lives on the main thread");
    EXPECT_DEATH(elsewhere([] { VDLStylesModel::create(); }), "styles model lives on the main thread");
    EXPECT_DEATH(elsewhere([] { VDLPreferencesNavigation().set_section(VDLPreferencesSection::sync); }),
                 "announce their changes on the main thread");
}
#endif

} // namespace
