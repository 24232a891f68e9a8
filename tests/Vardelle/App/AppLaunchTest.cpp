/*
 * Launches the program's AppDelegate inside the test process, against a temporary home folder, and
 * checks the windows, menus, files, settings and stored notes that come out. A test sets up the
 * files, settings and interface hooks first, calls launch(), and then runs the main queue until
 * the data, the first screen or some queued work is ready. Quitting goes to a callback that notes
 * the exit code, and alerts are answered and collected, so neither ends nor blocks the run. A
 * restart is end_run() followed by another launch() on the same home. Two tests also start the
 * built program as a second process that shares this home.
 */
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/QVRBootSequence.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"
#include "Vardelle/App/QVRReachability.h"
#include "Vardelle/App/VDLNoteLinks.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/VDLSplitLayoutController.h"
#include "Vardelle/MainWindow/VDLSplitView.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/OperationKit/QVRCloudKitManager.h"
#include "Vardelle/Preferences/QVRPreferenceWindowController.h"
#include "Vardelle/Preferences/VDLCloudSyncControl.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Shell/QVRPreferenceData.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/ViewKit/QVRFontManager.h"
#include "tests/Support/EventLoopWait.h"
#include "tests/Support/ResultAssertions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The permission bits of `path`, or -1 when it can't be read.
int mode_of(const QString& path) {
    // lstat looks at a link itself, not at its target. The mask drops the file type and keeps the
    // mode bits, so a plain file's 0100644 comes back as 0644; no masked mode is negative, so -1
    // can't be mistaken for one.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class AppLaunchTest : public ::testing::Test {
protected:
    // The home variable is set before the settings are reloaded, and the first-launch mark is
    // written after that, so the mark lands in this test's own settings. Files or settings a test
    // needs from the start have to be made after this and before launch().
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        // The welcome notes have their own tests; the others start as a
        // second launch would.
        ASSERT_OK(plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, "test"));
        // The default stack and the note links are shared by the whole process, so what an earlier
        // test left there goes before the first launch.
        plat::DataStack::set_default_stack(nullptr);
        VDLNoteLinks::shared().reset();
        // Answers at once with the first button, so that no alert waits for a person. The text is
        // kept as "message | details", the form the failing starts are matched against, as in
        // "Vardelle | The notes database".
        plat::Alert::setModalHandler([this](const plat::Alert& alert) {
            alerts << (alert.messageText() + " | " + alert.informativeText());
            return plat::ModalResponse::FirstButton;
        });
    }
    // The run ends first, while the home, the alert handler and the store are still in place for
    // what quitting does. The handler captures this fixture and so must be taken out before the
    // fixture goes; the settings are reloaded once the variable is unset, to leave this test's
    // home behind.
    void TearDown() override {
        end_run();
        VDLNoteLinks::shared().reset();
        VDLSampleNotes::reset_first_launch_state();
        plat::Alert::setModalHandler({});
        plat::DataStack::set_default_stack(nullptr);
        KLPLogger::shared().remove_all_sinks();
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
    }

    // The program's interface, noting in `first_screen` when the first
    // screen is up.
    void install_interface_watching_first_screen() {
        interface = installed_interface();
        first_screen = false;
        // The capture takes a copy of the installed hook before the assignment replaces it;
        // looking the hook up when called would make the lambda call itself. The flag is set after
        // the installed hook has returned, so a test that sees it also sees that hook's work.
        interface.after_first_screen = [this, installed = interface.after_first_screen] {
            if (installed)
                installed();
            first_screen = true;
        };
    }
    bool first_screen = false;

    // Gives no value when the start is under way and the exit code when it had to stop, as the
    // test with the blocked folder shows. The interface is copied in, not moved, so a second
    // launch in the same test gets the same hooks. quit_code isn't cleared between launches.
    std::optional<int> launch(const QStringList& arguments = {}) {
        AppDelegate::Environment environment;
        environment.interface = interface;
        environment.quit = [this](int code) { quit_code = code; };
        delegate = AppDelegate::create(std::move(environment));
        return delegate->launch(arguments);
    }

    // Needs a launch() before it, since the condition reads the delegate. It runs the main queue
    // alone; to wait for something that follows the drawing of the window, use run_until() below.
    bool wait_for_data() {
        return plat::MainQueue::shared().run_until([&] { return delegate->data_loaded(); });
    }

    // What quitting does, then the delegate goes.
    void end_run() {
        // Tests that restart call this themselves and TearDown calls it again, so a second call
        // with no delegate does nothing. A test that called applicationWillTerminate() directly
        // still gets here with its delegate, so that method has to bear a second call.
        if (!delegate)
            return;
        // Work the launch queued must end before the store goes.
        plat::MainQueue::shared().run_until([&] {
            // Both queues have to be empty: the delegate's own start-up work and the shared note
            // actions. The wait's result isn't checked, so if it runs out the shutdown goes on
            // regardless.
            return delegate->start_up_queue().operation_count() == 0 &&
                   VDLActionManager::shared().action_queue.operation_count() == 0;
        });
        // Quitting comes while the window and the delegate still exist, as it may have notes and
        // settings to save. Then the window closes, the delegate goes, and the last pump runs what
        // closing and releasing them put on the main queue.
        delegate->applicationWillTerminate();
        if (const auto window = delegate->window())
            window->close();
        delegate.reset();
        plat::MainQueue::shared().pump();
    }

    // As the program's event loop runs: Qt's events draw the window.
    static bool run_until(const std::function<bool()>& done) {
        // The main queue is pumped before each check, so a condition may depend on queued work as
        // well as on Qt's events. The condition is asked once more at the end to give the result,
        // which means it can run again after it was met and should have no side effects.
        plat::test::run_events_until(
            [&] {
                plat::MainQueue::shared().pump();
                return done();
            },
            30000);
        return done();
    }

    QString data_folder() const { return home.filePath(".local/share/VardelleOSX9"); }
    QString store_file() const { return data_folder() + "/Database/Vardelle.sqlite"; }

    // Declared before the interface and the delegate and so destroyed after them: the folder is
    // removed when nothing of the run is left to use it.
    QTemporaryDir home;
    // Empty unless a test fills it, which gives a window without a main controller. Tests that
    // need the real panes and menus assign installed_interface() before launch().
    AppInterface interface;
    std::shared_ptr<AppDelegate> delegate;
    std::optional<int> quit_code;
    QStringList alerts;
};

