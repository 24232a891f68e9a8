#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace plat {
class Window;
}

// Showing files in the desktop's file manager, and telling the user when the
// desktop has nothing that opens them (a bare window manager, no file
// manager, no opener): a click that does nothing looks like a broken program.
class KLPFileViewer {
public:
    // Opens the folders holding `urls` in the file manager. When none opens,
    // an alert names those folders, as a sheet of `window` when given. False
    // when nothing was shown.
    static bool show_in_folder(const QList<QUrl>& urls, plat::Window* window = nullptr);
    // After files were written where the user chose: a notice titled
    // `message` that names them, with "OK" (Return) and "Show in Folder".
    // Their folder opens only when the user asks for it, never by itself.
    // A sheet of `window` when given, else a modal alert.
    static void offer_show_in_folder(const QString& message, const QList<QUrl>& urls,
                                     plat::Window* window = nullptr);
};
