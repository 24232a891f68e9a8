/*
 * Builds the application's main menu for each test, drives its items by shortcut or click and
 * records who answers. The fixture's hooks replace the controllers behind a note with recorders
 * that all write into one shared list of hits, so a test can compare the list with the receiver it
 * expects. SetUp fills the command catalogue and installs the hooks and the delegate before it
 * makes and fills the menu. The smaller tests check titles, rebuilding, colour marks and the log
 * command. The last test runs a table over the whole bar, first without a note and then with one,
 * pumping the main queue after each command before it reads the hits.
 */
#include "Vardelle/Editor/KLPAppBarMenuManager.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Documents/WindowController.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Workspace.h"
#include "Platform/UI/internal/WindowHost.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"
#include "Vardelle/Editor/VDLWindow.h"
#include "Vardelle/MainWindow/VDLMainMenu.h"

#include "DocumentWindowTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>

namespace {

using namespace window_test;

// Who answered a command, in order, with the menu item that sent it.
struct Hits {
    // The two lists grow together in add(), so the same index in both describes one command. The
    // sender is null for answers that come through a plain handler and not from a menu item, such
    // as quit, print and the workspace.
    QStringList receivers;
    std::vector<const plat::UserInterfaceItem*> senders;
    void add(const QString& receiver, const plat::UserInterfaceItem* sender) {
        receivers.append(receiver);
        senders.push_back(sender);
    }
};

// A responder that answers the given actions for `name`.
class Recorder : public plat::Responder {
public:
    // The name is copied into each action but the hits are held by reference, so the Hits object
    // must outlive the recorder. Emptying it by assignment is fine, because the object stays where
    // it is.
    Recorder(Hits& hits, const QString& name, const QStringList& actions) {
        for (const QString& action : actions)
            add_action(action, [&hits, name](plat::UserInterfaceItem* s) { hits.add(name, s); });
    }
};

// One object plays both parts the lock hook needs: the inherited recorder actions answer the menu
// commands, and the protocol methods are stubs. A direct call of doc_lock or doc_unlock therefore
// leaves no hit.
class Lock : public Recorder, public KLPLockDocumentControllerProtocol {
public:
    using Recorder::Recorder;
    void doc_lock(plat::UserInterfaceItem*) override {}
    void doc_unlock(plat::UserInterfaceItem*) override {}
    // Constant, so sending Lock or Unlock from the table does not change the state that later rows
    // see.
    bool doc_is_locked() const override { return false; }
    void post_lock_interface_initialize(const std::shared_ptr<KLPMainViewControllerProtocol>&) override {}
};

// Catalogue commands such as Bold all arrive as the one action "klp_action:". A hit of the editor
// therefore proves only the receiver; which item sent it is checked through the recorded sender.
const QStringList kEditorActions{"klp_action:",
                                 "undo:",
                                 "redo:",
                                 "cut:",
                                 "copy:",
                                 "paste:",
                                 "pasteAsPlainText:",
                                 "selectAll:",
                                 "performFindPanelAction:",
                                 "checkTextInDocument:",
                                 "toggleContinuousSpellChecking:"};

// The editor's text view: the first responder of the note's window.
class EditorView : public plat::View {
public:
    // Every action records the same name, "editor", without saying which action ran. Like
    // Recorder, it keeps a reference to the hits of the test.
    EditorView(Hits& hits) {
        for (const QString& action : kEditorActions)
            add_action(action, [&hits](plat::UserInterfaceItem* s) { hits.add("editor", s); });
    }
    // The table test asserts that the window takes this view as first responder, so the view has
    // to agree to that role.
    bool acceptsFirstResponder() const override { return true; }
};

// The note's main view controller, heading its responder chain.
class MainView : public plat::ViewController,
                 public KLPMainViewControllerProtocol,
                 public KLPMacDocumentControllerProxyProtocol {
public:
    Hits& hits;
    std::shared_ptr<EditorView> editor;
    // Weak, so this view controller does not keep the document controller alive;
    // document_controller_proxy() gives null once that is gone.
    std::weak_ptr<KLPDocumentControllerProtocol> proxy;
    explicit MainView(Hits& h) : hits(h), editor(std::make_shared<EditorView>(h)) {}
    // The editor already exists from the constructor on and joins the view tree only here. The
    // table test can then reach it through main_view->editor and make it first responder of the
    // note's window.
    void loadView() override {
        auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 600, 400});
        editor->setFrame({0, 0, 600, 400});
        root->addSubview(editor);
        setView(root);
    }
    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& p) override {
        proxy = p;
    }
    void main_close() override {}
    // Null stands for a pane this double does not have. No row of the table expects an answer from
    // the outline, content or tag controller.
    std::shared_ptr<KLPOutlineViewControllerProtocol> main_outline_view_controller() const override {
        return nullptr;
    }
    std::shared_ptr<KLPContentViewControllerProtocol> main_content_view_controller() const override {
        return nullptr;
    }
    std::shared_ptr<KLPTagViewControllerProtocol> main_tag_view_controller() const override {
        return nullptr;
    }
    // The document controller's doc_outline_toggle: ends here.
    void main_outline_toggle(plat::UserInterfaceItem* s) override { hits.add("document", s); }
};

