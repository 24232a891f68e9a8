/*
 * Watches a view of its own and compares each reported appearance with a stored flag. The view's
 * callback leads to dark_mode_changed, which gets its answer from check_dark_mode. The constructor
 * takes the first answer without posting, so observers read the starting state from dark_mode()
 * and hear only of later changes.
 */
#include "Orvane/Core/Themes/KLPDarkMode.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

namespace {

// The observer's own view: hears every change of its effective appearance.
class AppearanceWatchView final : public plat::View {
public:
    using plat::View::View;
    void viewDidChangeEffectiveAppearance() override { KLPDarkMode::shared().dark_mode_changed(*this); }
};

} // namespace

KLPDarkMode& KLPDarkMode::shared() {
    static KLPDarkMode observer;
    return observer;
}

KLPDarkMode::KLPDarkMode() {
    m_dark_mode_window = std::make_shared<plat::Window>(plat::Rect{});
    m_dark_mode_view = std::make_shared<AppearanceWatchView>();
    m_dark_mode_window->setContentView(m_dark_mode_view);
    // The view has to be made by now: it is the argument here, and check_dark_mode also tests the
    // field to choose its way of looking.
    m_my_dark_mode = check_dark_mode(*m_dark_mode_view);
}

KLPDarkMode::~KLPDarkMode() = default;

bool KLPDarkMode::check_dark_mode(const plat::View& view) const {
    if (m_dark_mode_view) {
        const auto match = plat::bestMatchFromAppearancesWithNames(
            view.effectiveAppearance(), {plat::AppearanceNameLight, plat::AppearanceNameDark});
        // The answer is the nearer of the two names asked for; no match counts as light.
        return match == plat::AppearanceNameDark;
    }
    // Only while the observer is being made.
    return plat::Application::shared().effectiveAppearance() == plat::Appearance::Dark;
}

void KLPDarkMode::dark_mode_changed(const plat::View& view) {
    const bool dark = check_dark_mode(view);
    if (dark == m_my_dark_mode)
        return;
    // Stored before the post, so observers that read dark_mode() while handling the notification
    // get the new value.
    m_my_dark_mode = dark;
    KLPLogger::shared().WQMLogVerbose("%s [Line %d] dark_mode_changed >> %@",
                                      {__func__, __LINE__, QString::number(dark ? 1 : 0)});
    plat::NotificationCenter::shared().post(QStringLiteral("xdark_mode_changed"));
}

void KLPDarkMode::force_white_appearance(bool white) {
    // False forces the dark appearance; it does not give the choice back to the system. The flag
    // is not written here.
    plat::Application::shared().setAppearance(white ? plat::Appearance::Light : plat::Appearance::Dark);
}
