#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace plat {
class FileWrapper;
}

// Folder and file-wrapper helpers. The folder operations answer false only
// when an operation failed, with its error in `error` when given.

// Creates a folder with its intermediate folders unless something exists there.
bool utilCreateFolder(const QString& path, plat::Error* error = nullptr);
// Removes what exists at the path; true when nothing was there.
bool utilDeleteFolder(const QString& path, plat::Error* error = nullptr);
// Removes what exists at the path, then creates the folder afresh.
bool utilDeleteCreateFolder(const QString& path, plat::Error* error = nullptr);
// Full paths of the entries whose names don't begin with "."; empty when
// listing failed.
QStringList utilListFolder(const QString& path, plat::Error* error = nullptr);
// A path in `folder` that doesn't exist yet (see util_goodpath).
QString utilGetGoodPath(const QString& name, const QString& folder);

// The wrapper's preferred file name, else its file name, else "Unknown".
QString util_name(const plat::FileWrapper& wrapper);
// Writes the wrapper into the private temporary folder under a free name and
// answers its path; empty (and an error logged) when that fails.
QString util_url_for_filewrapper(const plat::FileWrapper& wrapper);
