#include "Vardelle/App/AppDelegate.h"

#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPInstanceLock.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/System/InstanceChannel.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/App/KLPSampleDocHelper.h"
#include "Vardelle/App/QVRBootSequence.h"
#include "Vardelle/App/QVRUpdater.h"
#include "Vardelle/App/VDLCloudSyncBridge.h"
#include "Vardelle/App/VDLNoteLinks.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Documents/VDLGlobalDocumentController.h"
#include "Vardelle/Editor/KLPAppBarMenuManager.h"
#include "Vardelle/Editor/VDLLinkOpening.h"
#include "Vardelle/Editor/VDLWindow.h"
#include "Vardelle/ExternalControl/VDLShowNote.h"
#include "Vardelle/Feedback/VDLFeedbackChatWindow.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/QVRWindowState.h"
#include "Vardelle/MainWindow/VDLMainMenu.h"
#include "Vardelle/MainWindow/VDLNoteRecovery.h"
#include "Vardelle/MainWindow/VDLNoteShare.h"
#include "Vardelle/MainWindow/VDLNoteShowGuard.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/QVRAppMenu.h"
#include "Vardelle/NoteList/VDLNoteDragSource.h"
#include "Vardelle/Preferences/QVRPreferenceWindowController.h"
#include "Vardelle/Preferences/VDLAboutPanel.h"
#include "Vardelle/Preferences/VDLCloudSyncControl.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRErrorUtility.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Shell/QVRPreferenceData.h"
#include "Vardelle/Store/QVRBoot.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLLaunchRepair.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/Store/VDLStartOperation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QUrl>

#include <chrono>

namespace {

constexpr double default_width = 800;
constexpr double default_height = 600;

// The socket beside the single-instance lock: both are per user and profile.
plat::Result<QString> instance_socket_path() {
    QString identifier = QCoreApplication::applicationName();
    if (identifier.isEmpty())
        identifier = QVRConfig::app_name;
    plat::Result<QString> lock = KLPInstanceLock::path_for(identifier);
    if (!lock)
        return lock.error();
    QString path = lock.value();
    if (path.endsWith(QStringLiteral(".lock")))
        path.chop(5);
    return path + QStringLiteral(".socket");
}

} // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(Environment environment) {
    std::shared_ptr<AppDelegate> delegate(new AppDelegate(std::move(environment)));
    // The selection state is the delegate's; everyone else reaches it here.
    VDLState::set_shared(delegate->m_vdl_state);
    return delegate;
}

AppDelegate::AppDelegate(Environment environment)
    : m_environment(std::move(environment)), m_vdl_state(std::make_shared<VDLState>()),
      m_start_up_queue("start_up_queue") {
    m_start_up_queue.set_max_concurrent_operation_count(1);
    add_action(QStringLiteral("newDocument:"), [this](plat::UserInterfaceItem*) { new_note(); });
    add_action(QStringLiteral("create_sample_notes:"),
               [this](plat::UserInterfaceItem*) { create_sample_notes(); });
    add_action(QStringLiteral("sample_doc:"), [this](plat::UserInterfaceItem*) { sample_doc(); });
    add_action(QStringLiteral("preference_out:"), [this](plat::UserInterfaceItem*) { preference_out(); });
    add_action(QStringLiteral("orderFrontStandardAboutPanel:"),
               [this](plat::UserInterfaceItem*) { about(); });
}

AppDelegate::~AppDelegate() {
    plat::NotificationCenter::shared().remove_observers(this);
    plat::MainQueue::shared().cancel_previous_perform_requests(this, "warm_pages");
    // The hooks point at this delegate.
    VDLNoteLinks::shared().open_note = {};
    VDLNoteLinks::shared().show_notes = {};
    VDLLinkOpening::set_note_link_handler({});
    if (VDLState::shared() == m_vdl_state)
        VDLState::set_shared(nullptr);
}

