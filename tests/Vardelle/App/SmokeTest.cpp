// The program as a person first meets it, with the interface the program
// installs: a first start on an empty profile, every note opened in the
// editor, every menu item chosen, every sort of the list, then a restart.
// The program must stay up and its notes unchanged but by what was chosen.
// It runs offscreen and on a real X server, where attachments' pages change
// how the window is composed.
//
// Panels and the desktop's opener answer as a user who cancels; printing
// goes to a PDF file; alerts take their first button; pop-up menus close
// without a choice. A welcome note also takes a paste, a file dropped from
// outside and a print, while the desktop switches between light and dark
// (through a settings portal of the test's own on a private bus).
// Each run prints its table: one row per menu item and what it did.

#include "tests/Vardelle/App/LaunchedAppFixture.h"
#include "tests/Vardelle/App/PageInput.h"

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Scripting/ScriptService.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/DesktopAppearance.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/PrintOperation.h"
#include "Platform/UI/Responder.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Workspace.h"
#include "Platform/UI/internal/WindowHost.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/App/QVRDarkMode.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPCoverLockViewController.h"
#include "Vardelle/Editor/KLPLockDocumentController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLNoteCrudViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/VDLNotesHeaderView.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Support/DesktopPortalStandIn.h"
#include "tests/Support/ResultAssertions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <map>

namespace {

using app_test::LaunchedAppFixture;

// The editor pane of the main window (panes of an earlier run may live on).
std::shared_ptr<QVRDetailViewController> main_pane(const plat::Window* main_window) {
    // A pane counts only if it isn't a detached one, has its main view controller, and has a
    // loaded view that sits in `main_window`. isViewLoaded() is asked before view(), so a pane
    // without a view is passed over. The result is null while no such pane exists, so callers poll
    // this or check it.
    for (const auto& pane : QVRDetailViewController::live_panes())
        if (!std::dynamic_pointer_cast<QVRDetailDetachedViewController>(pane) &&
            pane->main_view_controller() && pane->isViewLoaded() && pane->view()->window() == main_window)
            return pane;
    return nullptr;
}

// Searches depth first and tests the root before its children, so of several matches the one met
// first in subview order wins. A null root gives null, which also ends the recursion on an empty
// child.
template <typename T> std::shared_ptr<T> find_view(const std::shared_ptr<plat::View>& root) {
    if (!root)
        return nullptr;
    if (auto found = std::dynamic_pointer_cast<T>(root))
        return found;
    for (const auto& child : root->subviews())
        if (auto found = find_view<T>(child))
            return found;
    return nullptr;
}

class SmokeTest : public LaunchedAppFixture {
protected:
    // The base fixture is set up first and the handlers follow, before any test launches the
    // program, so no panel or print can come up unanswered during the start itself.
    void SetUp() override {
        LaunchedAppFixture::SetUp();
        interface = installed_interface();
        plat::SavePanel::setModalHandler([](plat::SavePanel&) { return plat::ModalResponse::Cancel; });
        // File ▸ Print… prints into a PDF file, as without a printer.
        plat::PrintOperation::setModalHandler([this](plat::PrintOperation& operation) {
            // `prints` is raised before it goes into the name, so the first print writes
            // printed-1.pdf and `prints` is also the number of the latest file. The tests that
            // look for the PDF rely on both.
            operation.setOutputFileName(home.filePath(QStringLiteral("printed-%1.pdf").arg(++prints)));
            return true;
        });
        plat::Workspace::setHandler([this](const QString& verb, const QList<QUrl>& urls) {
            for (const QUrl& url : urls)
                opened << verb + u' ' + url.toString();
            return true;
        });
        // Item indexes count from 0, so -1 stands for no item.
        plat::Menu::setPopUpHandler([](plat::Menu&, plat::Point) { return -1; });
    }
    // The base teardown runs while the handlers are still in place, so anything it triggers is
    // still answered. They must be cleared afterwards because two of them capture `this`, and they
    // are held in static places that outlive the fixture. The document hooks are reset too, so the
    // next test starts from empty ones.
    void TearDown() override {
        LaunchedAppFixture::TearDown();
        plat::SavePanel::setModalHandler({});
        plat::PrintOperation::setModalHandler({});
        plat::Workspace::setHandler({});
        plat::Menu::setPopUpHandler({});
        KLPDocumentInterfaceHooks::shared() = {};
    }

    // Lets the program answer: queued work, paints, pages starting.
    void settle() {
        // Both operation queues are drained first, then events run for a while with the main queue
        // pumped, so that work posted by the finished operations gets its turn before the window
        // is painted. The result of the wait is not checked here; callers assert on the state they
        // need.
        plat::MainQueue::shared().run_until([&] {
            return VDLActionManager::shared().action_queue.operation_count() == 0 &&
                   delegate->start_up_queue().operation_count() == 0;
        });
        plat::test::run_events_for(40, [] { plat::MainQueue::shared().pump(); });
        if (const auto window = delegate->window())
            window->displayIfNeeded();
    }

