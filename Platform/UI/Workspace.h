#pragma once

#include "Platform/Text/Image.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <functional>

namespace plat {

// The desktop's file manager and default applications.
class Workspace {
public:
    static Workspace& shared();

    // Shows the files in the file manager: their folder is opened (the
    // desktop has no common way to select a file in it). False when nothing
    // could be opened.
    bool activateFileViewerSelectingURLs(const QList<QUrl>& urls);
    // Opens the URL with its default application. `activate` false opens it
    // without handing over this program's activation, so that the desktop
    // leaves the opened window behind the one in front (desktops that honour
    // activation, as Wayland compositors and X window managers with focus
    // stealing prevention do).
    bool openURL(const QUrl& url, bool activate = true);
    // The desktop icon theme's picture for a file of that name and those
    // contents (its MIME type, else the type's generic icon; a name ending
    // in "/" is a folder's), `size` points square; a null image when the
    // theme has neither.
    Image iconForFile(const QString& name, const QByteArray& contents, double size = 128) const;

    // Replaces the desktop (tests): gets what would be shown or opened
    // ("select", "open", or "open-background" for openURL without
    // activation, and the URLs) and answers the result.
    using Handler = std::function<bool(const QString& verb, const QList<QUrl>& urls)>;
    static void setHandler(Handler handler);

private:
    Workspace() = default;
};

} // namespace plat