// Runs with the empty interface, so the window has its default frame of 800 by 600 and
// interface_loaded() stays false even after the data is there. The window is checked straight
// after launch(), the files after the wait, because the store opens in the background.
TEST_F(AppLaunchTest, AStartOnAnEmptyHomeCreatesTheStoreAndShowsTheMainWindow) {
    ASSERT_EQ(launch(), std::nullopt);
    const auto window = delegate->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(plat::Application::shared().keyWindow(), window.get());
    EXPECT_EQ(window->frame().size.width, 800);
    EXPECT_EQ(window->frame().size.height, 600);
    EXPECT_EQ(VDLState::shared(), delegate->vdl_state()) << "the selection state is installed";
    EXPECT_EQ(QVRFontManager::shared().font_cache.count_limit(), 100) << "the kit's font cache is bounded";

    ASSERT_TRUE(wait_for_data());
    EXPECT_TRUE(QFileInfo(store_file()).isFile());
    EXPECT_TRUE(QFileInfo(data_folder() + "/Search/Search.sqlite").isFile());
    const auto selected = delegate->vdl_state()->my_selected_label();
    ASSERT_TRUE(selected) << "the Notes row is selected";
    EXPECT_EQ(selected->label_typex(), int(label_type::all));
    EXPECT_FALSE(delegate->interface_loaded()) << "no main controller in this build yet";
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_EQ(quit_code, std::nullopt);
}

// An interface that gives no main controller still gets the notes synced:
// sync starts after the notes are loaded all the same.
TEST_F(AppLaunchTest, WithoutAMainControllerSyncStillStarts) {
    // The server is a database file inside the temporary home, so sync runs without a network or a
    // real account. Both settings must be there before launch().
    ASSERT_OK(plat::UserDefaults::standard().set("LarkspanCloudServer",
                                                 "sqlite:" + home.filePath("server/cloud.sqlite")));
    ASSERT_OK(plat::UserDefaults::standard().set("LarkspanCloudUser", "alice"));
    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());
    EXPECT_FALSE(delegate->interface_loaded());
    const auto status = VDLCloudSyncControl::shared()->status();
    // Sync starts after the data is loaded, so its status is waited for: the three conditions have
    // to hold at the same moment, not one after the other.
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] {
        return status->entitled && status->running && status->account == plat::CloudAccountStatus::available;
    }));
    // The engine is stopped on its own queue, where its work runs, and sync() waits for that, so
    // it has stopped before TearDown takes away the store and the home. The wait is also what lets
    // the lambda capture by reference.
    const auto engine = QVRCloudKitManager::shared().engine();
    engine->queue()->sync([&] { engine->stop(); });
}

