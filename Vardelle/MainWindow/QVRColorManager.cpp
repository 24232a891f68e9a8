/*
 * Fills the shared palette from a light or a dark set, chosen by asking the installed `dark`
 * function. install() stores that function, applies the set and registers one observer, which
 * applies the colours again on each change notice.
 */
#include "Vardelle/MainWindow/QVRColorManager.h"

#include "Platform/Foundation/NotificationCenter.h"

namespace {
const QString kDarkModeChanged = QStringLiteral("dark_mode_changed_noty");
}

QVRColorManager& QVRColorManager::shared() {
    static QVRColorManager manager;
    return manager;
}

void QVRColorManager::apply_colors() {
    if (dark && dark())
        apply_dark_colors();
    else
        apply_light_colors();
}

void QVRColorManager::apply_light_colors() {
    subject = plat::Color::hsb(0.5, 0, 0.25, 1);
    subjectRead = plat::Color::hsb(0.5, 0, 0.47, 1);
    lightGray = plat::Color::hsb(0.5, 0, 0.6, 1);
    accent = plat::Color::srgb(0.99609375, 0.77734375, 0.01171875, 1);
    search_higlight = plat::Color::hsb(1.0 / 6.0, 1, 1, 0.7);
}

void QVRColorManager::apply_dark_colors() {
    subject = plat::Color::named(plat::NamedColor::White);
    lightGray = plat::Color::named(plat::NamedColor::LightGray);
    accent = plat::Color::srgb(0.9375, 0.77734375, 0.01171875, 1);
}

void QVRColorManager::install(std::function<bool()> is_dark) {
    dark = std::move(is_dark);
    apply_colors();
    // A repeated call replaces the function and recolours, but must not register a second
    // observer.
    if (m_observing)
        return;
    m_observing = true;
    plat::NotificationCenter::shared().add_observer(
        this, kDarkModeChanged, [this](const plat::Notification&) { dark_mode_changed(); });
}

void QVRColorManager::reset() {
    // The assignment below overwrites every member. The observer stays registered, so its flag is
    // carried over; otherwise the next install() would add another.
    const std::function<bool()> keep = std::move(dark);
    const bool observing = m_observing;
    *this = QVRColorManager();
    dark = keep;
    m_observing = observing;
}
