/*
 * Looks a font up in a bounded cache, then by name in the platform's font manager, and at last
 * takes the system font. One mutex guards the cache and the set of reported names. It is released
 * during the lookup by name, so two threads may make the same font at once; the later insert then
 * replaces the earlier entry.
 */
#include "Orvane/Core/Themes/KLPFontsManager.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Text/FontManager.h"

#include <QCache>
#include <QSet>

#include <mutex>

struct KLPFontsManager::Impl {
    std::mutex mutex;
    std::unique_ptr<QCache<QString, plat::Font>> cache;
    QSet<QString> missing; // names already reported
};

KLPFontsManager& KLPFontsManager::shared() {
    static KLPFontsManager manager;
    return manager;
}

KLPFontsManager::KLPFontsManager() : m_impl(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
KLPFontsManager::~KLPFontsManager() = default;

void KLPFontsManager::InitializeFonts() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->cache = std::make_unique<QCache<QString, plat::Font>>(100);
}

QString KLPFontsManager::cache_key(const QString& name, double size) {
    return name + u'_' + QString::number(size, 'g', 15);
}

plat::Font KLPFontsManager::fontWithName(const QString& name, double size) {
    const QString key = cache_key(name, size);
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->cache) {
            // Copied while the lock is held: the cache owns the object and may delete it at a
            // later insert.
            if (const plat::Font* cached = m_impl->cache->object(key))
                return *cached;
        }
    }
    const plat::FontManager& fonts = plat::FontManager::shared();
    std::optional<plat::Font> font = fonts.font_named(name, size);
    std::lock_guard lock(m_impl->mutex);
    if (!font) {
        // Reported once per name: restyling asks for the same fonts over and over.
        if (!m_impl->missing.contains(name)) {
            m_impl->missing.insert(name);
            KLPLogger::shared().WQMLogWarn("cannot find font %@", {name});
        }
        font = fonts.system_font(size);
    }
    // The fallback is stored under the name asked for, so a missing font is not looked up again
    // while its entry lasts. The cache takes ownership of the new object.
    if (m_impl->cache)
        m_impl->cache->insert(key, new plat::Font(*font));
    return *font;
}

plat::Font KLPFontsManager::fontWithFont(const plat::Font& font, double size) {
    return fontWithName(font.postscript_name(), size);
}