// Three runs on one home: the first moves the window and hides the sidebar, the second must come
// back with both, and the third starts from a stored frame that lies on no screen.
TEST_F(AppLaunchTest, TheMainWindowShowsItsPanesAndComesBackWithTheSameFrameAfterARestart) {
    interface = installed_interface();
    ASSERT_EQ(launch(), std::nullopt);
    auto main = std::dynamic_pointer_cast<QVRMainViewController>(delegate->window()->contentViewController());
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->split_layout());
    EXPECT_EQ(main->split_view()->arrangedSubviews().size(), 3u);
    EXPECT_TRUE(main->left_view_controller()) << "the sidebar";
    EXPECT_TRUE(main->message_view_controller()) << "the note list";
    ASSERT_TRUE(wait_for_data());
    EXPECT_TRUE(delegate->interface_loaded());

    // The menu bar's sidebar and share commands reach the main window.
    const auto menu = plat::Application::shared().mainMenu();
    // Gives null for a missing menu, a missing submenu or a missing item alike, so the assertion
    // that follows catches each of them before an item is used.
    const auto item = [&](const QString& menu_title, const QString& title) {
        const auto holder = menu->itemWithTitle(menu_title);
        return holder && holder->submenu() ? holder->submenu()->itemWithTitle(title) : nullptr;
    };
    const auto sidebar_item = item("View", "Show Sidebar");
    const auto share_item = item("File", "Share…");
    ASSERT_TRUE(sidebar_item && share_item && item("File", "Share with People…"));
    // The items' enabled and on/off states are read after the bar and its submenus have been
    // updated, so that they tell of the window as it is now.
    menu->update();
    for (const auto& holder : menu->items())
        if (holder->submenu())
            holder->submenu()->update();
    EXPECT_TRUE(sidebar_item->isEnabled());
    EXPECT_EQ(sidebar_item->state(), plat::ControlStateValue::On);
    EXPECT_FALSE(share_item->isEnabled()) << "no note selected";
    const double width = delegate->window()->frame().width();
    // With no target given, the application has to find the receiver itself, which shows that the
    // command gets from the menu to the main window's panes. The width is read beforehand, as
    // hiding the sidebar must leave it alone.
    ASSERT_TRUE(plat::Application::shared().sendAction(sidebar_item->action(), nullptr, sidebar_item.get()));
    EXPECT_FALSE(main->split_layout()->sidebar_shown());
    EXPECT_EQ(delegate->window()->frame().width(), width) << "the list takes the sidebar's room";

    // Differs from the default 800 by 600 in both width and height, so a second start that fell
    // back to the default could not pass.
    const plat::Rect moved{40, 50, 1000, 560};
    delegate->window()->setFrame(moved);
    // The pointer would keep the first run's controller alive into the next launch, so it is
    // dropped before the run ends. The same goes for the reset before the third run.
    main.reset();
    end_run();

    ASSERT_EQ(launch(), std::nullopt);
    EXPECT_EQ(delegate->window()->frame(), moved);
    main = std::dynamic_pointer_cast<QVRMainViewController>(delegate->window()->contentViewController());
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->split_layout()->sidebar_shown()) << "the sidebar stays hidden";
    main.reset();
    end_run();

    // A frame stored on a screen that is gone opens on the main screen.
    ASSERT_TRUE(plat::UserDefaults::standard().set(QStringLiteral("main_window"),
                                                   QStringLiteral("{{9000, 9000}, {900, 600}}")));
    // The frame was stored after end_run(), so the ending run can't write its own over it. Its
    // middle is at (9000 + 450, 9000 + 300), that is (9450, 9300), far from the main screen.
    ASSERT_EQ(launch(), std::nullopt);
    const auto screen = plat::Screen::mainScreen();
    ASSERT_TRUE(screen);
    // Checks the middle of the window and not its whole frame, so the exact place and size on the
    // main screen are left open.
    EXPECT_TRUE(screen->visibleFrame().contains(delegate->window()->frame().center()));
}

