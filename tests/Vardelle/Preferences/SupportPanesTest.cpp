// The Support and Advanced panes: the version text, the folders their
// buttons show in the file manager, the feedback button, and the About text.

#include "tests/Vardelle/Preferences/PreferencesTestSupport.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/Preferences/VDLAboutPanel.h"
#include "Vardelle/Preferences/VDLPreferencesModel.h"
#include "Vardelle/Preferences/VDLPreferencesPanes.h"
#include "Vardelle/Shell/QVRConfig.h"

using namespace preferences_test;

namespace {

// QVRConfig::shared() outlives a single test, so a path assigned in a test body has to be put back
// for the tests that follow.
class SupportPanesTest : public PreferencesWindowTest {
protected:
    // The path goes back before the base class takes down what it set up.
    void TearDown() override {
        QVRConfig::shared().app_path = saved_app_path;
        PreferencesWindowTest::TearDown();
    }
    // Asks the model anew on each call and only names the folder: a test uses the path while
    // nothing exists there yet.
    QString logs() const { return VDLPreferencesModel::logs_folder_url()->toLocalFile(); }
    // Read while the fixture is constructed, so before SetUp and before a test body can assign
    // another path.
    QString saved_app_path = QVRConfig::shared().app_path;
};

// The dictionary is passed in, so no window is needed. The build is added only when it is a text
// with something in it: "2.1" and "345" give "2.1 (345)", while an empty or absent build leaves
// "2.1" without parentheses. Numbers are not turned into text, so 2 and 345 give an empty result.
TEST(SupportPaneVersionTest, ShortVersionWithTheBuildInParentheses) {
    struct Row {
        const char* name;
        plat::ValueMap info;
        const char* shown;
    };
    const Row rows[] = {
        {"both", {{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "345"}}, "2.1 (345)"},
        {"empty build", {{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", ""}}, "2.1"},
        {"no build", {{"CFBundleShortVersionString", "2.1"}}, "2.1"},
        {"not texts", {{"CFBundleShortVersionString", 2}, {"CFBundleVersion", 345}}, ""},
        {"no dictionary", {}, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VDLSupportPane::version_text(row.info), row.shown) << row.name;
}

// The log folder (and the data folder) shown when it exists; its parent
// when it does not. The two log buttons show the same folder.
TEST_F(SupportPanesTest, RevealButtonsShowTheRightFolders) {
    const QString data = home.filePath("data/Larkspan");
    ASSERT_TRUE(QDir().mkpath(data));
    QVRConfig::shared().app_path = data;
    ASSERT_TRUE(open());

    choose(VDLPreferencesSection::support);
    // Without this the first click would not prove the fallback to the parent folder.
    ASSERT_FALSE(QFileInfo::exists(logs()));
    click(*control("Show Log Folder"));
    // The folder is made while the pane stays open, so the second click passes only if existence
    // is looked up at the click, not when the pane was built.
    ASSERT_TRUE(QDir().mkpath(logs()));
    click(*control("Show Log Folder"));

    choose(VDLPreferencesSection::advanced);
    click(*control("Show Log Folder"));
    click(*control("Show Data Folder"));
    // With no data folder configured the last click must add nothing.
    QVRConfig::shared().app_path.clear();
    click(*control("Show Data Folder"));

    const QString parent = QFileInfo(logs()).absolutePath();
    // Five clicks leave four entries: the parent, the log folder from Support, the log folder from
    // Advanced, the data folder, and none for the click after the path was cleared.
    EXPECT_EQ(desktop,
              (QStringList{"select " + parent, "select " + logs(), "select " + logs(), "select " + data}));
}

// "Send Feedback…" asks the application for its feedback window.
TEST_F(SupportPanesTest, SendFeedbackAsksTheApplicationForTheFeedbackWindow) {
    auto application_delegate = std::make_shared<plat::Responder>();
    int asked = 0;
    // The action only counts, so no feedback window has to exist.
    application_delegate->add_action("show_feedback:", [&](plat::UserInterfaceItem*) { ++asked; });
    plat::Application::shared().setDelegate(application_delegate);
    ASSERT_TRUE(open());
    choose(VDLPreferencesSection::support);
    click(*control("Send Feedback…"));
    click(*control("Send Feedback…"));
    EXPECT_EQ(asked, 2);
    // The action holds `asked` by reference, so the delegate is taken off while that local still
    // exists.
    plat::Application::shared().setDelegate(nullptr);

    const auto support = std::dynamic_pointer_cast<VDLSupportPane>(pane());
    ASSERT_TRUE(support);
    EXPECT_EQ(support->section_titles(), (std::vector<QString>{"Larkspan", "Feedback", "Logs"}));
}

// A label of `root`'s tree showing `text`; null when none does.
std::shared_ptr<plat::TextField> label_showing(const std::shared_ptr<plat::View>& root, const QString& text) {
    // Depth first, the view itself before its children, so the first match in that order wins. The
    // whole text must be equal, not just a part. `root` must not be null, since its subviews are
    // read without a check.
    if (const auto field = std::dynamic_pointer_cast<plat::TextField>(root);
        field && field->stringValue() == text)
        return field;
    for (const auto& child : root->subviews())
        if (auto found = label_showing(child, text))
            return found;
    return nullptr;
}

// Where error and crash reports are switched on, the pane says what they
// carry, this computer's name and the device id among it.
TEST_F(SupportPanesTest, TheDiagnosticsSwitchSaysWhatReportsCarry) {
    ASSERT_TRUE(open());
    choose(VDLPreferencesSection::support);
    // Found by the pane's own constant; the words that matter are then checked one by one, so
    // rewording the rest of the caption breaks nothing here.
    const auto caption = label_showing(pane(), VDLSupportPane::DiagnosticsSentWithText);
    ASSERT_TRUE(caption) << "no caption under the switch";
    EXPECT_TRUE(caption->stringValue().contains(QStringLiteral("computer’s name")));
    EXPECT_TRUE(caption->stringValue().contains(QStringLiteral("device id")));
    // Frames are read below, so pending layout has to be done first.
    pane()->window()->layoutIfNeeded();
    EXPECT_GT(caption->frame().height(), 0);
    const auto toggle = control("Send diagnostic logs with error and crash reports");
    ASSERT_TRUE(toggle);
    // The two views may have different parents, so both origins are converted to window
    // coordinates before comparing; a larger y is further down.
    EXPECT_GT(caption->convertPoint_toView({0, 0}, nullptr).y, toggle->convertPoint_toView({0, 0}, nullptr).y)
        << "under its switch";
}

TEST(AboutPanelTest, NamesTheVersionAndEveryShippedLibraryWithItsLicence) {
    EXPECT_EQ(VDLAboutPanel::heading(), "Larkspan " + VDLSupportPane::version_text());
    const QString text = VDLAboutPanel::informative_text();
    // These names are written out here because the loop over components() below would pass on an
    // empty or shortened list.
    for (const char* library : {"Qt 6", "ICU", "SQLite", "libxml2", "OpenSSL", "MathJax"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(library))) << library;
    for (const auto& component : VDLAboutPanel::components())
        EXPECT_TRUE(text.contains(QString::fromUtf8(component.name) + " \u2014 " + component.licence))
            << component.name;
}

} // namespace