std::optional<int> AppDelegate::launch(const QStringList& arguments) {
    m_run_started = QDateTime::currentDateTimeUtc();
    if (std::optional<int> code = awakeFromNib(arguments))
        return code;
    applicationWillFinishLaunching();
    return applicationDidFinishLaunching();
}

std::optional<int> AppDelegate::awakeFromNib(const QStringList& arguments) {
    QVRConfig::app_name = QStringLiteral("Vardelle");
    m_launch_arguments = arguments;
    return check_single_instance(arguments);
}

std::optional<int> AppDelegate::check_single_instance(const QStringList& arguments) {
    const KLPMutexVerdict verdict = KLPConst::KLPMutex(QVRConfig::app_name);
    plat::Result<QString> socket = instance_socket_path();
    if (verdict.another_instance_running) {
        // The running copy takes this start's arguments (note links) and
        // comes forward; this start has nothing more to do.
        if (socket) {
            plat::Result<void> sent = plat::InstanceChannel::send(socket.value(), arguments);
            if (sent)
                return 0;
            KLPLogger::shared().WQMFullLogError(QStringLiteral("single instance: ") +
                                                sent.error().description);
        }
        plat::Alert alert;
        alert.setAlertStyle(plat::Alert::Style::Warning);
        alert.setMessageText(verdict.message);
        alert.setInformativeText(verdict.informative_text);
        alert.addButtonWithTitle(QStringLiteral("OK"));
        (void)alert.runModal();
        return 1;
    }
    if (!socket) {
        KLPLogger::shared().WQMFullLogWarn(QStringLiteral("single instance: ") + socket.error().description);
        return std::nullopt;
    }
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    auto channel = plat::InstanceChannel::listen(socket.value(), [weak](const QStringList& handed) {
        if (const auto self = weak.lock())
            self->open_arguments(handed);
    });
    if (channel)
        m_channel = std::move(channel.value());
    else
        KLPLogger::shared().WQMFullLogWarn(QStringLiteral("single instance: ") + channel.error().description);
    return std::nullopt;
}

void AppDelegate::applicationWillFinishLaunching() {
    // The window manager draws the title bar on this desktop; the content
    // still reaches the top of the frame.
    m_window = std::make_shared<VDLWindow>(plat::Rect{0, 0, default_width, default_height},
                                           plat::WindowStyleStandard | plat::WindowStyleFullSizeContentView);
    m_window->setTitle(QStringLiteral("Larkspan"));
    plat::Application::shared().setDelegate(shared_from_this());
    plat::NotificationCenter::shared().add_observer(
        this, plat::ApplicationDidResignActiveNotification,
        [this](const plat::Notification&) { applicationDidResignActive(); });
}

std::optional<int> AppDelegate::applicationDidFinishLaunching() {
    plat::UserDefaults::standard().register_defaults(
        {{QStringLiteral("NSApplicationCrashOnExceptions"), true}});
    if (m_environment.interface.install_crash_handlers)
        m_environment.interface.install_crash_handlers();
    plat::DocumentController::setShared(std::make_shared<VDLGlobalDocumentController>());

    if (plat::Result<void> booted = QVRBootSequence::boot(m_environment.app_env, folder_name,
                                                          m_environment.interface.install_color_manager);
        !booted) {
        fail_launch(booted.error().description);
        return 1;
    }
    if (m_environment.interface.start_feedback)
        m_environment.interface.start_feedback();

    // Before any note is shown: a note the last run died showing is named
    // by the mark it left.
    VDLNoteShowGuard::shared().start(QVRConfig::shared().app_data_path);
    install_error_presenter();
    build_menu_bar();
    install_note_link_hooks();
    VDLActionManager::shared().set_selection_state(m_vdl_state);
    if (m_environment.interface.install_document_hooks)
        m_environment.interface.install_document_hooks();

    VDLInterfaceManager::shared().set_search_controller(VDLSearchController::create());

    if (m_environment.interface.make_main_controller)
        m_main_controller = m_environment.interface.make_main_controller();
    if (m_main_controller && m_main_controller->controller) {
        m_window->setContentViewController(m_main_controller->controller);
        // A #tag clicked in a note's own window selects its label here.
        const std::weak_ptr<plat::Window> main_window = m_window;
        QVRDetailDetachedViewController::main_window_forward() = [main_window] {
            if (const auto window = main_window.lock())
                window->makeKeyAndOrderFront();
        };
        // The content controller answers the window's actions too (sidebar,
        // find, share) while the window itself is the first responder.
        if (const auto window_delegate =
                std::dynamic_pointer_cast<plat::WindowDelegate>(m_main_controller->controller))
            m_window->setDelegate(window_delegate);
    }
    restore_main_window_frame();
    m_window->makeKeyAndOrderFront();
    // Files shared during the last run are gone by now.
    VDLNoteShare::clean_share_folder();
    VDLNoteDragSource::clean_drag_folder();

    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    QVRBoot::start_store(QVRBoot::default_store_name, [weak](bool added) {
        // The store reports on the main queue; hop there anyway, since the
        // failure path shows an alert.
        plat::MainQueue::shared().run_on_main([weak, added] {
            if (const auto self = weak.lock())
                self->store_ready(added);
        });
    });
    return std::nullopt;
}

