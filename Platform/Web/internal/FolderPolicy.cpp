#include "Platform/Web/internal/FolderPolicy.h"

#include <QDir>
#include <QFileInfo>

namespace plat::web {

bool url_inside_folder(const QUrl& url, const QString& folder) {
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    if (!url.isLocalFile() || folder.isEmpty() || !url.host().isEmpty())
        return false;
    const QFileInfo info(url.toLocalFile());
    // Symbolic links count where they lead; a file that does not exist
    // counts by its cleaned path (nothing can be read from it anyway).
    const QString path = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    return path.startsWith(folder + QLatin1Char('/'));
}

void FolderPolicy::setFolder(const QString& canonical_folder) {
    std::lock_guard lock(m_mutex);
    m_folder = canonical_folder;
}

QString FolderPolicy::folder() const {
    std::lock_guard lock(m_mutex);
    return m_folder;
}

} // namespace plat::web