// The main menu of one test, with the note commands, the catalogue filled
// and the interface doubles installed; left as it was found.
class KLPAppBarMenuManagerTest : public DocumentWindowTest {
protected:
    // Declared before the other members and so destroyed after them, because the recorders and the
    // main view hold references to it.
    Hits hits;
    std::shared_ptr<KLPAppBarMenuManager> manager;
    std::shared_ptr<plat::Menu> main_menu;
    std::shared_ptr<Recorder> app_delegate;
    // The logger is shared by the whole process, so its sinks are kept here and put back in
    // TearDown.
    std::vector<std::shared_ptr<KLPLogSink>> saved_sinks;
    // Filled by the hook when a note's window asks for its controller: null until a note is
    // opened, then the controller of the latest one.
    std::shared_ptr<MainView> main_view;

    void SetUp() override {
        // The base is set up first and torn down last, so everything this fixture installs lives
        // within the base's own set-up.
        DocumentWindowTest::SetUp();
        // Has to come before the menus are built: the Paragraph menu is later compared with the
        // catalogue's paragraph_menu_actions().
        KLPActions::shared().InitializeActions();
        auto& hooks = KLPDocumentInterfaceHooks::shared();
        // Keeps a reference for the test as well as handing the controller to the window, as the
        // table test needs its editor.
        hooks.make_main_view_controller = [this] {
            main_view = std::make_shared<MainView>(hits);
            return main_view;
        };
        hooks.make_import_controller = [this](const auto&) {
            // The controller half stays null and a recorder takes the responder half, so the
            // command is answered in the chain without an import taking place. The export hook
            // below does the same for its five actions.
            return KLPChainedController<KLPImportDocumentController>{
                nullptr, std::make_shared<Recorder>(hits, "import", QStringList{"doc_import_mac:"})};
        };
        hooks.make_export_controller = [this](const auto&) {
            return KLPChainedController<KLPExportDocumentController>{
                nullptr,
                std::make_shared<Recorder>(
                    hits, "export",
                    QStringList{"doc_export_mac:", "doc_export_attachments_mac:", "doc_create_web_page:",
                                "doc_browse_web_page:", "doc_delete_web_page:"})};
        };
        // File ▸ Print… reaches the note's print preparation.
        hooks.print_document = [this](const auto&, auto, auto) { hits.add("print", nullptr); };
        // A single object is returned here, not a pair, since Lock is both the controller and the
        // responder.
        hooks.make_lock_controller = [this](const auto&) {
            return std::make_shared<Lock>(hits, "lock",
                                          QStringList{"doc_lock:", "doc_edit_lock:", "doc_remove_lock:",
                                                      "doc_read_only:", "doc_read_write:"});
        };
        // Import... stays enabled without a note and then ends here. The separate name lets the
        // table tell this route from the "import" of a note's own controller.
        hooks.import_without_document = [this](plat::UserInterfaceItem* s) {
            hits.add("import-new-note", s);
        };

        // The delegate belongs to the application and not to a window, so New Note is expected to
        // reach "app" in both passes of the table.
        app_delegate = std::make_shared<Recorder>(hits, "app", QStringList{"newDocument:"});
        plat::Application::shared().setDelegate(app_delegate);
        manager = KLPAppBarMenuManager::create();
        // Quit becomes a hit with a null sender, which the table's check of the sender passes
        // over.
        manager->setQuit_handler([this] { hits.add("quit", nullptr); });
        // The order matters: the manager exists first, the menu is made with it and installed, and
        // only then does manage_app_bar_menu() fill in the note commands.
        main_menu = VDLMainMenu::make(manager);
        plat::Application::shared().setMainMenu(main_menu);
        manager->manage_app_bar_menu();

        // Records verb and file name, for example "select larkspan-2026-01-01T00-00-00.log", and
        // reports success. value(0) gives an empty URL for an empty list, so a call without URLs
        // is recorded too.
        plat::Workspace::setHandler([this](const QString& verb, const QList<QUrl>& urls) {
            hits.add(verb + " " + urls.value(0).fileName(), nullptr);
            return true;
        });
        // Saved before they are removed. Starting with no sinks lets the log test begin without a
        // file log.
        saved_sinks = KLPLogger::shared().sinks();
        KLPLogger::shared().remove_all_sinks();
    }
    void TearDown() override {
        // Drops the sinks a test added before the saved ones return; otherwise a file log on the
        // test's own folder would stay in the shared logger.
        KLPLogger::shared().remove_all_sinks();
        for (const auto& sink : saved_sinks)
            KLPLogger::shared().add_sink(sink);
        // The handler captures the fixture, so it must not stay installed after the test ends. The
        // menu and the delegate below are taken out of the shared application for the same reason.
        plat::Workspace::setHandler(nullptr);
        plat::Application::shared().setMainMenu(nullptr);
        plat::Application::shared().setDelegate(nullptr);
        DocumentWindowTest::TearDown();
    }

