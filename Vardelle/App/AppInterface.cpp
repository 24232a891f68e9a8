#include "Vardelle/App/AppInterface.h"

#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPTagRenameViewController.h"

// Each folder that builds one of these parts plugs it in here:
// - the main window (Vardelle/MainWindow): make_main_controller with its
//   QVRMainViewController, install_color_manager with QVRColorManager;
// - the editor (Vardelle/Editor) and the attachments' web pages:
//   install_document_hooks, filling KLPDocumentInterfaceHooks::shared(),
//   KLPFormattingHooks' web_font_traits and KLPEditingServices' share_os;
// - note links (Vardelle/App, VDLNoteLinks): handle_url and notes_loaded.
// Of the editor, the windows of notes shown on their own are there; the
// main window's content and the rest are not yet, so the main window opens
// without content.
AppInterface installed_interface() {
    AppInterface interface;
    interface.install_document_hooks = [] {
        KLPDocumentInterfaceHooks::shared().make_document_window_controller =
            KLPDocumentWindowController::make_for_document;
        KLPDocumentInterfaceHooks::shared().make_tag_rename_controller = KLPTagRenameViewController::make;
    };
    return interface;
}
