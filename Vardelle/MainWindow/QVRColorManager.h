#pragma once

#include "Platform/Text/Color.h"

#include <functional>

// The main window's named colours for the layer-drawn parts (sidebar rows,
// list rows, thumbnails, drag images). Some follow the application's light or
// dark appearance; readers fetch them from the shared instance each time they
// draw, so nobody is told of a change. Main thread only.
class QVRColorManager {
public:
    static QVRColorManager& shared();

    // Answers whether the application shows a dark appearance now; start-up
    // installs the appearance observer's flag here before anything is applied.
    std::function<bool()> dark;

    plat::Color subject = plat::Color::named(plat::NamedColor::White);
    plat::Color subjectUnselected = plat::Color::hsb(0.975, 0, 0.6, 1);
    plat::Color superLightGray = plat::Color::hsb(0.975, 0, 0.8, 1);
    plat::Color white = plat::Color::named(plat::NamedColor::White);
    plat::Color subjectRead = plat::Color::named(plat::NamedColor::White);
    plat::Color lightGray = plat::Color::named(plat::NamedColor::White);
    plat::Color accent = plat::Color::srgb(0.9375, 0.77734375, 0.01171875, 1);
    plat::Color ui_navigation_header = plat::Color::srgb(0.9375, 0.15625, 0.15625, 1);
    plat::Color orange = plat::Color::srgb(0.99609375, 0.7265625, 0, 1);
    plat::Color search_higlight = plat::Color::named(plat::NamedColor::White);

    // The light or the dark set, by the `dark` answer (light without one).
    void apply_colors();
    // Writes subject, subjectRead, lightGray, accent and search_higlight.
    void apply_light_colors();
    // Writes subject, lightGray and accent; the others keep their values.
    void apply_dark_colors();
    // The target of "dark_mode_changed_noty".
    void dark_mode_changed() { apply_colors(); }

    // Start-up: keeps `is_dark`, applies the matching set and follows every
    // "dark_mode_changed_noty" from then on (once per process).
    void install(std::function<bool()> is_dark);

    // A fresh palette, as at creation (tests).
    void reset();

private:
    QVRColorManager() = default;
    bool m_observing = false;
};