    // Closes what a menu item left open over the main window (sheets,
    // panels, note windows), as a person would before the next item.
    void close_other_windows() {
        // Only visible windows other than the main one are closed. The settle() at the end lets
        // the closing finish, so that the window count taken before the next menu item is not
        // disturbed by it.
        const auto main_window = delegate->window();
        for (const auto& window : plat::Application::shared().windows())
            if (window && window != main_window && window->isVisible())
                window->close();
        settle();
    }

    // Reads each note from its document file through a fresh KLPDocument, not from the editor, so
    // it shows what was saved. Trashed notes are left out: a note trashed between two calls is
    // missing from the second map. A note that cannot be read still gets an entry, with a marker
    // and the error in place of its text.
    std::map<QString, QString> texts_of_notes() {
        std::map<QString, QString> texts;
        for (const auto& note : all_notes()) {
            if (note->is_trash())
                continue;
            // Declared inside the loop so that one note's error description cannot turn up in the
            // entry of the next.
            plat::Error error;
            const auto url = VDLNoteUtility::note_document_url(*note);
            const auto document =
                url ? KLPDocument::initWithContentsOfURL(*url, KLPNotePackage::DocumentType, &error)
                    : nullptr;
            const auto storage = document ? document->document_controller()->doc_text_storage() : nullptr;
            texts[note->zguid()] =
                storage ? storage->string() : QStringLiteral("<unreadable: %1>").arg(error.description);
        }
        return texts;
    }

    // Selects the note as a click in the list does and waits for the
    // editor pane to show it, painted.
    bool open_in_pane(const std::shared_ptr<VDLNote>& note) {
        delegate->vdl_state()->set_selected_notes({note}, change_event_type::user);
        // The pane is looked up again on every check, since it may not exist yet or may be
        // replaced while the selection takes effect. A wait that runs out gives false, and the
        // caller decides whether that is fatal.
        const bool shown = plat::MainQueue::shared().run_until([&] {
            const auto pane = main_pane(delegate->window().get());
            return pane && pane->current_note_zguid() == note->zguid();
        });
        settle();
        return shown;
    }

    // Walks the menu depth first and adds one row to `table` for each leaf item. Submenus are
    // entered by recursion with the path so far. Separators and hidden items get no row, since a
    // person could not choose them.
    void choose_every_item(plat::Menu& menu, const QString& path) {
        menu.update();
        // The number of items is asked again on each pass, and the item is fetched by index each
        // time, because a chosen command or an update may change the menu during the walk.
        for (int i = 0; i < menu.numberOfItems(); ++i) {
            const auto item = menu.itemAtIndex(i);
            if (!item || item->isSeparatorItem() || item->isHidden())
                continue;
            // With path "File" and title "Lock" the row is named "File ▸ Lock"; at the top level,
            // where the path is empty, the title stands alone.
            const QString name =
                path.isEmpty() ? item->title() : path + QStringLiteral(" \u25b8 ") + item->title();
            if (item->hasSubmenu()) {
                choose_every_item(*item->submenu(), name);
                continue;
            }
            const QString action = item->action();
            // Quitting and closing the main window end the walk; the restart
            // below quits.
            if (action == plat::normalized_action(QStringLiteral("terminate:")) ||
                action == plat::normalized_action(QStringLiteral("performClose:"))) {
                table << std::make_pair(name, QStringLiteral("left for the end"));
                continue;
            }
            // As a person clicks back into the note before the next command.
            if (const auto pane = main_pane(delegate->window().get()); pane && pane->main_view_controller())
                delegate->window()->makeFirstResponder(
                    pane->main_view_controller()->main_ns_text_view().get());
            // A second update is needed here because the focus has just moved into the note's text
            // view, and whether an editing command is enabled depends on what has the focus.
            // Without it the item would be judged by the state left by the previous command.
            menu.update();
            if (!item->isEnabled()) {
                table << std::make_pair(name, QStringLiteral("disabled"));
                continue;
            }
            // Both counts are taken just before the command runs, so the row shows the effect of
            // this item alone and nothing left by earlier ones.
            const int windows_before = int(plat::Application::shared().windows().size());
            const int notes_before = int(all_notes().size());
            menu.performActionForItemAtIndex(i);
            // Switches go back to where they were.
            if (action == plat::normalized_action(QStringLiteral("toggleFullScreen:")))
                menu.performActionForItemAtIndex(i);
            settle();
            // Checked only after settle(), so that a close which the command merely queued has had
            // time to happen. It is fatal because the rest of the walk uses this window.
            ASSERT_TRUE(delegate->window() && delegate->window()->isVisible())
                << "the main window went away after " << name.toStdString();
            QStringList effect;
            const int notes_after = int(all_notes().size());
            // all_notes() includes trashed notes, so moving a note to the trash does not show
            // here, while making one or deleting one for good does. Going from 10 notes to 11
            // gives "1 notes"; going from 11 to 10 gives "−1 notes", with a true minus sign in
            // place of the hyphen.
            if (notes_after != notes_before)
                effect << QStringLiteral("%1 notes")
                              .arg(notes_after - notes_before, 0, 10)
                              .replace("-", "\u2212");
            if (int(plat::Application::shared().windows().size()) > windows_before)
                effect << QStringLiteral("opened a window");
            // "chosen" means only that the command ran and left the number of notes and windows as
            // it was or the windows fewer; changes to text or settings are not reported in the
            // table.
            table << std::make_pair(name, effect.isEmpty() ? QStringLiteral("chosen") : effect.join(", "));
            close_other_windows();
        }
    }