// A profile an older version left readable by everyone: the first screen
// is drawn before the walk through the profile's folders (it grows with the
// notes' folders), and the walk still mends every mode right after it.
TEST_F(AppLaunchTest, AnOlderProfileIsMadePrivateOnceTheFirstScreenIsUp) {
    // One file and its folder lie in the data folder and the log lies under the state folder, so
    // the walk has to cover two separate trees.
    const QString old_folder = data_folder() + "/Backups/2019";
    const QString old_file = old_folder + "/notes.zip";
    const QString old_log = home.filePath(".local/state/larkspan/logs/old.log");
    for (const QString& file : {old_file, old_log}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("old");
        made.close();
        // The modes are set outright, here and for the folder below, because those of newly made
        // files and folders depend on the umask of whoever runs the tests.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(old_folder).constData(), 0755), 0);

    install_interface_watching_first_screen();
    ASSERT_EQ(launch(), std::nullopt);
    // No events have run since launch() returned, so the first screen can't have been drawn yet
    // and the old modes must still be there.
    EXPECT_EQ(mode_of(old_file), 0644) << "the launch waited for the walk";
    EXPECT_EQ(mode_of(old_folder), 0755) << "the launch waited for the walk";

    ASSERT_TRUE(run_until([&] { return first_screen; }));
    EXPECT_TRUE(delegate->interface_loaded());
    EXPECT_TRUE(run_until([&] {
        // Files end at 0600 and the folder at 0700: a folder needs its execute bit for the owner
        // to get into it.
        return mode_of(old_file) == 0600 && mode_of(old_log) == 0600 && mode_of(old_folder) == 0700;
    })) << std::oct
        << mode_of(old_file) << " " << mode_of(old_log) << " " << mode_of(old_folder);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();

    // Once mended, the profile says so and later starts skip the walk: a
    // file loosened behind the program's back stays as it is...
    const QString mended_key = QStringLiteral("ProfileModesMended");
    // Waited for separately, because the modes can be right a moment before the mark is stored.
    // Loosening the file earlier could let the walk still under way mend it.
    ASSERT_TRUE(run_until([&] { return plat::UserDefaults::standard().boolean(mended_key); }));
    ASSERT_EQ(::chmod(QFile::encodeName(old_file).constData(), 0644), 0);
    bool walked = false;
    // The callback comes even when the walk is skipped, so the flag means that the call is
    // finished, not that files were visited. Waiting for it gives a wrongly repeated walk the time
    // to show.
    QVRBootSequence::protect_profile_files([&] { walked = true; });
    ASSERT_TRUE(run_until([&] { return walked; }));
    EXPECT_EQ(mode_of(old_file), 0644) << "the walk ran again";
    // ...until the mark is gone.
    ASSERT_OK(plat::UserDefaults::standard().remove(mended_key));
    // Must go back to false, or the wait below would end at once on the earlier call's result.
    walked = false;
    QVRBootSequence::protect_profile_files([&] { walked = true; });
    ASSERT_TRUE(run_until([&] { return walked; }));
    EXPECT_EQ(mode_of(old_file), 0600);
    EXPECT_TRUE(plat::UserDefaults::standard().boolean(mended_key));
}

TEST_F(AppLaunchTest, TheMainWindowShowsTheMenuBarWithTheNoteCommandsAndQuitEndsTheRun) {
    interface = installed_interface();
    ASSERT_EQ(launch(), std::nullopt);
    const auto window = delegate->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->showsMainMenu());
    const auto menu = plat::Application::shared().mainMenu();
    ASSERT_TRUE(menu);
    QStringList titles;
    for (const auto& item : menu->items())
        titles << item->title();
    EXPECT_EQ(titles, (QStringList{"Larkspan", "File", "Edit", "View", "Paragraph", "Type", "Colors",
                                   "Window", "Help"}));
    EXPECT_TRUE(KLPDocumentInterfaceHooks::shared().make_document_window_controller)
        << "notes can open in windows of their own";
    EXPECT_TRUE(KLPDocumentInterfaceHooks::shared().make_main_view_controller) << "with their editor";

    // About, Check for Updates… right after it, and Preferences… head the
    // application menu; Ctrl+, opens the preferences window.
    QStringList application_items;
    for (const auto& item : menu->itemAtIndex(0)->submenu()->items())
        application_items << (item->isSeparatorItem() ? QStringLiteral("-") : item->title());
    EXPECT_EQ(application_items, (QStringList{"About Larkspan", "Check for Updates\u2026", "-",
                                              "Preferences…", "-", "Quit Larkspan"}));
    // The shortcut is sent to the main window as a key press, so it has to find its way from there
    // to the menu item. The preferences controller is looked for without a wait, so it must exist
    // when sendEvent() returns.
    window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_Comma,
                                                    Qt::ControlModifier, QStringLiteral(","), false,
                                                    window.get()));
    ASSERT_TRUE(delegate->preferences() && delegate->preferences()->my_preference_controller());
    const auto preferences = delegate->preferences()->my_preference_controller()->window();
    EXPECT_TRUE(preferences->isVisible());
    EXPECT_EQ(preferences->title(), "General");
    preferences->close();
    // The delegate lets go of the preferences controller once the window has closed; the pump runs
    // what closing queued before that is checked.
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(delegate->preferences()->my_preference_controller());

    // Ctrl+Q on this keyboard is the menu's Command-Q.
    window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_Q, Qt::ControlModifier,
                                                    {}, false, window.get()));
    // The quit callback notes the code and ends nothing, so the delegate is still there and
    // TearDown does the real shutdown.
    EXPECT_EQ(quit_code, 0);
    // These hooks are shared by the process and TearDown leaves them alone, so the test empties
    // them itself. Assigning an empty value drops them all at once.
    KLPDocumentInterfaceHooks::shared() = {};
}

