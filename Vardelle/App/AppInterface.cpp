#include "Vardelle/App/AppInterface.h"

#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"
#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Export/KLPExportDocumentController.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/UI/PrintOperation.h"
#include "Vardelle/App/QVRDarkMode.h"
#include "Vardelle/App/VDLNoteLinks.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Editor/KLPButtonsViewController.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPLockDocumentController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/Editor/KLPTagRenameViewController.h"
#include "Vardelle/ExternalControl/VDLNoteCreateCommands.h"
#include "Vardelle/Feedback/VDLFeedbackCrashReports.h"
#include "Vardelle/Feedback/VDLFeedbackFloatingButton.h"
#include "Vardelle/Feedback/VDLFeedbackQueue.h"
#include "Vardelle/MainWindow/QVRColorManager.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarPalette.h"
#include "Vardelle/MainWindow/VDLNoteShare.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/NoteList/VDLNoteThumbs.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLImportNoteDataOperation.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/ViewKit/QVRQuickLookController.h"

// Each folder that builds one of these parts plugs it in here:
// - the main window (Vardelle/MainWindow): make_main_controller with its
//   QVRMainViewController, install_color_manager with QVRColorManager;
// - the editor (Vardelle/Editor) and the attachments' web pages:
//   install_document_hooks, filling KLPDocumentInterfaceHooks::shared(),
//   KLPFormattingHooks' web_font_traits and KLPEditingServices' share_os;
// - note links (Vardelle/App, VDLNoteLinks): handle_url and notes_loaded.
// A note shows in the main window's editor pane when it is selected in the
// list, and opens in a window of its own when asked (a double click, a
// pinned note at launch); either way with its main view controller (editor,
// action buttons, find bar) and one document per note.
//
// The main window's panes come from QVRMainPaneMakers::installed(), filled
// here by install_main_panes: the sidebar (make_sidebar), the note list
// (make_note_list) and the editor-pane container (make_detail_container).
// A pane without a maker leaves its place in the main window empty.
namespace {

void install_main_panes() {
    QVRMainPaneMakers& makers = QVRMainPaneMakers::installed();
    makers.make_sidebar = [] { return std::make_shared<VDLLeftController>(); };
    makers.make_note_list = [] { return std::make_shared<QVRNoteViewController>(); };
    makers.make_detail_container = [] { return std::make_shared<VDLRollDetailViewController>(); };
    makers.install_feedback_button = [](plat::View& content) {
        VDLFeedbackFloatingButton::install(content, std::make_shared<VDLFeedbackFloatingButton>());
    };
}

} // namespace

