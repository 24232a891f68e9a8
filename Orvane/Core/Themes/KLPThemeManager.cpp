/*
 * Holds the known themes behind a mutex and answers lookups by identifier. The first call of
 * shared() builds the one manager, whose constructor installs a ManagerLookup so that lookups
 * through KLPThemeLookup end up here. theme() falls back to a fresh default theme where
 * known_theme() finds nothing.
 */
#include "Orvane/Core/Themes/KLPThemeManager.h"

#include "Orvane/Core/Objects/KLPThemeLookup.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"

namespace {

class ManagerLookup final : public KLPThemeLookup {
public:
    std::shared_ptr<KLPThemeObjectProtocol> known_theme(const QString& theme_guid) const override {
        return KLPThemeManager::shared().known_theme(theme_guid);
    }
    std::shared_ptr<KLPThemeObjectProtocol> default_theme() const override {
        return KLPThemeObject::default_theme();
    }
};

} // namespace

KLPThemeManager& KLPThemeManager::shared() {
    static KLPThemeManager manager;
    return manager;
}

KLPThemeManager::KLPThemeManager() {
    KLPThemeLookup::install(std::make_shared<ManagerLookup>());
}

void KLPThemeManager::InitializeThemes(const KLPThemeList& themes) {
    setMy_themes(themes);
}

KLPThemeList KLPThemeManager::my_themes() const {
    std::lock_guard lock(m_mutex);
    return m_themes;
}

void KLPThemeManager::setMy_themes(const KLPThemeList& themes) {
    std::lock_guard lock(m_mutex);
    m_themes = themes;
}

std::shared_ptr<KLPThemeObjectProtocol> KLPThemeManager::known_theme(const QString& identifier) const {
    // Walks a copy of the list, so the mutex is free again before theme_guid() runs; null entries
    // are skipped.
    for (const auto& theme : my_themes())
        if (theme && theme->theme_guid() == identifier)
            return theme;
    return nullptr;
}

std::shared_ptr<KLPThemeObjectProtocol> KLPThemeManager::theme(const QString& identifier) const {
    if (auto found = known_theme(identifier))
        return found;
    return KLPThemeObject::default_theme();
}
