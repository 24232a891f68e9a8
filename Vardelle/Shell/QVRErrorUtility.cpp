/*
 * Turns an error into an alert on the main queue. report copies the error and keeps weak
 * references; when its task runs, presentable picks the text and presentation_window the window,
 * so the choice reflects that later moment and not the time of the call.
 */
#include "Vardelle/Shell/QVRErrorUtility.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/StoreError.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Shell/QVRConfig.h"

plat::Window* QVRErrorUtility::presentation_window(const std::shared_ptr<plat::ViewController>& controller,
                                                   const std::shared_ptr<plat::Window>& window) {
    // isViewLoaded is asked first, so that view() is not called on a controller whose view isn't
    // loaded yet.
    if (controller && controller->isViewLoaded()) {
        if (plat::Window* own = controller->view()->window())
            return own;
    }
    return window.get();
}

plat::Error QVRErrorUtility::presentable(const plat::Error& error) {
    QString description = error.description;
    // All three must hold before the wrapped text replaces the error's own: the store's domain,
    // code 6 and the "Error" key. Code 6 from another domain keeps its own description.
    if (error.domain == QString::fromLatin1(plat::StoreErrorDomain) &&
        error.code == store_internal_error_code && error.user_info.contains(wrapped_error_key))
        description = error.user_info.value(wrapped_error_key);

    // The application name serves as both domain and description; the original code is kept.
    plat::Error shown(QVRConfig::app_name, error.code, QVRConfig::app_name);
    shown.recovery_suggestion = description;
    return shown;
}

void QVRErrorUtility::report(const plat::Error& error,
                             const std::shared_ptr<plat::ViewController>& controller,
                             const std::shared_ptr<plat::Window>& window) {
    std::weak_ptr<plat::ViewController> weak_controller = controller;
    std::weak_ptr<plat::Window> weak_window = window;
    plat::MainQueue::shared().async([error, weak_controller, weak_window] {
        const plat::Error shown = presentable(error);
        plat::Alert alert;
        alert.setAlertStyle(plat::Alert::Style::Warning);
        alert.setMessageText(shown.description);
        alert.setInformativeText(shown.recovery_suggestion);
        alert.addButtonWithTitle(QStringLiteral("OK"));
        if (plat::Window* host = presentation_window(weak_controller.lock(), weak_window.lock()))
            alert.beginSheetModalForWindow(host, [](int) {});
        else
            (void)alert.runModal();
    });
}