AppInterface installed_interface() {
    AppInterface interface;
    interface.make_main_controller = []() -> std::optional<AppMainController> {
        install_main_panes();
        auto controller = std::make_shared<QVRMainViewController>();
        const std::weak_ptr<QVRMainViewController> weak = controller;
        return AppMainController{controller, [weak] {
                                     if (const auto main = weak.lock())
                                         main->post_load_interface();
                                 }};
    };
    interface.install_color_manager = [] {
        QVRColorManager::shared().install([] { return QVRDarkMode::shared().darkmode; });
        // The sidebar draws its rows in the palette's colours.
        VDLSidebarThemeColors::install([](bool) {
            const QVRColorManager& palette = QVRColorManager::shared();
            return VDLSidebarThemeColors{palette.subject, palette.subjectUnselected, palette.accent};
        });
    };
    interface.install_document_hooks = [] {
        auto& hooks = KLPDocumentInterfaceHooks::shared();
        hooks.make_document_window_controller = KLPDocumentWindowController::make_for_document;
        hooks.make_main_view_controller = [] { return std::make_shared<KLPMainViewController>(); };
        hooks.make_tag_rename_controller = KLPTagRenameViewController::make;
        hooks.make_lock_controller = KLPLockDocumentController::make;
        // A double-clicked attachment opens in the preview panel.
        hooks.toggle_preview_panel = QVRTextViewPreview::toggle_for_text_view;
        // Export: each note's export controller, and printing from a copy
        // of the note's text through it.
        hooks.make_export_controller = [](const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document) {
            const auto controller = KLPExportDocumentController::make(document);
            return KLPChainedController<KLPExportDocumentController>{controller, controller};
        };
        hooks.print_document = [](const std::shared_ptr<KLPDocumentEditorProtocol>& editor,
                                  std::function<void(KLPPrintRun run)> printed_block,
                                  std::function<void(std::function<void()> completion)> print_op_block) {
            const auto exporter = editor ? editor->export_controller() : nullptr;
            if (!exporter)
                return;
            KLPExportHelper::util_doc_print(
                exporter->text_storage(), exporter,
                [printed_block](std::shared_ptr<plat::PrintOperation> operation) {
                    if (printed_block)
                        printed_block([operation](plat::Window* window, std::function<void(bool)> did_run) {
                            operation->runModalForWindow(window, std::move(did_run));
                        });
                },
                print_op_block);
        };
        // Import: each note's import controller and File ▸ Import without one.
        VDLImportNoteDataOperation::install_import();
        // A table page of a locked note opens no menu.
        KLPAttachmentHooks::set_document_locked_query([](KLPTextViewProtocol& text_view) {
            const auto content = text_view.content_controller();
            const auto document = std::dynamic_pointer_cast<KLPMacDocumentController>(
                content ? content->document_controller_proxy() : nullptr);
            const auto& lock = document ? document->my_lock_controller() : nullptr;
            return lock && lock->doc_is_locked();
        });
        // A saved note's list picture is drawn again from its file (notes
        // saved without an editor), or from what its editor holds.
        QVRDetailSaveHooks::installed().refresh_thumbnail = VDLNoteThumbs::refresh_after_save;
        QVRDetailSaveHooks::installed().write_thumbnail = VDLNoteThumbs::write_after_save;
        // A note opened in a pane gets a picture when it has none or an old one.
        // The list's own picture job draws it off the main thread.
        QVRDetailSaveHooks::installed().refresh_thumbnail_if_needed = [](const QString& zguid, bool dark) {
            const auto stack = plat::DataStack::default_stack();
            const auto note = stack ? VDLNoteUtility::fetch_note(zguid, stack->main_context())
                                    : plat::Result<std::shared_ptr<VDLNote>>(std::shared_ptr<VDLNote>());
            if (!note || !note.value())
                return false;
            VDLNoteThumbs::shared().request_preview(*note.value(), true, dark);
            return true;
        };
        // The editor toolbar's share button opens the "Share As" menu.
        KLPButtonsViewController::share_format_menu() = VDLNoteShare::show_format_menu_for_button;
        KLPAttachmentHostView::install_view_factory();
        // List pictures of tables follow the application's light or dark look.
        VDLNoteThumbs::dark_mode_hook = [] { return QVRDarkMode::shared().darkmode; };
        // Scripts: create_sample_notes makes the sample set of the Help menu.
        set_sample_notes_maker([](std::function<void(int created, int total)> done) {
            QList<VDLSampleNote> notes = VDLSampleNotes::sample_notes();
            const int total = int(notes.size());
            VDLSampleNotes::create_sample_notes(std::move(notes), 0, 0, plat::Date::now(),
                                                QStringLiteral("scripting command"),
                                                [done, total](int stored) { done(stored, total); });
        });
        // Notes asked for in windows of their own (a double click, pinned
        // notes at launch) open there, each note with one document.
        VDLActionManager::shared().set_open_notes([](const QStringList& zguids) {
            plat::MainQueue::shared().run_on_main([zguids] {
                const auto stack = plat::DataStack::default_stack();
                if (!stack)
                    return;
                const auto notes = VDLNoteUtility::fetch_notes(zguids, stack->main_context());
                if (!notes) {
                    KLPLogger::shared().WQMFullLogWarn(QStringLiteral("notes not opened: ") +
                                                       notes.error().description);
                    return;
                }
                VDLDetachedDocument::open_notes(notes.value());
            });
        });
    };
    // A note that can't be read is logged ("note_open ").
    interface.open_note = [](const QUrl& note_file) {
        (void)VDLDetachedDocument::open_note_window(note_file, nullptr);
    };

    // Note links and the first launch's welcome notes (Vardelle/App).
    interface.handle_url = [](const QUrl& url) { VDLNoteLinks::shared().handle_url(url); };
    interface.notes_loaded = [] {
        // The welcome notes' decision comes first, so that a link kept until
        // now can wait for the notes it names.
        VDLSampleNotes::check_first_launch();
        VDLNoteLinks::shared().set_notes_loaded();
    };
    interface.install_crash_handlers = VDLFeedbackDiagnostics::install_crash_handlers;
    interface.start_feedback = [] {
        VDLFeedbackQueue::shared().defer_path_monitor();
        VDLFeedbackDiagnostics::start();
    };
    interface.after_first_screen = [] { VDLFeedbackQueue::shared().allow_path_monitor(); };
    return interface;
}
