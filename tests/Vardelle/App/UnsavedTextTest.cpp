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
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Support/ResultAssertions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <sys/mount.h>

namespace {

class UnsavedTextTest : public app_test::LaunchedAppFixture {
protected:
    void SetUp() override {
        LaunchedAppFixture::SetUp();
        ASSERT_OK(plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, "test"));
        interface = installed_interface();
    }
    void TearDown() override {
        LaunchedAppFixture::TearDown();
        if (m_mounted)
            ::umount2(QFile::encodeName(notes_folder()).constData(), MNT_DETACH);
        KLPDocumentInterfaceHooks::shared() = {};
    }

    QString notes_folder() const { return data_folder() + QStringLiteral("/Notes"); }

    // A small file system over the notes folder, whose writes can be
    // stopped for the superuser too; false without the right to mount.
    bool mount_notes(bool read_only) {
        const QByteArray path = QFile::encodeName(notes_folder());
        const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
        if (m_mounted)
            return ::mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | flags, "size=1m,mode=0700") == 0;
        m_mounted = ::mount("tmpfs", path.constData(), "tmpfs", flags, "size=1m,mode=0700") == 0;
        return m_mounted;
    }

    std::shared_ptr<QVRDetailViewController> main_pane() const {
        for (const auto& pane : QVRDetailViewController::live_panes())
            if (!std::dynamic_pointer_cast<QVRDetailDetachedViewController>(pane) &&
                pane->current_document() && pane->main_view_controller() && pane->isViewLoaded() &&
                delegate && pane->view()->window() == delegate->window().get())
                return pane;
        return nullptr;
    }

    void type(const QString& text) {
        const auto window = delegate->window();
        for (QChar c : text)
            window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown,
                                                    QString(c), 0, QString(c), false, window.get()));
        plat::MainQueue::shared().pump();
    }

    static QString text_of(const QString& zguid) {
        plat::Error error;
        const auto document =
            KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(VDLNoteUtility::note_document_path(zguid)),
                                               KLPNotePackage::DocumentType, &error);
        return document ? document->document_controller()->doc_text_storage()->string() : QString();
    }

private:
    bool m_mounted = false;
};

TEST_F(UnsavedTextTest, TypingIntoANoteThatCannotBeWrittenIsGivenBackAtTheNextStart) {
    launch_and_load();
    if (!mount_notes(false))
        GTEST_SKIP() << "a small file system cannot be mounted over the notes folder here";
    const auto window = delegate->window();
    window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, Qt::Key_N, Qt::ControlModifier,
                                                    {}, false, window.get()));
    ASSERT_TRUE(run_loop_until([&] {
        const auto pane = main_pane();
        return pane && window->firstResponder() == pane->main_view_controller()->main_ns_text_view().get();
    }));
    const auto pane = main_pane();
    const QString zguid = pane->current_note_zguid().value_or(QString());
    type(QStringLiteral("Groceries"));
    pane->queue_note_update(false);
    ASSERT_TRUE(text_of(zguid).startsWith(QStringLiteral("Groceries")));

    // The folder stops taking writes; the typing goes on, then the program quits.
    ASSERT_TRUE(mount_notes(true));
    pane->main_view_controller()->main_ns_text_view()->setSelectedRange(
        {pane->main_view_controller()->main_ns_text_view()->textStorage()->length(), 0});
    type(QStringLiteral(" eggs"));
    pane->queue_note_update(false);
    EXPECT_TRUE(pane->document_has_unsaved_changes()) << "the editor keeps what it could not write";
    EXPECT_EQ(pane->failed_saves(), 1);
    alerts.clear();
    end_run();
    EXPECT_FALSE(text_of(zguid).contains(QStringLiteral("eggs")));
    ASSERT_FALSE(alerts.isEmpty());
    EXPECT_TRUE(alerts.back().contains(QStringLiteral("A copy of its text was kept")))
        << "the user is told where the text went: " << alerts.join(" // ").toStdString();

    // The next start offers the copy; restoring makes it a note.
    ASSERT_TRUE(mount_notes(false));
    alerts.clear();
    alert_answer = plat::ModalResponse::FirstButton;
    launch_and_load();
    ASSERT_TRUE(run_loop_until([&] { return !alerts.isEmpty(); })) << "the copy is offered";
    EXPECT_TRUE(alerts.front().contains(QStringLiteral("Groceries"))) << alerts.front().toStdString();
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

} // namespace
