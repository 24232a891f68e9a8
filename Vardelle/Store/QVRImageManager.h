#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace plat {
class Image;
}

// A memory cache of images by text key holding at most a number of images;
// when full, the image used longest ago goes. Entries may vanish at any time,
// so callers keep the way to make an image again. Any thread.
class QVRImageCache {
public:
    explicit QVRImageCache(int count_limit);
    ~QVRImageCache();
    QVRImageCache(const QVRImageCache&) = delete;
    QVRImageCache& operator=(const QVRImageCache&) = delete;

    std::optional<plat::Image> object_for_key(const QString& key);
    void set_object(const plat::Image& image, const QString& key);
    void remove_object(const QString& key);
    void remove_all_objects();
    int count_limit() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The application's image caches, 50 images each: simple_image_cache holds
// the note list's pictures ("thumb_" + the note's zguid).
class QVRImageManager {
public:
    static QVRImageManager& shared();

    QVRImageCache& simple_image_cache() { return m_simple_image_cache; }
    QVRImageCache& image_cache() { return m_image_cache; }

private:
    QVRImageManager() = default;
    QVRImageCache m_simple_image_cache{50};
    QVRImageCache m_image_cache{50};
};