namespace {

// The editor pane of the main window showing a note, once there is one.
std::shared_ptr<QVRDetailViewController> main_pane_with_note() {
    // The live panes include those in windows of their own, which are told apart by their derived
    // type. A pane counts once it has both a document and its editor, so callers can use the two
    // without checking. Null means not yet, which is why callers poll it.
    for (const auto& pane : QVRDetailViewController::live_panes())
        if (!std::dynamic_pointer_cast<QVRDetailDetachedViewController>(pane) && pane->current_document() &&
            pane->main_view_controller())
            return pane;
    return nullptr;
}

} // namespace

TEST_F(AppLaunchTest, NewNoteOpensInTheEditorPaneAndQuittingKeepsWhatWasJustTyped) {
    interface = installed_interface();
    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());
    const auto main_window = delegate->window();
    main_window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_N,
                                                         Qt::ControlModifier, {}, false, main_window.get()));
    ASSERT_TRUE(plat::MainQueue::shared().run_until([] { return main_pane_with_note() != nullptr; }));
    const auto pane = main_pane_with_note();
    EXPECT_TRUE(VDLDetachedDocument::open_panes().empty()) << "no window of its own";
    const auto text_view = pane->main_view_controller()->main_ns_text_view();
    // The note is shown before its text view has the focus, so the focus is waited for by itself;
    // keys sent earlier would go to another view.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] {
        return main_window->firstResponder() == text_view.get();
    })) << "ready for typing";
    EXPECT_TRUE(text_view->textStorage()->string().startsWith("New Note"));

    // An empty selection at the end of the text: what is typed follows the title and replaces
    // nothing, which the check for "milk" at the end of the saved text relies on.
    text_view->setSelectedRange({text_view->textStorage()->length(), 0});
    for (QChar c : QStringLiteral("milk"))
        main_window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown,
                                                     QString(c), 0, QString(c), false, main_window.get()));
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(pane->document_has_unsaved_changes());
    // Taken before quitting, while the pane still has its document.
    const QUrl file = pane->current_document()->fileURL();
    // Quitting before the pause after typing has passed.
    delegate->applicationWillTerminate();
    // Checked with no pump in between: quitting has to save before it returns, since the real
    // program has no event loop left afterwards.
    EXPECT_FALSE(pane->document_has_unsaved_changes());
    plat::Error error;
    // Opens the package again as a new document, so the text compared is what reached the disk and
    // not what the pane still holds in memory.
    const auto saved = KLPDocument::initWithContentsOfURL(file, KLPNotePackage::DocumentType, &error);
    ASSERT_TRUE(saved) << error.description.toStdString();
    EXPECT_TRUE(saved->document_controller()->doc_text_storage()->string().endsWith("milk"));
    KLPDocumentInterfaceHooks::shared() = {};
}

TEST_F(AppLaunchTest, APinnedNoteOpensAgainOnTopAtTheNextStart) {
    interface = installed_interface();
    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());
    const auto main_window = delegate->window();
    main_window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_N,
                                                         Qt::ControlModifier, {}, false, main_window.get()));
    ASSERT_TRUE(plat::MainQueue::shared().run_until([] { return main_pane_with_note() != nullptr; }));
    const QString zguid = main_pane_with_note()->current_note_zguid().value_or(QString());
    ASSERT_FALSE(zguid.isEmpty());
    // In a window of its own, as a double click in the list asks.
    VDLActionManager::shared().open_notes({zguid});
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([] { return !VDLDetachedDocument::open_panes().empty(); }));
    auto pane = VDLDetachedDocument::open_panes().front();
    const QUrl file = pane->current_document()->fileURL();
    // Opening the note in its own window must not take it from the main pane: both show the same
    // note at once.
    ASSERT_TRUE(main_pane_with_note()) << "the main pane keeps showing the note beside its window";
    EXPECT_EQ(main_pane_with_note()->current_note_zguid(), zguid);
    pane->main_view_controller()->pinned_btn()->performClick();
    EXPECT_EQ(pane->current_document()->window()->level(), plat::WindowLevel::Floating);
    // The window's level changes with the click, but the note's record is written later, so the
    // store is polled. The fetch can fail or find nothing, and both are checked before the pin is
    // read.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] {
        const auto stack = plat::DataStack::default_stack();
        if (!stack)
            return false;
        const auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context());
        return note && note.value() && note.value()->is_pinned() > 0;
    })) << "the pin is stored with the note";
    // The window is closed before quitting, so it can't come back as a window that was left open:
    // the stored pin is what opens it at the next start.
    pane->current_document()->window()->performClose();
    pane.reset();
    end_run();

    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());
    // Once the main window's first screen is drawn.
    ASSERT_TRUE(run_until([] { return !VDLDetachedDocument::open_panes().empty(); }));
    pane = VDLDetachedDocument::open_panes().front();
    // The same file address shows that it is the same note, opened from its own package and not a
    // copy.
    EXPECT_EQ(pane->current_document()->fileURL(), file);
    EXPECT_EQ(pane->current_document()->window()->level(), plat::WindowLevel::Floating);
    EXPECT_EQ(pane->main_view_controller()->pinned_btn()->state(), plat::ControlStateValue::On);
    pane->current_document()->window()->performClose();
    pane.reset();
    plat::MainQueue::shared().pump();
    KLPDocumentInterfaceHooks::shared() = {};
}

