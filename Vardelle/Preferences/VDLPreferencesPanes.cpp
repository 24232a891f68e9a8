/*
 * Builds five preferences panes, each in a static make() that adds the rows in display order to an
 * object a shared_ptr already owns. A click on a bound switch calls a setter of the model; the
 * model signals, and the pane reruns its refreshers, which copy the getters' values back into the
 * controls. A switch therefore ends up showing what the model holds, even where that differs from
 * the click. The buttons act directly, for instance by revealing a folder or bringing up the
 * feedback window.
 */
#include "Vardelle/Preferences/VDLPreferencesPanes.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Workspace.h"
#include "Vardelle/Preferences/VDLPreferencesModel.h"
#include "Vardelle/Shell/BundleInfo.h"
#include "Vardelle/Shell/QVRConfig.h"

#include <QFileInfo>

namespace {

// Titles may hold characters outside Latin-1, such as the ellipsis in "Send Feedback…", so the
// literals are read as UTF-8.
QString pane_text(const char* english) {
    return KLPLocalizedString(QString::fromUtf8(english));
}

void set_on(plat::Button& button, bool on) {
    button.setState(on ? plat::ControlStateValue::On : plat::ControlStateValue::Off);
}

} // namespace

// MARK: - VDLModelPane

VDLModelPane::VDLModelPane(std::shared_ptr<VDLPreferencesModel> model) : m_model(std::move(model)) {}

// Runs the refresher before storing it, so a new row starts out right without waiting for a
// signal. The first call connects the pane once for all its refreshers. The weak capture avoids a
// circle: the pane owns the model, whose signal would otherwise own the pane.
void VDLModelPane::follow(std::function<void()> refresh) {
    refresh();
    m_refreshers.push_back(std::move(refresh));
    if (!m_subscription.connected()) {
        const std::weak_ptr<VDLModelPane> weak = std::static_pointer_cast<VDLModelPane>(shared());
        m_subscription = m_model->changed.connect([weak] {
            if (const auto self = weak.lock())
                self->refresh_all();
        });
    }
}

// The signal doesn't say which value changed, so every refresher runs, in the order added. None of
// them may call follow(), which could reallocate the vector being walked.
void VDLModelPane::refresh_all() {
    for (const auto& refresh : m_refreshers)
        refresh();
}

// The getter and the setter must belong to the same value, or the switch would show one preference
// and change another.
std::shared_ptr<plat::Button> VDLModelPane::bind_switch(const QString& title,
                                                        bool (VDLPreferencesModel::*get)() const,
                                                        void (VDLPreferencesModel::*set)(bool)) {
    const std::weak_ptr<VDLPreferencesModel> weak_model = m_model;
    auto button = add_switch(title, [weak_model, set](bool on) {
        if (const auto model = weak_model.lock())
            (model.get()->*set)(on);
    });
    const std::weak_ptr<plat::Button> weak_button = button;
    // When the window ignores a request to hide its sidebar, the setter signals twice, with false
    // and then with true, and this block turns the switch back on.
    follow([weak_model, weak_button, get] {
        const auto model = weak_model.lock();
        const auto control = weak_button.lock();
        if (model && control)
            set_on(*control, (model.get()->*get)());
    });
    return button;
}

// MARK: - General, Editor, Sidebar

std::shared_ptr<VDLGeneralPane> VDLGeneralPane::make(std::shared_ptr<VDLPreferencesModel> model) {
    std::shared_ptr<VDLGeneralPane> pane(new VDLGeneralPane(std::move(model)));
    pane->add_section(pane_text("Links"));
    // The one switch in these panes whose value goes to the preference file; the others end in the
    // user defaults or at the main window.
    pane->bind_switch(pane_text("Open links in the background"),
                      &VDLPreferencesModel::open_links_in_background,
                      &VDLPreferencesModel::set_open_links_in_background);
    pane->add_caption(pane_text("The browser opens the link without coming to the front."));
    return pane;
}

std::shared_ptr<VDLEditorPane> VDLEditorPane::make(std::shared_ptr<VDLPreferencesModel> model) {
    std::shared_ptr<VDLEditorPane> pane(new VDLEditorPane(std::move(model)));
    pane->add_section(pane_text("Find in note"));
    // Each option has its own key, so the three combine freely. A change of these keys made
    // elsewhere arrives through the model's observer of the user defaults.
    pane->bind_switch(pane_text("Case sensitive"), &VDLPreferencesModel::find_case_sensitive,
                      &VDLPreferencesModel::set_find_case_sensitive);
    pane->bind_switch(pane_text("Whole words"), &VDLPreferencesModel::find_whole_word,
                      &VDLPreferencesModel::set_find_whole_word);
    pane->bind_switch(pane_text("Regular expression"), &VDLPreferencesModel::find_regular_expression,
                      &VDLPreferencesModel::set_find_regular_expression);
    pane->add_caption(pane_text(
        "The options of the find bar (Ctrl+F in a note); the bar's menu changes the same settings."));
    return pane;
}