void AppDelegate::build_menu_bar() {
    m_menu_bar_manager = KLPAppBarMenuManager::create();
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    m_menu_bar_manager->setQuit_handler([weak] {
        if (const auto self = weak.lock();
            self && self->m_environment.quit && self->unsaved_text_allows_quit())
            self->m_environment.quit(0);
    });
    QVRMainViewController::closing_last_window_allowed() = [weak] {
        const auto self = weak.lock();
        return !self || self->unsaved_text_allows_quit();
    };
    plat::Application::shared().setMainMenu(VDLMainMenu::make(m_menu_bar_manager));
    m_menu_bar_manager->manage_app_bar_menu();
    add_application_menu_items();
    // Check for Updates…, right after About.
    QVRUpdater::shared()->install_check_item(plat::Application::shared().mainMenu());
    add_main_window_menu_items();
    // Help > Send Feedback…: the feedback window, answered by this delegate
    // (the preferences' Support pane sends the same action).
    VDLFeedbackChatWindow::answer_show_action(*this);
    if (const auto help_holder =
            plat::Application::shared().mainMenu()->itemWithTitle(KLPLocalizedString(QStringLiteral("Help")));
        help_holder && help_holder->submenu()) {
        auto feedback_item = std::make_shared<plat::MenuItem>(
            KLPLocalizedString(QStringLiteral("Send Feedback…")), VDLFeedbackChatWindow::ShowAction);
        feedback_item->setTarget(shared_from_this());
        help_holder->submenu()->addItem(feedback_item);
    }
    // Help > Create Sample Notes…, answered by this delegate.
    QVRAppMenu::shared()->install_main_menu(plat::Application::shared().mainMenu());
}

void AppDelegate::install_note_link_hooks() {
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    VDLNoteLinks& links = VDLNoteLinks::shared();
    links.open_note = [weak](const std::shared_ptr<VDLNote>& note) {
        if (const auto self = weak.lock())
            self->show_note(note);
    };
    links.show_notes = [weak] {
        if (const auto self = weak.lock())
            self->show_notes();
    };
    // A note link clicked in a note goes the way of one from the desktop.
    VDLLinkOpening::set_note_link_handler([weak](const QUrl& url) {
        if (const auto self = weak.lock())
            self->open_url_event(url.toString(QUrl::FullyEncoded));
    });
}

