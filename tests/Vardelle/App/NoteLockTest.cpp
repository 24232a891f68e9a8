// The password lock of a note shown twice, in the main window and in a
// window of its own, as a person uses it: chosen from the note window's own
// menu bar, it covers the note in both windows, its table's page included;
// on a real X server the screen itself is read back over the table.

#include "tests/Vardelle/App/MainWindowFixture.h"
#include "tests/Vardelle/App/PageInput.h"

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPCoverLockViewController.h"
#include "Vardelle/Editor/KLPLockDocumentController.h"
#include "Vardelle/Editor/KLPLockPassword.h"

#include <QGuiApplication>

namespace {

using namespace page_input;

class NoteLockTest : public app_test::MainWindowFixture {
protected:
    void SetUp() override {
        KLPLockPassword::set_iterations_for_testing(1000);
        MainWindowFixture::SetUp();
    }
    void TearDown() override {
        for (const auto& pane : std::vector(VDLDetachedDocument::open_panes()))
            if (const auto& document = pane->current_document(); document && document->window())
                document->window()->close();
        MainWindowFixture::TearDown();
        KLPLockPassword::set_iterations_for_testing(0);
    }

    static bool on_display() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

    // A note with a typed table, shown in the main window and in a window
    // of its own, each with its table's page drawn.
    void open_table_note_twice() {
        zguid = new_note(QStringLiteral("Budget"));
        ASSERT_FALSE(zguid.isEmpty());
        key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        for (const char* line : {"| Item | Cost |", "| --- | --- |", "| Rent | 900 |"}) {
            type(QString::fromUtf8(line));
            key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        }
        ASSERT_TRUE(table_page(*main_pane())) << "the typed table stayed text";
        for (const auto& note : all_notes())
            if (note->zguid() == zguid)
                VDLDetachedDocument::open_notes({note});
        ASSERT_TRUE(run_loop_until([&] {
            return !VDLDetachedDocument::open_panes().empty() &&
                   VDLDetachedDocument::open_panes().front()->main_view_controller();
        }));
        own = VDLDetachedDocument::open_panes().front();
        note_window = own->current_document()->window();
        ASSERT_TRUE(note_window);
        ASSERT_TRUE(table_page(*own)) << "the note's window shows no table";
    }
    // The page of the note's table in `pane`, once it is drawn.
    std::shared_ptr<KLPAttachmentWebView> table_page(QVRDetailViewController& pane) {
        std::shared_ptr<KLPAttachmentWebView> page;
        run_loop_until([&] {
            const auto view = pane.main_view_controller()->main_ns_text_view();
            const auto table = first_attachment<KLPSimpleTableViewTextAttachment>(*view->textStorage());
            auto* text_view = dynamic_cast<KLPTextViewProtocol*>(view.get());
            page = table && text_view ? table->klp_attach_webview(*text_view) : nullptr;
            return page && page->doc_ready() && page->my_last_wk_height() > 0 && page->window();
        });
        return page;
    }
    static KLPLockDocumentController& lock_of(QVRDetailViewController& pane) {
        return dynamic_cast<KLPLockDocumentController&>(*pane.document_controller()->my_lock_controller());
    }
    // Whether the page of the pane's table draws in its window (a pane may
    // read its note again, with new pages).
    bool table_shows(QVRDetailViewController& pane, plat::Window& in) {
        const auto page = table_page(pane);
        return page && page_widget_shows(in, *page);
    }
    // Sharp edges on screen where the pane's table is (but for the controls
    // of its cover, when it has one).
    int edges_over_table(QVRDetailViewController& pane, plat::Window& in) {
        const auto page = table_page(pane);
        if (!page)
            return -1;
        if (const auto& cover = lock_of(pane).cover_view_comntroller())
            return sharp_edges_under_cover(in, *page, *cover->view());
        return sharp_edges(on_screen(in, page->convertRect_toView(page->bounds(), nullptr)));
    }