    void print_table() const {
        std::printf("| Menu item | Outcome |\n|---|---|\n");
        for (const auto& [name, outcome] : table)
            std::printf("| %s | %s |\n", qPrintable(name), qPrintable(outcome));
    }

    // A first start on the empty profile, up to its welcome notes.
    void first_start() {
        // The stored key marks that a first launch has taken place, so it has to go before
        // launch_and_load() for the program to make its welcome notes. Restarts in the tests call
        // launch_and_load() directly and leave the key alone.
        ASSERT_OK(plat::UserDefaults::standard().remove(VDLSampleNotes::first_launch_key));
        launch_and_load();
        // Both conditions are needed: the pending flag says the work is over, and the count says
        // that notes really arrived. The limit is raised to two minutes because all the welcome
        // notes are made in this one wait.
        ASSERT_TRUE(plat::MainQueue::shared().run_until(
            [&] { return !VDLSampleNotes::welcome_notes_pending() && all_notes().size() >= 10; },
            std::chrono::seconds(120)));
        settle();
    }

    // Builds a list of its own, in the order of all_notes(), so a loop that opens notes runs over
    // a fixed set even if the store's list changes meanwhile.
    QList<std::shared_ptr<VDLNote>> notes_in_sight() {
        QList<std::shared_ptr<VDLNote>> notes;
        for (const auto& note : all_notes())
            if (!note->is_trash())
                notes << note;
        return notes;
    }

    // Compares in one direction only: each note of `before` must still be there with the same
    // text, while notes found only in `after` are accepted. That allows for sample notes added in
    // between. A missing note ends the comparison, but differing texts are all reported.
    void expect_same_texts(const std::map<QString, QString>& before,
                           const std::map<QString, QString>& after) {
        for (const auto& [zguid, text] : before) {
            const auto found = after.find(zguid);
            ASSERT_NE(found, after.end()) << "note " << zguid.toStdString() << " is gone";
            EXPECT_EQ(found->second, text) << "note " << zguid.toStdString();
        }
    }

    QStringList opened;
    // A list rather than a map, so rows keep the order in which things were done and two items
    // with the same name both appear.
    QList<std::pair<QString, QString>> table;
    int prints = 0;
};

TEST_F(SmokeTest, EveryWelcomeNoteSampleNoteAndTheSampleDocumentOpensAndARestartKeepsThem) {
    first_start();
    // Taken before any note is opened, so the later comparison also catches a note that changes
    // merely by being shown in the editor.
    const std::map<QString, QString> welcome = texts_of_notes();
    for (const auto& note : notes_in_sight()) {
        SCOPED_TRACE(note->title().toStdString());
        EXPECT_TRUE(open_in_pane(note));
    }

    // Help's sample notes and sample document, chosen from the menu.
    auto help = plat::Application::shared().mainMenu()->itemWithTitle(QStringLiteral("Help"));
    ASSERT_TRUE(help && help->submenu());
    for (const QString& title :
         {QStringLiteral("Create Sample Notes\u2026"), QStringLiteral("Sample Document")}) {
        SCOPED_TRACE(title.toStdString());
        const auto item = help->submenu()->itemWithTitle(title);
        ASSERT_TRUE(item);
        const int notes = int(all_notes().size());
        help->submenu()->performActionForItemAtIndex(help->submenu()->indexOfItem(item.get()));
        // The wait ends with the first new note; the settle() after it lets the rest of the queued
        // work finish before windows are closed and the next item is chosen.
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return int(all_notes().size()) > notes; },
                                                        std::chrono::seconds(60)));
        settle();
        close_other_windows();
    }
    for (const auto& note : notes_in_sight()) {
        SCOPED_TRACE(note->title().toStdString());
        EXPECT_TRUE(open_in_pane(note));
    }
    // This second map holds the welcome notes and the samples together. It is checked against the
    // first map here, and then serves as the reference for the restart.
    const std::map<QString, QString> all = texts_of_notes();
    expect_same_texts(welcome, all);

    end_run();
    launch_and_load();
    settle();
    // Full equality is asked for here, unlike above: a restart may not lose or change a note, nor
    // add one. A second set of welcome notes would fail this line.
    EXPECT_EQ(texts_of_notes(), all);
    for (const auto& note : notes_in_sight()) {
        SCOPED_TRACE(note->title().toStdString());
        EXPECT_TRUE(open_in_pane(note));
    }
}

