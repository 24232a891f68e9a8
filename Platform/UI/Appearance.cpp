#include "Platform/UI/Appearance.h"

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

} // namespace plat
