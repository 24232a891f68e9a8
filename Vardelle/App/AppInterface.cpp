#include "Vardelle/App/AppInterface.h"

#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/Editor/KLPTagRenameViewController.h"
#include "Vardelle/Editor/VDLDetachedNotePane.h"

// Each folder that builds one of these parts plugs it in here:
// - the main window (Vardelle/MainWindow): make_main_controller with its
//   QVRMainViewController, install_color_manager with QVRColorManager;
// - the editor (Vardelle/Editor) and the attachments' web pages:
//   install_document_hooks, filling KLPDocumentInterfaceHooks::shared(),
//   KLPFormattingHooks' web_font_traits and KLPEditingServices' share_os;
// - note links (Vardelle/App, VDLNoteLinks): handle_url and notes_loaded.
// Of the editor, notes open in windows of their own with their main view
// controller (editor, action buttons, find bar); the main window's content
// and the rest are not there yet, so the main window opens without content
// and a new note opens in a window of its own.
AppInterface installed_interface() {
    AppInterface interface;
    interface.install_document_hooks = [] {
        auto& hooks = KLPDocumentInterfaceHooks::shared();
        hooks.make_document_window_controller = KLPDocumentWindowController::make_for_document;
        hooks.make_main_view_controller = [] { return std::make_shared<KLPMainViewController>(); };
        hooks.make_tag_rename_controller = KLPTagRenameViewController::make;
    };
    interface.open_note = [](const QUrl& note_file) {
        plat::Error error;
        if (!VDLDetachedNotePane::open(note_file, &error))
            KLPErrorUtilities::KLPPresentError(error);
    };
    return interface;
}