TEST_F(SmokeTest, EveryMenuItemRunsOnANewNoteAndLeavesTheOtherNotesAlone) {
    first_start();
    const std::map<QString, QString> welcome = texts_of_notes();
    // A note of its own for the editing commands: the one File ▸ New Note
    // makes (the menu walk makes more of them).
    const int before = int(all_notes().size());
    // Ctrl+N goes to the window as a key event, so the shortcut's whole path is used instead of
    // calling the menu item. The new note then becomes the one that the editing commands of the
    // walk work on.
    delegate->window()->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_N,
                                                                Qt::ControlModifier, QStringLiteral("n"),
                                                                false, delegate->window().get()));
    // Waits for exactly one more note, so a shortcut that fires twice does not pass unnoticed.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return int(all_notes().size()) == before + 1; }));
    settle();

    choose_every_item(*plat::Application::shared().mainMenu(), {});
    print_table();
    int chosen = 0;
    for (const auto& [name, outcome] : table)
        if (outcome != QLatin1String("disabled") && outcome != QLatin1String("left for the end"))
            ++chosen;
    // Guards against a walk that passes by doing nothing: if the editor lost the focus, most
    // commands would be listed as disabled and no other check would notice it.
    EXPECT_GT(chosen, 60) << "the editor's commands were enabled and chosen";
    ASSERT_GE(prints, 1) << "File ▸ Print… printed nothing";
    QFile printed(home.filePath(QStringLiteral("printed-1.pdf")));
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    // A PDF file begins with these five bytes, so this tells a real document from an empty or
    // unrelated file.
    EXPECT_TRUE(printed.read(5) == "%PDF-");
    EXPECT_EQ(quit_code, std::nullopt);

    // Not const because operator[] is used below; it is reached only after find() has seen the
    // key, so it never inserts an empty entry.
    auto after = texts_of_notes();
    for (const auto& [zguid, text] : welcome) {
        if (after.find(zguid) != after.end()) { // a command may trash the note it ran on
            EXPECT_EQ(after[zguid], text) << "note " << zguid.toStdString();
        }
    }
}

TEST_F(SmokeTest, EverySortOfTheListThenARestart) {
    first_start();
    const std::map<QString, QString> texts = texts_of_notes();
    const auto header = find_view<VDLNotesHeaderView>(delegate->window()->contentView());
    ASSERT_TRUE(header);
    int sorts = 0;
    for (int i = 0; i < header->title_menu->numberOfItems(); ++i) {
        const auto item = header->title_menu->itemAtIndex(i);
        // Items without an action are headings or separators and cannot sort anything. Disabled
        // ones are skipped as well, so `sorts` counts only items that were really performed, and
        // the total checked below fails if one of them is missing or disabled.
        if (item->action().isEmpty() || !item->isEnabled())
            continue;
        SCOPED_TRACE(item->title().toStdString());
        header->title_menu->performActionForItemAtIndex(i);
        ++sorts;
        settle();
        ASSERT_TRUE(delegate->window()->isVisible());
        // What the list now puts first opens, as after a start.
        const auto notes = notes_in_sight();
        ASSERT_FALSE(notes.isEmpty());
        EXPECT_TRUE(open_in_pane(notes.first()));
    }
    EXPECT_EQ(sorts, 4) << "three sorts and starred-first";

    end_run();
    launch_and_load();
    settle();
    EXPECT_TRUE(delegate->window()->isVisible());
    // Sorting may change only the order of the list. The map is keyed by the note's identifier, so
    // order plays no part in this comparison, and any difference is a changed, lost or added note.
    EXPECT_EQ(texts_of_notes(), texts);
}

