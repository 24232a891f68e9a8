#pragma once

#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/UI/Responder.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/App/QVRAppLifeCycle.h"
#include "Vardelle/App/QVRReachability.h"
#include "Vardelle/Shell/QVRConfig.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class InstanceChannel;
class Window;
} // namespace plat

class KLPAppBarMenuManager;
class QVRWindowState;
class VDLNote;
class VDLPreferencesPresenter;
class VDLState;
struct VDLLaunchRepairReport;

// The application's delegate: owns what lives for the whole run (the
// selection state, the main window and its content controller, the
// start-up queue), drives the launch in its fixed order, takes the note
// links and arguments handed over by later starts, and answers the
// application-level actions (new note) and the deactivate and quit events.
// Main thread only, unless a method says otherwise.
class AppDelegate final : public plat::Responder,
                          public QVRAppLifeCycleProtocol,
                          public QVRReachabilityProtocol {
public:
    // The application folder's name under the data folder.
    static inline const QString folder_name = QStringLiteral("VardelleOSX9");
    static inline const QString main_window_frame_key = QStringLiteral("main_window");
    // Whether the last run showed a block drawn by a web page (a table,
    // chart, formula or code block): this run then warms the web engine up
    // once its first screen is idle.
    static inline const QString web_blocks_shown_key = QStringLiteral("LarkspanWebBlocksShown");

    struct Environment {
        AppInterface interface;
        // Ends the program with `code` once the current event has been
        // handled (the event loop's quit; tests record it).
        std::function<void(int code)> quit;
        QVREnvironment app_env = QVREnvironment::pub;
    };

    static std::shared_ptr<AppDelegate> create(Environment environment);
    ~AppDelegate() override;
    QString class_name() const override { return QStringLiteral("AppDelegate"); }

    // The launch, from the interface file's loading to the store's opening.
    // Answers the exit code when this start must end at once (another copy
    // took the arguments, or the start-up failed); none when the event loop
    // should run. `arguments` are the command line's, without the program.
    std::optional<int> launch(const QStringList& arguments);

    // The steps of the launch, in their order.
    std::optional<int> awakeFromNib(const QStringList& arguments);
    void applicationWillFinishLaunching();
    std::optional<int> applicationDidFinishLaunching();
    // The completion of the store's opening.
    void store_ready(bool added);
    // What the start-up repair did: logged; unreadable note files it moved
    // aside are shown to the user.
    void launch_repaired(const VDLLaunchRepairReport& report);
    // Once the launch's first operation has ended; main queue, once.
    void app_post_load_interface();
    // The network monitor, the life cycle and sync, once the notes are loaded.
    void start_services();

    // Another start of the application handed over its arguments (or this
    // start's own, after the launch): note links open, the main window
    // comes forward.
    void open_arguments(const QStringList& arguments);
    void open_url_event(const QString& text);

    // File > New.
    void new_note();
    // The application menu's Preferences…: the one preferences window.
    void preference_out();
    // The application menu's About Larkspan.
    void about();
    const std::shared_ptr<VDLPreferencesPresenter>& preferences() const { return m_preferences; }
    // Help > Create Sample Notes…: asks, then adds the sample notes.
    void create_sample_notes();
    // Help > Sample Document: makes the sample note and shows it.
    void sample_doc();
    // Shows a note of a link in the main window (show_note_in_main_window,
    // the window brought to the front); a note the editor did not show
    // within the wait is logged.
    void show_note(const std::shared_ptr<VDLNote>& note);
    static void link_open_finished(const QString& zguid, bool shown);
    // Shows the note list: the Notes row selected, the window in front.
    void show_notes();
    void applicationDidResignActive();
    // Every quit request ends here once the event loop has stopped: unsaved
    // notes are written and their records settled, then the windows close.
    void applicationWillTerminate();

    // QVRAppLifeCycleProtocol: the network monitor sleeps with the machine.
    void system_will_power_off() override;
    void system_will_sleep() override;
    void system_did_wake() override;
    // QVRReachabilityProtocol: nothing to do.
    void network_status_changed(QVRNetworkStatus) override {}

    std::shared_ptr<plat::Window> window() const { return m_window; }
    bool data_loaded() const { return m_data_loaded; }
    bool interface_loaded() const { return m_interface_loaded; }
    const std::shared_ptr<VDLState>& vdl_state() const { return m_vdl_state; }
    const std::optional<AppMainController>& main_controller() const { return m_main_controller; }
    QVREnvironment app_env() const { return m_environment.app_env; }
    plat::OperationQueue& start_up_queue() { return m_start_up_queue; }
    const std::shared_ptr<KLPAppBarMenuManager>& menu_bar_manager() const { return m_menu_bar_manager; }

private:
    explicit AppDelegate(Environment environment);

    // Whether another copy runs for this user and profile; when one does,
    // this start's arguments are handed to it.
    std::optional<int> check_single_instance(const QStringList& arguments);
    void install_error_presenter();
    void restore_main_window_frame();
    // What waits until the main window has been drawn with the notes: the
    // profile's modes, then the interface's own start work.
    void after_first_screen();
    // The application's main menu with the note commands; after the start-up
    // sequence filled the command catalogue.
    void build_menu_bar();
    // About and Preferences… at the top of the application menu.
    void add_application_menu_items();
    // The main window's sidebar and share commands in the View and File menus.
    void add_main_window_menu_items();
    // Note links (desktop, editor, scripts) open notes through this delegate.
    void install_note_link_hooks();
    // Tells the user that the start can't go on and ends the program.
    void fail_launch(const QString& informative_text);
    // A quit the user asked for: false when some note's text could be
    // written neither to its file nor to a recovery copy and the user, told
    // so, keeps the program open to make room.
    bool unsaved_text_allows_quit();
    // Quitting: waits until the records of the notes just saved are written;
    // false when they weren't within the time given.
    bool settle_saves();
    // Quitting, last: tells the next start that this run ended whole, when
    // it did (VDLLaunchRepair::mark_clean_quit).
    void mark_clean_quit();
    // Quitting: closes every window and with it the notes open in them.
    void close_windows();

    Environment m_environment;
    std::shared_ptr<plat::Window> m_window;
    // Writes the main window's frame under "main_window" as it moves.
    std::unique_ptr<QVRWindowState> m_window_state;
    std::shared_ptr<KLPAppBarMenuManager> m_menu_bar_manager;
    std::shared_ptr<VDLPreferencesPresenter> m_preferences;
    bool m_data_loaded = false;
    std::shared_ptr<VDLState> m_vdl_state;
    std::optional<AppMainController> m_main_controller;
    bool m_interface_loaded = false;
    plat::OperationQueue m_start_up_queue;
    std::unique_ptr<plat::InstanceChannel> m_channel;
    QStringList m_launch_arguments;
    bool m_post_loaded = false;
    // When this run's launch began: older temporary files are an earlier
    // run's leftovers.
    QDateTime m_run_started;
};