    // Looks at the title of the item in the bar, not at the submenu's own title. The first match
    // wins, and null means the bar has no such item.
    std::shared_ptr<plat::Menu> menu_titled(const QString& title) const {
        for (const auto& item : main_menu->items())
            if (item->title() == title)
                return item->submenu();
        return nullptr;
    }
    // Separators become "-", so the expected lists also fix where they stand and how many follow
    // each other, such as the three in a row before "Password Protect" in File.
    static QStringList titles_of(const plat::Menu& menu) {
        QStringList titles;
        for (const auto& item : menu.items())
            titles.append(item->isSeparatorItem() ? QStringLiteral("-") : item->title());
        return titles;
    }
};

TEST_F(KLPAppBarMenuManagerTest, TheNoteCommandsStandAtTheirPlaces) {
    EXPECT_EQ(titles_of(*main_menu), (QStringList{"Larkspan", "File", "Edit", "View", "Paragraph", "Type",
                                                  "Colors", "Window", "Help"}));
    EXPECT_EQ(titles_of(*menu_titled("File")), (QStringList{"New Note",
                                                            "-",
                                                            "Close",
                                                            "Save",
                                                            "-",
                                                            "Import...",
                                                            "Export...",
                                                            "Export Attachments...",
                                                            "-",
                                                            "Publish Web Page",
                                                            "Browse Web Page",
                                                            "Stop Publish Web Page",
                                                            "-",
                                                            "-",
                                                            "-",
                                                            "Password Protect",
                                                            "Edit Password Protect",
                                                            "Remove Password Protect",
                                                            "Lock",
                                                            "Unlock",
                                                            "-",
                                                            "Print…"}));
    // mid(3, 4) takes the entries at indexes 3 to 6, which shows that Copy as Markdown was put
    // between Copy and Paste.
    EXPECT_EQ(titles_of(*menu_titled("Edit")).mid(3, 4),
              (QStringList{"Cut", "Copy", "Copy as Markdown", "Paste"}));
    EXPECT_EQ(titles_of(*menu_titled("View")), QStringList{"Show-Hide Outline"});
    EXPECT_EQ(titles_of(*menu_titled("Help")), (QStringList{"Show Logs…", "-"}));
    EXPECT_EQ(manager->my_paragraph_menu()->title(), "Paragraph");
    // Compares pointers: the manager must hold the very menu that hangs in the bar, not a second
    // one with equal items.
    EXPECT_EQ(manager->my_type_menu().get(), menu_titled("Type").get());
    EXPECT_EQ(manager->my_colors_menu()->delegate(), manager.get());

    // Catalogue items carry their command and go along the responder chain;
    // a type-1 command is a separator.
    const auto bold = manager->my_paragraph_menu()->itemWithTitle("Bold");
    // Stops the test here if the item is missing, since the lines below dereference it.
    ASSERT_TRUE(bold);
    const auto command = KLPActions::shared().get_action_from_sender(bold.get());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->action_type(), KLPActionType::bold);
    EXPECT_EQ(bold->action(), "klp_action");
    EXPECT_EQ(bold->target(), nullptr);
    // A lower-case letter with Command alone means no Shift; press_shortcut() would read an
    // upper-case one as Shift held.
    EXPECT_EQ(bold->keyEquivalent(), "b");
    EXPECT_EQ(bold->keyEquivalentModifierMask(), plat::ModifierFlags(plat::Command));
    EXPECT_EQ(bold->tag(), 2);
    // Two commands in, two items out: the separator command takes a place of its own and is not
    // dropped.
    const auto items = manager->menu_items_with_actions({KLPActions::separator(), KLPActions::bold()});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0]->isSeparatorItem());
}