TEST_F(SmokeTest, AWelcomeNoteTakesAPasteADropAndAPrintWhileTheDesktopSwitchesAppearance) {
    plat::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    // Read before the variable is overwritten, so that `restore` can put it back. The variable
    // must point to the private bus, with the portal already answering on it, before first_start()
    // launches the program.
    const QByteArray saved_address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    test_support::DesktopPortalStandIn portal(bus.address(),
                                              test_support::DesktopPortalStandIn::prefer_light);
    ASSERT_TRUE(portal.ok());
    const auto restore = [&] {
        // The appearance watcher is stopped while `bus` and `portal` still exist, as they are
        // locals of the test and go away when it returns.
        plat::DesktopAppearance::shared().stop();
        // qgetenv() gives an empty array both for an unset and for an empty variable. Unsetting it
        // in that case avoids leaving an empty address behind for later tests.
        if (saved_address.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved_address);
    };
    first_start();
    // Fixes the starting point: unless the program begins light, the wait for dark below would
    // prove nothing about the switch.
    EXPECT_FALSE(QVRDarkMode::shared().darkmode);
    const std::map<QString, QString> welcome = texts_of_notes();
    auto note = notes_in_sight().first();
    ASSERT_TRUE(open_in_pane(note));
    const auto pane = main_pane(delegate->window().get());
    ASSERT_TRUE(pane && pane->main_view_controller());
    const auto editor = pane->main_view_controller()->main_ns_text_view();
    const auto window = delegate->window();
    window->makeFirstResponder(editor.get());
    const auto key = [&](Qt::Key code, Qt::KeyboardModifiers modifiers, const QString& text) {
        window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, code, modifiers, text,
                                                        false, window.get()));
        settle();
    };

    // A paste at the end of the note.
    editor->setSelectedRange({editor->textStorage()->length(), 0});
    const auto general = plat::Pasteboard::generalPasteboard();
    general->clearContents();
    ASSERT_TRUE(general->setString(QStringLiteral(" Pasted plums."), plat::PasteboardType::String));
    // The text is the control character that goes with Ctrl+V: V is the 22nd letter, and 22 is
    // 0x16. Ctrl+P below carries 0x10 for the 16th letter in the same way.
    key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    EXPECT_TRUE(editor->textStorage()->string().contains(QStringLiteral("Pasted plums.")));

    // The desktop turns dark, and light again.
    portal.set_color_scheme(test_support::DesktopPortalStandIn::prefer_dark);
    // Qt events are processed inside the condition so that the portal's change signal, which
    // arrives over D-Bus through Qt's event loop, can be delivered while the test waits.
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] {
        QCoreApplication::processEvents();
        return QVRDarkMode::shared().darkmode;
    })) << "the desktop's dark appearance";
    settle();
    ASSERT_TRUE(window->isVisible());

    // A text file dropped from another program on the editor is read into
    // the note or attached.
    const auto attachments = [&] {
        // Goes through the whole text by runs of the attachment attribute and adds 1 for each run
        // whose value really is an attachment. Runs without one convert to null and add 0.
        int count = 0;
        const auto storage = editor->textStorage();
        storage->enumerateAttribute(plat::AttributeKey::Attachment, {0, storage->length()}, 0,
                                    [&](const plat::Value& value, plat::Range, bool&) {
                                        count += value.to_object_as<plat::TextAttachment>() != nullptr;
                                    });
        return count;
    };
    const int before = attachments();
    const QString dropped = home.filePath(QStringLiteral("dropped.txt"));
    {
        // The inner scope closes the file, and so writes out its buffer, before the drop makes the
        // program read it.
        QFile file(dropped);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("dropped text");
    }
    // The drag events are sent to the widget that hosts the window's content, where Qt would
    // deliver them, so finding the editor under the pointer is left to the program and is tested
    // too.
    QWidget* canvas = static_cast<plat::WindowHost*>(plat::host_widget(*window))->canvas();
    // The point is taken from the visible part, because the editor may have scrolled to its end
    // after the paste. With a visible rectangle at x 0, y 300 and height 400, the point is (40,
    // 500) in the editor, which is then converted to window coordinates by passing no target view.
    const plat::Rect seen = editor->visibleRect();
    const plat::Point at =
        editor->convertPoint_toView({seen.x() + 40, seen.y() + seen.height() / 2}, nullptr);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    const QPointF where(at.x, at.y);
    // The order is that of a real drag: enter, move, drop. `data` lives on the stack and is only
    // pointed to by the events, which is enough because sendEvent() returns after the event has
    // been handled.
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the editor did not take the file's drag";
    QDragMoveEvent move(where.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &drop);
    EXPECT_TRUE(drop.isAccepted()) << "the editor refused the file";
    // Either outcome counts: one more attachment than before, or the file's words in the text. The
    // wait is needed because accepting the drop does not mean the file has been taken in yet.
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] {
        QCoreApplication::processEvents();
        return attachments() > before ||
               editor->textStorage()->string().contains(QStringLiteral("dropped text"));
    })) << "the dropped file went nowhere";
    settle();

    // Printed into a PDF file.
    window->makeFirstResponder(editor.get());
    key(Qt::Key_P, Qt::ControlModifier, QStringLiteral("\x10"));
    // The handler raises `prints` when the output name is set, which is before the file is
    // written, so the count alone is not enough and the file's existence is awaited too.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] {
        QCoreApplication::processEvents();
        return prints >= 1 && QFile::exists(home.filePath(QStringLiteral("printed-%1.pdf").arg(prints)));
    })) << "Ctrl+P printed nothing";
    QFile printed(home.filePath(QStringLiteral("printed-%1.pdf").arg(prints)));
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(printed.read(5) == "%PDF-");

    portal.set_color_scheme(test_support::DesktopPortalStandIn::prefer_light);
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] {
        QCoreApplication::processEvents();
        return !QVRDarkMode::shared().darkmode;
    }));
    settle();
    EXPECT_EQ(quit_code, std::nullopt);
    // Every other welcome note is as it was.
    const auto after = texts_of_notes();
    // The first note is left out because the paste and the drop changed it on purpose.
    for (const auto& [zguid, text] : welcome)
        if (zguid != note->zguid()) {
            const auto found = after.find(zguid);
            ASSERT_NE(found, after.end());
            EXPECT_EQ(found->second, text) << "note " << zguid.toStdString();
        }
    // The run ends before the environment is restored, so the program never sees the bus address
    // change under it.
    end_run();
    restore();
}

