/*
 * Connects a note's controller to the desktop interface: the responder chain, the editor, the lock
 * controller, the tag rename sheet, and errors and alerts. The controller is completed in
 * finish_init; later one of the two post_interface_initialize methods links the responders and
 * then binds the editor. The window is not stored here but looked up through the document at each
 * use, so it may be null before a window is attached or after it is let go. Requests that need an
 * editor, a text view or a hook do nothing while that is absent.
 */
#include "Vardelle/Documents/KLPMacDocumentController.h"

#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Documents/Document.h"
#include "Platform/Documents/WindowController.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"

std::shared_ptr<KLPMacDocumentController>
KLPMacDocumentController::create(const std::shared_ptr<plat::Document>& document) {
    std::shared_ptr<KLPMacDocumentController> controller(new KLPMacDocumentController(document));
    // A second step, because the base class and the lock hook need shared pointers to this object,
    // and those do not exist while its constructor runs.
    controller->finish_init();
    return controller;
}

void KLPMacDocumentController::finish_init() {
    KLPBaseDocumentController::finish_init();
    // The actions capture a plain this, so storing them does not make the controller keep itself
    // alive.
    add_action(QStringLiteral("doc_outline_toggle:"),
               [this](plat::UserInterfaceItem* sender) { doc_outline_toggle(sender); });
    // File ▸ Print… reaches the note through its editor's chain; the
    // document prints through its export controller.
    add_action(QStringLiteral("printDocument:"), [this](plat::UserInterfaceItem* sender) {
        // The document is looked up when the action fires; if it is gone or of another class,
        // nothing prints.
        if (const auto note = std::dynamic_pointer_cast<KLPDocument>(document()))
            note->printDocument(sender);
    });
    if (const auto& make = KLPDocumentInterfaceHooks::shared().make_lock_controller)
        m_my_lock_controller = make(self_protocol());
}

QString KLPMacDocumentController::doc_name() const {
    // A non-empty proxy name wins over the note's own and so shows up in window titles and in the
    // document's display name.
    return m_doc_name_proxy.isEmpty() ? KLPBaseDocumentController::doc_name() : m_doc_name_proxy;
}

// MARK: Editor

void KLPMacDocumentController::chain_responders(const std::shared_ptr<plat::Responder>& first) {
    std::shared_ptr<plat::Responder> link = first;
    for (const std::shared_ptr<plat::Responder>& next :
         {import_responder(), export_responder(),
          std::dynamic_pointer_cast<plat::Responder>(m_my_lock_controller), shared_from_this()}) {
        if (!next)
            continue;
        // Null only when no first responder was given; the chain then begins at the first
        // controller present.
        if (link)
            link->setNextResponder(next);
        link = next;
    }
}

// The main controller is loaded before the lock controller is told of it. A null controller is
// passed on to both.
void KLPMacDocumentController::bind_editor(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) {
    doc_load_main_controller(controller);
    if (m_my_lock_controller)
        m_my_lock_controller->post_lock_interface_initialize(controller);
}

void KLPMacDocumentController::post_interface_initialize_mvc(
    const std::shared_ptr<KLPMainViewControllerProtocol>& controller) {
    chain_responders(std::dynamic_pointer_cast<plat::Responder>(controller));
    bind_editor(controller);
    if (const std::shared_ptr<plat::Window> window = doc_main_window())
        window->setTitle(doc_name());
}

// Takes a window or a window controller as the start of the chain. Either way the editor is the
// window's content view controller, so that must be in place before this call; otherwise null is
// bound. Unlike post_interface_initialize_mvc, this does not set the window's title.
void KLPMacDocumentController::post_interface_initialize(
    const std::shared_ptr<plat::Responder>& window_controller) {
    std::shared_ptr<plat::Window> window = std::dynamic_pointer_cast<plat::Window>(window_controller);
    if (const auto controller = std::dynamic_pointer_cast<plat::WindowController>(window_controller))
        window = controller->window();
    chain_responders(window_controller);
    bind_editor(
        window ? std::dynamic_pointer_cast<KLPMainViewControllerProtocol>(window->contentViewController())
               : nullptr);
}

