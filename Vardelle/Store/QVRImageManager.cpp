/*
 * Guards a QCache with a mutex so that several threads can share it. Images are copied in and out
 * under the lock, so no caller keeps a pointer that an eviction could leave dangling.
 */
#include "Vardelle/Store/QVRImageManager.h"

#include "Platform/Text/Image.h"

#include <QCache>

#include <mutex>

struct QVRImageCache::Impl {
    std::mutex mutex;
    QCache<QString, plat::Image> cache; // each image costs 1
};

QVRImageCache::QVRImageCache(int count_limit) : d(std::make_unique<Impl>()) {
    d->cache.setMaxCost(count_limit);
}

QVRImageCache::~QVRImageCache() = default;

std::optional<plat::Image> QVRImageCache::object_for_key(const QString& key) {
    std::lock_guard lock(d->mutex);
    // Looking an image up also marks it as recently used, so even a read changes the cache and
    // needs the lock.
    if (const plat::Image* image = d->cache.object(key))
        return *image;
    return std::nullopt;
}

void QVRImageCache::set_object(const plat::Image& image, const QString& key) {
    std::lock_guard lock(d->mutex);
    // The cache owns this copy and deletes it on eviction or replacement.
    d->cache.insert(key, new plat::Image(image), 1);
}

void QVRImageCache::remove_object(const QString& key) {
    std::lock_guard lock(d->mutex);
    d->cache.remove(key);
}

void QVRImageCache::remove_all_objects() {
    std::lock_guard lock(d->mutex);
    d->cache.clear();
}

int QVRImageCache::count_limit() const {
    std::lock_guard lock(d->mutex);
    return int(d->cache.maxCost());
}

QVRImageManager& QVRImageManager::shared() {
    static QVRImageManager manager;
    return manager;
}