// Tables, as a new person makes them in a new note: Paragraph ▸ Table, a
// click into a cell and typing there; then a table typed a line at a time,
// and a code block typed right after it.
TEST_F(SmokeTest, ATableFromTheMenuTakesTypingAndATypedTableBecomesOne) {
    using namespace page_input;
    first_start();
    const int before = int(all_notes().size());
    const auto window = delegate->window();
    window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_N, Qt::ControlModifier,
                                                    QStringLiteral("n"), false, window.get()));
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return int(all_notes().size()) == before + 1; }));
    settle();
    const auto pane = main_pane(window.get());
    ASSERT_TRUE(pane && pane->main_view_controller());
    const auto editor = pane->main_view_controller()->main_ns_text_view();
    // The attachments' pages are asked for through this interface. The pointer is raw and stays
    // valid because `editor` holds the view for the rest of the test.
    auto* text_view = dynamic_cast<KLPTextViewProtocol*>(editor.get());
    ASSERT_TRUE(text_view);
    window->makeFirstResponder(editor.get());
    // Only pumps the main queue between keys, unlike the full settle() used elsewhere, so a whole
    // line is typed without a pause after each key. settle() follows once the lines are done.
    const auto key = [&](Qt::Key code, const QString& text) {
        window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, code, Qt::NoModifier, text,
                                                        false, window.get()));
        plat::MainQueue::shared().pump();
    };
    const auto type_line = [&](const QString& line) {
        // Each character is sent with an unknown key code, so only its text counts and no keyboard
        // layout is involved. Return is sent as a real key because the editor acts on the key
        // itself.
        for (QChar c : line)
            window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown,
                                                    QString(c), 0, QString(c), false, window.get()));
        key(Qt::Key_Return, QStringLiteral("\r"));
    };
    type_line(QStringLiteral("Groceries"));

    // From the menu, filled in its page.
    choose(QStringLiteral("Paragraph"), QStringLiteral("Table"));
    const auto table = first_attachment<KLPSimpleTableViewTextAttachment>(*editor->textStorage());
    ASSERT_TRUE(table) << "Paragraph ▸ Table inserted no table";
    std::shared_ptr<KLPAttachmentWebView> page;
    // The page is asked for on each pass until it exists, has loaded and reports a height above
    // zero; before that there is no cell to click. It is kept outside the condition for use
    // afterwards.
    ASSERT_TRUE(run_loop_until([&] {
        page = table->klp_attach_webview(*text_view);
        return page && page->doc_ready() && page->my_last_wk_height() > 0;
    })) << "the table's page showed no table";
    fill_first_cell(*window, *page, QStringLiteral("plums"));
    EXPECT_TRUE(run_loop_until([&] { return cell(*table, 0, 0) == QLatin1String("plums"); }))
        << "typing in the cell did not fill it";
    settle();

    // Typed below it, a line at a time.
    window->makeFirstResponder(editor.get());
    // Filling the cell moved the focus and the selection into the table, so both are put back at
    // the end of the note's text before typing goes on.
    editor->setSelectedRange({editor->textStorage()->length(), 0});
    key(Qt::Key_Return, QStringLiteral("\r"));
    // Remembers where the typed lines begin. When they turn into a table, its attachment takes
    // their place, so it is looked for at this very position.
    const plat::Index typed_at = editor->textStorage()->length();
    for (const char* line : {"| Fruit | Qty |", "| --- | --- |", "| pears | 2 |"})
        type_line(QString::fromUtf8(line));
    settle();
    const auto storage = editor->textStorage();
    const auto typed = storage->attribute(plat::AttributeKey::Attachment, typed_at)
                           .to_object_as<KLPSimpleTableViewTextAttachment>();
    ASSERT_TRUE(typed) << "the typed table stayed text: " << storage->string().toStdString();
    // Row 0 is the first row under the header: the typed lines are header, divider and "pears",
    // and cell (0, 0) is "pears". The next check makes sure the first table kept its own content.
    EXPECT_EQ(cell(*typed, 0, 0), QStringLiteral("pears"));
    EXPECT_EQ(cell(*table, 0, 0), QStringLiteral("plums"));

    // Regression: the code typed after a fence on the line below the table
    // went below an empty code block.
    type_line(QStringLiteral("```"));
    for (QChar c : QStringLiteral("let total = 2"))
        window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown, QString(c),
                                                0, QString(c), false, window.get()));
    settle();
    const plat::Index code = storage->string().lastIndexOf(QStringLiteral("let total = 2"));
    // lastIndexOf() gives -1 when the text is missing, so this one comparison catches both lost
    // code and code that landed above the typed table.
    ASSERT_GT(code, typed_at) << storage->string().toStdString();
    EXPECT_FALSE(storage->attribute(KLPAttributeKey::custom_code_block, code).is_null())
        << "the code typed after the fence is outside the code block";

    // Return on the empty code line ends the block; a fence on the next
    // line starts a second one. Regression: the fence went into the first
    // block and its Return ended that again, so the fence was gone and the
    // code was text.
    key(Qt::Key_Return, QStringLiteral("\r"));
    key(Qt::Key_Return, QStringLiteral("\r"));
    type_line(QStringLiteral("```"));
    for (QChar c : QStringLiteral("let more = 3"))
        window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown, QString(c),
                                                0, QString(c), false, window.get()));
    settle();
    const plat::Index second = storage->string().lastIndexOf(QStringLiteral("let more = 3"));
    ASSERT_GT(second, code) << storage->string().toStdString();
    EXPECT_FALSE(storage->attribute(KLPAttributeKey::custom_code_block, second).is_null())
        << "the code typed after the second fence is outside a code block: "
        << storage->string().toStdString();
    EXPECT_FALSE(storage->string().contains(QStringLiteral("```")));
    plat::Range first_block;
    // Takes the whole stretch over which the first block's attribute value stays the same. If both
    // pieces of code belonged to one block, this stretch would reach past `second`.
    storage->attribute_longestEffectiveRange(KLPAttributeKey::custom_code_block, code, &first_block,
                                             {0, storage->length()});
    EXPECT_LT(first_block.max(), second) << "the second block runs on from the first";
    EXPECT_EQ(quit_code, std::nullopt);
}

