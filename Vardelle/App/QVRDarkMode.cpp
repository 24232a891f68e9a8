/*
 * Turns appearance changes of a hidden window's content view into one light-or-dark flag and a
 * notification. The view calls back into the shared observer, which compares the new state with
 * the flag and posts only on a real switch. The window has to be requested once before changes can
 * arrive, which the boot sequence does when it sets the first value.
 */
#include "Vardelle/App/QVRDarkMode.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <algorithm>

namespace {

// The window's content view: hears every change of its effective appearance.
class AppearanceWatchView final : public plat::View {
public:
    using plat::View::View;
    void viewDidChangeEffectiveAppearance() override { QVRDarkMode::shared().appearance_changed(this); }
};

} // namespace

QVRDarkMode& QVRDarkMode::shared() {
    static QVRDarkMode observer;
    return observer;
}

plat::Window& QVRDarkMode::window() {
    // A window closed with all the others when a run ended hears nothing
    // more: the next run watches a new one.
    const auto open = plat::Application::shared().windows();
    if (!m_window || std::find(open.begin(), open.end(), m_window) == open.end()) {
        m_window = std::make_shared<plat::Window>(plat::Rect{});
        // The watching view is the only link from the window to appearance_changed.
        m_window->setContentView(std::make_shared<AppearanceWatchView>());
    }
    return *m_window;
}

bool QVRDarkMode::is_dark_appearance(const plat::View* view) const {
    if (view) {
        // Matching against just two names reduces any richer appearance to the nearer of light and
        // dark.
        return plat::bestMatchFromAppearancesWithNames(
                   view->effectiveAppearance(), {plat::AppearanceNameLight, plat::AppearanceNameDark}) ==
               plat::AppearanceNameDark;
    }
    return plat::Application::shared().effectiveAppearance() == plat::Appearance::Dark;
}

void QVRDarkMode::appearance_changed(const plat::View* view) {
    const bool dark = is_dark_appearance(view);
    if (dark == darkmode)
        return;
    // Stored before posting, so listeners that read darkmode already see the new value.
    darkmode = dark;
    QVRLogger::app_log().verbose(QStringLiteral("darkmode changed ") +
                                 (dark ? QStringLiteral("true") : QStringLiteral("false")));
    plat::NotificationCenter::shared().post(changed_notification);
}
