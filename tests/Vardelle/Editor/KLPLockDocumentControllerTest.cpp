// The password lock of a note in its own window, offscreen: the lock menu,
// the set and change sheets, the cover with its wrong-password wait, what a
// covered note refuses, and what the note's file keeps.

#include "Vardelle/Editor/KLPLockDocumentController.h"
#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActionSelector.h"
#include "Orvane/Core/Export/KLPLockUtilities.h"
#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/Editor/KLPCoverLockViewController.h"
#include "Vardelle/Editor/KLPCreateLockViewController.h"
#include "Vardelle/Editor/KLPLockPassword.h"
#include "Vardelle/Editor/KLPUpdateLockViewController.h"

#include "NoteWindowTestSupport.h"

#include "Platform/UI/internal/WindowHost.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>

namespace {

using window_test::NoteType;

// The grey level of a 0xAARRGGBB pixel.
int gray(std::uint32_t argb) {
    return int((((argb >> 16) & 0xff) * 11 + ((argb >> 8) & 0xff) * 16 + (argb & 0xff) * 5) / 32);
}

class LockTest : public window_test::ClockedNoteWindowTest {
protected:
    void SetUp() override {
        ClockedNoteWindowTest::SetUp();
        KLPLockPassword::set_iterations_for_testing(1000);
        KLPDocumentInterfaceHooks::shared().make_lock_controller = KLPLockDocumentController::make;
    }
    void TearDown() override {
        ClockedNoteWindowTest::TearDown();
        KLPLockPassword::set_iterations_for_testing(0);
    }

    KLPMacDocumentController& controller() const { return *pane->document()->document_controller(); }
    KLPLockDocumentController& lock() const {
        return dynamic_cast<KLPLockDocumentController&>(*controller().my_lock_controller());
    }
    KLPInfoObject& info() const { return *controller().doc_info(); }
    std::shared_ptr<KLPCoverLockViewController> cover() const { return lock().cover_view_comntroller(); }
    bool covered() const { return main()->main_is_covered(); }

    // A menu item of the lock menu, validated where the menu bar would:
    // along the key window's responder chain.
    struct Command {
        std::shared_ptr<plat::MenuItem> item;
        bool enabled = false;
    };
    Command command(const std::shared_ptr<KLPActionObject>& action) const {
        auto item = std::make_shared<plat::MenuItem>(action->name(), klp_selector_name(action->selector()));
        item->setRepresentedObject(action);
        return validated(item);
    }
    Command action_item(const QString& action, int tag = 0) const {
        auto item = std::make_shared<plat::MenuItem>(action, action);
        item->setTag(tag);
        return validated(item);
    }
    Command validated(const std::shared_ptr<plat::MenuItem>& item) const {
        plat::Responder* receiver = receiver_of(*item);
        const bool enabled = receiver && receiver->validateMenuItem(*item);
        return {item, enabled};
    }
    plat::Responder* first_responder() const { return window()->firstResponder(); }
    plat::Responder* receiver_of(const plat::MenuItem& item) const {
        for (plat::Responder* r = first_responder(); r; r = r->nextResponder())
            if (r->respondsToAction(item.action()))
                return r;
        return nullptr;
    }
    // Chooses an item as the menu bar does: only when it is enabled.
    bool choose(const Command& command) {
        if (!command.enabled)
            return false;
        first_responder()->tryToPerform(command.item->action(), command.item.get());
        plat::MainQueue::shared().pump();
        return true;
    }

