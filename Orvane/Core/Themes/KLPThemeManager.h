#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class KLPThemeObjectProtocol;
using KLPThemeList = QList<std::shared_ptr<KLPThemeObjectProtocol>>;

// The themes the program knows, in order. Model objects reach it through
// KLPThemeLookup, which the manager installs when it is created.
class KLPThemeManager {
public:
    static KLPThemeManager& shared();

    // Keeps a copy of the list; the application calls it once at start-up.
    void InitializeThemes(const KLPThemeList& themes);
    KLPThemeList my_themes() const;
    void setMy_themes(const KLPThemeList& themes);
    KLPThemeList themes() const { return my_themes(); }
    // The first known theme with that identifier, else a new default theme:
    // never nothing.
    std::shared_ptr<KLPThemeObjectProtocol> theme(const QString& identifier) const;
    // The first known theme with that identifier, or nullptr.
    std::shared_ptr<KLPThemeObjectProtocol> known_theme(const QString& identifier) const;

    KLPThemeManager(const KLPThemeManager&) = delete;
    KLPThemeManager& operator=(const KLPThemeManager&) = delete;

private:
    KLPThemeManager();

    mutable std::mutex m_mutex;
    KLPThemeList m_themes;
};
