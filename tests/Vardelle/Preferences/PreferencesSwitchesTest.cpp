// Every switch of the General, Editor, Sidebar, Support and Advanced panes,
// clicked in the real window: the setting it changes, read back where the
// program keeps it, and what the program then does differently, with the
// main window open beside the preferences.

#include "tests/Vardelle/Preferences/PreferencesTestSupport.h"

#include "Vardelle/Editor/VDLLinkOpening.h"
#include "Vardelle/Editor/VDLNoteFindBarView.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/Preferences/VDLPreferencesModel.h"
#include "tests/Vardelle/MainWindow/MainWindowTestPanes.h"

#include <functional>

using namespace preferences_test;
using namespace main_window_test;

namespace {

class PreferencesSwitchesTest : public PreferencesWindowTest {
protected:
    void SetUp() override {
        PreferencesWindowTest::SetUp();
        VDLState::set_shared(state);
        auto& makers = QVRMainPaneMakers::installed();
        makers.make_sidebar = [this] { return sidebar; };
        makers.make_note_list = [this] { return list; };
        makers.make_detail_container = [this] { return container; };
        main_window = std::make_shared<plat::Window>(plat::Rect{0, 0, 1300, 700});
        main = std::make_shared<QVRMainViewController>();
        main_window->setContentViewController(main);
        main_window->setDelegate(main);
        main_window->makeKeyAndOrderFront();
        main_window->layoutIfNeeded();
    }
    void TearDown() override {
        PreferencesWindowTest::TearDown();
        main_window->close();
        main_window.reset();
        main.reset();
        plat::MainQueue::shared().pump();
        QVRMainPaneMakers::installed() = {};
        VDLState::set_shared(nullptr);
    }

    // What a script gets for a command that changes notes, through the
    // command channel wired as the program wires it.
    QByteArray changing_command_answer() {
        VDLCommandEntry poke;
        poke.name = QStringLiteral("poke");
        poke.mutating = [](const VDLCommandArgs&) { return true; };
        poke.run = [](const VDLCommandArgs&, VDLAnswer answer) { answer({{QStringLiteral("poked"), true}}); };
        const auto dispatcher =
            VDLCommandDispatcher::make({.data_loaded = [] { return true; },
                                        .control_allowed =
                                            [] {
                                                return plat::UserDefaults::standard().boolean(
                                                    QStringLiteral("LarkspanAllowExternalControl"));
                                            }},
                                       {poke});
        QByteArray answer;
        dispatcher->submit(QByteArrayLiteral(R"({"cmd":"poke"})"), [&](QByteArray text) { answer = text; });
        plat::MainQueue::shared().run_until([&] { return !answer.isEmpty(); }, std::chrono::seconds(10));
        return answer;
    }
    QString link_opened_as() {
        desktop.clear();
        EXPECT_EQ(VDLLinkOpening::open(QUrl(QStringLiteral("https://example.com/page"))),
                  VDLLinkOpening::Outcome::Desktop);
        return desktop.value(0).section(u' ', 0, 0);
    }
    // The stored Bool; `absent` when nothing is stored.
    bool stored(const char* key, bool absent = false) {
        const QString name = QString::fromLatin1(key);
        return plat::UserDefaults::standard().object(name).is_null()
                   ? absent
                   : plat::UserDefaults::standard().boolean(name);
    }