    std::shared_ptr<plat::Window> sheet() const { return window()->attachedSheet(); }
    template <class Sheet> std::shared_ptr<Sheet> sheet_controller() const {
        const auto shown = sheet();
        return shown ? std::dynamic_pointer_cast<Sheet>(shown->contentViewController()) : nullptr;
    }
    void press_in_sheet(int key_code, const QString& characters) {
        const auto sheet_window = sheet();
        ASSERT_TRUE(sheet_window);
        sheet_window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, key_code, characters, 0,
                                                      characters, false, sheet_window.get()));
        plat::MainQueue::shared().pump();
    }
    // Sets a password through "Password Protect" and its sheet.
    void protect_with(const QString& password) {
        ASSERT_TRUE(choose(command(KLPActions::lock())));
        const auto create = sheet_controller<KLPCreateLockViewController>();
        ASSERT_TRUE(create);
        create->pswd_field()->setStringValue(password);
        create->confirm_pswd_field()->setStringValue(password);
        press_in_sheet(plat::KeyCode::Return, QStringLiteral("\r"));
        ASSERT_FALSE(sheet());
    }
    // Types into the cover's field (which has the focus) and presses Return.
    void enter_on_cover(const QString& password) {
        ASSERT_TRUE(cover());
        ASSERT_EQ(first_responder(), cover()->pswd_field().get()) << "the focus is in the cover's field";
        cover()->pswd_field()->setStringValue(QString());
        type(password + "\n");
    }
    QString error_on_cover() const {
        return cover()->error_field()->isHidden() ? QString() : cover()->error_field()->stringValue();
    }
    // The record as the note's file holds it.
    std::shared_ptr<KLPInfoObject> saved_info() const {
        plat::Error error;
        auto reread = KLPDocument::initWithContentsOfURL(pane->document()->fileURL(), NoteType, &error);
        return reread ? reread->document_controller()->doc_info() : nullptr;
    }
    // A saved note whose record carries `lock_pass` and `locked`.
    QUrl write_locked_note(const QString& text, const QString& lock_pass, bool locked) {
        const QUrl url = write_note(text);
        plat::Error error;
        auto document = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
        EXPECT_TRUE(document) << error.description.toStdString();
        document->document_controller()->doc_info()->setLock_pass(lock_pass);
        document->document_controller()->doc_info()->setLocked(locked);
        document->document_controller()->doc_updated_info();
        EXPECT_TRUE(document->saveToURL(url, NoteType, plat::SaveOperationType::SaveOperation, &error))
            << error.description.toStdString();
        return url;
    }
    void open_url(const QUrl& url) {
        plat::Error error;
        pane = TestNotePane::open(url, &error);
        ASSERT_TRUE(pane) << error.description.toStdString();
        window()->layoutIfNeeded();
        plat::MainQueue::shared().pump();
    }
    void reopen() {
        const QUrl url = pane->document()->fileURL();
        window()->close();
        pane->document()->force_close();
        pane.reset();
        plat::MainQueue::shared().pump();
        open_url(url);
    }
};

// The lock menu shows only what applies, in each state of the lock.
TEST_F(LockTest, TheLockMenuShowsOnlyTheCommandsThatApply) {
    open_note("plans");
    struct Row {
        const char* state;
        bool protect, edit, remove;
    };
    const auto check = [&](const Row& row) {
        const Command protect = command(KLPActions::lock());
        const Command edit = command(KLPActions::edit_lock());
        const Command remove = command(KLPActions::remove_lock());
        EXPECT_EQ(protect.enabled, row.protect) << row.state;
        EXPECT_EQ(edit.enabled, row.edit) << row.state;
        EXPECT_EQ(remove.enabled, row.remove) << row.state;
        EXPECT_EQ(protect.item->isHidden(), !row.protect) << row.state;
        EXPECT_EQ(edit.item->isHidden(), !row.edit) << row.state;
        EXPECT_EQ(remove.item->isHidden(), !row.remove) << row.state;
        // The file lock: "Lock" while the file is not locked.
        EXPECT_TRUE(command(KLPActions::read_only()).enabled) << row.state;
        EXPECT_FALSE(command(KLPActions::read_write()).enabled) << row.state;
    };
    check({"open", true, false, false});
    protect_with("pw");
    check({"covered", false, true, true});
    enter_on_cover("pw");
    check({"unlocked while open", false, true, true});
}

