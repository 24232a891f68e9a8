#include "Platform/UI/Workspace.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace plat {

namespace {

Workspace::Handler& handler() {
    static Workspace::Handler installed;
    return installed;
}

} // namespace

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

void Workspace::setHandler(Handler replacement) {
    handler() = std::move(replacement);
}

bool Workspace::activateFileViewerSelectingURLs(const QList<QUrl>& urls) {
    if (urls.isEmpty())
        return false;
    if (handler())
        return handler()(QStringLiteral("select"), urls);
    bool opened = false;
    QList<QString> folders;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        if (folders.contains(folder))
            continue;
        folders.append(folder);
        opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) || opened;
    }
    return opened;
}

bool Workspace::openURL(const QUrl& url) {
    if (!url.isValid())
        return false;
    if (handler())
        return handler()(QStringLiteral("open"), {url});
    return QDesktopServices::openUrl(url);
}

} // namespace plat
