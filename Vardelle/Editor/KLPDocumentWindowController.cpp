/*
 * Ties a note's window to its document: makes the pair, keeps the window's frame in the user
 * defaults, passes on commands it does not answer itself, and saves and closes the document along
 * with the window. The frame key is the state that links the steps: until restore_saved_frame has
 * found a guid and set it, save_frame does nothing. Closing runs in two stages, windowShouldClose
 * with the save that may refuse, then windowWillClose with the frame and the deferred close.
 */
#include "Vardelle/Editor/KLPDocumentWindowController.h"

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/Document.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Editor/KLPDocumentWindow.h"

std::shared_ptr<KLPDocumentWindowController> KLPDocumentWindowController::CreateWindowController(
    const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller) {
    std::shared_ptr<KLPDocumentWindow> window = KLPDocumentWindow::CreateWindow();
    window->setDocument_controller_proxy(document_controller);
    auto controller = std::make_shared<KLPDocumentWindowController>(window);
    controller->setDocument_controller_proxy(document_controller);
    window->setDelegate(controller);
    controller->windowDidLoad();
    return controller;
}

std::shared_ptr<plat::WindowController> KLPDocumentWindowController::make_for_document(
    const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller) {
    auto controller = CreateWindowController(document_controller);
    controller->restore_saved_frame();
    return controller;
}

KLPDocumentWindowController::KLPDocumentWindowController(std::shared_ptr<plat::Window> window)
    : plat::WindowController(std::move(window)) {
    // The action lives in this object and goes with it, so a plain this is enough; no shared
    // pointer to the controller exists yet in its constructor. The result can be dropped because
    // save_note presents the error itself.
    add_action(QStringLiteral("saveDocument:"), [this](plat::UserInterfaceItem*) { (void)save_note(); });
}

bool KLPDocumentWindowController::save_note() {
    const std::shared_ptr<plat::Document> note = document();
    if (!note)
        return false;
    plat::Error error;
    if (note->saveDocument(&error))
        return true;
    // With the document controller gone there is nobody to present the error, and only the false
    // result tells of the failure.
    if (const auto document_controller = document_controller_proxy())
        document_controller->doc_present_error(error);
    return false;
}

QString KLPDocumentWindowController::frame_key(const QString& doc_guid) {
    return QStringLiteral("KLPDocumentWindow Frame ") + doc_guid;
}

void KLPDocumentWindowController::restore_saved_frame() {
    const auto pieces = klp_role<KLPDocumentPiecesProtocol>(document_controller_proxy());
    const auto info = pieces ? pieces->doc_info() : nullptr;
    // A missing document controller, role or info record all end up as an empty guid, so the one
    // test below covers them.
    const QString guid = info ? info->doc_guid() : QString();
    if (guid.isEmpty() || !window())
        return;
    // Set before the lookup, so a note with no saved frame yet still has its later moves and
    // resizes stored.
    m_frame_key = frame_key(guid);
    const QString saved = plat::UserDefaults::standard().string(m_frame_key);
    // An unreadable saved frame leaves the centred default.
    if (!saved.isEmpty())
        (void)window()->setFrameFromString(saved);
}

void KLPDocumentWindowController::save_frame() {
    // Move and resize callbacks can arrive before restore_saved_frame, or for a note without a
    // guid; they must not write under an empty key.
    if (m_frame_key.isEmpty() || !window())
        return;
    // A failed write is only logged, so it never holds up a move, a resize or a close.
    if (plat::Result<void> saved =
            plat::UserDefaults::standard().set(m_frame_key, window()->stringWithSavedFrame());
        !saved)
        KLPLogger::shared().WQMFullLogWarn(QStringLiteral("window frame not saved: ") +
                                           saved.error().description);
}

// The pointer returned owns nothing, and the shared pointers taken here end with the call: callers
// use it at once and do not store it.
plat::Responder* KLPDocumentWindowController::note_responder_for(const QString& action) const {
    const auto document_controller = document_controller_proxy();
    // Gives null both for a document controller that is gone and for one that is not a responder.
    auto* responder = dynamic_cast<plat::Responder*>(document_controller.get());
    if (!responder)
        return nullptr;
    // The import, export and lock controllers stand before the document
    // controller only in the editor's chain; ask them too.
    const auto base = std::dynamic_pointer_cast<KLPMacDocumentController>(document_controller);
    if (base) {
        const std::shared_ptr<plat::Responder> links[] = {
            base->import_responder(), base->export_responder(),
            std::dynamic_pointer_cast<plat::Responder>(base->my_lock_controller())};
        // The first link that answers wins, in the order import, export, lock; the document
        // controller itself comes last.
        for (const auto& link : links)
            if (link && link->respondsToAction(action))
                return link.get();
    }
    return responder->respondsToAction(action) ? responder : nullptr;
}

bool KLPDocumentWindowController::respondsToAction(const QString& action) const {
    return plat::WindowController::respondsToAction(action) || note_responder_for(action);
}

bool KLPDocumentWindowController::performAction(const QString& action, plat::UserInterfaceItem* sender) {
    // Asks the base class, not the override above: the override is also true for the note's
    // commands, which would then go to the base performAction instead of the note. Commands
    // registered here, such as saveDocument:, therefore take precedence over the note's.
    if (plat::WindowController::respondsToAction(action))
        return plat::WindowController::performAction(action, sender);
    plat::Responder* note = note_responder_for(action);
    return note && note->performAction(action, sender);
}

bool KLPDocumentWindowController::validateMenuItem(plat::MenuItem& item) {
    // Follows the same order as performAction, so a menu item is validated by the object that
    // would carry it out.
    if (!plat::WindowController::respondsToAction(item.action()))
        if (plat::Responder* note = note_responder_for(item.action()))
            return note->validateMenuItem(item);
    return plat::WindowController::validateMenuItem(item);
}

bool KLPDocumentWindowController::windowShouldClose(plat::Window&) {
    const std::shared_ptr<plat::Document> note = document();
    if (!note || !note->isDocumentEdited() || note->fileURL().isEmpty())
        return true;
    return save_note();
}

void KLPDocumentWindowController::windowWillClose(plat::Window&) {
    save_frame();
    // The window is still closing; the document lets go of it afterwards.
    std::weak_ptr<plat::Document> weak = document();
    // The block holds the document weakly and does not touch this controller, so either may be
    // gone when it runs. isClosed guards against a second close if the document was closed in
    // between.
    plat::MainQueue::shared().async([weak] {
        if (const auto note = weak.lock(); note && !note->isClosed())
            note->close();
    });
}

// Saving on each resize and move, not just on closing, keeps the stored frame current even if
// windowWillClose is never reached.
void KLPDocumentWindowController::windowDidResize(plat::Window&) {
    save_frame();
}

void KLPDocumentWindowController::windowDidMove(plat::Window&) {
    save_frame();
}