// Builds the interface by hand from hooks that note their names, so that the order of the calls
// can be compared as one list. The hook run after loading also checks that the data is really
// there by then.
TEST_F(AppLaunchTest, TheInterfacePlugsInAndLoadsAfterTheData) {
    QStringList steps;
    auto controller = std::make_shared<plat::ViewController>();
    interface.install_color_manager = [&] { steps << "colors"; };
    interface.install_document_hooks = [&] { steps << "document hooks"; };
    interface.make_main_controller = [&]() -> std::optional<AppMainController> {
        steps << "main controller";
        return AppMainController{controller, [&] {
                                     EXPECT_TRUE(delegate->data_loaded());
                                     steps << "post load";
                                 }};
    };
    interface.notes_loaded = [&] { steps << "notes loaded"; };
    interface.handle_url = [&](const QUrl& url) { steps << url.toString(); };

    ASSERT_EQ(launch({"larkspan://notes"}), std::nullopt);
    EXPECT_EQ(delegate->window()->contentViewController(), controller);
    // The main queue hasn't run since launch(), so just the hooks called during the launch itself
    // are listed; the link given as an argument is still held back.
    EXPECT_EQ(steps, (QStringList{"colors", "document hooks", "main controller"}));

    ASSERT_TRUE(wait_for_data());
    EXPECT_TRUE(delegate->interface_loaded());
    EXPECT_TRUE(QVRReachability::shared().listening());
    EXPECT_EQ(steps, (QStringList{"colors", "document hooks", "main controller", "post load", "notes loaded",
                                  "larkspan://notes"}))
        << "the start's own link opens once the notes are loaded";

    delegate->applicationWillTerminate();
    EXPECT_FALSE(QVRReachability::shared().listening()) << "quitting stops the network monitor";
}

TEST_F(AppLaunchTest, AStoreFileThatIsNotADatabaseIsShownAndLeftAsItWas) {
    ASSERT_TRUE(QDir().mkpath(data_folder() + "/Database"));
    QByteArray garbage;
    // Gives the same bytes in every run: 0, then 138, since 7919 % 251 is 138, then 25 from 276 -
    // 251. The first byte is 0, so the file can't pass for an SQLite database, whose header begins
    // with readable text.
    for (int i = 0; i < 8192; ++i)
        garbage.append(char((i * 7919) % 251));
    QFile file(store_file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(garbage);
    file.close();

    ASSERT_EQ(launch(), std::nullopt) << "the store opens in the background";
    // The failure comes after launch() has returned, so it shows up in the quit callback and not
    // in launch()'s result.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return quit_code.has_value(); }));
    EXPECT_EQ(quit_code, 1);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.front().startsWith("Vardelle | The notes database")) << alerts.front().toStdString();
    EXPECT_FALSE(delegate->data_loaded());

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage) << "byte for byte as it was";
    file.close();
    // SQLite puts these two files beside a database in write-ahead mode; finding neither shows
    // that the failed open left nothing behind.
    EXPECT_FALSE(QFileInfo::exists(store_file() + "-wal"));
    EXPECT_FALSE(QFileInfo::exists(store_file() + "-shm"));
}

TEST_F(AppLaunchTest, AFolderThatCantBeMadeStopsTheStart) {
    ASSERT_TRUE(QDir().mkpath(home.filePath(".local/share")));
    // A plain file under that name makes creating the folder fail whatever the user's rights, even
    // for root, where taking away permissions would not.
    QFile blocker(data_folder()); // a file where the application folder goes
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // This failure is found during the launch itself and so comes back as its result, unlike the
    // unreadable store above. The delegate exists all the same, and TearDown quits it, so quitting
    // must cope with a start that stopped early.
    EXPECT_EQ(launch(), 1);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.front().startsWith("Vardelle | ")) << alerts.front().toStdString();
    EXPECT_FALSE(QFileInfo::exists(store_file()));
}

