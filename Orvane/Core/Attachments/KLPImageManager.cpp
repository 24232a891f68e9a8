/*
 * Finds the framework's images by name through one shared catalogue, which is given the "images"
 * folder under each of the bundle's folders at first use.
 */
#include "Orvane/Core/Attachments/KLPImageManager.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Text/ImageCatalog.h"

#include <QDir>

struct KLPImageManager::Impl {
    // Caches hits and misses by name.
    plat::ImageCatalog image_cache;
};

KLPImageManager::KLPImageManager() : m_impl(std::make_unique<Impl>()) {
    const plat::Bundle& my_bundlde = plat::Bundle::named(QStringLiteral("Orvane"));
    for (const QString& folder : my_bundlde.folders())
        m_impl->image_cache.add_folder(QDir(folder).filePath(QStringLiteral("images")));
}

// Defined here because destroying the unique_ptr needs the complete Impl.
KLPImageManager::~KLPImageManager() = default;

KLPImageManager& KLPImageManager::shared() {
    // Constructed once, even when several threads ask first.
    static KLPImageManager manager;
    return manager;
}

std::optional<plat::Image> KLPImageManager::image_named(const QString& name) {
    return m_impl->image_cache.image_named(name);
}
