#pragma once

#include <QString>

#include <memory>

class KLPThemeObjectProtocol;

// How model objects find themes by id without depending on the theme code:
// the theme manager installs an implementation at start-up. Until one is
// installed no theme is known and there is no default theme.
class KLPThemeLookup {
public:
    virtual ~KLPThemeLookup() = default;

    // The known theme with this id, or nullptr when no known theme has it.
    virtual std::shared_ptr<KLPThemeObjectProtocol> known_theme(const QString& theme_guid) const = 0;
    // A new theme with the defaults ("Classic").
    virtual std::shared_ptr<KLPThemeObjectProtocol> default_theme() const = 0;

    // nullptr uninstalls.
    static void install(std::shared_ptr<const KLPThemeLookup> lookup);
    static std::shared_ptr<const KLPThemeLookup> installed();
};
