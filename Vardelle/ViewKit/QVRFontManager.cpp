/*
 * Hands out fonts by name and size through one shared cache. A request builds a text key, looks it
 * up under the cache's lock and, on a miss, makes the font and stores a copy. Each entry costs 1,
 * so the cache's maximum cost acts as a font count.
 */
#include "Vardelle/ViewKit/QVRFontManager.h"

#include <QCache>

#include <charconv>
#include <climits>
#include <cmath>
#include <mutex>

struct QVRFontManager::FontCache::Impl {
    mutable std::mutex mutex;
    QCache<QString, plat::Font> cache{INT_MAX};
    int limit = 0;
};

QVRFontManager::FontCache::FontCache() : d(std::make_unique<Impl>()) {}
QVRFontManager::FontCache::~FontCache() = default;

void QVRFontManager::FontCache::set_count_limit(int limit) {
    std::lock_guard lock(d->mutex);
    d->limit = limit;
    // Lowering the limit below the current count drops the least recently used fonts at once.
    d->cache.setMaxCost(limit > 0 ? limit : INT_MAX);
}

int QVRFontManager::FontCache::count_limit() const {
    std::lock_guard lock(d->mutex);
    return d->limit;
}

int QVRFontManager::FontCache::count() const {
    std::lock_guard lock(d->mutex);
    return int(d->cache.count());
}

QVRFontManager& QVRFontManager::shared() {
    static QVRFontManager manager;
    return manager;
}

QString QVRFontManager::cache_key(const QString& name, double size) {
    // The shortest decimal form of the size, always with a fraction.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, size);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // 13 is written as "13" and becomes "13.0"; 12.5 and exponent forms such as "1e+30" stay as
    // they are.
    if (std::isfinite(size) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return name + QLatin1Char('_') + text;
}

plat::Font QVRFontManager::font(const QString& name, double size) {
    const QString key = cache_key(name, size);
    std::lock_guard lock(font_cache.d->mutex);
    // The cache owns the font and a later insert may delete it, so a copy is returned while the
    // lock is held.
    if (const plat::Font* cached = font_cache.d->cache.object(key))
        return *cached;
    plat::Font made = plat::Font::named(name, size).value_or(plat::Font::system(size));
    font_cache.d->cache.insert(key, new plat::Font(made), 1);
    return made;
}