void AppDelegate::add_application_menu_items() {
    const std::shared_ptr<plat::Menu> main_menu = plat::Application::shared().mainMenu();
    const std::shared_ptr<plat::MenuItem> holder = main_menu ? main_menu->itemAtIndex(0) : nullptr;
    const std::shared_ptr<plat::Menu> menu = holder ? holder->submenu() : nullptr;
    if (!menu)
        return;
    const auto self = shared_from_this();
    auto about_item = std::make_shared<plat::MenuItem>(KLPLocalizedString(QStringLiteral("About Larkspan")),
                                                       QStringLiteral("orderFrontStandardAboutPanel:"));
    about_item->setTarget(self);
    auto preferences_item =
        std::make_shared<plat::MenuItem>(KLPLocalizedString(QStringLiteral("Preferences…")),
                                         QStringLiteral("preference_out:"), QStringLiteral(","));
    preferences_item->setKeyEquivalentModifierMask(plat::Command);
    preferences_item->setTarget(self);
    menu->insertItem(about_item, 0);
    menu->insertItem(plat::MenuItem::separatorItem(), 1);
    menu->insertItem(preferences_item, 2);
    menu->insertItem(plat::MenuItem::separatorItem(), 3);
}

void AppDelegate::preference_out() {
    if (!m_preferences)
        m_preferences = VDLPreferencesPresenter::create();
    m_preferences->preference_out();
}

void AppDelegate::about() {
    VDLAboutPanel::show();
}

void AppDelegate::add_main_window_menu_items() {
    const std::shared_ptr<plat::Menu> main_menu = plat::Application::shared().mainMenu();
    if (!main_menu)
        return;
    // The main window's content controller answers these through the
    // responder chain and validates them.
    using Entry = std::pair<QString, QString>; // title, action
    const auto append = [](const std::shared_ptr<plat::Menu>& menu, std::initializer_list<Entry> entries) {
        if (!menu)
            return;
        menu->addItem(plat::MenuItem::separatorItem());
        for (const auto& [title, action] : entries)
            menu->addItem(std::make_shared<plat::MenuItem>(KLPLocalizedString(title), action));
    };
    const auto submenu = [&](const QString& title) -> std::shared_ptr<plat::Menu> {
        const std::shared_ptr<plat::MenuItem> holder = main_menu->itemWithTitle(KLPLocalizedString(title));
        return holder ? holder->submenu() : nullptr;
    };
    append(submenu(QStringLiteral("View")),
           {{QStringLiteral("Show Sidebar"), QStringLiteral("toggle_sidebar_visible:")},
            {QStringLiteral("Extended Sidebar"), QStringLiteral("toggle_sidebar_extended:")}});
    append(submenu(QStringLiteral("File")),
           {{QStringLiteral("Share…"), QStringLiteral("share_notes:")},
            {QStringLiteral("Share with People…"), QStringLiteral("share_note_with_people:")}});
    append(submenu(QStringLiteral("Help")),
           {{QStringLiteral("Sample Document"), QStringLiteral("sample_doc:")}});
}

void AppDelegate::restore_main_window_frame() {
    m_window->setFrame(QVRWindowState::restored_frame(main_window_frame_key, default_width, default_height,
                                                      m_window->minSize()),
                       false);
    m_window_state = std::make_unique<QVRWindowState>(m_window, main_window_frame_key);
    m_window_state->observe_window();
}

void AppDelegate::install_error_presenter() {
    KLPErrorUtilities::set_presenter([](const plat::Error& error, const void* responder) {
        std::shared_ptr<plat::Window> host;
        for (const auto& window : plat::Application::shared().windows()) {
            if (window.get() == responder)
                host = window;
        }
        QVRErrorUtility::report(error, {}, host);
    });
}

void AppDelegate::fail_launch(const QString& informative_text) {
    QVRLogger::app_log().error(QStringLiteral("launch stopped: ") + informative_text);
    plat::Alert alert;
    alert.setAlertStyle(plat::Alert::Style::Critical);
    alert.setMessageText(QVRConfig::app_name);
    alert.setInformativeText(informative_text);
    alert.addButtonWithTitle(QStringLiteral("Quit"));
    (void)alert.runModal();
}

