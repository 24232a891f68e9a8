/*
 * Opens the folders of given files through the workspace and falls back to a warning alert when
 * that fails. offer_show_in_folder first shows a notice with the file names and calls
 * show_in_folder only from the notice's second button. An empty list does nothing in either
 * method.
 */
#include "Orvane/Core/Utils/KLPFileViewer.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/Workspace.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// The folders that showing `urls` opens, each once, in order.
QStringList folders_of(const QList<QUrl>& urls) {
    // For /a/x.txt, /a/y.txt and /b/z.txt the answer is /a and /b; URLs that are not local files
    // add nothing.
    QStringList folders;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

} // namespace

bool KLPFileViewer::show_in_folder(const QList<QUrl>& urls, plat::Window* window) {
    if (urls.isEmpty())
        return false;
    if (plat::Workspace::shared().activateFileViewerSelectingURLs(urls))
        return true;
    QStringList named = folders_of(urls);
    // With no local file among the URLs there is no folder to name, so the alert and the log line
    // show the URLs themselves.
    if (named.isEmpty()) {
        for (const QUrl& url : urls)
            named.append(url.toDisplayString());
    }
    KLPLogger::shared().WQMFullLogWarn(QStringLiteral("show in folder: nothing opened ") + named.join(u' '));
    plat::Alert alert;
    alert.setAlertStyle(plat::Alert::Style::Warning);
    alert.setMessageText(KLPLocalizedString(QStringLiteral("The folder could not be shown")));
    alert.setInformativeText(
        KLPLocalizedString(QStringLiteral("No file manager or opener of this desktop answered for:")) +
        u'\n' + named.join(u'\n'));
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
    if (window)
        alert.beginSheetModalForWindow(window, {});
    else
        (void)alert.runModal();
    return false;
}

void KLPFileViewer::offer_show_in_folder(const QString& message, const QList<QUrl>& urls,
                                         plat::Window* window) {
    if (urls.isEmpty())
        return;
    QStringList named;
    for (const QUrl& url : urls)
        named.append(url.isLocalFile() ? url.toLocalFile() : url.toDisplayString());
    plat::Alert alert;
    alert.setAlertStyle(plat::Alert::Style::Informational);
    alert.setMessageText(message);
    alert.setInformativeText(named.join(u'\n'));
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
    // The order of the buttons matters: the handler below recognises "Show in Folder" as the
    // second button.
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("Show in Folder")));
    // The sheet may outlive the window it was shown on.
    const std::weak_ptr<plat::Window> weak_window = window ? window->shared() : nullptr;
    // The handler owns a copy of `urls`, since the caller's list may be gone by then. The pointer
    // from lock() lives until the call ends, which keeps the window alive through it; if the
    // window is already gone, null is passed and a failure is told by a modal alert.
    alert.beginSheetModalForWindow(window, [urls, weak_window](int response) {
        if (response == plat::ModalResponse::SecondButton)
            (void)show_in_folder(urls, weak_window.lock().get());
    });
}
