// The child of the start guard test: a program that shows one note in the
// main window's editor pane and is killed while it does. It opens the store
// and notes of the folder given, starts the guard in that folder's
// "Profile", selects the note, draws the window (the note's pages are made)
// and prints "shown <pages>"; then it runs its event loop until killed. Its
// clock stands still, so the note's mark is never cleared on its own.

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/StoreQueues.h"
#include "Platform/UI/Window.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/VDLNoteShowGuard.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VardelleModel.h"
#include "tests/Support/EventLoopWait.h"

#include "NoteSaveCrashSupport.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

// The pages the text view's attachments have made.
int pages_in(KLPTextView& text_view) {
    int pages = 0;
    for (const auto& subview : text_view.subviews())
        if (const auto* host = dynamic_cast<KLPAttachmentHostView*>(subview.get()))
            if (auto* web = dynamic_cast<KLPWebViewTextAttachment*>(host->view_attachment_delegatex()))
                pages += web->klp_attach_webview(text_view) ? 1 : 0;
    return pages;
}

} // namespace

int main(int argc, char** argv) {
    plat::prepare_web_views();
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QString zguid = QString::fromLatin1(argv[2]);

    plat::ManualClock clock;
    plat::ScopedClock scoped_clock(clock);
    const auto queues = std::make_shared<plat::ManualStoreQueues>();
    const auto stack = plat::DataStack::create(vardelle_model(), queues);
    if (!stack->add_storage_sync({folder.filePath(QStringLiteral("Database/Vardelle.sqlite"))}))
        return 2;
    plat::DataStack::set_default_stack(stack);
    QVRConfig::shared().app_note_path = folder.filePath(QStringLiteral("Notes"));
    plat::Error error;
    if (!crash_test::set_up_framework(folder.filePath(QStringLiteral("base")), &error))
        return 2;
    KLPActions::shared().InitializeActions();
    KLPDocumentInterfaceHooks::shared().make_main_view_controller = [] {
        return std::make_shared<KLPMainViewController>();
    };
    KLPDocumentInterfaceHooks::shared().make_document_window_controller =
        KLPDocumentWindowController::make_for_document;
    KLPAttachmentHostView::install_view_factory();
    VDLNoteShowGuard::shared().start(folder.filePath(QStringLiteral("Profile")));

    const auto state = std::make_shared<VDLState>();
    VDLState::set_shared(state);
    const auto container = std::make_shared<VDLRollDetailViewController>();
    const auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 700, 500});
    window->setContentViewController(container);
    container->post_load_interface();
    window->makeKeyAndOrderFront();

    const auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context());
    if (!note || !note.value())
        return 2;
    state->set_selected_notes({note.value()}, change_event_type::user);
    plat::MainQueue::shared().pump();
    // The roll ends, well before the mark would be cleared.
    clock.advance_seconds(VDLRollDetailViewController::roll_seconds);
    plat::MainQueue::shared().pump();
    const auto pane = container->my_current_detail_controller();
    const auto content = pane ? pane->content_controller() : nullptr;
    if (!content)
        return 2;
    window->display();
    KLPTextView& text_view = *content->my_textview();
    const plat::Rect visible = text_view.visibleRect();
    text_view.cacheDisplayInRect(visible, *text_view.bitmapImageRepForCachingDisplayInRect(visible, 1));
    std::printf("shown %d\n", pages_in(text_view));
    std::fflush(stdout);
    for (;;)
        plat::test::run_events_for(60'000, [] { plat::MainQueue::shared().pump(); });
}