void AppDelegate::store_ready(bool added) {
    if (!added) {
        // Nothing of the store file was changed; quitting keeps it so.
        const QString file = QVRConfig::shared().app_data_path + u'/' + QVRBoot::default_store_name +
                             QStringLiteral(".sqlite");
        fail_launch(
            QStringLiteral("The notes database “%1” can't be opened. It was left as it is; %2 will quit now.")
                .arg(file, QVRConfig::app_name));
        if (m_environment.quit)
            m_environment.quit(1);
        return;
    }
    VDLSearchEngine::shared().create_search_index(QVRConfig::shared().app_search_path);
    // The start-up queue runs one at a time: the system labels first, then
    // the repair of what an earlier run left half done, which may file notes
    // under them. The interface loads once both are done, so that nothing
    // writes notes while the repair looks at them.
    auto start = std::make_shared<VDLStartOperation>();
    auto repair = std::make_shared<VDLLaunchRepairOperation>(m_run_started);
    std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
    const std::weak_ptr<VDLLaunchRepairOperation> weak_repair = repair;
    repair->setCompletionBlock([weak, weak_repair] {
        // The queue lets go of the operation once this block has run.
        const auto done = weak_repair.lock();
        VDLLaunchRepairReport report = done ? done->report() : VDLLaunchRepairReport();
        plat::MainQueue::shared().async([weak, report] {
            const auto self = weak.lock();
            if (!self)
                return;
            self->launch_repaired(report);
            self->app_post_load_interface();
        });
    });
    m_start_up_queue.add_operation(start);
    m_start_up_queue.add_operation(repair);
}

void AppDelegate::launch_repaired(const VDLLaunchRepairReport& report) {
    if (report.empty())
        return;
    QVRLogger& log = QVRLogger::app_log();
    log.warn(
        QStringLiteral("launch repair: %1 records brought up to their files, %2 note files given a record, "
                       "%3 moved to the Recovered folder, %4 leftovers removed")
            .arg(report.refreshed.size())
            .arg(report.adopted.size())
            .arg(report.recovered.size())
            .arg(report.removed.size()));
    for (const QString& failure : report.failures)
        log.error(QStringLiteral("launch repair: ") + failure);
    if (report.recovered.isEmpty())
        return;
    plat::Alert alert;
    alert.setAlertStyle(plat::Alert::Style::Warning);
    alert.setMessageText(KLPLocalizedString(QStringLiteral("Some notes couldn't be read")));
    alert.setInformativeText(
        KLPLocalizedString(
            QStringLiteral("Notes that were in no list couldn't be read from their files (%1). "
                           "The files were moved, unchanged, to “%2”."))
            .arg(report.recovered.size())
            .arg(VDLLaunchRepair::recovered_folder_path()));
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
    (void)alert.runModal();
}

void AppDelegate::app_post_load_interface() {
    if (m_post_loaded)
        return;
    m_post_loaded = true;
    m_data_loaded = true;
    QVRLogger& log = QVRLogger::app_log();
    log.verbose(QStringLiteral("app_post_load_interface"));

    if (const auto stack = plat::DataStack::default_stack()) {
        plat::Result<std::shared_ptr<VDLLabel>> notes =
            VDLLabelUtility::fetch_label(label_type::all, stack->main_context());
        if (!notes)
            log.error(QStringLiteral("app_post_load_interface ") + notes.error().description);
        else if (!notes.value())
            log.error(QStringLiteral("app_post_load_interface missign all"));
        else
            m_vdl_state->set_selected_label(notes.value(), change_event_type::programmatically);
    }

    if (!m_main_controller) {
        // The notes still sync, notes kept on top still open again
        // (after_first_screen) in windows of their own, and note links still
        // find their notes.
        log.error(
            QStringLiteral("Nil my_main_controller: no main window, the notes and sync go on without it"));
        start_services();
        if (m_environment.interface.notes_loaded)
            m_environment.interface.notes_loaded();
        after_first_screen();
        return;
    }
    if (m_main_controller->post_load_interface)
        m_main_controller->post_load_interface();
    m_interface_loaded = true;
    if (m_window) {
        std::weak_ptr<AppDelegate> weak = std::static_pointer_cast<AppDelegate>(shared_from_this());
        m_window->performAfterNextDisplay([weak] {
            if (const auto self = weak.lock())
                self->after_first_screen();
        });
    } else {
        after_first_screen();
    }
    start_services();

    if (m_environment.interface.notes_loaded)
        m_environment.interface.notes_loaded();
    if (!m_launch_arguments.isEmpty())
        open_arguments(std::exchange(m_launch_arguments, {}));
}