std::shared_ptr<VDLSidebarPane> VDLSidebarPane::make(std::shared_ptr<VDLPreferencesModel> model) {
    std::shared_ptr<VDLSidebarPane> pane(new VDLSidebarPane(std::move(model)));
    pane->add_section(pane_text("Sidebar"));
    pane->bind_switch(pane_text("Show the sidebar"), &VDLPreferencesModel::sidebar_visible,
                      &VDLPreferencesModel::set_sidebar_visible);
    const auto extended =
        pane->bind_switch(pane_text("Extended sidebar (icons and names)"),
                          &VDLPreferencesModel::sidebar_extended, &VDLPreferencesModel::set_sidebar_extended);
    // Dimmed, and deaf to clicks, while the sidebar is hidden.
    const std::weak_ptr<VDLPreferencesModel> weak_model = pane->model();
    const std::weak_ptr<plat::Button> weak_extended = extended;
    // follow() runs this at once, so a pane opened with the sidebar hidden starts out dimmed. Only
    // the enabled state is touched here; on or off stays with the refresher from bind_switch().
    pane->follow([weak_model, weak_extended] {
        const auto model = weak_model.lock();
        const auto control = weak_extended.lock();
        if (model && control)
            control->setEnabled(model->sidebar_visible());
    });
    pane->add_caption(pane_text("The same as the View menu: the main window animates the change."));
    pane->add_section(pane_text("Panes"));
    pane->add_button(pane_text("Reset Pane Widths"), [weak_model] {
        if (const auto model = weak_model.lock())
            model->reset_pane_widths();
    });
    pane->add_caption(pane_text("Sidebar and note list go back to their default widths at the next launch."));
    return pane;
}

// MARK: - Support and Advanced

void reveal_in_finder(const std::optional<QUrl>& url) {
    // No URL, or one that isn't a file, such as an https address, leaves nothing to select.
    if (!url || !url->isLocalFile())
        return;
    const QString path = url->toLocalFile();
    QUrl item = *url;
    // If /s/larkspan/logs doesn't exist, the item becomes /s/larkspan, one level up.
    if (!QFileInfo::exists(path))
        item = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    (void)plat::Workspace::shared().activateFileViewerSelectingURLs({item});
}

QString VDLSupportPane::version_text(const plat::ValueMap& info) {
    const plat::Value short_value = info.value(QStringLiteral("CFBundleShortVersionString"));
    const plat::Value build_value = info.value(QStringLiteral("CFBundleVersion"));
    // A value of another type counts as missing: the string "2.1" with the number 345 as the build
    // gives "2.1" alone.
    const QString short_version = short_value.is_string() ? short_value.to_string() : QString();
    const QString build = build_value.is_string() ? build_value.to_string() : QString();
    if (build.isEmpty())
        return short_version;
    return short_version + QStringLiteral(" (") + build + u')';
}

QString VDLSupportPane::version_text() {
    return version_text(main_bundle_info());
}

// Activates the program before sending the action, so that the feedback window doesn't come up
// behind another program's windows.
void VDLSupportPane::show_feedback() {
    // The application answers "show_feedback:" with the feedback window: it
    // makes the window once, then brings the same one forward.
    plat::Application::shared().activateIgnoringOtherApps(true);
    (void)plat::Application::shared().sendAction(QStringLiteral("show_feedback:"), nullptr, nullptr);
}

std::shared_ptr<VDLSupportPane> VDLSupportPane::make(std::shared_ptr<VDLPreferencesModel> model) {
    std::shared_ptr<VDLSupportPane> pane(new VDLSupportPane(std::move(model)));
    pane->add_section(QStringLiteral("Larkspan"));
    // The version is no value of the model, so it is set once and gets no refresher.
    pane->add_value_row(pane_text("Version"))->setStringValue(version_text());
    pane->add_section(pane_text("Feedback"));
    pane->add_button(pane_text("Send Feedback…"), [] { show_feedback(); });
    pane->bind_switch(pane_text("Send diagnostic logs with error and crash reports"),
                      &VDLPreferencesModel::send_diagnostics, &VDLPreferencesModel::set_send_diagnostics);
    // This text is already a QString, so it skips pane_text(), which takes a plain literal.
    pane->add_caption(KLPLocalizedString(DiagnosticsSentWithText));
    pane->add_section(pane_text("Logs"));
    pane->add_button(pane_text("Show Log Folder"),
                     [] { reveal_in_finder(VDLPreferencesModel::logs_folder_url()); });
    return pane;
}

std::optional<QUrl> VDLAdvancedPane::data_folder_url() {
    const QString path = QVRConfig::shared().app_path;
    // Without a path the answer is none rather than an empty URL, and reveal_in_finder() then
    // returns without doing anything.
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

std::shared_ptr<VDLAdvancedPane> VDLAdvancedPane::make(std::shared_ptr<VDLPreferencesModel> model) {
    std::shared_ptr<VDLAdvancedPane> pane(new VDLAdvancedPane(std::move(model)));
    pane->add_section(pane_text("External control"));
    // The switch only sets the model's value; nothing in this pane starts or stops the command
    // channel.
    pane->bind_switch(pane_text("Allow external control (MCP)"), &VDLPreferencesModel::allow_external_control,
                      &VDLPreferencesModel::set_allow_external_control);
    pane->add_caption(
        pane_text("Scripts and MCP clients reach Larkspan through its command channel on the "
                  "session bus (vardelle --script). When this is off they can still read notes; "
                  "every change is refused."));
    pane->add_section(pane_text("Folders"));
    // The folder is asked for at each click, so a pane built before app_path was set still finds
    // it afterwards.
    pane->add_button(pane_text("Show Data Folder"), [] { reveal_in_finder(data_folder_url()); });
    pane->add_button(pane_text("Show Log Folder"),
                     [] { reveal_in_finder(VDLPreferencesModel::logs_folder_url()); });
    return pane;
}