TEST_F(AppLaunchTest, ThePreferenceFileSurvivesARestart) {
    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());
    QVRPreferenceData::shared().set_value("pref_open_link_in_bg", 1);
    end_run(); // quitting writes what is still on its way

    const auto written = plat::read_property_list(data_folder() + "/Preferences/preference.plist");
    ASSERT_OK(written);
    EXPECT_EQ(written.value().to_dictionary().value("pref_open_link_in_bg"), plat::Value(1));

    // Without the file the restart would load the default, 0.
    ASSERT_EQ(launch(), std::nullopt);
    // Read before the wait for the data: the preferences have to be loaded by the time launch()
    // returns.
    EXPECT_EQ(QVRPreferenceData::shared().value("pref_open_link_in_bg"), plat::Value(1));
    ASSERT_TRUE(wait_for_data());
}

// The window's set-up lays its panes out twice (in the default frame, then
// in the restored one): a start where nothing changed writes the settings
// file only for the launch count, once the first screen is up. A width the
// user dragged is kept for the next start.
TEST_F(AppLaunchTest, AStartWritesItsSettingsAfterTheFirstScreenAndKeepsADraggedWidth) {
    install_interface_watching_first_screen();
    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(run_until([&] { return first_screen; }));
    auto main = std::dynamic_pointer_cast<QVRMainViewController>(delegate->window()->contentViewController());
    ASSERT_TRUE(main);
    // The list's divider, dragged 40 points to the right.
    auto& split = *main->split_view();
    // The divider at the list's right edge. With the sidebar shown, divider 0 lies between sidebar
    // and list and this one is 1; with it hidden, this one is 0.
    const int list_divider = main->split_layout()->sidebar_shown() ? 1 : 0;
    const double position = main->list_column()->frame().max_x() + 40;
    // The position goes through the delegate's limits first, as a dragged divider's would.
    split.setPosition(split.delegate()->splitView_constrainSplitPosition(split, position, list_divider),
                      list_divider);
    const double dragged = main->list_column()->frame().width();
    // Shows that the list began at its default width and that no limit cut the 40 points short;
    // otherwise the restart below would compare another width than intended.
    ASSERT_EQ(dragged, VDLSplitLayoutController::default_list_width + 40);
    const qint64 first_count = QVRLogger::app_log().log_run();
    main.reset();
    end_run();

    // Its inode and times change with every write (written whole, renamed).
    const QString settings = plat::UserDefaults::standard().path();
    // The inode, the seconds and the nanoseconds together tell two writes apart even within one
    // second. A missing file gives an empty string, which is ruled out before the stamp is
    // compared.
    const auto stamp = [&settings] {
        struct stat st {};
        if (::stat(QFile::encodeName(settings).constData(), &st) != 0)
            return QString();
        return QStringLiteral("%1 %2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
    };
    const QString before = stamp();
    ASSERT_FALSE(before.isEmpty());
    // Still true from the first run, so without this the wait below would end before the second
    // screen is up. The watching hook itself stays in the interface and serves the second launch
    // too.
    first_screen = false;
    ASSERT_EQ(launch(), std::nullopt);
    main = std::dynamic_pointer_cast<QVRMainViewController>(delegate->window()->contentViewController());
    ASSERT_TRUE(main);
    EXPECT_EQ(main->list_column()->frame().width(), dragged);
    EXPECT_EQ(stamp(), before) << "written while the window was made";
    ASSERT_TRUE(run_until([&] { return first_screen; }));
    // Read from the file and not from the settings in memory, so the values are known to be
    // written. The count must be one above the first run's: a start that counted twice would fail
    // as well.
    const auto written = plat::read_property_list(settings);
    ASSERT_OK(written);
    const plat::ValueMap values = written.value().to_dictionary();
    EXPECT_EQ(values.value("xlog_run").to_integer(), first_count + 1);
    EXPECT_EQ(values.value(VDLSplitLayoutController::list_width_key).to_real(), dragged);
}

TEST_F(AppLaunchTest, LeavingTheApplicationPurgesNotesDeletedADayAgoOnceTheDataIsLoaded) {
    // Set in place before the launch, so that the program's times come from this clock from the
    // start and the two days below can pass at once.
    plat::ManualClock clock{1'700'000'000};
    plat::ScopedClock scoped{clock};
    ASSERT_EQ(launch(), std::nullopt);
    plat::Application::shared().setActive(true);
    plat::Application::shared().setActive(false); // before the data: nothing to purge yet
    EXPECT_EQ(VDLActionManager::shared().action_queue.operation_count(), 0u);
    ASSERT_TRUE(wait_for_data());

    const auto stack = plat::DataStack::default_stack();
    ASSERT_TRUE(stack);
    auto count_notes = [&] {
        // The fetch's error is handed on in the result, so a count that failed can't be taken for
        // an empty store.
        return stack->perform_sync([](plat::Transaction& t) -> plat::Result<qsizetype> {
            auto all = t.fetch_all(VDLNote::fetch_request());
            if (!all)
                return all.error();
            return all.value().size();
        });
    };
    ASSERT_OK(stack->perform_sync([](plat::Transaction& t) -> plat::Result<void> {
        t.create_as<VDLNote>(QStringLiteral("VDLNote"))->set_to_delete(1);
        return {};
    }));
    // The note was marked with the clock at its start, so it is now two days old, past the one day
    // the purge waits.
    clock.advance(std::chrono::hours(48));

    plat::Application::shared().setActive(true);
    plat::Application::shared().setActive(false);
    // The purge has to be queued before setActive(false) returns: on a queue that is still empty
    // this wait would end at once, and the count below would find the note.
    ASSERT_TRUE(plat::MainQueue::shared().run_until(
        [&] { return VDLActionManager::shared().action_queue.operation_count() == 0; }));
    const auto left = count_notes();
    ASSERT_OK(left);
    EXPECT_EQ(left.value(), 0) << "the purge ran";
}

TEST_F(AppLaunchTest, ASecondStartHandsItsArgumentsToTheFirstAndEnds) {
    QStringList links;
    interface.handle_url = [&](const QUrl& url) { links << url.toString(); };
    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The shared home is how the second process finds the first; the offscreen platform lets it
    // run without a display.
    environment.insert("LARKSPAN_HOME", home.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(VARDELLE_PROGRAM),
                 {"larkspan://note?id=5E2A0000-0000-4000-8000-000000000001"});
    // Blocks without running this process's main queue, so the second process has to hand over its
    // link and end before the first one has dealt with it. The link's handler runs in the wait
    // further down.
    ASSERT_TRUE(second.waitForFinished(60000)) << second.errorString().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !links.isEmpty(); }));
    EXPECT_EQ(links, QStringList{"larkspan://note?id=5E2A0000-0000-4000-8000-000000000001"});
}