void AppDelegate::start_services() {
    const auto self = std::static_pointer_cast<AppDelegate>(shared_from_this());
    QVRReachability::shared().multi_delegate.add(self);
    QVRReachability::shared().start();
    QVRAppLifeCycle::shared().start();
    QVRAppLifeCycle::shared().life_cycle_multi_delegatex.add(self);
    vdl_start_cloud_sync();
}

void AppDelegate::after_first_screen() {
    // The settings file is written once the window is up, not while it is
    // being made.
    QVRLogger::app_log().store_launch_count();
    // Notes kept on top open again in windows of their own: the main
    // window's first screen doesn't wait for their fetch and documents.
    VDLActionManager::shared().action_queue.add_operation(std::make_shared<VDLNoteLoadPinnedDataOperation>());
    // Mending an older profile's modes walks every note's folder: the first
    // screen doesn't wait for it.
    QVRBootSequence::protect_profile_files();
    // The search index's map of row numbers to notes, read in steps in the
    // background: the first search of a large library finds it ready.
    VDLSearchEngine::shared().load_row_zguids_in_background();
    if (m_environment.interface.after_first_screen)
        m_environment.interface.after_first_screen();
    // The web engine takes about two seconds to start, which the first
    // table, chart, formula or code block would wait for: notes that held
    // them last time will likely again, so the engine starts while the
    // program has nothing else to do.
    if (plat::UserDefaults::standard().boolean(web_blocks_shown_key))
        plat::MainQueue::shared().perform_after(this, "warm_pages", std::chrono::milliseconds(500),
                                                [] { KLPWebViewTextAttachment::warm_pages(); });
}

void AppDelegate::open_arguments(const QStringList& arguments) {
    if (m_window) {
        plat::Application::shared().activateIgnoringOtherApps(true);
        m_window->makeKeyAndOrderFront();
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Options are this start's own settings, "-Key value" pairs as the
        // user defaults read them: the value is no link either.
        if (argument.startsWith(u'-')) {
            if (argument.size() >= 2)
                ++i;
            continue;
        }
        // A desktop launcher's empty file list.
        if (argument.isEmpty())
            continue;
        open_url_event(argument);
    }
}

void AppDelegate::open_url_event(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        QVRLogger::app_log().warn(QStringLiteral("link: a kAEGetURL event without a URL"));
        return;
    }
    if (m_environment.interface.handle_url)
        m_environment.interface.handle_url(url);
    else
        QVRLogger::app_log().warn(QStringLiteral("link: note links can't be opened in this build"));
}

void AppDelegate::new_note() {
    if (m_window && !m_window->isKeyWindow())
        m_window->makeKeyAndOrderFront();
    // With the main window's panes, the list selects the new note and the
    // editor pane opens it with its title selected.
    if (m_main_controller && m_main_controller->controller) {
        VDLActionManager::shared().create_note();
        return;
    }
    const std::function<void(const QUrl&)> open = m_environment.interface.open_note;
    VDLActionManager::shared().create_note([open](std::shared_ptr<VDLNote> note, std::optional<plat::Error>) {
        if (!note || !open)
            return;
        const QString path = VDLNoteUtility::note_document_path(note->zguid());
        if (path.isEmpty())
            return;
        const QUrl url = QUrl::fromLocalFile(path);
        plat::MainQueue::shared().run_on_main([open, url] { open(url); });
    });
}

