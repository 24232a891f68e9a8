#include "Platform/Text/ImageCatalog.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <mutex>

namespace plat {

struct ImageCatalog::Impl {
    mutable std::mutex mutex;
    QStringList folders;
    QHash<QString, std::optional<Image>> cache;
    // Each folder's file names, read with the first lookup: most names asked
    // for have no file, and one listing answers them all without a file
    // system lookup per name and extension.
    QHash<QString, QSet<QString>> listings;
};

ImageCatalog::ImageCatalog() : m_impl(std::make_unique<Impl>()) {}
ImageCatalog::~ImageCatalog() = default;

ImageCatalog& ImageCatalog::shared() {
    static ImageCatalog catalog;
    return catalog;
}

void ImageCatalog::add_folder(const QString& folder) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->folders.append(folder);
    m_impl->cache.clear(); // a miss may now be found
    m_impl->listings.clear();
}

QStringList ImageCatalog::folders() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->folders;
}

namespace {

bool is_plain_name(const QString& name) {
    return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(QChar(0));
}

QSet<QString> file_names(const QString& folder) {
    const QStringList names = QDir(folder).entryList(QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

} // namespace

std::optional<Image> ImageCatalog::load(const QStringList& folders, const QString& name) {
    static const char* const kExtensions[] = {"png", "jpg", "jpeg", "tiff", "tif", "gif", "bmp"};
    const bool has_extension = !QFileInfo(name).suffix().isEmpty();
    for (const QString& folder : folders) {
        const QSet<QString> names = listing(folder);
        const QDir dir(folder);
        QStringList candidates;
        if (has_extension)
            candidates << name;
        for (const char* ext : kExtensions)
            candidates << name + u'.' + QLatin1String(ext);
        for (const QString& file : candidates) {
            if (!names.contains(file))
                continue;
            const QString path = dir.filePath(file);
            auto image = Image::from_file(path);
            if (image)
                return std::move(image).value();
        }
    }
    return std::nullopt;
}

QSet<QString> ImageCatalog::listing(const QString& folder) {
    {
        std::lock_guard lock(m_impl->mutex);
        const auto it = m_impl->listings.constFind(folder);
        if (it != m_impl->listings.constEnd())
            return *it;
    }
    // Read outside the lock; a folder read twice at once gives the same names.
    QSet<QString> names = file_names(folder);
    std::lock_guard lock(m_impl->mutex);
    m_impl->listings.insert(folder, names);
    return names;
}

std::optional<Image> ImageCatalog::image_named(const QString& name) {
    if (!is_plain_name(name))
        return std::nullopt;
    QStringList folders;
    {
        std::lock_guard lock(m_impl->mutex);
        const auto it = m_impl->cache.constFind(name);
        if (it != m_impl->cache.constEnd())
            return *it;
        folders = m_impl->folders;
    }
    // Decoded outside the lock; two threads may decode the same name once each.
    std::optional<Image> image = load(folders, name);
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->folders == folders)
        m_impl->cache.insert(name, image);
    return image;
}

void ImageCatalog::clear_cache() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->cache.clear();
    m_impl->listings.clear();
}

} // namespace plat