// File ▸ Lock: what was typed is saved, then the file keeps no write
// permission, the editor takes no edits (after reopening too) and the menu
// offers Unlock; Unlock gives editing and saving back. While locked a
// notice above the text says so, and every refused key beeps.
TEST_F(LockTest, LockingTheFileStopsEditingUntilItIsUnlocked) {
    open_note("plans");
    // The notice in sight, above the text, drawn in its colour.
    const auto expect_notice = [&](const char* when) {
        const auto& notice = editor().read_only_notice();
        ASSERT_TRUE(notice) << when;
        EXPECT_EQ(notice->stringValue(), KLPContentViewController::read_only_notice_text()) << when;
        EXPECT_EQ(notice->window(), window().get()) << when;
        const std::shared_ptr<plat::View> content = window()->contentView();
        const plat::Rect band = notice->convertRect_toView(notice->bounds(), nullptr);
        const plat::Rect text =
            view().enclosingScrollView()->convertRect_toView(view().enclosingScrollView()->bounds(), nullptr);
        EXPECT_GE(text.min_y(), band.max_y()) << when << ": no line hides under the notice";
        auto bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
        content->cacheDisplayInRect(content->bounds(), *bitmap);
        const std::uint32_t corner = bitmap->pixelAt(int(band.min_x()) + 2, int(band.min_y()) + 2);
        EXPECT_GT((corner >> 16) & 0xff, (corner & 0xff) + 40) << when << ": the notice's warm band";
    };
    EXPECT_FALSE(editor().read_only_notice());
    view().setSelectedRange({text().size(), 0});
    type(" more");
    ASSERT_TRUE(pane->document()->isDocumentEdited());
    ASSERT_TRUE(choose(command(KLPActions::read_only())));
    EXPECT_TRUE(pane->document()->isLocked());
    EXPECT_FALSE(QFile::permissions(pane->document()->fileURL().toLocalFile()) & QFileDevice::WriteOwner);
    EXPECT_EQ(saved_text(), "plans more") << "the typing was saved before the lock";
    EXPECT_FALSE(pane->document()->isDocumentEdited());

    EXPECT_FALSE(command(KLPActions::read_only()).enabled);
    EXPECT_TRUE(command(KLPActions::read_write()).enabled);
    EXPECT_TRUE(command(KLPActions::read_only()).item->isHidden());
    EXPECT_FALSE(command(KLPActions::lock()).enabled) << "a password would write the locked file";
    expect_notice("locked");
    const int beeps = plat::Application::shared().beepCount();
    type("x\n");
    key(plat::KeyCode::Delete, QString(QChar(8)));
    EXPECT_EQ(text(), "plans more");
    EXPECT_FALSE(pane->document()->isDocumentEdited());
    EXPECT_EQ(plat::Application::shared().beepCount(), beeps + 3) << "each refused key is heard";
    key(plat::KeyCode::LeftArrow, QString());
    EXPECT_EQ(view().selectedRange().location, text().size() - 1) << "the caret still moves";
    EXPECT_EQ(plat::Application::shared().beepCount(), beeps + 3);

    reopen();
    window()->makeFirstResponder(&view());
    view().setSelectedRange({text().size(), 0});
    type("y");
    EXPECT_EQ(text(), "plans more") << "a locked note opens locked";
    EXPECT_TRUE(command(KLPActions::read_write()).enabled);
    expect_notice("reopened");

    ASSERT_TRUE(choose(command(KLPActions::read_write())));
    EXPECT_FALSE(pane->document()->isLocked());
    EXPECT_TRUE(command(KLPActions::read_only()).enabled);
    EXPECT_FALSE(editor().read_only_notice());
    EXPECT_EQ(view().enclosingScrollView()->frame(), editor().view()->bounds()) << "the text back at the top";
    window()->makeFirstResponder(&view());
    view().setSelectedRange({text().size(), 0});
    type("!");
    EXPECT_EQ(text(), "plans more!");
    EXPECT_TRUE(pane->save_now());
    EXPECT_EQ(saved_text(), "plans more!");
}

// Setting a password: the sheet's checks, then the note covered at once,
// the information record marked for saving, and the cover back after reopening. The
// file keeps a salted hash, never the password.
TEST_F(LockTest, SettingAPasswordCoversTheNoteAndStoresOnlyAHash) {
    open_note("the secret plan");
    ASSERT_TRUE(choose(command(KLPActions::lock())));
    const auto create = sheet_controller<KLPCreateLockViewController>();
    ASSERT_TRUE(create);
    EXPECT_EQ(create->preferredContentSize().width, 500);
    EXPECT_EQ(create->preferredContentSize().height, 160);
    EXPECT_TRUE(create->pswd_field()->isSecure());

    struct Attempt {
        const char* password;
        const char* confirmation;
        const char* error;
    };
    for (const Attempt& attempt :
         {Attempt{"   ", "   ", "Invalid Password"}, Attempt{"", "x", "Invalid Password"},
          Attempt{"pw", "pW", "Password Mismatch"}}) {
        create->pswd_field()->setStringValue(attempt.password);
        create->confirm_pswd_field()->setStringValue(attempt.confirmation);
        press_in_sheet(plat::KeyCode::Return, QStringLiteral("\r"));
        ASSERT_TRUE(sheet()) << attempt.error;
        EXPECT_FALSE(create->error_field()->isHidden());
        EXPECT_EQ(create->error_field()->stringValue(), attempt.error);
        EXPECT_FALSE(covered());
    }
    create->pswd_field()->setStringValue("  pw one ");
    create->confirm_pswd_field()->setStringValue("pw one\n");
    press_in_sheet(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_FALSE(sheet());
    EXPECT_TRUE(covered());
    EXPECT_TRUE(info().locked());
    EXPECT_TRUE(pane->document()->isDocumentEdited()) << "the information record is to be saved";

    ASSERT_TRUE(pane->save_now());
    const auto saved = saved_info();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->locked());
    const std::optional<QString> sealed = KLPLockUtilities::util_unpass(saved->lock_pass());
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->startsWith("pbkdf2-sha256$1000$")) << sealed->toStdString();
    EXPECT_FALSE(sealed->contains("pw one"));
    EXPECT_FALSE(file_bytes().contains("pw one"));
    // The same password stored again gets another salt.
    EXPECT_NE(*sealed, KLPLockUtilities::util_unpass(*KLPLockPassword::stored_form("pw one")).value_or(""));

    reopen();
    EXPECT_TRUE(covered()) << "a locked note opens covered";
    enter_on_cover("pw one");
    EXPECT_FALSE(covered()) << "the trimmed password opens it";
}

