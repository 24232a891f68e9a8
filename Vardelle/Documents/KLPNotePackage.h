#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace plat {
class FileWrapper;
}

// The file format of a note: a zip archive (stored, no password) of five
// top-level files, or, with any other type name, a folder of the same files.
// Each file is a keyed archive; "info" is sealed in the password envelope
// first. Other files are ignored when reading and never written.
namespace KLPNotePackage {

// The zipped form; any other type name means the folder form.
inline const QString DocumentType = QStringLiteral("com.morvell.kelpin.docz");
inline const QString Extension = QStringLiteral("kelpin");
// The zip file made in the work folder while a package is zipped.
inline const QString ZipExtension = QStringLiteral("kpnz");

inline const QString ContentName = QStringLiteral("content.plist");
inline const QString OutlineName = QStringLiteral("outline.plist");
inline const QString TagsName = QStringLiteral("tags.plist");
inline const QString PreferenceName = QStringLiteral("preference.plist");
inline const QString InfoName = QStringLiteral("info");

// The temporary find highlighting, which is never saved.
inline const QString TemporarySearchAttribute = QStringLiteral("ios_temp_search");

// The five names in the order they are written and read.
const QStringList& file_names();

// The most bytes one file of a package, and all five together, may hold
// once unpacked. A note's text with its pictures and files is the large one.
inline constexpr qint64 MaxFileBytes = 256LL * 1024 * 1024;
inline constexpr qint64 MaxPackageBytes = 320LL * 1024 * 1024;

// The classes the text archive may hold: the model objects, the framework's
// paragraph styles, the platform's text classes and the attachment classes.
// Every class that can appear in a note's text joins this one list.
QSet<QString> content_archive_classes();
// The classes of the outline, tags, preference and info archives.
QSet<QString> model_archive_classes();

// The bytes of the five files present in a package, by name: read in memory
// from the zip held by a regular-file wrapper (zipped form) or taken from
// the regular files of a folder wrapper (folder form). Nothing else in the
// package is read. Fails for a wrapper of the wrong kind (also a folder in
// place of one of the five files), for input that is not a zip archive or
// holds a named entry twice, and past the size limits.
plat::Result<QMap<QString, QByteArray>> package_files(const plat::FileWrapper& wrapper, bool zipped);

} // namespace KLPNotePackage
