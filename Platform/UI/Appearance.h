#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace plat {

// Light or dark user-interface appearance. The system value follows the
// desktop palette (see Application::effectiveAppearance).
enum class Appearance { Light, Dark };

// Names as stored or compared by callers.
inline const QString AppearanceNameLight = QStringLiteral("light");
inline const QString AppearanceNameDark = QStringLiteral("dark");

QString appearance_name(Appearance a);
// The first of `names` that matches `a` (case-sensitive), or none.
std::optional<QString> bestMatchFromAppearancesWithNames(Appearance a, const QStringList& names);

} // namespace plat
