#include "Vardelle/App/AppInterface.h"

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Vardelle/App/QVRDarkMode.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPButtonsViewController.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/Editor/KLPTagRenameViewController.h"
#include "Vardelle/Editor/VDLDetachedNotePane.h"
#include "Vardelle/MainWindow/QVRColorManager.h"
#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarPalette.h"
#include "Vardelle/MainWindow/VDLNoteShare.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/NoteList/VDLNoteThumbs.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"

// Each folder that builds one of these parts plugs it in here:
// - the main window (Vardelle/MainWindow): make_main_controller with its
//   QVRMainViewController, install_color_manager with QVRColorManager;
// - the editor (Vardelle/Editor) and the attachments' web pages:
//   install_document_hooks, filling KLPDocumentInterfaceHooks::shared(),
//   KLPFormattingHooks' web_font_traits and KLPEditingServices' share_os;
// - note links (Vardelle/App, VDLNoteLinks): handle_url and notes_loaded.
// Of the editor, notes open in windows of their own with their main view
// controller (editor, action buttons, find bar); a new note opens in a
// window of its own.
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
        // The editor toolbar's share button opens the "Share As" menu.
        KLPButtonsViewController::share_format_menu() = VDLNoteShare::show_format_menu_for_button;
        KLPAttachmentHostView::install_view_factory();
        // List pictures of tables follow the application's light or dark look.
        VDLNoteThumbs::dark_mode_hook = [] { return QVRDarkMode::shared().darkmode; };
        // A note's "Keep on Top" is stored with the note, and pinned notes
        // open again in their own windows at the next launch.
        VDLDetachedNotePane::pin_store() = [](const QString& zguid, int pinned) {
            auto op = std::make_shared<VDLNotePinnedDataOperation>();
            op->note_zguid = zguid;
            op->pinned = pinned;
            VDLActionManager::shared().action_queue.add_operation(op);
        };
        VDLActionManager::shared().set_open_notes([](const QStringList& zguids) {
            plat::MainQueue::shared().run_on_main([zguids] {
                for (const QString& zguid : zguids) {
                    const QString path = VDLNoteUtility::note_document_path(zguid);
                    plat::Error error;
                    if (!path.isEmpty() && !VDLDetachedNotePane::open(QUrl::fromLocalFile(path), &error, 1))
                        KLPLogger::shared().WQMFullLogWarn(QStringLiteral("pinned note not opened: ") +
                                                           error.description);
                }
            });
        });
    };
    interface.open_note = [](const QUrl& note_file) {
        plat::Error error;
        if (!VDLDetachedNotePane::open(note_file, &error))
            KLPErrorUtilities::KLPPresentError(error);
    };
    return interface;
}
