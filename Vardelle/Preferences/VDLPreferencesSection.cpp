/*
 * Gives each preferences section its raw name, localized title and symbol name, all from one
 * switch, and finds the section that belongs to a raw name.
 */
#include "Vardelle/Preferences/VDLPreferencesSection.h"

#include "Orvane/Core/Utils/KLPLocalization.h"

namespace {

struct SectionFacts {
    const char* raw;
    const char* title;
    const char* symbol;
};

// Has no default case, so a compiler that checks switches over enums can warn about a section
// without an entry.
SectionFacts facts(VDLPreferencesSection section) {
    switch (section) {
    case VDLPreferencesSection::general:
        return {"general", "General", "gearshape"};
    case VDLPreferencesSection::editor:
        return {"editor", "Editor", "text.cursor"};
    case VDLPreferencesSection::styles:
        return {"styles", "Styles", "textformat"};
    case VDLPreferencesSection::sidebar:
        return {"sidebar", "Sidebar", "sidebar.left"};
    case VDLPreferencesSection::sync:
        return {"sync", "Sync", "icloud"};
    case VDLPreferencesSection::support:
        return {"support", "Support", "lifepreserver"};
    case VDLPreferencesSection::advanced:
        return {"advanced", "Advanced", "wrench.and.screwdriver"};
    }
    // Reached only by a value that no case names; it is shown as the general section.
    return {"general", "General", "gearshape"};
}

} // namespace

QString VDLPreferencesSections::raw_value(VDLPreferencesSection section) {
    return QString::fromLatin1(facts(section).raw);
}

// Compares exactly, case included: "editor" finds its section, "Editor" finds none. A section must
// be in `all` to be found.
std::optional<VDLPreferencesSection> VDLPreferencesSections::from_raw_value(const QString& raw) {
    for (const VDLPreferencesSection section : all) {
        if (raw == raw_value(section))
            return section;
    }
    return std::nullopt;
}

QString VDLPreferencesSections::title(VDLPreferencesSection section) {
    return KLPLocalizedString(QString::fromLatin1(facts(section).title));
}

QString VDLPreferencesSections::symbol_name(VDLPreferencesSection section) {
    return QString::fromLatin1(facts(section).symbol);
}