// Typing that went astray: Shift+Tab in a list item, then typing, stays in
// the note; the shown note deleted for good leaves the editor, and the keys
// typed after it change no note.
TEST_F(SmokeTest, TypingAfterShiftTabAndAfterTheShownNoteIsDeletedForGood) {
    first_start();
    auto note = notes_in_sight().first();
    ASSERT_TRUE(open_in_pane(note));
    const auto window = delegate->window();
    const auto key = [&](Qt::Key code, Qt::KeyboardModifiers modifiers, const QString& text) {
        window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, code, modifiers, text,
                                                        false, window.get()));
        settle();
    };
    const auto type = [&](const QString& text) {
        for (const QChar c : text)
            window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown,
                                                    QString(c), 0, QString(c), false, window.get()));
        settle();
    };
    const auto editor = main_pane(window.get())->main_view_controller()->main_ns_text_view();
    window->makeFirstResponder(editor.get());
    editor->setSelectedRange({editor->textStorage()->length(), 0});
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    type(QStringLiteral("- plums"));
    // Qt reports Shift+Tab as Backtab, a key of its own, and it carries no text.
    key(Qt::Key_Backtab, Qt::ShiftModifier, {});
    type(QStringLiteral(" and pears"));
    // Two things are checked together, since the key could also move the focus to another view:
    // the editor still has the focus, and the later words directly follow the earlier ones. The
    // list marker is left out of the comparison.
    const bool kept = window->firstResponder() == editor.get() &&
                      editor->textStorage()->string().endsWith(QStringLiteral("plums and pears"));
    EXPECT_TRUE(kept) << "Shift+Tab sent the typing elsewhere";
    table << std::make_pair(QStringLiteral("Shift+Tab in a list item, then typing"),
                            kept ? QStringLiteral("typed into the note") : QStringLiteral("went elsewhere"));

    // File ▸ Lock, then typing: the note stays as it was and says why.
    const auto file_menu = plat::Application::shared().mainMenu()->itemWithTitle(QStringLiteral("File"));
    ASSERT_TRUE(file_menu && file_menu->submenu());
    const auto choose_in_file = [&](const QString& title) {
        // The menu is updated before the lookup, so the title and the enabled state are those for
        // the note as it is now; Lock and Unlock depend on it.
        file_menu->submenu()->update();
        const auto item = file_menu->submenu()->itemWithTitle(title);
        ASSERT_TRUE(item && item->isEnabled()) << title.toStdString();
        file_menu->submenu()->performActionForItemAtIndex(file_menu->submenu()->indexOfItem(item.get()));
        settle();
    };
    choose_in_file(QStringLiteral("Lock"));
    window->makeFirstResponder(editor.get());
    const QString before_lock = editor->textStorage()->string();
    // Typing and Backspace are both tried, because inserting and deleting must each be refused.
    type(QStringLiteral("typed while locked"));
    key(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    const auto content = main_pane(window.get())->main_view_controller()->my_content_view_controller();
    const bool refused = editor->textStorage()->string() == before_lock && content->read_only_notice() &&
                         content->read_only_notice()->window() == window.get();
    EXPECT_EQ(editor->textStorage()->string(), before_lock) << "a locked note took keys";
    EXPECT_TRUE(content->read_only_notice()) << "the locked note says nothing";
    table << std::make_pair(QStringLiteral("File \u25b8 Lock, then typing"),
                            refused ? QStringLiteral("refused, with the notice")
                                    : QStringLiteral("not refused"));
    choose_in_file(QStringLiteral("Unlock"));
    EXPECT_FALSE(content->read_only_notice());

    // Trashed, then deleted for good while shown.
    main_pane(window.get())->queue_note_update(false);
    VDLActionManager::shared().trash_notes(QList{note}, true);
    settle();
    ASSERT_TRUE(open_in_pane(note));
    // The note is already in the trash, and texts_of_notes() skips trashed notes, so deleting it
    // for good leaves this map as it is. Any difference found at the end therefore comes from the
    // stray keys reaching another note.
    const auto before = texts_of_notes();
    ASSERT_TRUE(
        VDLNoteCrudActions::shared()->open_note_sheet({note}, *delegate->main_controller()->controller));
    const auto sheet = window->attachedSheet();
    ASSERT_TRUE(sheet);
    // Return goes to the sheet itself and confirms the deletion, as its default answer.
    sheet->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Return,
                                           QStringLiteral("\r"), 0, QStringLiteral("\r"), false,
                                           sheet.get()));
    settle();
    const auto pane = main_pane(window.get());
    // Having no pane at all counts as letting go, the same as a pane that shows a different note
    // or none.
    const bool let_go = !pane || pane->current_note_zguid() != note->zguid();
    EXPECT_TRUE(let_go) << "the editor still shows the deleted note";
    type(QStringLiteral("lost"));
    EXPECT_EQ(texts_of_notes(), before) << "the keys after the deletion changed a note";
    table << std::make_pair(QStringLiteral("Delete the shown note for good, then type"),
                            let_go ? QStringLiteral("the editor let go") : QStringLiteral("still shown"));
    print_table();
}

