#pragma once

#include "Vardelle/Preferences/VDLChangeSignal.h"

#include <QString>

#include <array>
#include <optional>

// The sections of the preferences window, in the order of its sidebar.
enum class VDLPreferencesSection { general, editor, styles, sidebar, sync, support, advanced };

namespace VDLPreferencesSections {

inline constexpr std::array<VDLPreferencesSection, 7> all = {
    VDLPreferencesSection::general, VDLPreferencesSection::editor, VDLPreferencesSection::styles,
    VDLPreferencesSection::sidebar, VDLPreferencesSection::sync,   VDLPreferencesSection::support,
    VDLPreferencesSection::advanced};

// The section's identity: "general", "editor", …
QString raw_value(VDLPreferencesSection section);
// Exactly the seven raw values; none for any other text.
std::optional<VDLPreferencesSection> from_raw_value(const QString& raw);
// The sidebar's text, localised.
QString title(VDLPreferencesSection section);
// The name of the symbol shown beside the title.
QString symbol_name(VDLPreferencesSection section);

} // namespace VDLPreferencesSections

// The section chosen in one preferences window, shared by its sidebar and
// its detail. Starts at General. Main thread only.
class VDLPreferencesNavigation {
public:
    VDLPreferencesSection section() const { return m_section; }
    // Announces every set, also of the section already chosen.
    void set_section(VDLPreferencesSection section) {
        m_section = section;
        changed.notify();
    }

    VDLChangeSignal changed;

private:
    VDLPreferencesSection m_section = VDLPreferencesSection::general;
};
