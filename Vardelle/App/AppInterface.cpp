#include "Vardelle/App/AppInterface.h"

// Each folder that builds one of these parts plugs it in here:
// - the main window (Vardelle/MainWindow): make_main_controller with its
//   QVRMainViewController, install_color_manager with QVRColorManager;
// - the editor (Vardelle/Editor) and the attachments' web pages:
//   install_document_hooks, filling KLPDocumentInterfaceHooks::shared(),
//   KLPFormattingHooks' web_font_traits and KLPEditingServices' share_os;
// - note links (Vardelle/App, VDLNoteLinks): handle_url and notes_loaded.
// None of them exists yet, so the main window opens without content.
AppInterface installed_interface() {
    return {};
}