std::shared_ptr<plat::Window> KLPMacDocumentController::doc_main_window() const {
    const std::shared_ptr<plat::Document> owner = document();
    // Calling front() on an empty list is undefined, so the list is checked first. Callers have to
    // expect null.
    if (!owner || owner->windowControllers().empty())
        return nullptr;
    return owner->windowControllers().front()->window();
}

// The move is passed on only if the content controller takes the KLPContentRequestsProtocol role;
// otherwise nothing happens.
void KLPMacDocumentController::doc_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                                                   const std::shared_ptr<KLPOutlineObject>& after) {
    if (const auto requests = klp_role<KLPContentRequestsProtocol>(content_controller()))
        requests->content_did_move_object(object, after);
}

void KLPMacDocumentController::doc_outline_toggle(plat::UserInterfaceItem* sender) {
    if (const std::shared_ptr<KLPMainViewControllerProtocol> main = doc_main_view_controller())
        main->main_outline_toggle(sender);
}

// MARK: Tags

void KLPMacDocumentController::doc_batch_rename_tag(const std::shared_ptr<KLPTagObject>& tag) {
    const auto& make = KLPDocumentInterfaceHooks::shared().make_tag_rename_controller;
    const auto content = klp_role<KLPContentRequestsProtocol>(content_controller());
    // All three are checked before the sheet is made, so no sheet is created that could not be
    // presented.
    if (!make || !content || !tag)
        return;
    const auto self = std::static_pointer_cast<KLPMacDocumentController>(shared_from_this());
    // The hook takes its delegate as a weak pointer, so through it the sheet does not keep the
    // controller alive. The new name comes back later through renamed_tag.
    if (const std::shared_ptr<plat::ViewController> sheet =
            make(tag, std::static_pointer_cast<KLPTagRenameViewControllerProtocol>(self)))
        content->content_presentViewControllerAsSheet(sheet);
}

void KLPMacDocumentController::renamed_tag(const std::shared_ptr<KLPTagObject>& tag, const QString& name) {
    const std::shared_ptr<KLPTextViewProtocol> view = doc_text_view();
    if (!view || !tag)
        return;
    // The user may type the name with or without the sign: both "work" and "#work" give "#work".
    const QString tag_name = name.startsWith(QLatin1Char('#')) ? name : QStringLiteral("#") + name;
    KLPTagHelper::util_content_rename_tag(tag, *view, tag_name);
}

// MARK: Errors and alerts

void KLPMacDocumentController::doc_present_error(const plat::Error& error) {
    KLPErrorUtilities::KLPPresentError(error, doc_main_window().get());
}

void KLPMacDocumentController::doc_present_error_string(const QString& message) {
    KLPErrorUtilities::KLPPresentErrorString(message, doc_main_window().get());
}

int KLPMacDocumentController::doc_present_alert_modal(const std::shared_ptr<plat::Alert>& alert) {
    const std::shared_ptr<plat::Window> window = doc_main_window();
    // The sheet must begin first, because runModalForWindow blocks. The handler ends that loop
    // with the user's response, which then becomes the return value.
    alert->beginSheetModalForWindow(
        window.get(), [](int response) { plat::Application::shared().stopModalWithCode(response); });
    return plat::Application::shared().runModalForWindow(window.get());
}

// Runs no modal loop of its own: the answer arrives through the block, which may be empty when the
// caller does not need it.
void KLPMacDocumentController::doc_present_alert(const std::shared_ptr<plat::Alert>& alert,
                                                 std::function<void(int response)> block) {
    alert->beginSheetModalForWindow(doc_main_window().get(), [block = std::move(block)](int response) {
        if (block)
            block(response);
    });
}