// A welcome note with a block drawn by a web page, open in the main window
// and in a window of its own, locked from the note window's menu bar: both
// windows cover it, and neither shows its block over the cover.
TEST_F(SmokeTest, ANoteLockedInItsOwnWindowIsCoveredInBothWindows) {
    using namespace page_input;
    first_start();
    const auto window = delegate->window();
    // The page of the note's first web-drawn block in `pane`, once drawn.
    const auto page_in = [&](QVRDetailViewController& pane) -> std::shared_ptr<KLPAttachmentWebView> {
        std::shared_ptr<KLPAttachmentWebView> page;
        // The view, the block and its page are fetched anew on each pass, since a lock or a change
        // of note may replace them. Requiring window() leaves out a page that is loaded but not
        // yet placed in a window.
        run_events_until([&] {
            const auto view =
                pane.main_view_controller() ? pane.main_view_controller()->main_ns_text_view() : nullptr;
            auto* text_view = dynamic_cast<KLPTextViewProtocol*>(view.get());
            const auto block =
                view ? first_attachment<KLPWebViewTextAttachment>(*view->textStorage()) : nullptr;
            page = block && text_view ? block->klp_attach_webview(*text_view) : nullptr;
            return page && page->doc_ready() && page->window();
        });
        return page;
    };
    std::shared_ptr<VDLNote> note;
    // Stops at the first note with such a block and leaves it open in the main pane, which the
    // test needs: the same note must be shown in both windows when it is locked.
    for (const auto& candidate : notes_in_sight()) {
        ASSERT_TRUE(open_in_pane(candidate));
        const auto editor = main_pane(window.get())->main_view_controller()->main_ns_text_view();
        if (first_attachment<KLPWebViewTextAttachment>(*editor->textStorage())) {
            note = candidate;
            break;
        }
    }
    ASSERT_TRUE(note) << "no welcome note has a web-drawn block";
    VDLDetachedDocument::open_notes({note});
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([&] { return !VDLDetachedDocument::open_panes().empty(); }));
    const auto own = VDLDetachedDocument::open_panes().front();
    const auto note_window = own->current_document()->window();
    // Both pages must be drawn before the lock, or there would be nothing that could show over the
    // cover.
    ASSERT_TRUE(note_window && page_in(*own) && page_in(*main_pane(window.get())));

    window->makeKeyWindow();
    // An ASSERT inside a helper returns only from that helper; this wrapper makes its failure end
    // the test too.
    ASSERT_NO_FATAL_FAILURE(password_protect_in(*note_window, QStringLiteral("tulip")));
    settle();

    // "xcb" is Qt's platform for X11. The check of what can be read under the cover is made only
    // there; under the offscreen platform the loop stops at whether the page's widget shows.
    const bool on_display = QGuiApplication::platformName() == QLatin1String("xcb");
    for (const auto& [pane, in] :
         {std::pair{std::static_pointer_cast<QVRDetailViewController>(own), note_window},
          std::pair{main_pane(window.get()), window}}) {
        ASSERT_TRUE(pane && pane->main_view_controller());
        EXPECT_TRUE(pane->main_view_controller()->main_is_covered())
            << "the " << (in == window ? "main window" : "note's window") << " shows the note";
        const auto page = page_in(*pane);
        ASSERT_TRUE(page);
        EXPECT_TRUE(run_events_until([&] { return !page_widget_shows(*in, *page); }))
            << "a block shows over the cover of the " << (in == window ? "main window" : "note's window");
        // A cast to a reference throws if the controller is of another type, so `lock` is valid
        // once this line has passed.
        const auto& lock =
            dynamic_cast<KLPLockDocumentController&>(*pane->document_controller()->my_lock_controller());
        ASSERT_TRUE(lock.cover_view_comntroller());
        const auto cover = lock.cover_view_comntroller()->view();
        if (on_display) {
            EXPECT_TRUE(run_events_until([&] { return sharp_edges_under_cover(*in, *page, *cover) == 0; }))
                << "a block is readable in the " << (in == window ? "main window" : "note's window");
        }
    }
    // The row reports the main window only, because the lock was made in the other one and had to
    // reach this window from there.
    table << std::make_pair(QStringLiteral("Password Protect in a note's own window"),
                            main_pane(window.get())->main_view_controller()->main_is_covered()
                                ? QStringLiteral("covered in both windows")
                                : QStringLiteral("main window left open"));
    close_other_windows();
    print_table();
}

} // namespace