TEST_F(KLPAppBarMenuManagerTest, OwnMenusAreRebuiltNotAppendedAndColorsAreCheckedByTheNote) {
    const auto paragraph = manager->my_paragraph_menu();
    const QStringList once = titles_of(*paragraph);
    // titles_of() counts separators too, so the sizes agree only if each catalogue entry gives one
    // item.
    EXPECT_EQ(once.size(), KLPActions::shared().paragraph_menu_actions().size());
    // SetUp has already filled the menu once. Were the items appended, two more openings would
    // leave three times as many; the list must stay the same.
    paragraph->willOpen();
    paragraph->willOpen();
    EXPECT_EQ(titles_of(*paragraph), once);

    // The check mark comes from a note's colour preference, so a note has to be open before the
    // Colors menu is checked.
    auto document = open_in_window(write_note("colourful"));
    ASSERT_TRUE(document);
    const auto colors = manager->my_colors_menu();
    colors->willOpen();
    // An ASSERT, because the loop and the later lines reach into the menu by index and need all 11
    // items.
    ASSERT_EQ(colors->numberOfItems(), 11);
    const auto& palette = KLPColorsHelper::util_color_objects();
    for (int i = 0; i < 11; ++i) {
        const auto item = colors->itemAtIndex(i);
        EXPECT_EQ(item->title(), palette[std::size_t(i)]->name());
        EXPECT_TRUE(item->keyEquivalent().isEmpty());
        EXPECT_FALSE(item->image().is_null()) << "tinted colour image";
    }
    const auto preference = document->document_controller()->doc_preference();
    // Read before update(), so the later "+ 1" also shows that only picking a colour changes the
    // document, and not setting the check marks.
    const long changes = document->changeCount();
    colors->update();
    // Adds up the comparisons, each 0 or 1. The sum must be exactly one: neither no colour nor
    // several may be marked.
    int checked = 0;
    for (const auto& item : colors->items())
        checked += item->state() == plat::ControlStateValue::On;
    EXPECT_EQ(checked, 1);

    // The menu follows the order of the palette, as the loop above checked, so index 3 stands for
    // palette[3]. The mark is read only after a further update(), which sets the states anew.
    colors->performActionForItemAtIndex(3);
    EXPECT_EQ(preference->color_code(), palette[3]->code());
    EXPECT_EQ(document->changeCount(), changes + 1);
    colors->update();
    EXPECT_EQ(colors->itemAtIndex(3)->state(), plat::ControlStateValue::On);
}