void AppDelegate::create_sample_notes() {
    const auto localized = [](const QString& english) {
        return KLPLocalization::shared().lang(english, english);
    };
    const qsizetype count = VDLSampleNotes::sample_notes().size();
    plat::Alert alert;
    alert.setMessageText(localized(QStringLiteral("Create the sample notes?")));
    alert.setInformativeText(
        localized(
            QStringLiteral("Larkspan adds %d example notes: a welcome note, a grocery list, meeting notes, a "
                           "recipe, a trip plan and more. Your own notes are not touched; with sync on, "
                           "the new notes go to your other devices too."))
            .replace(QStringLiteral("%d"), QString::number(count)));
    alert.addButtonWithTitle(localized(QStringLiteral("Create Notes")));
    alert.addButtonWithTitle(localized(QStringLiteral("Cancel")));
    if (alert.runModal() != plat::ModalResponse::FirstButton)
        return;
    VDLSampleNotes::create_sample_notes(QStringLiteral("Help menu"));
}

void AppDelegate::sample_doc() {
    KLPSampleDocHelper::util_sample_doc(nullptr, [](const QUrl& url) {
        if (!VDLDetachedDocument::open_note_window(url, nullptr))
            QVRErrorUtility::report(plat::Error(QStringLiteral("Larkspan"), 0,
                                                QStringLiteral("The sample document couldn't be opened.")));
    });
}

void AppDelegate::show_note(const std::shared_ptr<VDLNote>& note) {
    if (!note)
        return;
    // As a script's open_note: the window comes forward, the sidebar moves
    // to a row that lists the note when the selected one does not, and the
    // note is selected until the editor shows it.
    const QString zguid = note->zguid();
    show_note_in_main_window(note, true, [zguid](bool shown) { link_open_finished(zguid, shown); });
}

void AppDelegate::link_open_finished(const QString& zguid, bool shown) {
    if (!shown)
        QVRLogger::app_log().warn(QStringLiteral("link: ") + zguid +
                                  QStringLiteral(" was selected but the editor did not show it within 4 s"));
}

void AppDelegate::show_notes() {
    if (m_window) {
        plat::Application::shared().activateIgnoringOtherApps(true);
        m_window->makeKeyAndOrderFront();
    }
    m_vdl_state->select_all_notes_label();
}

void AppDelegate::applicationDidResignActive() {
    if (m_data_loaded)
        VDLActionManager::shared().action_queue.add_operation(
            std::make_shared<VDLCompletelyDeleteNotesDataOperation>());
}

void AppDelegate::applicationWillTerminate() {
    // Nobody is asked from here on: a quit the user chose was asked about
    // before the event loop ended (unsaved_text_allows_quit), and a signal
    // or the session's end has nobody to answer. An alert would keep the
    // program running until it is killed; what could not be saved is kept
    // as a recovery copy, which the next start offers back.
    plat::Alert::setNobodyToAsk(true);
    const plat::ScopeEnd asking_again([] { plat::Alert::setNobodyToAsk(false); });
    // Editors save a second after the last change and when their window
    // closes; quitting does neither, so what was typed just before is
    // written now. Text that cannot be written is kept as a recovery copy
    // (the file keeps what it had), offered back at the next start.
    QVRDetailViewController::settle_all_before_quit();
    // A quit nobody was asked about (a signal, the session ending) may
    // leave text that could be written nowhere in the profile: its last
    // chance is a copy in the runtime folder.
    if (VDLNoteRecovery::held_count() > 0)
        (void)VDLNoteRecovery::keep_held_last_chance();
    const bool settled = settle_saves();
    if (plat::web_page_loaded() != plat::UserDefaults::standard().boolean(web_blocks_shown_key))
        (void)plat::UserDefaults::standard().set(web_blocks_shown_key, plat::web_page_loaded());
    QVRReachability::shared().stop();
    // A preference changed just before quitting is still on its way to the file.
    QVRPreferenceData::shared().flush();
    // A run that ends before its first screen was up counts too.
    QVRLogger::app_log().store_launch_count();
    VDLNoteShowGuard::shared().quit();
    m_channel.reset();
    close_windows();
    if (settled)
        mark_clean_quit();
}

