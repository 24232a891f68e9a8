#pragma once

#include "Platform/Text/Color.h"

#include <functional>

// The nine colours the sidebar paints with, resolved for one appearance.
// Rows and the list hold it as an optional: without one they paint nothing.
struct VDLSidebarPalette {
    plat::Color background;        // the sidebar's background
    plat::Color text;              // title and counter of a selected or drop-target row
    plat::Color secondary_text;    // title and counter of any other row
    plat::Color text_ns;           // symbol of a selected or drop-target row
    plat::Color secondary_text_ns; // symbol of any other row
    plat::Color row_selection;     // plate behind a selected row
    plat::Color separator;         // hairline above the starred section
    plat::Color drop_fill;         // plate behind the row under a note drag
    plat::Color drop_border;       // 1 pt border of that row

    friend bool operator==(const VDLSidebarPalette&, const VDLSidebarPalette&) = default;
};

// The application's named colours the sidebar uses (the colour manager's
// subject, subjectUnselected and accent). The colour manager installs its
// provider at start-up; until then neutral greys and the system accent
// serve.
struct VDLSidebarThemeColors {
    plat::Color subject;
    plat::Color subject_unselected;
    plat::Color accent;

    using Provider = std::function<VDLSidebarThemeColors(bool dark)>;
    static void install(Provider provider);
    static VDLSidebarThemeColors current(bool dark);
};

// The palette for a dark or a light appearance, system colours resolved for
// that appearance.
VDLSidebarPalette make_palette(bool dark);