    QString zguid;
    std::shared_ptr<QVRDetailDetachedViewController> own;
    std::shared_ptr<plat::Window> note_window;
};

// Regression: Password Protect chosen in the note window's menu bar locked
// the main window's pane (which had the keys last); locking covered only the
// editor it was chosen in, and the table's page stayed readable over the
// cover.
TEST_F(NoteLockTest, LockingInTheNoteWindowCoversTheNoteInBothWindowsTablesIncluded) {
    open_table_note_twice();
    ASSERT_TRUE(own);
    EXPECT_TRUE(run_loop_until(
        [&] { return table_shows(*main_pane(), *window) && table_shows(*own, *note_window); }));
    if (on_display()) {
        EXPECT_TRUE(run_loop_until([&] { return edges_over_table(*main_pane(), *window) > 0; }))
            << "the open table shows no edges";
    }

    // The last click was in the main window: it has the keys.
    click(*editor());
    ASSERT_TRUE(window->isKeyWindow());
    ASSERT_NO_FATAL_FAILURE(password_protect_in(*note_window, QStringLiteral("tulip")));
    EXPECT_FALSE(window->attachedSheet()) << "the main window's note was asked for a password";

    // Covered in both windows, with one record of the lock.
    EXPECT_TRUE(own->main_view_controller()->main_is_covered());
    EXPECT_TRUE(main_pane()->main_view_controller()->main_is_covered()) << "the main window shows the note";
    const auto main_info = main_pane()->document_controller()->doc_info();
    const auto own_info = own->document_controller()->doc_info();
    EXPECT_TRUE(main_info->locked());
    EXPECT_EQ(main_info->lock_pass(), own_info->lock_pass());
    EXPECT_FALSE(main_info->lock_pass().isEmpty());

    // No page draws over either cover.
    EXPECT_TRUE(run_loop_until([&] { return !table_shows(*main_pane(), *window); }))
        << "the table shows over the main window's cover";
    EXPECT_TRUE(run_loop_until([&] { return !table_shows(*own, *note_window); }))
        << "the table shows over the note window's cover";
    if (on_display()) {
        EXPECT_TRUE(run_loop_until([&] { return edges_over_table(*main_pane(), *window) == 0; }))
            << "the table is readable in the main window";
        EXPECT_TRUE(run_loop_until([&] { return edges_over_table(*own, *note_window) == 0; }))
            << "the table is readable in the note's window";
    }

    // Unlocked in the main window only: the note's window stays covered,
    // and the main window's own saves keep the lock in the file.
    const auto cover = lock_of(*main_pane()).cover_view_comntroller();
    ASSERT_TRUE(cover);
    cover->pswd_field()->setStringValue(QStringLiteral("tulip"));
    ASSERT_TRUE(
        cover->control_textView_doCommandBySelector(*cover->pswd_field(), QStringLiteral("insertNewline:")));
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(main_pane()->main_view_controller()->main_is_covered());
    EXPECT_TRUE(own->main_view_controller()->main_is_covered());
    EXPECT_TRUE(run_loop_until([&] { return table_shows(*main_pane(), *window); }))
        << "the unlocked table stays hidden";
    window->makeFirstResponder(editor().get());
    editor()->setSelectedRange({editor()->textStorage()->length(), 0});
    type(QStringLiteral("Paid"));
    ASSERT_TRUE(main_pane()->current_document()->isDocumentEdited());
    ASSERT_OK(main_pane()->update_note_op());
    plat::Error error;
    const auto saved = KLPDocument::initWithContentsOfURL(main_pane()->current_document()->fileURL(),
                                                          KLPNotePackage::DocumentType, &error);
    ASSERT_TRUE(saved) << error.description.toStdString();
    EXPECT_TRUE(saved->document_controller()->doc_info()->locked()) << "a later save dropped the lock";
    EXPECT_EQ(saved->document_controller()->doc_info()->lock_pass(), own_info->lock_pass());
}

} // namespace
