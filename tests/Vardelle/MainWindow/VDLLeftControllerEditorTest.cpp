// Tags dropped on notes whose editor is open go into that editor.

#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "tests/Vardelle/MainWindow/SettleTestSupport.h"
#include "tests/Vardelle/MainWindow/SidebarTestSupport.h"

namespace {

using namespace sidebar_test;

// Adds real editor windows to the sidebar fixture by pointing the document hooks at the window and
// main view controllers.
class SidebarEditorTest : public SidebarFixture {
protected:
    void SetUp() override {
        SidebarFixture::SetUp();
        // The hooks are shared by the whole process, so a copy is taken before they are changed
        // and put back in TearDown.
        saved_hooks = KLPDocumentInterfaceHooks::shared();
        KLPActions::shared().InitializeActions();
        auto& hooks = KLPDocumentInterfaceHooks::shared();
        hooks.make_document_window_controller = KLPDocumentWindowController::make_for_document;
        hooks.make_main_view_controller = [] { return std::make_shared<KLPMainViewController>(); };
    }
    void TearDown() override {
        // Closing a window saves its note and updates the note's record on
        // the store queue: the panes are held until that work has run, so
        // that the wait can see it, and nothing is left queued on the store
        // (queued work holds the stack).
        {
            // This is a copy of the list, so closing windows cannot disturb the loop, and its
            // shared ownership lasts until the end of the block.
            const std::vector open_panes(VDLDetachedDocument::open_panes());
            for (const auto& open : open_panes)
                if (const auto& document = open->current_document(); document && document->window())
                    document->window()->close();
            pane_test::settle_background_work(*queues);
        }
        plat::MainQueue::shared().pump();
        // The hooks go back only after the windows are closed and their work has run.
        KLPDocumentInterfaceHooks::shared() = saved_hooks;
        SidebarFixture::TearDown();
    }

    KLPDocumentInterfaceHooks saved_hooks;
};

TEST_F(SidebarEditorTest, ATagDroppedOnANoteOpenInItsOwnWindowIsTypedIntoItsEditor) {
    const QString open = new_note();
    const QString closed = new_note();
    // A third note carries the tag, only so that there is a "Work" row to drop on.
    tag({new_note()}, QStringLiteral("work"));
    VDLDetachedDocument::open_notes({stored_note(open)});
    pump();
    ASSERT_EQ(VDLDetachedDocument::open_panes().size(), 1u);
    KLPTextView& editor = *VDLDetachedDocument::open_panes().front()->content_controller()->my_textview();
    // A selection at the start of the text shows whether adding the tag at the end moves it.
    editor.setSelectedRange({0, 3});
    const auto found = controller->editor_text_view_for_note(*stored_note(open));
    ASSERT_TRUE(found);
    // The text storages are compared, not the views: what matters is that both edit the same text.
    EXPECT_EQ(found->klp_textStorage(), editor.textStorage())
        << "the window's editor is found by the note's file";
    EXPECT_FALSE(controller->editor_text_view_for_note(*stored_note(closed)));

    // One drop carries both notes, so the open and the closed one take their separate ways in a
    // single call.
    EXPECT_TRUE(drop_on(*row_titled(QStringLiteral("Work")), guid_pasteboard({open, closed}), &note_list));
    settle();
    // The tag lands on a line of its own at the end of the text.
    EXPECT_TRUE(editor.textStorage()->string().endsWith(QStringLiteral("\n#work")))
        << editor.textStorage()->string().toStdString();
    EXPECT_EQ(editor.selectedRange(), (plat::Range{0, 3})) << "the user's selection stays";
    // Exactly one match also rules out the tag being added twice.
    EXPECT_EQ(text_of(closed).count(QStringLiteral("#work")), 1) << "the other note through the store";
}

} // namespace
