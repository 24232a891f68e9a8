// The whole program with a notes folder that stops taking writes: what was
// typed is in the editor or in a recovery copy, and the next start gives it
// back.

#include "tests/Vardelle/App/LaunchedAppFixture.h"

#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPAppBarMenuManager.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/VDLNoteRecovery.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Support/ResultAssertions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace {

// Runs the program against folders the tests can switch between writable and read-only. A test
// launches first, then mounts a small file system over a folder, types through window events,
// makes the folder read-only and quits. It then compares what the editor holds with what can be
// read back from disk. A mount outlives the quit and relaunch within a test, so notes written
// earlier are still there at the next start.
class UnsavedTextTest : public app_test::LaunchedAppFixture {
protected:
    void SetUp() override {
        LaunchedAppFixture::SetUp();
        // Stored before any launch, so that the program finds a value under this key the first
        // time it starts.
        ASSERT_OK(plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, "test"));
        interface = installed_interface();
    }
    // The base class shuts down first, while the folders are still mounted. The unmount is lazy
    // (MNT_DETACH), so a file still open in there does not block it. The hooks are a process-wide
    // singleton and are reset so that nothing set here carries over into the next test.
    void TearDown() override {
        LaunchedAppFixture::TearDown();
        for (const QString& folder : std::as_const(m_mounted))
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        KLPDocumentInterfaceHooks::shared() = {};
    }

    QString notes_folder() const { return data_folder() + QStringLiteral("/Notes"); }
    QString recovery_folder() const { return data_folder() + QStringLiteral("/Recovery"); }

    // A small file system over `folder`, whose writes can be stopped for
    // the superuser too; false without the right to mount.
    bool mount_over(const QString& folder, bool read_only) {
        // The path is encoded as the file system expects it, because mount() takes raw bytes
        // rather than a QString.
        const QByteArray path = QFile::encodeName(folder);
        const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
        // A folder already mounted is remounted, which changes its flags and keeps its files: a
        // note written while it was writable can still be read once it is read-only. A remount
        // replaces the mount flags, so MS_NOSUID and MS_NODEV are passed again together with the
        // read-only bit.
        if (m_mounted.contains(folder))
            return ::mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | flags, "size=1m,mode=0700") == 0;
        // The first mount hides whatever the folder held on disk and starts out empty. Without the
        // right to mount this fails, and the tests skip themselves.
        if (!QDir().mkpath(folder) ||
            ::mount("tmpfs", path.constData(), "tmpfs", flags, "size=1m,mode=0700") != 0)
            return false;
        // Recorded after a successful mount and once per folder. This list decides between mount
        // and remount above, and tells TearDown what to detach.
        m_mounted << folder;
        return true;
    }
    bool mount_notes(bool read_only) { return mount_over(notes_folder(), read_only); }

    // Finds the pane inside the main window by ruling out detached ones and those without a
    // document or an editor. isViewLoaded() is asked before view(), so looking for the pane does
    // not touch a view that is not there yet. Returns null until such a pane exists, which is why
    // callers poll it from the run loop.
    std::shared_ptr<QVRDetailViewController> main_pane() const {
        for (const auto& pane : QVRDetailViewController::live_panes())
            if (!std::dynamic_pointer_cast<QVRDetailDetachedViewController>(pane) &&
                pane->current_document() && pane->main_view_controller() && pane->isViewLoaded() &&
                delegate && pane->view()->window() == delegate->window().get())
                return pane;
        return nullptr;
    }

    // Sends one key press per UTF-16 unit to the window, not to the text view, so the text lands
    // wherever the focus is. Callers first wait until the editor is first responder. The pump at
    // the end runs what the key presses queued on the main queue.
    void type(const QString& text) {
        const auto window = delegate->window();
        for (QChar c : text)
            window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown,
                                                    QString(c), 0, QString(c), false, window.get()));
        plat::MainQueue::shared().pump();
    }

    // Opens the note's package afresh from disk, so the result is what was really saved and not
    // what the editor holds in memory. A document that cannot be opened gives an empty string.
    static QString text_of(const QString& zguid) {
        plat::Error error;
        const auto document =
            KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(VDLNoteUtility::note_document_path(zguid)),
                                               KLPNotePackage::DocumentType, &error);
        return document ? document->document_controller()->doc_text_storage()->string() : QString();
    }

