#pragma once

#include <QString>
#include <QStringList>

#include <functional>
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

// The appearance system colours resolve against while drawing (and when
// converted): the application's, or the one a view is drawn in.
Appearance currentDrawingAppearance();
// Runs `fn` with system colours resolving as in `appearance`, then restores
// the previous drawing appearance.
void performAsCurrentDrawingAppearance(Appearance appearance, const std::function<void()>& fn);

// Sets the drawing appearance for a scope (the same as
// performAsCurrentDrawingAppearance, for code that cannot use a callback).
class DrawingAppearanceScope {
public:
    explicit DrawingAppearanceScope(Appearance appearance);
    ~DrawingAppearanceScope();
    DrawingAppearanceScope(const DrawingAppearanceScope&) = delete;
    DrawingAppearanceScope& operator=(const DrawingAppearanceScope&) = delete;

private:
    Appearance m_saved;
};

} // namespace plat
