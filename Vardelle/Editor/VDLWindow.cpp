/*
 * Sends menu actions that reach the main window to whoever can take them: the window itself for
 * what the base class responds to, otherwise a responder of the note it shows. Asking, performing
 * and validating share one lookup, so a menu item is validated by the responder that would run it.
 * The lookup starts from the document controller proxy at each call and remembers nothing in
 * between.
 */
#include "Vardelle/Editor/VDLWindow.h"

#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/Editor/KLPMainViewController.h"

// The handlers hold a reference to `window`, so they must not run after it is gone.
void add_window_actions(plat::Window& window) {
    window.add_action(QStringLiteral("performClose:"),
                      [&window](plat::UserInterfaceItem* sender) { window.performClose(sender); });
    window.add_action(QStringLiteral("toggleFullScreen:"),
                      [&window](plat::UserInterfaceItem* sender) { window.toggleFullScreen(sender); });
}

VDLWindow::VDLWindow(plat::Rect content_rect, std::uint32_t style_mask)
    : plat::Window(content_rect, style_mask) {
    add_window_actions(*this);
}

// The result is a plain pointer that keeps nothing alive: use it at once and look it up again next
// time.
plat::Responder* VDLWindow::shown_note_receiver(const QString& action) const {
    const auto editor = klp_role<KLPDocumentEditorProtocol>(document_controller_proxy());
    const auto main =
        editor ? std::dynamic_pointer_cast<KLPMainViewController>(editor->doc_main_view_controller())
               : nullptr;
    // Only the note this window shows: a pane that let its note go may
    // leave a controller behind that outlives it for a while.
    if (!main || !main->isViewLoaded() || main->view()->window() != this)
        return nullptr;
    // Stopping here keeps a blocked action from reaching a responder further up that would take
    // it.
    if (main->main_is_covered() && KLPMainViewController::is_blocked_while_covered(action))
        return main.get();
    // The document's chain after the editor: import, export, lock and the
    // document controller. The editor itself needs the focus.
    for (plat::Responder* r = main->nextResponder(); r && r != this; r = r->nextResponder())
        if (r->respondsToAction(action))
            return r;
    // The walk ends before this window, whose respondsToAction() would call this lookup again
    // without end.
    return nullptr;
}

bool VDLWindow::respondsToAction(const QString& action) const {
    return plat::Window::respondsToAction(action) || shown_note_receiver(action);
}

bool VDLWindow::performAction(const QString& action, plat::UserInterfaceItem* sender) {
    // The window's own actions come first; the two validate methods keep the same order.
    if (plat::Window::respondsToAction(action))
        return plat::Window::performAction(action, sender);
    plat::Responder* receiver = shown_note_receiver(action);
    return receiver && receiver->performAction(action, sender);
}

bool VDLWindow::validateMenuItem(plat::MenuItem& item) {
    if (plat::Window::respondsToAction(item.action()))
        return plat::Window::validateMenuItem(item);
    plat::Responder* receiver = shown_note_receiver(item.action());
    return receiver && receiver->validateMenuItem(item);
}

bool VDLWindow::validateUserInterfaceItem(plat::UserInterfaceItem& item) {
    if (plat::Window::respondsToAction(item.action()))
        return plat::Window::validateUserInterfaceItem(item);
    plat::Responder* receiver = shown_note_receiver(item.action());
    return receiver && receiver->validateUserInterfaceItem(item);
}