private:
    QStringList m_mounted;
};

TEST_F(UnsavedTextTest, TypingIntoANoteThatCannotBeWrittenIsGivenBackAtTheNextStart) {
    launch_and_load();
    // Mounted after the launch, so the new note below is the first one written to this file
    // system.
    if (!mount_notes(false))
        GTEST_SKIP() << "a small file system cannot be mounted over the notes folder here";
    const auto window = delegate->window();
    window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_N, Qt::ControlModifier,
                                                    {}, false, window.get()));
    // Ctrl+N takes effect over several turns of the run loop. Typing before the new note's editor
    // has the focus would send the keys elsewhere.
    ASSERT_TRUE(run_loop_until([&] {
        const auto pane = main_pane();
        return pane && window->firstResponder() == pane->main_view_controller()->main_ns_text_view().get();
    }));
    const auto pane = main_pane();
    const QString zguid = pane->current_note_zguid().value_or(QString());
    type(QStringLiteral("Groceries"));
    pane->queue_note_update(false);
    // Proves that saving works while the folder is writable, so the failure further down comes
    // from the read-only mount. It also fixes what the disk holds from here on: the first word
    // without the second.
    ASSERT_TRUE(text_of(zguid).startsWith(QStringLiteral("Groceries")));

    // The folder stops taking writes; the typing goes on, then the program quits.
    ASSERT_TRUE(mount_notes(true));
    // An empty selection at the very end of the text puts the caret there, so the next word is
    // appended. The check for a text ending in " eggs" after the restart depends on it.
    pane->main_view_controller()->main_ns_text_view()->setSelectedRange(
        {pane->main_view_controller()->main_ns_text_view()->textStorage()->length(), 0});
    type(QStringLiteral(" eggs"));
    pane->queue_note_update(false);
    EXPECT_TRUE(pane->document_has_unsaved_changes()) << "the editor keeps what it could not write";
    EXPECT_EQ(pane->failed_saves(), 1);
    plat::MainQueue::shared().pump(); // the failed save's alert, while the user is there
    // Drops the alert about the failed save, so that the check after the quit sees just what the
    // quit itself raised.
    alerts.clear();
    end_run(); // a quit that asks nobody: the copy is kept without a word
    EXPECT_FALSE(text_of(zguid).contains(QStringLiteral("eggs")));
    EXPECT_TRUE(alerts.isEmpty()) << "nobody is there to answer: " << alerts.join(" // ").toStdString();
    // The recovery folder is not mounted over in this test and still takes writes, so the unsaved
    // text ends up there as one package.
    EXPECT_EQ(
        QDir(data_folder() + QStringLiteral("/Recovery")).entryList({QStringLiteral("*.kelpin")}).size(), 1);

    // The next start offers the copy; restoring makes it a note.
    ASSERT_TRUE(mount_notes(false));
    alerts.clear();
    // Set before the launch, because the offer can come up while the program is still starting.
    // The first button accepts it.
    alert_answer = plat::ModalResponse::FirstButton;
    launch_and_load();
    ASSERT_TRUE(run_loop_until([&] { return !alerts.isEmpty(); })) << "the copy is offered";
    EXPECT_TRUE(alerts.front().contains(QStringLiteral("Groceries"))) << alerts.front().toStdString();
    // Looks for a note with another identifier than the original: the copy comes back as a note of
    // its own, and the original with its shorter text is not overwritten.
    ASSERT_TRUE(run_loop_until([&] {
        for (const auto& note : all_notes())
            if (const QString text = text_of(note->zguid()); note->zguid() != zguid &&
                                                             text.startsWith(QStringLiteral("Groceries")) &&
                                                             text.endsWith(QStringLiteral(" eggs")))
                return true;
        return false;
    })) << "the kept text is a note again";
    // The copy goes once its note is stored, which may come a turn later.
    EXPECT_TRUE(run_loop_until([&] {
        return QDir(data_folder() + QStringLiteral("/Recovery"))
            .entryList({QStringLiteral("*.kelpin")})
            .isEmpty();
    })) << "the restored copy is removed";
}