TEST_F(AppLaunchTest, TheFirstLaunchOnAnEmptyHomeMakesTheWelcomeNotesOnce) {
    // Takes back the mark that SetUp stores, so this launch counts as the first.
    ASSERT_OK(plat::UserDefaults::standard().remove(VDLSampleNotes::first_launch_key));
    interface = installed_interface();
    const auto note_count = [] {
        const auto stack = plat::DataStack::default_stack();
        const auto count = stack ? stack->main_context().fetch_count(VDLNote::fetch_request())
                                 : plat::Result<std::int64_t>(std::int64_t(-1));
        // With no store yet, or when the count fails, the result is -1, which can't be mistaken
        // for an empty store or for the twelve notes.
        return count ? count.value() : -1;
    };
    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());
    ASSERT_TRUE(plat::MainQueue::shared().run_until(
        [&] { return !VDLSampleNotes::welcome_notes_pending() && note_count() == 12; },
        std::chrono::seconds(120)));
    EXPECT_TRUE(plat::UserDefaults::standard()
                    .string(VDLSampleNotes::first_launch_key)
                    .startsWith("created, no sync ("));
    end_run();

    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(VDLSampleNotes::welcome_notes_pending());
    EXPECT_EQ(note_count(), 12) << "not again on the second launch";
    KLPDocumentInterfaceHooks::shared() = {};
}

TEST_F(AppLaunchTest, ANoteLinkHandedToASecondStartOpensTheNoteInTheMainWindow) {
    interface = installed_interface();
    ASSERT_EQ(launch(), std::nullopt);
    ASSERT_TRUE(wait_for_data());
    const auto stack = plat::DataStack::default_stack();
    const auto made = stack->perform_sync([](plat::Transaction& t) -> plat::Result<QString> {
        auto note = VDLNoteUtility::create_note_record(QStringLiteral("the list"), t);
        if (!note)
            return note.error();
        // Both % and _ are wildcards in SQL's LIKE, so the title tries a search with such
        // characters in it. The link's "100%25_DONE" decodes to "100%_DONE", which is part of this
        // title in other letter case, so the match must accept a part and ignore case.
        note.value()->set_title(QStringLiteral("100%_done list"));
        return note.value()->zguid();
    });
    ASSERT_OK(made);

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LARKSPAN_HOME", home.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(VARDELLE_PROGRAM), {"larkspan://note?title=100%25_DONE"});
    ASSERT_TRUE(second.waitForFinished(60000)) << second.errorString().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] {
        const auto pane = main_pane_with_note();
        return pane && pane->current_note_zguid() == made.value();
    })) << "the editor pane shows the linked note";
    // The link must also select the note in the list, and that note alone, so that the list and
    // the editor pane agree.
    EXPECT_EQ(delegate->vdl_state()->my_selected_notes().size(), 1);
    KLPDocumentInterfaceHooks::shared() = {};
}

} // namespace