// The sheets on the system windows: a window-modal child of the note's
// window without a menu bar of its own, whose fields Tab and Shift+Tab go
// through, and whose labels show whole. Keys go in as the keyboard types
// them, to the widget that has the focus.
class LockSheetOnScreenTest : public LockTest {
protected:
    void SetUp() override {
        LockTest::SetUp();
        // A menu bar for the windows that show one.
        auto bar = std::make_shared<plat::Menu>(QStringLiteral("Main"));
        auto file = std::make_shared<plat::MenuItem>(QStringLiteral("File"));
        auto menu = std::make_shared<plat::Menu>(QStringLiteral("File"));
        menu->addItem(
            std::make_shared<plat::MenuItem>(QStringLiteral("New Note"), QStringLiteral("newDocument:")));
        file->setSubmenu(menu);
        bar->addItem(file);
        plat::Application::shared().setMainMenu(bar);
    }
    void TearDown() override {
        plat::Application::shared().setMainMenu(nullptr);
        LockTest::TearDown();
    }

    QWidget* focused_in_sheet() const {
        QWidget* host = plat::host_widget(*sheet());
        return host && host->focusWidget() ? host->focusWidget() : host;
    }
    void key_in_sheet(int qt_key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      const QString& text = {}) {
        const QPointer<QWidget> target = focused_in_sheet();
        ASSERT_TRUE(target);
        QKeyEvent press(QEvent::KeyPress, qt_key, modifiers, text);
        QApplication::sendEvent(target, &press);
        // The key may have closed the sheet and its widgets with it.
        QKeyEvent release(QEvent::KeyRelease, qt_key, modifiers, text);
        if (target)
            QApplication::sendEvent(target, &release);
        plat::MainQueue::shared().pump();
    }
    void type_in_sheet(const QString& text) {
        for (QChar c : text)
            key_in_sheet(c.isLetter() ? Qt::Key_A + (c.toLower().unicode() - u'a') : c.unicode(),
                         Qt::NoModifier, QString(c));
    }
    // The labels of the sheet's rows.
    std::vector<std::shared_ptr<KLPTextField>> labels() const {
        std::vector<std::shared_ptr<KLPTextField>> found;
        for (const auto& view : sheet()->contentView()->subviews())
            if (auto label = std::dynamic_pointer_cast<KLPTextField>(view);
                label && !label->isHidden() && label->stringValue().endsWith(u':'))
                found.push_back(label);
        return found;
    }
};

TEST_F(LockSheetOnScreenTest, TheSheetIsAModalChildOfTheNoteWindowWithoutAMenuBar) {
    open_note("plain");
    QWidget* note = plat::host_widget(*window());
    ASSERT_TRUE(note);
    ASSERT_TRUE(choose(command(KLPActions::lock())));
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheet()->sheetParent(), window().get());
    QWidget* shown = plat::host_widget(*sheet());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->isWindow());
    EXPECT_EQ(shown->parentWidget(), note) << "a child of the note's window";
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    for (const QMenuBar* bar : shown->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly))
        EXPECT_FALSE(bar->isVisible()) << "no menu bar of its own";
    const QList<QMenuBar*> note_bars = note->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(note_bars.size(), 1);
    EXPECT_TRUE(note_bars.front()->isVisible()) << "the note's window keeps its own";
    // Over the note's window, centred, at the top of its content: under its
    // menu bar.
    const QRect over = note->geometry();
    EXPECT_EQ(shown->geometry().center().x(), over.center().x());
    EXPECT_EQ(shown->geometry().top(), over.top() + note_bars.front()->height());

    key_in_sheet(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    EXPECT_FALSE(sheet());
    EXPECT_FALSE(shown->isVisible());
}