TEST_F(KLPAppBarMenuManagerTest, ShowLogsRevealsTheNewestLogFileAndNothingWithoutAFileLog) {
    const auto logs = menu_titled("Help")->itemAtIndex(0);
    ASSERT_EQ(logs->title(), "Show Logs…");
    // SetUp removed all sinks, so there is no log file to reveal and the command has to end
    // without a call to the workspace.
    manager->show_logs(logs.get());
    EXPECT_TRUE(hits.receivers.isEmpty()) << "no file log, nothing shown";

    const QString folder = tmp.filePath("logs");
    QDir().mkpath(folder);
    // The time stamps in the names differ by two months, although both files are written at nearly
    // the same moment.
    for (const char* name : {"larkspan-2026-01-01T00-00-00.log", "larkspan-2026-03-01T00-00-00.log"})
        QFile(QDir(folder).filePath(name)).open(QIODevice::WriteOnly);
    auto file_log = std::make_shared<KLPRollingFileLog>(folder);
    KLPLogger::shared().add_sink(file_log);
    ASSERT_FALSE(file_log->log_files().isEmpty());
    // The expected name is taken from the head of the log's own list, so the check holds for
    // whichever file the log puts first.
    const QString newest = QFileInfo(file_log->log_files().front()).fileName();
    manager->show_logs(logs.get());
    // The whole list is compared. It was empty after the first call, so exactly one "select" must
    // have been added.
    EXPECT_EQ(hits.receivers, QStringList{"select " + newest});

    // A desktop that opens nothing: the user is told where the logs are.
    QStringList alerts;
    // The handler refers to the local list of alerts, so it is removed right after the call. The
    // ASSERT that follows may leave the function early and would otherwise leave a handler that
    // points to a dead variable.
    plat::Alert::setModalHandler([&](const plat::Alert& alert) {
        alerts << alert.messageText() + " | " + alert.informativeText();
        return plat::ModalResponse::FirstButton;
    });
    // Replaces the fixture's handler and reports failure, so nothing is added to the hits from
    // here on. TearDown removes whichever handler is set.
    plat::Workspace::setHandler([](const QString&, const QList<QUrl>&) { return false; });
    manager->show_logs(logs.get());
    plat::Alert::setModalHandler(nullptr);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(QFileInfo(folder).absoluteFilePath())) << alerts[0].toStdString();
}

// The text the X keyboard gives a key typed with Ctrl held: control
// characters for letters, "@[\\]^_", "2" to "8" and "/"; other keys keep
// their character.
QString x11_control_text(QChar c) {
    const char16_t u = c.unicode();
    // Keeps the low five bits: 'c' (0x63) gives 0x03 and '[' (0x5b) gives 0x1b. Upper and lower
    // case give the same result.
    if ((u >= u'@' && u <= u'_') || (u >= u'a' && u <= u'z'))
        return QString(QChar(char16_t(u & 0x1f)));
    // The result is a string of one null character, not an empty string.
    if (u == u'2')
        return QString(QChar(char16_t(0)));
    // Runs from '3' as 0x1b to '7' as 0x1b + 4 = 0x1f.
    if (u >= u'3' && u <= u'7')
        return QString(QChar(char16_t(0x1b + (u - u'3'))));
    if (u == u'8')
        return QStringLiteral("\x7f");
    // The same character that '7' and '_' give, so the text alone cannot tell these keys apart;
    // the key code of the event can.
    if (u == u'/')
        return QStringLiteral("\x1f");
    return QString(c);
}

