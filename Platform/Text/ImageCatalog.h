#pragma once

#include "Platform/Text/Image.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace plat {

// The framework's own images, found by name in resource folders and decoded
// once. A name is a plain file name, with or without its extension: names
// that could reach outside the folders (a path, a leading dot) find nothing,
// so text from a note can never turn into a file read. Thread-safe.
class ImageCatalog {
public:
    ImageCatalog();
    ~ImageCatalog();
    ImageCatalog(const ImageCatalog&) = delete;
    ImageCatalog& operator=(const ImageCatalog&) = delete;

    static ImageCatalog& shared();

    // Folders searched in the order added (a Qt resource folder such as
    // ":/images" works too).
    void add_folder(const QString& folder);
    QStringList folders() const;

    // The image of that name, or nothing. Both outcomes are remembered until
    // clear_cache() or add_folder(), and so is each folder's list of files,
    // read with the first lookup: a file added later is found after them.
    std::optional<Image> image_named(const QString& name);
    void clear_cache();

private:
    std::optional<Image> load(const QStringList& folders, const QString& name);
    QSet<QString> listing(const QString& folder);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace plat
