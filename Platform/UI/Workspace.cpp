/*
 * Hands files and URLs to the desktop's programs and finds file icons in its theme. Both opening
 * calls check their argument first, then go to the installed handler if there is one, whose answer
 * is returned as it is. Icon lookups do not pass through the handler.
 */
#include "Platform/UI/Workspace.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>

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

// The handler serves the whole process. An empty one brings the real desktop back, since the
// callers test it before each use.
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
        // URLs that are not local files are skipped, so a list of nothing else returns false.
        if (!url.isLocalFile())
            continue;
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        if (folders.contains(folder))
            continue;
        folders.append(folder);
        // The call stands left of `||` so that it runs for each new folder; the other way round,
        // the first success would skip the rest. Files /a/x, /a/y and /b/z open /a and /b once
        // each.
        opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) || opened;
    }
    return opened;
}

bool Workspace::openURL(const QUrl& url, bool activate) {
    if (!url.isValid())
        return false;
    if (handler())
        return handler()(activate ? QStringLiteral("open") : QStringLiteral("open-background"), {url});
    if (!activate) {
        // xdg-open started without the tokens by which the desktop lets the
        // opened program take the focus from this one.
        QProcess opener;
        opener.setProgram(QStringLiteral("xdg-open"));
        opener.setArguments({url.toString(QUrl::FullyEncoded)});
        // A copy of the environment, so only the started program loses the tokens.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        opener.setProcessEnvironment(environment);
        opener.setStandardInputFile(QProcess::nullDevice());
        opener.setStandardOutputFile(QProcess::nullDevice());
        opener.setStandardErrorFile(QProcess::nullDevice());
        // If xdg-open can't be started, the URL is still opened below in the ordinary way.
        if (opener.startDetached())
            return true;
    }
    return QDesktopServices::openUrl(url);
}

Image Workspace::iconForFile(const QString& name, const QByteArray& contents, double size) const {
    // A name that ends in "/" is a folder's.
    const QMimeDatabase types;
    const QMimeType type = name.endsWith(u'/') ? types.mimeTypeForName(QStringLiteral("inode/directory"))
                                               : types.mimeTypeForFileNameAndData(name, contents);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        return {};
    const int pixels = qMax(1, qRound(size));
    const QImage picture = icon.pixmap(QSize(pixels, pixels)).toImage();
    if (picture.isNull())
        return {};
    // The scale is worked out from the picture received, which may differ from the size asked for:
    // 256 pixels for a size of 128 give 2.0, and 64 pixels give 0.5.
    return Image::from_qimage(picture, double(picture.width()) / size);
}

} // namespace plat
