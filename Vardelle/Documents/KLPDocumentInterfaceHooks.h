#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace plat {
class Responder;
class UserInterfaceItem;
class ViewController;
class Window;
class WindowController;
} // namespace plat

class KLPBaseDocumentInfoProtocol;
class KLPDocumentControllerProtocol;
class KLPDocumentEditorProtocol;
class KLPExportDocumentController;
class KLPImportDocumentController;
class KLPLockDocumentControllerProtocol;
class KLPMainViewControllerProtocol;
class KLPTagObject;
class KLPTextView;

// The rename sheet's delegate: told the new name the user typed.
class KLPTagRenameViewControllerProtocol {
public:
    virtual ~KLPTagRenameViewControllerProtocol() = default;
    virtual void renamed_tag(const std::shared_ptr<KLPTagObject>& tag, const QString& name) = 0;
};

// A controller that also sits in a note's responder chain: the same object
// seen as its own class and as a responder (the installer knows both).
template <class T> struct KLPChainedController {
    std::shared_ptr<T> controller;
    std::shared_ptr<plat::Responder> responder;
};

// One prepared print run: shows the print dialog (as a sheet of `window`
// when there is one) and calls `did_run` once when the run has ended.
using KLPPrintRun = std::function<void(plat::Window* window, std::function<void(bool success)> did_run)>;

// How note documents reach the parts of the interface that are built apart
// from them: the editor's main view controller, the lock, export and import
// controllers, the tag rename sheet and the print preparation. Each area
// installs its hook once at start-up, on the main thread. A hook that is not
// installed makes nothing: the document works without that part (no editor,
// no lock controller, no sheet, no printing) and says so where it is used.
struct KLPDocumentInterfaceHooks {
    // A new main view controller for a note shown in a window. It is a
    // plat::ViewController and a KLPMacDocumentControllerProxyProtocol.
    std::function<std::shared_ptr<KLPMainViewControllerProtocol>()> make_main_view_controller;
    // A window of its own for a note: a window controller whose window
    // carries `document_controller` (weakly) and stands where that note's
    // window was last. Not shown yet.
    std::function<std::shared_ptr<plat::WindowController>(
        const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller)>
        make_document_window_controller;
    // The note's lock controller; it keeps `document_controller` (weakly) as
    // its document_controller_proxy. A plat::Responder, so that it can sit in
    // the note's responder chain.
    std::function<std::shared_ptr<KLPLockDocumentControllerProtocol>(
        const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller)>
        make_lock_controller;
    // The note's export controller, with `document_controller` as its
    // document information.
    std::function<KLPChainedController<KLPExportDocumentController>(
        const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document_controller)>
        make_export_controller;
    // The note's import controller, with `document_controller` as its
    // document_controller_proxy.
    std::function<KLPChainedController<KLPImportDocumentController>(
        const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller)>
        make_import_controller;
    // Import with no note in front: the import controller's own road (a new
    // note for what the user picks). `sender` is the menu item.
    std::function<void(plat::UserInterfaceItem* sender)> import_without_document;
    // The sheet that asks for a tag's new name and tells `delegate`.
    std::function<std::shared_ptr<plat::ViewController>(
        const std::shared_ptr<KLPTagObject>& tag,
        const std::weak_ptr<KLPTagRenameViewControllerProtocol>& delegate)>
        make_tag_rename_controller;
    // The print preparation of the note's export controller (reached through
    // `document_controller`): it puts the prepared text into the editor,
    // hands the run to `printed_block` and the completion of the run (which
    // puts the note's own text back) to `print_op_block`.
    std::function<void(const std::shared_ptr<KLPDocumentEditorProtocol>& document_controller,
                       std::function<void(KLPPrintRun run)> printed_block,
                       std::function<void(std::function<void()> completion)> print_op_block)>
        print_document;

    // The preview panel for the attachment that the editor of `text_view`
    // double-clicked (its content controller's double_clicked_attachment),
    // with the text view as its data source: shown, or closed when it shows
    // that view's attachment already.
    std::function<void(const std::shared_ptr<KLPTextView>& text_view)> toggle_preview_panel;

    static KLPDocumentInterfaceHooks& shared();
};