// Types the shortcut of a menu item on the system window as the keyboard on
// Linux types it: Command is the Control key, Option Alt, Control the Super
// key (Platform's key table).
void press_shortcut(const plat::MenuItem& item, plat::Window& window) {
    // The item must have a shortcut, as the first character is read without a check. The table
    // test calls this only for a key equivalent that is not empty.
    const QString key = item.keyEquivalent();
    const QChar c = key.at(0);
    const plat::ModifierFlags mask = item.keyEquivalentModifierMask();
    Qt::KeyboardModifiers modifiers;
    if (mask & plat::Command)
        modifiers |= Qt::ControlModifier;
    if (mask & plat::Option)
        modifiers |= Qt::AltModifier;
    if (mask & plat::Control)
        modifiers |= Qt::MetaModifier;
    // Shift comes from the mask or from an upper-case letter, so "Z" with Command alone is typed
    // as Ctrl+Shift+Z.
    if ((mask & plat::Shift) || (c.isLetter() && c.isUpper()))
        modifiers |= Qt::ShiftModifier;
    int qt_key = 0;
    // Counts on from Key_A: 'b' is one step further and gives Key_B. Case plays no part, since
    // Shift was settled above.
    if (c.isLetter())
        qt_key = Qt::Key_A + (c.toLower().unicode() - u'a');
    else if (c.unicode() > u' ' && c.unicode() < 0x7f)
        qt_key = c.unicode(); // digits and punctuation: the key code is the character
    // Zero means that no branch found a key. A failed ASSERT leaves only this helper, so the
    // calling test goes on with its next check.
    ASSERT_NE(qt_key, 0) << "no key for " << key.toStdString();
    // With Command+b the event has Key_B, the Control modifier and the text "\x02". Matching must
    // therefore work without the plain letter in the text.
    const QString text = (modifiers & Qt::ControlModifier) ? x11_control_text(c.toLower()) : QString(c);
    // The cast does not check the type; it relies on host_widget() giving a WindowHost. The ASSERT
    // catches only null.
    auto* host = static_cast<plat::WindowHost*>(plat::host_widget(window));
    ASSERT_TRUE(host);
    QKeyEvent press(QEvent::KeyPress, qt_key, modifiers, text);
    // sendEvent delivers at once, so the events can live on the stack. The host is used again for
    // the release, so it has to survive a press that closes the window.
    QApplication::sendEvent(host->canvas(), &press);
    QKeyEvent release(QEvent::KeyRelease, qt_key, modifiers, text);
    QApplication::sendEvent(host->canvas(), &release);
}

