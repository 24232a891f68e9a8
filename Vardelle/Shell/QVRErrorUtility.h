#pragma once

#include "Platform/Foundation/Error.h"

#include <memory>

namespace plat {
class ViewController;
class Window;
} // namespace plat

// Shows an error to the user from any thread: an alert whose message is the
// application name and whose informative text is the error's description,
// as a sheet of the most fitting window or application-wide.
class QVRErrorUtility {
public:
    // The store library's code for an internal failure that wraps another
    // error; the wrapped error's description is under "Error" in user_info.
    static constexpr int store_internal_error_code = 6;
    static inline const QString wrapped_error_key = QStringLiteral("Error");

    // Returns at once; the alert is shown on a later turn of the main queue,
    // one per call, in the order of the calls. The controller and the window
    // are held weakly: one that went away meanwhile counts as not given.
    static void report(const plat::Error& error, const std::shared_ptr<plat::ViewController>& controller = {},
                       const std::shared_ptr<plat::Window>& window = {});

    // The error as presented: the application name as its description and
    // the chosen error's description as the recovery suggestion.
    static plat::Error presentable(const plat::Error& error);
    // Where the alert goes: the controller's window when its view lies in
    // one, else `window`; null means an application-wide alert.
    static plat::Window* presentation_window(const std::shared_ptr<plat::ViewController>& controller,
                                             const std::shared_ptr<plat::Window>& window);
};
