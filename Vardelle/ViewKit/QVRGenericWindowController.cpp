/*
 * Ties a window controller's life to its window. observe_window_close registers a handler that
 * holds the controller strongly, so the registration keeps it alive while the window is open. On
 * closing, the handler removes the registration and then tells the owner, which the window manager
 * here answers by dropping the controller from its set.
 */
#include "Vardelle/ViewKit/QVRGenericWindowController.h"

#include "Vardelle/Shell/QVRLogger.h"

#include "Platform/UI/ViewController.h"

QVRGenericWindow::~QVRGenericWindow() {
    QVRLogger::app_log().verbose(QStringLiteral("deinit ") + class_name());
}

QVRGenericWindowController::QVRGenericWindowController(std::shared_ptr<plat::Window> window)
    : m_window(std::move(window)) {}

QVRGenericWindowController::~QVRGenericWindowController() {
    remove_close_observer();
    QVRLogger::app_log().verbose(QStringLiteral("deinit QVRGenericWindowController"));
}

void QVRGenericWindowController::observe_window_close() {
    if (!m_window)
        return;
    // Needs a controller already owned by a shared pointer, so this cannot be called from a
    // constructor.
    auto self = shared_from_this();
    const plat::Value window_object(std::static_pointer_cast<plat::Object>(m_window));
    observer_close = plat::NotificationCenter::shared().add_observer(
        plat::WindowWillCloseNotification,
        [self](const plat::Notification&) {
            // The observation holds the controller; keep it for this call.
            auto keep = self;
            // Removing the registration can destroy this handler along with its `self`, so the
            // steps after it go through `keep`.
            keep->remove_close_observer();
            if (auto owner = keep->pref_owner.lock())
                owner->window_controller_closed(*keep);
        },
        window_object);
}

std::shared_ptr<plat::Window> QVRGenericWindowController::make_window(plat::Rect content) {
    auto window = std::make_shared<QVRGenericWindow>(
        content, plat::WindowStyleTitled | plat::WindowStyleClosable | plat::WindowStyleMiniaturizable |
                     plat::WindowStyleResizable);
    window->setMinSize({800, 800});
    return window;
}

void QVRGenericWindowController::remove_close_observer() {
    // Both the close handler and the destructor come here; the reset below makes the second call
    // do nothing.
    if (observer_close)
        plat::NotificationCenter::shared().remove_observer(*observer_close);
    observer_close.reset();
}

void QVRGenericWindowController::cancel() {
    if (m_window)
        m_window->close();
}

void QVRPresenterUtility::QVRPresenterUtilityWindowManager::window_controller_closed(
    QVRGenericWindowController& controller) {
    // Drops only the manager's hold; during a close the handler's `keep` still has the controller
    // until the call returns.
    windows.erase(controller.shared_from_this());
}