TEST_F(LockSheetOnScreenTest, TabMovesBetweenTheFieldsOfBothSheets) {
    open_note("plain");
    ASSERT_TRUE(choose(command(KLPActions::lock())));
    const auto create = sheet_controller<KLPCreateLockViewController>();
    ASSERT_TRUE(create);
    ASSERT_EQ(sheet()->firstResponder(), create->pswd_field().get());
    type_in_sheet(QStringLiteral("pw"));
    key_in_sheet(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    EXPECT_EQ(sheet()->firstResponder(), create->confirm_pswd_field().get());
    type_in_sheet(QStringLiteral("pw"));
    key_in_sheet(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    EXPECT_EQ(sheet()->firstResponder(), create->pswd_field().get()) << "round to the first field";
    key_in_sheet(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(sheet()->firstResponder(), create->confirm_pswd_field().get()) << "Shift+Tab goes back";
    EXPECT_EQ(create->pswd_field()->stringValue(), QStringLiteral("pw"));
    EXPECT_EQ(create->confirm_pswd_field()->stringValue(), QStringLiteral("pw"));
    key_in_sheet(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_FALSE(sheet());
    ASSERT_TRUE(covered());
    enter_on_cover(QStringLiteral("pw"));
    ASSERT_FALSE(covered());

    ASSERT_TRUE(choose(command(KLPActions::edit_lock())));
    const auto update = sheet_controller<KLPUpdateLockViewController>();
    ASSERT_TRUE(update);
    std::vector<plat::Responder*> order{sheet()->firstResponder()};
    for (int i = 0; i < 3; ++i) {
        key_in_sheet(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        order.push_back(sheet()->firstResponder());
    }
    EXPECT_EQ(order, (std::vector<plat::Responder*>{
                         update->old_pswd_field().get(), update->pswd_field().get(),
                         update->confirm_pswd_field().get(), update->old_pswd_field().get()}))
        << "top to bottom, then round";
}

TEST_F(LockSheetOnScreenTest, EveryLabelOfTheSheetsShowsWhole) {
    open_note("plain");
    ASSERT_TRUE(choose(command(KLPActions::lock())));
    ASSERT_EQ(labels().size(), 2u);
    for (const auto& label : labels()) {
        SCOPED_TRACE(label->stringValue().toStdString());
        EXPECT_LE(label->intrinsicContentSize().width, label->frame().width());
        EXPECT_GE(label->frame().x(), 0);
        EXPECT_LE(label->frame().max_x(),
                  sheet_controller<KLPCreateLockViewController>()->pswd_field()->frame().x());
    }
    key_in_sheet(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));

    protect_with(QStringLiteral("pw"));
    enter_on_cover(QStringLiteral("pw"));
    ASSERT_TRUE(choose(command(KLPActions::edit_lock())));
    ASSERT_EQ(labels().size(), 3u);
    for (const auto& label : labels()) {
        SCOPED_TRACE(label->stringValue().toStdString());
        EXPECT_LE(label->intrinsicContentSize().width, label->frame().width());
        EXPECT_GE(label->frame().x(), 0);
    }
}

// Cancel and Escape leave the note open and its record untouched.
TEST_F(LockTest, CancellingTheSetSheetChangesNothing) {
    open_note("plain");
    for (int key : {plat::KeyCode::Escape, 0}) {
        ASSERT_TRUE(choose(command(KLPActions::lock())));
        const auto create = sheet_controller<KLPCreateLockViewController>();
        ASSERT_TRUE(create);
        create->pswd_field()->setStringValue("pw");
        create->confirm_pswd_field()->setStringValue("pw");
        if (key)
            press_in_sheet(key, QStringLiteral("\x1b"));
        else
            create->cancel_button()->performClick();
        plat::MainQueue::shared().pump();
        EXPECT_FALSE(sheet());
    }
    EXPECT_FALSE(covered());
    EXPECT_FALSE(info().locked());
    EXPECT_TRUE(info().lock_pass().isEmpty());
    EXPECT_FALSE(pane->document()->isDocumentEdited());
}

// A wrong password keeps the cover and empties its field (regression: it
// stayed there after "Invalid Password"), a right one takes the cover away; "locked" stays in the record, so
// the note is covered again when it is opened next. The editor takes the focus back.
TEST_F(LockTest, AWrongPasswordKeepsTheCoverAndTheRightOneRemovesIt) {
    open_note("diary");
    protect_with("open sesame");
    enter_on_cover("open says me");
    EXPECT_TRUE(covered());
    EXPECT_EQ(error_on_cover(), "Invalid Password");
    EXPECT_EQ(cover()->pswd_field()->stringValue(), "") << "the wrong password stays in the field";
    EXPECT_EQ(first_responder(), cover()->pswd_field().get());

    enter_on_cover("open sesame");
    EXPECT_FALSE(covered());
    EXPECT_FALSE(lock().cover_view_comntroller());
    EXPECT_TRUE(info().locked());
    EXPECT_EQ(first_responder(), &view());
    EXPECT_TRUE(view().isEditable());
    type("!");
    EXPECT_EQ(text(), "diary!") << "editable again";
}

// After three wrong passwords each further attempt waits, one second and
// then twice as long each time, on the clock; the right password heard
// after the wait opens the note and starts the count over. The count
// belongs to the note, not to the window it is open in.
TEST_F(LockTest, WrongPasswordsMeetAGrowingWait) {
    open_note("diary");
    protect_with("right");
    for (int i = 0; i < KLPLockAttempts::free_attempts; ++i) {
        enter_on_cover("wrong");
        EXPECT_EQ(error_on_cover(), "Invalid Password") << "attempt " << i;
    }
    enter_on_cover("wrong");
    EXPECT_EQ(error_on_cover(), "Invalid Password");
    enter_on_cover("right");
    EXPECT_EQ(error_on_cover(), "Try again in 1 seconds");
    EXPECT_TRUE(covered()) << "not heard during the wait";
    ASSERT_TRUE(pane->save_now());
    reopen();
    enter_on_cover("right");
    EXPECT_EQ(error_on_cover(), "Try again in 1 seconds") << "reopening the note does not end the wait";
    advance(1);
    enter_on_cover("wrong");
    EXPECT_EQ(error_on_cover(), "Invalid Password");
    advance(1.5);
    enter_on_cover("right");
    EXPECT_EQ(error_on_cover(), "Try again in 1 seconds") << "the second wait is two seconds";
    EXPECT_TRUE(covered());
    advance(0.5);
    enter_on_cover("right");
    EXPECT_FALSE(covered());
    EXPECT_EQ(lock().attempts()->failures(), 0);
}

// With the cover up nothing reaches the note: typing, paste, cut, copy,
// select all, find, export, print and import do nothing to it, and the
// commands that would are disabled. Unlocked, the same commands work.
TEST_F(LockTest, ACoveredNoteRefusesEditingCopyingFindingExportingAndPrinting) {
    open_note("secret words");
    view().setSelectedRange({0, 6});
    protect_with("pw");
    ASSERT_TRUE(covered());
    EXPECT_FALSE(view().isEditable());
    EXPECT_FALSE(view().isSelectable());
    EXPECT_EQ(view().selectedRange().length, 0) << "nothing stays selected";
    EXPECT_FALSE(window()->makeFirstResponder(&view())) << "the text view refuses the focus";
    cover()->focus_password();

    // Downstream of the editor, where the note's export and print commands
    // are answered.
    QStringList performed;
    for (const char* action : {"doc_export_pdf", "doc_export_markdown", "doc_create_web_page",
                               "printDocument", "doc_import_mac", "klp_action"})
        controller().add_action(action,
                                [&performed, action](plat::UserInterfaceItem*) { performed << action; });

    const auto pasteboard = plat::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    pasteboard->setString("pasted", plat::PasteboardType::String);

    type("typed");
    EXPECT_EQ(text(), "secret words");
    struct Blocked {
        const char* action;
        int tag;
    };
    for (const Blocked& blocked :
         {Blocked{"copy", 0}, Blocked{"cut", 0}, Blocked{"paste", 0}, Blocked{"selectAll", 0},
          Blocked{"performFindPanelAction", 1}, Blocked{"doc_export_pdf", 0},
          Blocked{"doc_export_markdown", 0}, Blocked{"doc_create_web_page", 0}, Blocked{"printDocument", 0},
          Blocked{"doc_import_mac", 0}, Blocked{"klp_action", 0}}) {
        const Command item = action_item(blocked.action, blocked.tag);
        EXPECT_FALSE(item.enabled) << blocked.action;
        // Sent anyway (a stale shortcut): dropped.
        first_responder()->tryToPerform(item.item->action(), item.item.get());
        plat::MainQueue::shared().pump();
    }
    EXPECT_TRUE(performed.isEmpty()) << performed.join(", ").toStdString();
    EXPECT_EQ(pasteboard->stringForType(plat::PasteboardType::String), "pasted");
    EXPECT_EQ(text(), "secret words");
    EXPECT_FALSE(main()->my_find_bar() && !main()->my_find_bar()->isHidden()) << "no find bar";

    enter_on_cover("pw");
    ASSERT_FALSE(covered());
    EXPECT_EQ(view().selectedRange(), (plat::Range{0, 6})) << "the selection comes back";
    for (const char* action : {"doc_export_pdf", "printDocument"}) {
        const Command item = action_item(action);
        EXPECT_TRUE(item.enabled) << action;
        first_responder()->tryToPerform(item.item->action(), item.item.get());
    }
    EXPECT_EQ(performed, (QStringList{"doc_export_pdf", "printDocument"}));
}

// The cover shows the note only blurred: where the first line's letters
// were dark, the window shows no dark pixel while the cover is up.
TEST_F(LockTest, TheCoverShowsTheNoteOnlyBlurredPastReading) {
    open_note("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW MMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");
    const auto darkest_in_first_line = [&] {
        const std::shared_ptr<plat::View> content = window()->contentView();
        const plat::Rect line = view().firstRectForCharacterRange({0, 20});
        const plat::Rect area = content->convertRect_fromView(line, nullptr);
        auto bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
        content->cacheDisplayInRect(content->bounds(), *bitmap);
        int darkest = 255;
        for (int y = int(area.origin.y); y < int(area.origin.y + area.size.height); ++y)
            for (int x = int(area.origin.x); x < int(area.origin.x + area.size.width); ++x)
                darkest = std::min(darkest, gray(bitmap->pixelAt(x, y)));
        return darkest;
    };
    window()->setAppearance(plat::Appearance::Light);
    plat::MainQueue::shared().pump();
    EXPECT_LT(darkest_in_first_line(), 90) << "the letters, crisp";
    protect_with("pw");
    plat::MainQueue::shared().pump();
    ASSERT_FALSE(cover()->backdrop().is_null());
    EXPECT_GT(darkest_in_first_line(), 150) << "no letter shows through";
}

// Changing the password: the sheet's checks in the order that decides the
// message, then the note covered under the new password only.
TEST_F(LockTest, TheChangeSheetChecksTheOldPasswordAndStoresTheNewOne) {
    open_note("diary");
    protect_with("old");
    enter_on_cover("old");
    ASSERT_TRUE(choose(command(KLPActions::edit_lock())));
    const auto update = sheet_controller<KLPUpdateLockViewController>();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->preferredContentSize().height, 180);

    struct Attempt {
        const char* old_password;
        const char* password;
        const char* confirmation;
        const char* error;
    };
    for (const Attempt& attempt :
         {Attempt{"", "new", "new", "Invalid Password"}, Attempt{"old", "new", "", "Invalid Password"},
          Attempt{"wrong", "new", "other", "Invalid Old Password"},
          Attempt{"old", "new", "other", "Password Mismatch"}}) {
        update->old_pswd_field()->setStringValue(attempt.old_password);
        update->pswd_field()->setStringValue(attempt.password);
        update->confirm_pswd_field()->setStringValue(attempt.confirmation);
        press_in_sheet(plat::KeyCode::Return, QStringLiteral("\r"));
        ASSERT_TRUE(sheet()) << attempt.error;
        EXPECT_EQ(update->error_field()->stringValue(), attempt.error);
        EXPECT_FALSE(update->error_field()->isHidden());
    }
    EXPECT_FALSE(covered());
    update->old_pswd_field()->setStringValue(" old ");
    update->pswd_field()->setStringValue("new");
    update->confirm_pswd_field()->setStringValue("new");
    press_in_sheet(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_FALSE(sheet());
    ASSERT_TRUE(covered()) << "covered at once under the new password";
    enter_on_cover("old");
    EXPECT_TRUE(covered());
    enter_on_cover("new");
    EXPECT_FALSE(covered());

    // Escape closes the change sheet without a change.
    const QString stored = info().lock_pass();
    ASSERT_TRUE(choose(command(KLPActions::edit_lock())));
    press_in_sheet(plat::KeyCode::Escape, QStringLiteral("\x1b"));
    EXPECT_FALSE(sheet());
    EXPECT_EQ(info().lock_pass(), stored);
    EXPECT_FALSE(covered());
}

// "Remove Password Protect" replaces any cover with one whose password
// removes the lock: the record ends open, with no password.
TEST_F(LockTest, RemovingTheLockNeedsThePasswordAndClearsTheRecord) {
    open_note("diary");
    protect_with("pw");
    ASSERT_TRUE(choose(command(KLPActions::remove_lock())));
    ASSERT_TRUE(cover());
    EXPECT_EQ(cover()->verify_tag(), 1);
    EXPECT_EQ(main()->childViewControllers().back(), cover()) << "one cover, the new one";
    int covers = 0;
    for (const auto& child : main()->childViewControllers())
        covers += dynamic_cast<KLPCoverLockViewController*>(child.get()) != nullptr;
    EXPECT_EQ(covers, 1);

    enter_on_cover("wrong");
    EXPECT_TRUE(info().locked());
    enter_on_cover("pw");
    EXPECT_FALSE(covered());
    EXPECT_FALSE(info().locked());
    EXPECT_TRUE(info().lock_pass().isEmpty());
    EXPECT_TRUE(command(KLPActions::lock()).enabled);
    ASSERT_TRUE(pane->save_now());
    EXPECT_FALSE(saved_info()->locked());
    EXPECT_TRUE(saved_info()->lock_pass().isEmpty());
}

// A note shown by two editors (the main window's and its own window's), one
// document each: setting, changing and removing the lock in either reaches
// the other, its record included, so that its own saves keep the lock.
TEST_F(LockTest, EveryEditorOfTheNoteFollowsItsLock) {
    open_note("diary");
    plat::Error error;
    const auto other = KLPDocument::initWithContentsOfURL(pane->document()->fileURL(), NoteType, &error);
    ASSERT_TRUE(other) << error.description.toStdString();
    ASSERT_TRUE(other->makeWindowControllers() && other->mvc());
    auto& other_lock =
        dynamic_cast<KLPLockDocumentController&>(*other->document_controller()->my_lock_controller());
    const auto other_info = other->document_controller()->doc_info();
    const auto cover_opens = [](const std::shared_ptr<KLPCoverLockViewController>& shown, const QString& pw) {
        return shown && shown->verify().matches(pw);
    };

    protect_with("pw");
    EXPECT_TRUE(other_lock.doc_is_covered()) << "the other editor shows the note";
    EXPECT_TRUE(other_info->locked());
    EXPECT_EQ(other_info->lock_pass(), info().lock_pass());

    // A new password set in the other editor covers this one with it.
    enter_on_cover("pw");
    ASSERT_FALSE(covered());
    other_lock.updated_controller_pass("new pw");
    EXPECT_TRUE(covered());
    EXPECT_TRUE(cover_opens(cover(), "new pw"));
    EXPECT_FALSE(cover_opens(cover(), "pw"));
    EXPECT_EQ(info().lock_pass(), other_info->lock_pass());

    // Removed there, with its password: open here too, and saved so.
    other_lock.doc_remove_lock(nullptr);
    const auto removing = other_lock.cover_view_comntroller();
    ASSERT_TRUE(removing);
    removing->pswd_field()->setStringValue("new pw");
    removing->control_textView_doCommandBySelector(*removing->pswd_field(), "insertNewline:");
    EXPECT_FALSE(other_lock.doc_is_covered());
    EXPECT_FALSE(covered()) << "this editor stayed covered";
    EXPECT_FALSE(info().locked());
    EXPECT_TRUE(info().lock_pass().isEmpty());
    window()->makeFirstResponder(&view());
    type(" more");
    ASSERT_TRUE(pane->save_now());
    EXPECT_FALSE(saved_info()->locked()) << "this editor's save put the lock back";

    other->window()->close();
    other->force_close();
}

// A note locked by an older build (the password itself in the envelope)
// opens covered, unlocks with its password, and is saved with a hash from
// then on; an unreadable stored password keeps the note covered.
TEST_F(LockTest, AnOldFormLockOpensWithItsPasswordAndIsUpgradedOnTheNextSave) {
    const std::optional<QString> legacy = KLPLockUtilities::util_pass("legacy pw");
    ASSERT_TRUE(legacy);
    open_url(write_locked_note("old diary", *legacy, true));
    ASSERT_TRUE(covered());
    enter_on_cover("wrong");
    EXPECT_TRUE(covered());
    enter_on_cover("legacy pw");
    EXPECT_FALSE(covered());
    ASSERT_TRUE(pane->save_now());
    const auto saved = saved_info();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->locked());
    const std::optional<QString> sealed = KLPLockUtilities::util_unpass(saved->lock_pass());
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->startsWith("pbkdf2-sha256$")) << sealed->toStdString();
    EXPECT_TRUE(KLPLockVerifier::from_stored(saved->lock_pass()).matches("legacy pw"));

    reopen();
    ASSERT_TRUE(covered());
    enter_on_cover("legacy pw");
    EXPECT_FALSE(covered()) << "the upgraded form opens with the same password";
}

TEST_F(LockTest, AnUnreadableStoredPasswordMatchesNothing) {
    open_url(write_locked_note("diary", "bm90IGFuIGVudmVsb3Bl", true));
    ASSERT_TRUE(covered());
    for (const char* typed : {"", "bm90IGFuIGVudmVsb3Bl", "not an envelope"}) {
        enter_on_cover(typed);
        EXPECT_TRUE(covered()) << typed;
    }
}

} // namespace
