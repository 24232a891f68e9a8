#pragma once

#include "Platform/Foundation/NotificationCenter.h"
#include "Vardelle/Preferences/VDLChangeSignal.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>

class QVRMainViewController;

// The on/off preferences of one preferences window, mirrored from where the
// rest of the program keeps them: the preference file (open links in the
// background) and the user defaults (everything else). A switch sets a
// value; the model writes it at once, or, for the two sidebar values, asks
// the open main window, which stores them itself. It keeps no value of its
// own: whenever the user defaults or the preference file change, also from
// outside the program, it reads them again.
//
// Made with create() and shared by the window's panes; main thread only.
class VDLPreferencesModel : public std::enable_shared_from_this<VDLPreferencesModel> {
public:
    static inline const QString open_link_in_bg_key = QStringLiteral("pref_open_link_in_bg");
    static inline const QString find_case_sensitive_key = QStringLiteral("LarkspanFindCaseSensitive");
    static inline const QString find_whole_word_key = QStringLiteral("LarkspanFindWholeWord");
    static inline const QString find_regular_expression_key = QStringLiteral("LarkspanFindRegularExpression");
    static inline const QString sidebar_enabled_key = QStringLiteral("LarkspanSidebarEnabled");
    static inline const QString sidebar_width_key = QStringLiteral("LarkspanSidebarWidth");
    static inline const QString send_diagnostics_key = QStringLiteral("VDLSendDiagnosticLogs");
    static inline const QString allow_external_control_key = QStringLiteral("LarkspanAllowExternalControl");
    // The main window's pane widths, in the order they are removed.
    static inline const std::array<QString, 5> pane_width_keys = {
        QStringLiteral("LarkspanSidebarWidth"), QStringLiteral("LarkspanFullscreenSidebarWidth"),
        QStringLiteral("LarkspanSidebarExtendedWidth"), QStringLiteral("LarkspanListWidth"),
        QStringLiteral("LarkspanMessageViewWidth")};
    // A sidebar this wide or narrower is the minimal one.
    static constexpr double minimal_sidebar_width = 60.0;

    // Reads every value (writing nothing) and starts following changes.
    static std::shared_ptr<VDLPreferencesModel> create();
    ~VDLPreferencesModel();
    VDLPreferencesModel(const VDLPreferencesModel&) = delete;
    VDLPreferencesModel& operator=(const VDLPreferencesModel&) = delete;

    bool open_links_in_background() const { return m_open_links_in_background; }
    bool find_case_sensitive() const { return m_find_case_sensitive; }
    bool find_whole_word() const { return m_find_whole_word; }
    bool find_regular_expression() const { return m_find_regular_expression; }
    bool sidebar_visible() const { return m_sidebar_visible; }
    bool sidebar_extended() const { return m_sidebar_extended; }
    bool send_diagnostics() const { return m_send_diagnostics; }
    bool allow_external_control() const { return m_allow_external_control; }

    // Each writes its key on every set, also of the value it already has.
    void set_open_links_in_background(bool on);
    void set_find_case_sensitive(bool on);
    void set_find_whole_word(bool on);
    void set_find_regular_expression(bool on);
    void set_send_diagnostics(bool on);
    void set_allow_external_control(bool on);
    // Ask the main window to show or hide (extend or narrow) its sidebar with
    // the requested value, then show what the window did: a request it
    // ignored (an animation runs) or one with no main window leaves the
    // switch at the state the window really has, or the stored one.
    void set_sidebar_visible(bool on);
    void set_sidebar_extended(bool on);

    // While suspended the setters change the shown value only.
    bool suspended() const { return m_suspended; }

    // Reads all eight values, suspended.
    void reload();
    // Reads the two sidebar values from the stored keys.
    void reload_sidebar();
    // Removes the five pane widths; the main window goes back to its default
    // widths when it next reads them (the next launch).
    void reset_pane_widths();

    // The folder of the log files; none when there is no state folder.
    static std::optional<QUrl> logs_folder_url();
    // The content controller of the first application window that shows the
    // main window's panes; none when no window does.
    static std::shared_ptr<QVRMainViewController> find_main_view_controller();

    // After every change of a value, read or set.
    VDLChangeSignal changed;

private:
    VDLPreferencesModel();
    void start_observing();
    void publish(bool& field, bool value);
    void write_default(const QString& key, bool value);
    void reload_when_idle();

    bool m_suspended = true;
    std::optional<plat::ObserverToken> m_defaults_observer;
    std::optional<plat::ObserverToken> m_preference_observer;
    bool m_reload_scheduled = false;

    bool m_open_links_in_background = false;
    bool m_find_case_sensitive = false;
    bool m_find_whole_word = false;
    bool m_find_regular_expression = false;
    bool m_sidebar_visible = true;
    bool m_sidebar_extended = true;
    bool m_send_diagnostics = true;
    bool m_allow_external_control = false;
};