// Every item of the whole menu bar, in a note's window and in the main
// window without a note: who answers it, or "disabled" when its validation
// (or the lack of anyone to answer it) disables it. Items with a shortcut
// are driven by it, the others by a click.
TEST_F(KLPAppBarMenuManagerTest, EachItemReachesItsReceiverOrIsDisabled) {
    // Besides the recorders' names, the expected values include "window", "window-controller" and
    // "reveal", which the loop below works out from what the command changed.
    struct Row {
        const char* menu;
        const char* title;
        const char* with_note;
        const char* without_note;
    };
    // Without a note six rows stay enabled: Quit, New Note, Import..., Enter Full Screen, Show
    // Logs and Close. "*" stands for all items of Colors, whose rows would otherwise differ only
    // in the title.
    const Row rows[] = {
        {"Larkspan", "Quit Larkspan", "quit", "quit"},
        {"File", "New Note", "app", "app"},
        {"File", "Save", "window-controller", "disabled"},
        {"File", "Print…", "print", "disabled"},
        {"File", "Import...", "import", "import-new-note"},
        {"File", "Export...", "export", "disabled"},
        {"File", "Export Attachments...", "export", "disabled"},
        {"File", "Publish Web Page", "export", "disabled"},
        {"File", "Browse Web Page", "export", "disabled"},
        {"File", "Stop Publish Web Page", "export", "disabled"},
        {"File", "Password Protect", "lock", "disabled"},
        {"File", "Edit Password Protect", "lock", "disabled"},
        {"File", "Remove Password Protect", "lock", "disabled"},
        {"File", "Lock", "lock", "disabled"},
        {"File", "Unlock", "lock", "disabled"},
        {"Edit", "Undo", "editor", "disabled"},
        {"Edit", "Redo", "editor", "disabled"},
        {"Edit", "Cut", "editor", "disabled"},
        {"Edit", "Copy", "editor", "disabled"},
        {"Edit", "Copy as Markdown", "editor", "disabled"},
        {"Edit", "Paste", "editor", "disabled"},
        {"Edit", "Paste as Plain Text", "editor", "disabled"},
        {"Edit", "Select All", "editor", "disabled"},
        {"Edit", "Find…", "editor", "disabled"},
        {"Edit", "Find and Replace…", "editor", "disabled"},
        {"Edit", "Find Next", "editor", "disabled"},
        {"Edit", "Find Previous", "editor", "disabled"},
        {"Edit", "Check Spelling", "editor", "disabled"},
        {"Edit", "Check Spelling While Typing", "editor", "disabled"},
        {"View", "Show-Hide Outline", "document", "disabled"},
        {"Paragraph", "Heading 1", "editor", "disabled"},
        {"Paragraph", "Heading 2", "editor", "disabled"},
        {"Paragraph", "Heading 3", "editor", "disabled"},
        {"Paragraph", "Paragraph", "editor", "disabled"},
        {"Paragraph", "Strikethrough", "editor", "disabled"},
        {"Paragraph", "Bold", "editor", "disabled"},
        {"Paragraph", "Italic", "editor", "disabled"},
        {"Paragraph", "Underline", "editor", "disabled"},
        {"Paragraph", "Checkbox List", "editor", "disabled"},
        {"Paragraph", "Unordered List", "editor", "disabled"},
        {"Paragraph", "Ordered List", "editor", "disabled"},
        {"Paragraph", "Link", "editor", "disabled"},
        {"Paragraph", "Line", "editor", "disabled"},
        {"Paragraph", "Code", "editor", "disabled"},
        {"Paragraph", "Table", "editor", "disabled"},
        {"Paragraph", "Blockquote", "editor", "disabled"},
        {"Paragraph", "MathJax", "editor", "disabled"},
        {"Paragraph", "Chart", "editor", "disabled"},
        {"Paragraph", "Note", "editor", "disabled"},
        {"Paragraph", "Attach File", "editor", "disabled"},
        {"Type", "Upper Case", "editor", "disabled"},
        {"Type", "Lower Case", "editor", "disabled"},
        {"Type", "Title Case", "editor", "disabled"},
        {"Type", "Sentence Case", "editor", "disabled"},
        {"Type", "Sort Ascending", "editor", "disabled"},
        {"Type", "Sort Descending", "editor", "disabled"},
        {"Type", "Remove Duplicates", "editor", "disabled"},
        {"Type", "Make One Paragraph", "editor", "disabled"},
        {"Type", "Remove White Lines", "editor", "disabled"},
        {"Colors", "*", "document", "disabled"},
        {"Window", "Enter Full Screen", "window", "window"},
        {"Help", "Show Logs…", "reveal", "reveal"},
        // Last: it closes the window.
        {"File", "Close", "window", "window"},
    };

    // Every item of the bar has a row.
    QStringList listed, present;
    for (const Row& row : rows)
        listed.append(QString::fromUtf8(row.menu) + " > " + QString::fromUtf8(row.title));
    // Comparing the sorted lists works both ways: a menu item without a row fails, and so does a
    // row without an item. The colours all become "*" and shrink to one entry through
    // removeDuplicates(). Sorting is needed because the table has Close at its end and not at its
    // place in File.
    for (const auto& top : main_menu->items())
        for (const auto& item : top->submenu()->items())
            if (!item->isSeparatorItem())
                present.append(top->title() + " > " +
                               (top->title() == "Colors" ? QStringLiteral("*") : item->title()));
    present.removeDuplicates();
    std::sort(listed.begin(), listed.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(listed, present);

    // A file log, so that Show Logs has something to reveal.
    QDir().mkpath(tmp.filePath("logs"));
    QFile(tmp.filePath("logs/larkspan-2026-01-01T00-00-00.log")).open(QIODevice::WriteOnly);
    KLPLogger::shared().add_sink(std::make_shared<KLPRollingFileLog>(tmp.filePath("logs")));

    // The pass without a note comes first, while no document has been opened and main_view is
    // still null.
    for (const bool with_note : {false, true}) {
        SCOPED_TRACE(with_note ? "in a note's window" : "in the main window without a note");
        std::shared_ptr<KLPDocument> document;
        std::shared_ptr<plat::Window> window;
        if (with_note) {
            document = open_in_window(write_note("text"));
            ASSERT_TRUE(document && main_view);
            window = document->window();
            // Commands start at the first responder, so the editor must hold that role to answer
            // the Edit, Paragraph and Type rows.
            ASSERT_TRUE(window->makeFirstResponder(main_view->editor.get()));
        } else {
            // A bare window with no note in it, so nothing there answers the editor, lock or
            // export commands.
            window = std::make_shared<VDLWindow>(plat::Rect{0, 0, 800, 600});
            window->makeKeyAndOrderFront();
        }
        ASSERT_TRUE(window->isKeyWindow());

        for (const Row& row : rows) {
            const auto menu = menu_titled(QString::fromUtf8(row.menu));
            ASSERT_TRUE(menu) << row.menu;
            std::vector<std::shared_ptr<plat::MenuItem>> items;
            // Collected into a list of its own, so the loop that follows does not walk the menu's
            // items while update() and the commands act on that menu.
            for (const auto& item : menu->items())
                if (!item->isSeparatorItem() &&
                    (row.title == QStringLiteral("*") || item->title() == row.title))
                    items.push_back(item);
            ASSERT_FALSE(items.empty()) << row.title;
            for (const auto& item : items) {
                SCOPED_TRACE(QString(QString::fromUtf8(row.menu) + " > " + item->title()).toStdString());
                const QString expected = QString::fromUtf8(with_note ? row.with_note : row.without_note);
                // Assigns to the same object, so the references held by the recorders stay valid.
                hits = {};
                // Unsaved changes show whether Save reached the note (Close
                // saves too, so it is left without).
                const bool closing = item->action() == "performClose";
                // Set again before each command, so a document that is no longer edited afterwards
                // was saved by this very command. The other rows show in passing that they do not
                // save.
                if (document && !closing)
                    document->updateChangeCount(plat::DocumentChangeType::ChangeDone);
                const bool full_screen = window->isFullScreen();
                const bool was_visible = window->isVisible();
                const QString color =
                    document ? document->document_controller()->doc_preference()->color_code() : QString();

                // Validation runs here, so the enabled state is read only afterwards.
                menu->update();
                EXPECT_EQ(item->isEnabled(), expected != "disabled");
                // Disabled items are triggered as well: their rows expect not only a grey item but
                // also that nothing answers its shortcut or click.
                if (!item->keyEquivalent().isEmpty())
                    press_shortcut(*item, *window);
                else
                    menu->performActionForItemAtIndex(menu->indexOfItem(item.get()));
                plat::MainQueue::shared().pump();

                QStringList reached = hits.receivers;
                // The window has no recorder. A switched full-screen state or a window that has
                // vanished shows that it answered.
                if (window->isFullScreen() != full_screen || (was_visible && !window->isVisible()))
                    reached.append("window");
                if (document && !closing && !document->isDocumentEdited())
                    reached.append("window-controller");
                // A colour has no recorder either; a changed colour code counts as "document".
                // Show-Hide Outline reports the same name through MainView.
                if (document && document->document_controller()->doc_preference()->color_code() != color)
                    reached.append("document");
                // The file name is cut off, so the table need not know which log file was
                // revealed.
                if (reached.size() == 1 && reached.front().startsWith("select "))
                    reached.front() = "reveal";
                // Compares the full list, so a command answered twice or by two receivers fails as
                // well.
                EXPECT_EQ(reached, expected == "disabled" ? QStringList() : QStringList{expected});
                if (!hits.senders.empty() && hits.senders.front()) {
                    EXPECT_EQ(hits.senders.front(), item.get()) << "the item itself sent it, not another one";
                }
                // Goes back to the normal state, so the next item again starts outside full
                // screen.
                if (window->isFullScreen())
                    window->toggleFullScreen();
            }
        }
        if (!with_note)
            window->close();
    }
}

} // namespace
