#include "Platform/UI/Workspace.h"

#include <QDesktopServices>

namespace plat {

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

bool Workspace::openURL(const QUrl& url) {
    if (!url.isValid())
        return false;
    if (m_opener)
        return m_opener(url);
    return QDesktopServices::openUrl(url);
}

} // namespace plat