    std::shared_ptr<VDLState> state = std::make_shared<VDLState>();
    std::shared_ptr<TestSidebar> sidebar = std::make_shared<TestSidebar>();
    std::shared_ptr<TestNoteList> list = std::make_shared<TestNoteList>();
    std::shared_ptr<TestContainer> container = std::make_shared<TestContainer>();
    std::shared_ptr<plat::Window> main_window;
    std::shared_ptr<QVRMainViewController> main;
};

TEST_F(PreferencesSwitchesTest, EachSwitchChangesItsSettingAndWhatTheProgramDoes) {
    struct Row {
        const char* name;
        VDLPreferencesSection section;
        const char* title;
        bool starts_on;
        // The setting as the program keeps it.
        std::function<bool()> setting;
        // What the program does; the same as the setting where nothing
        // else of it can be seen.
        std::function<bool()> effect;
    };
    const Row rows[] = {
        {"links", VDLPreferencesSection::general, "Open links in the background", false,
         [] {
             QVRPreferenceData::shared().flush();
             return QVRPreferenceData::shared().value("pref_open_link_in_bg") == plat::Value(1);
         },
         [this] { return link_opened_as() == "open-background"; }},
        {"case", VDLPreferencesSection::editor, "Case sensitive", false,
         [this] { return stored("LarkspanFindCaseSensitive"); },
         [] { return VDLNoteFindBarView::current_options().case_sensitive; }},
        {"words", VDLPreferencesSection::editor, "Whole words", false,
         [this] { return stored("LarkspanFindWholeWord"); },
         [] { return VDLNoteFindBarView::current_options().whole_word; }},
        {"regex", VDLPreferencesSection::editor, "Regular expression", false,
         [this] { return stored("LarkspanFindRegularExpression"); },
         [] { return VDLNoteFindBarView::current_options().regular_expression; }},
        {"extended", VDLPreferencesSection::sidebar, "Extended sidebar (icons and names)", true,
         [this] { return plat::UserDefaults::standard().real("LarkspanSidebarWidth") > 60; },
         [this] { return sidebar->view()->frame().width() > 60; }},
        {"visible", VDLPreferencesSection::sidebar, "Show the sidebar", true,
         [this] { return stored("LarkspanSidebarEnabled"); },
         [this] { return main->split_layout()->sidebar_shown(); }},
        {"diagnostics", VDLPreferencesSection::support, "Send diagnostic logs with error and crash reports",
         false, [this] { return stored("VDLSendDiagnosticLogs", false); },
         [this] { return stored("VDLSendDiagnosticLogs", false); }},
        {"control", VDLPreferencesSection::advanced, "Allow external control (MCP)", false,
         [this] { return stored("LarkspanAllowExternalControl"); },
         [this] { return changing_command_answer() == R"({"ok":true,"poked":true})"; }},
    };
    ASSERT_TRUE(open());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        choose(row.section);
        const auto button = control(QString::fromUtf8(row.title));
        ASSERT_TRUE(button);
        EXPECT_EQ(on(*button), row.starts_on);
        EXPECT_EQ(row.effect(), row.starts_on);
        for (const bool expected : {!row.starts_on, row.starts_on}) {
            click(*button);
            main_window->layoutIfNeeded();
            EXPECT_EQ(on(*button), expected);
            EXPECT_EQ(row.setting(), expected);
            EXPECT_EQ(row.effect(), expected);
        }
    }
    // The refusal names the switch that the window has.
    ASSERT_TRUE(plat::UserDefaults::standard().set("LarkspanAllowExternalControl", false));
    EXPECT_TRUE(changing_command_answer().contains("Preferences\u2026 \u25B8 Advanced \u25B8 "
                                                   "\u201CAllow external control (MCP)\u201D"));
}

// Hiding the sidebar dims the extended switch, which then ignores clicks;
// showing it again makes the switch work again.
TEST_F(PreferencesSwitchesTest, ExtendedSwitchIsDimmedWhileTheSidebarIsHidden) {
    ASSERT_TRUE(open());
    choose(VDLPreferencesSection::sidebar);
    const auto visible = control("Show the sidebar");
    const auto extended = control("Extended sidebar (icons and names)");
    ASSERT_TRUE(visible && extended);
    EXPECT_TRUE(extended->isEnabled());
    click(*visible);
    EXPECT_FALSE(main->split_layout()->sidebar_shown());
    EXPECT_FALSE(extended->isEnabled());
    click(*extended);
    EXPECT_TRUE(on(*extended)) << "a dimmed switch does not react";
    EXPECT_TRUE(presenter->my_preference_controller()
                    ->split_view_controller()
                    ->detail()
                    ->model()
                    ->sidebar_extended());
    click(*visible);
    EXPECT_TRUE(main->split_layout()->sidebar_shown());
    EXPECT_TRUE(extended->isEnabled());
}

// The View menu hid the sidebar a moment ago and the pane has not read the
// change yet: turning the switch off asks for a hidden sidebar, so the
// sidebar stays hidden (a toggle would have shown it again).
TEST_F(PreferencesSwitchesTest, SidebarSwitchAsksForTheValueItShowsNotForAToggle) {
    ASSERT_TRUE(open());
    choose(VDLPreferencesSection::sidebar);
    const auto visible = control("Show the sidebar");
    ASSERT_TRUE(visible);
    main->split_layout()->set_sidebar_enabled(false, false);
    ASSERT_TRUE(on(*visible)) << "not read yet";
    click(*visible);
    EXPECT_FALSE(main->split_layout()->sidebar_shown());
    EXPECT_FALSE(on(*visible));
    EXPECT_FALSE(stored("LarkspanSidebarEnabled", true));
}

// The main window changed by its own View menu: the open pane follows.
TEST_F(PreferencesSwitchesTest, SidebarSwitchesFollowTheViewMenu) {
    ASSERT_TRUE(open());
    choose(VDLPreferencesSection::sidebar);
    const auto visible = control("Show the sidebar");
    ASSERT_TRUE(visible);
    main->split_layout()->set_sidebar_enabled(false, false);
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(on(*visible));
}

// "Reset Pane Widths" clicked twice: the widths are gone after the first.
TEST_F(PreferencesSwitchesTest, ResetPaneWidthsButton) {
    ASSERT_TRUE(open());
    choose(VDLPreferencesSection::sidebar);
    ASSERT_TRUE(plat::UserDefaults::standard().set("LarkspanListWidth", 333.0));
    ASSERT_TRUE(plat::UserDefaults::standard().set("LarkspanSidebarWidth", 180.0));
    const auto reset = control("Reset Pane Widths");
    ASSERT_TRUE(reset);
    click(*reset);
    click(*reset);
    for (const QString& key : VDLPreferencesModel::pane_width_keys)
        EXPECT_TRUE(plat::UserDefaults::standard().object(key).is_null()) << key.toStdString();
    EXPECT_TRUE(main->split_layout()->sidebar_shown())
        << "the main window keeps its panes until the next launch";
}

} // namespace