void AppDelegate::mark_clean_quit() {
    // The next start repairs nothing after this mark, so it is left only
    // when nothing of this run is half done: this run's own repair ran (an
    // earlier run's damage is mended), no note write is queued or under way,
    // and no sync cycle is installing notes. A quit that can't tell leaves
    // no mark, and the next start looks at everything.
    if (!m_post_loaded)
        return;
    if (VDLActionManager::shared().action_queue.operation_count() != 0)
        return;
    for (const auto& pane : QVRDetailViewController::live_panes())
        if (pane->detail_queue().operation_count() != 0)
            return;
    if (const auto sync = VDLCloudSyncControl::shared(); sync && sync->status() && sync->status()->syncing)
        return;
    // Transactions queued before this moment (a welcome note, a command of
    // a script) end before the barrier does.
    if (const auto stack = plat::DataStack::default_stack()) {
        if (!stack->perform_sync([](plat::Transaction&) -> plat::Result<void> { return {}; }))
            return;
    }
    if (auto marked = VDLLaunchRepair::mark_clean_quit(); !marked)
        QVRLogger::app_log().error(QStringLiteral("quit: the mark of a clean quit: ") +
                                   marked.error().description);
}

bool AppDelegate::unsaved_text_allows_quit() {
    // What the quit itself would do, done while the user can still answer:
    // written, else kept as a recovery copy, else held in memory.
    if (QVRDetailViewController::settle_all_before_quit() == 0)
        return true;
    const QStringList titles = VDLNoteRecovery::held_titles();
    plat::Alert alert;
    alert.setAlertStyle(plat::Alert::Style::Critical);
    alert.setMessageText(titles.size() == 1
                             ? QStringLiteral("“%1” could not be saved anywhere").arg(titles.front())
                             : QStringLiteral("%1 notes could not be saved anywhere").arg(titles.size()));
    alert.setInformativeText(
        QStringLiteral("Neither the notes folder nor the recovery folder (%1) takes writes: the disk may "
                       "be full or the folders read-only. The text is still open in Larkspan; make room "
                       "or make the folders writable, then quit again.\n\nQuitting now loses it.")
            .arg(VDLNoteRecovery::recovery_folder()));
    alert.addButtonWithTitle(QStringLiteral("Don't Quit"));
    alert.addButtonWithTitle(QStringLiteral("Quit and Lose the Text"));
    if (alert.runModal() == plat::ModalResponse::SecondButton) {
        QVRLogger::app_log().error(QString::number(titles.size()) +
                                   QStringLiteral(" notes' unsaved text given up at the user's quit"));
        VDLNoteRecovery::forget_held();
        return true;
    }
    return false;
}

bool AppDelegate::settle_saves() {
    // A written note's record (title, snippet) follows on its pane's queue,
    // and the action queue may hold note changes; both end through the main
    // queue. A store that never answers must not keep the program from
    // ending: the next start repairs records older than their files.
    constexpr std::chrono::seconds give_up{10};
    const auto panes = QVRDetailViewController::live_panes();
    const bool settled = plat::MainQueue::shared().run_until(
        [&panes] {
            for (const auto& pane : panes)
                if (pane->detail_queue().operation_count() != 0)
                    return false;
            return VDLActionManager::shared().action_queue.operation_count() == 0;
        },
        give_up);
    if (!settled)
        QVRLogger::app_log().error(
            QStringLiteral("quit: note records still being written after %1 s").arg(give_up.count()));
    return settled;
}

void AppDelegate::close_windows() {
    // The windows close while everything their notes need still exists:
    // each note window closes its document, which would otherwise be torn
    // down with the program's static objects.
    for (const auto& window : plat::Application::shared().windows())
        window->close();
    plat::MainQueue::shared().pump();
}

void AppDelegate::system_will_power_off() {
    QVRReachability::shared().stop();
}

void AppDelegate::system_will_sleep() {
    QVRReachability::shared().stop();
}

void AppDelegate::system_did_wake() {
    QVRReachability::shared().start();
}
