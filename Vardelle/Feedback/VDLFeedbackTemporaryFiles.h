#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QString>

// The feedback's temporary files: compressed videos and copies of dropped or
// downloaded data. They live in a folder only this user can enter ("feedback"
// in the private temporary directory, mode 0700), each file created new with
// mode 0600, and the folder is emptied at every start. Any thread.
namespace VDLFeedbackTemporaryFiles {

// The folder, created when missing.
plat::Result<QString> folder();
// Removes the folder with everything in it (at start-up, before anything
// is put there).
void purge();
// A name from outside (a URL's last component, a suggested or dropped
// name) reduced to a plain file name: the last component after any "/" or
// "\", without control characters, at most 200 UTF-8 bytes (the extension
// kept); "dropped-file" when nothing usable is left, or for "." and "..".
QString safeBaseName(const QString& name);
// Writes `data` to a new file named by the safe base name, alone in a new
// folder "<UUID>" in the folder (mode 0700), created exclusively with mode
// 0600; its path. The name stays what the file is sent as.
plat::Result<QString> writeCopy(const QString& name, const QByteArray& data);
// Removes a copy made by writeCopy with its folder; any other path is
// removed alone.
void removeCopy(const QString& path);
// A new, empty file "larkspan-feedback-<UUID>.mp4" in the folder (mode
// 0600); its path.
plat::Result<QString> newVideoOutput();

} // namespace VDLFeedbackTemporaryFiles