// Neither the note nor a recovery copy can be written: a quit the user asks
// for is called off, with the user told why, unless the user chooses to lose
// the text; once there is room again the next quit writes it.
TEST_F(UnsavedTextTest, AQuitThatWouldLoseTheTextIsCalledOffUnlessTheUserInsists) {
    // Both passes share the mounts, so the second one starts with the first one's note still in
    // the folder. That does no harm, since every text check goes by the identifier of the note
    // made in the same pass.
    for (const bool insist : {false, true}) {
        SCOPED_TRACE(insist ? "the user insists" : "the user keeps the program open");
        launch_and_load();
        if (!mount_notes(false) || !mount_over(recovery_folder(), false))
            GTEST_SKIP() << "a small file system cannot be mounted over the notes folder here";
        const auto window = delegate->window();
        window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_N,
                                                        Qt::ControlModifier, {}, false, window.get()));
        ASSERT_TRUE(run_loop_until([&] {
            const auto pane = main_pane();
            return pane &&
                   window->firstResponder() == pane->main_view_controller()->main_ns_text_view().get();
        }));
        const auto pane = main_pane();
        const QString zguid = pane->current_note_zguid().value_or(QString());
        type(QStringLiteral("Groceries"));
        pane->queue_note_update(false);
        ASSERT_TRUE(text_of(zguid).startsWith(QStringLiteral("Groceries")));

        ASSERT_TRUE(mount_notes(true));
        ASSERT_TRUE(mount_over(recovery_folder(), true));
        // No save is requested after this word, so the quit itself is the first to find that
        // neither folder can be written.
        type(QStringLiteral(" eggs"));
        alerts.clear();
        // Cleared so that an empty value afterwards means the quit was called off, while 0 means
        // it went through.
        quit_code.reset();
        alert_answer = insist ? plat::ModalResponse::SecondButton : plat::ModalResponse::FirstButton;
        // Quits through the menu, the way that asks the user. end_run() in the other tests takes
        // the way that does not.
        delegate->menu_bar_manager()->terminate(nullptr);
        ASSERT_FALSE(alerts.isEmpty());
        // The last alert is the one that matters, as others may precede it. Its title carries the
        // unsaved second word, so it is built from the editor's text and not from the file.
        EXPECT_TRUE(alerts.back().startsWith(QStringLiteral("“Groceries eggs” could not be saved anywhere")))
            << alerts.join(" // ").toStdString();
        EXPECT_TRUE(QDir(recovery_folder()).entryList({QStringLiteral("*.kelpin")}).isEmpty());
        if (insist) {
            EXPECT_EQ(quit_code, 0);
            end_run();
            EXPECT_EQ(text_of(zguid).trimmed(), QStringLiteral("Groceries"))
                << "the user chose to lose the rest";
            // Both folders are writable again before the next two checks, so a copy still held in
            // memory or left in the folder would show up.
            ASSERT_TRUE(mount_notes(false));
            ASSERT_TRUE(mount_over(recovery_folder(), false));
            EXPECT_EQ(VDLNoteRecovery::held_count(), 0u) << "nothing keeps what the user gave up";
            EXPECT_TRUE(VDLNoteRecovery::copies().isEmpty());
            continue;
        }
        EXPECT_EQ(quit_code, std::nullopt) << "the program stays";
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(pane->document_has_unsaved_changes());
        EXPECT_EQ(pane->main_view_controller()->main_ns_text_view()->textStorage()->string().trimmed(),
                  QStringLiteral("Groceries eggs"));
        // Closing the last window ends the program too, so it asks the same.
        alerts.clear();
        // The answer is still the first button from above, so this close is called off as well and
        // the window stays.
        window->performClose();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.back().startsWith(QStringLiteral("“Groceries eggs” could not be saved anywhere")));
        EXPECT_TRUE(window->isVisible());

        // Room again: the next quit writes the text and goes.
        ASSERT_TRUE(mount_notes(false));
        ASSERT_TRUE(mount_over(recovery_folder(), false));
        alerts.clear();
        // With the folders writable the same menu command finds nothing to ask about: no alert,
        // exit code 0, and the full text in the original note instead of a copy.
        delegate->menu_bar_manager()->terminate(nullptr);
        EXPECT_EQ(quit_code, 0);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(" // ").toStdString();
        EXPECT_EQ(text_of(zguid).trimmed(), QStringLiteral("Groceries eggs"));
        end_run();
    }
}

