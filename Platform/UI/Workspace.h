#pragma once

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
    // Opens the URL with its default application.
    bool openURL(const QUrl& url);

    // Replaces the desktop (tests): gets what would be shown or opened
    // ("select" or "open" and the URLs) and answers the result.
    using Handler = std::function<bool(const QString& verb, const QList<QUrl>& urls)>;
    static void setHandler(Handler handler);

private:
    Workspace() = default;
};

} // namespace plat
