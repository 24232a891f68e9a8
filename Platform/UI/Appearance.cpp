/*
 * Names appearances and switches the one that system colours resolve against. The current value is
 * a single dark flag kept by Color, so nested scopes must end in reverse order of their creation.
 */
#include "Platform/UI/Appearance.h"

#include "Platform/Text/Color.h"

namespace plat {

QString appearance_name(Appearance a) {
    switch (a) {
    case Appearance::Light:
        return AppearanceNameLight;
    case Appearance::Dark:
        return AppearanceNameDark;
    }
    return AppearanceNameLight;
}

std::optional<QString> bestMatchFromAppearancesWithNames(Appearance a, const QStringList& names) {
    const QString wanted = appearance_name(a);
    for (const auto& name : names)
        if (name == wanted)
            return name;
    return std::nullopt;
}

Appearance currentDrawingAppearance() {
    return Color::dark_appearance() ? Appearance::Dark : Appearance::Light;
}

void performAsCurrentDrawingAppearance(Appearance appearance, const std::function<void()>& fn) {
    DrawingAppearanceScope scope(appearance);
    if (fn)
        fn();
}

// The old value is saved in the initialiser, before the body overwrites the flag; the destructor
// restores it even when the drawing code throws.
DrawingAppearanceScope::DrawingAppearanceScope(Appearance appearance) : m_saved(currentDrawingAppearance()) {
    Color::set_dark_appearance(appearance == Appearance::Dark);
}

DrawingAppearanceScope::~DrawingAppearanceScope() {
    Color::set_dark_appearance(m_saved == Appearance::Dark);
}

} // namespace plat
