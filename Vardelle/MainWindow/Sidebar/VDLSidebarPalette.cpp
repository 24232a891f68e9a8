/*
 * Builds the sidebar's colours for a dark or a light appearance. make_palette takes the theme
 * colours from the installed provider, or from built-in defaults without one, and fixes system
 * colours to the components of that appearance. The provider is state shared by the whole program,
 * and a palette holds plain values: installing another provider leaves palettes already made as
 * they were.
 */
#include "Vardelle/MainWindow/Sidebar/VDLSidebarPalette.h"

namespace {

// A local static is built on first use, so install may run during static initialisation. Until
// then the empty function tests false and current takes the defaults.
VDLSidebarThemeColors::Provider& installed_provider() {
    static VDLSidebarThemeColors::Provider provider;
    return provider;
}

// A system colour as fixed components of the given appearance, so that the
// palette keeps its look whatever appearance is current when it is drawn.
plat::Color resolved(const plat::Color& color, bool dark) {
    // A colour without components for this appearance passes through unchanged.
    if (const auto rgba = color.rgba(dark))
        return plat::Color::device_rgb(rgba->red, rgba->green, rgba->blue, rgba->alpha);
    return color;
}

plat::Color label_with_alpha(bool dark, double alpha) {
    return resolved(plat::Color::system(plat::SystemColor::Label), dark).with_alpha(alpha);
}

} // namespace

void VDLSidebarThemeColors::install(Provider provider) {
    installed_provider() = std::move(provider);
}

VDLSidebarThemeColors VDLSidebarThemeColors::current(bool dark) {
    if (const auto& provider = installed_provider())
        return provider(dark);
    return {dark ? plat::Color::white(1) : plat::Color::white(0.2),
            dark ? plat::Color::white(1, 0.55) : plat::Color::white(0.45),
            plat::Color::system(plat::SystemColor::Accent)};
}

VDLSidebarPalette make_palette(bool dark) {
    const VDLSidebarThemeColors theme = VDLSidebarThemeColors::current(dark);
    VDLSidebarPalette palette;
    palette.background = plat::Color::hsb(0, 0, dark ? 0.18 : 0.95, 1);
    // The dark text colours are fixed whites, so a provider's subject colours show in the light
    // palette alone.
    palette.text = dark ? plat::Color::white(1) : resolved(theme.subject, dark);
    palette.secondary_text = dark ? plat::Color::white(1, 0.55) : resolved(theme.subject_unselected, dark);
    palette.text_ns = palette.text;
    palette.secondary_text_ns = palette.secondary_text;
    palette.row_selection = label_with_alpha(dark, 0.1);
    palette.separator = label_with_alpha(dark, dark ? 0.15 : 0.12);
    palette.drop_fill = label_with_alpha(dark, 0.18);
    palette.drop_border = resolved(plat::Color::system(plat::SystemColor::Accent), dark);
    return palette;
}