// A quit nobody is asked about (a signal, the session ending) with neither
// the notes folder nor the recovery folder taking writes: the text goes to
// the runtime folder and the next start offers it back.
TEST_F(UnsavedTextTest, AQuitThatAsksNobodyKeepsALastChanceCopyInTheRuntimeFolder) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray old_runtime = qgetenv("XDG_RUNTIME_DIR");
    // Replaced before the launch, so the program works with a temporary runtime folder and leaves
    // the session's real one alone.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // Declared after the temporary folder and therefore run before that is deleted, so the
    // variable never points at a removed folder. An unset variable and an empty one both read as
    // empty, and both end up unset.
    const auto restore_runtime = qScopeGuard([&] {
        if (old_runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", old_runtime);
    });

    launch_and_load();
    if (!mount_notes(false) || !mount_over(recovery_folder(), false))
        GTEST_SKIP() << "a small file system cannot be mounted over the notes folder here";
    const auto window = delegate->window();
    window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_N, Qt::ControlModifier,
                                                    {}, false, window.get()));
    ASSERT_TRUE(run_loop_until([&] {
        const auto pane = main_pane();
        return pane && window->firstResponder() == pane->main_view_controller()->main_ns_text_view().get();
    }));
    const QString zguid = main_pane()->current_note_zguid().value_or(QString());
    type(QStringLiteral("Groceries"));
    main_pane()->queue_note_update(false);
    ASSERT_TRUE(text_of(zguid).startsWith(QStringLiteral("Groceries")));

    ASSERT_TRUE(mount_notes(true));
    ASSERT_TRUE(mount_over(recovery_folder(), true));
    type(QStringLiteral(" eggs"));
    const QString last_chance = VDLNoteRecovery::last_chance_folder();
    // Stops the test before the quit if the copy would go anywhere but the temporary runtime
    // folder.
    ASSERT_TRUE(last_chance.startsWith(runtime.path())) << last_chance.toStdString();
    end_run(); // what a SIGTERM does once the event loop has ended
    EXPECT_FALSE(text_of(zguid).contains(QStringLiteral("eggs")));
    EXPECT_TRUE(QDir(recovery_folder()).entryList({QStringLiteral("*.kelpin")}).isEmpty());
    ASSERT_EQ(QDir(last_chance).entryList({QStringLiteral("*.kelpin")}).size(), 1);
    // In Qt's permission bits the last two hex digits stand for group and others. Owner-only
    // access such as 0x7700 gives 0 under this mask, whereas 0x7750, readable by the group, would
    // give 0x0050 and fail.
    EXPECT_EQ(QFile::permissions(last_chance) & 0x0077, 0) << "only the user reads the copy";
    // Once the copy is on disk nothing may stay held in memory, or the relaunch in this same
    // process could find the text there instead of in the folder.
    EXPECT_EQ(VDLNoteRecovery::held_count(), 0u);

    // The next start offers it back as a note.
    ASSERT_TRUE(mount_notes(false));
    ASSERT_TRUE(mount_over(recovery_folder(), false));
    alerts.clear();
    alert_answer = plat::ModalResponse::FirstButton;
    launch_and_load();
    ASSERT_TRUE(run_loop_until([&] { return !alerts.isEmpty(); })) << "the copy is offered";
    EXPECT_TRUE(alerts.front().contains(QStringLiteral("Groceries eggs"))) << alerts.front().toStdString();
    // The original note still holds the first word alone, so a match needs both a different
    // identifier and the full text.
    ASSERT_TRUE(run_loop_until([&] {
        for (const auto& note : all_notes())
            if (note->zguid() != zguid &&
                text_of(note->zguid()).trimmed() == QStringLiteral("Groceries eggs"))
                return true;
        return false;
    })) << "the kept text is a note again";
    EXPECT_TRUE(run_loop_until([&] {
        return QDir(last_chance).entryList({QStringLiteral("*.kelpin")}).isEmpty();
    })) << "the restored copy is removed";
}

} // namespace
