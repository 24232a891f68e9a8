#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace plat {

inline constexpr const char* FileErrorDomain = "plat.File";

enum class FileError {
    NotFound = 1,
    Exists = 2,
    NotADirectory = 3,
    PermissionDenied = 4,
    TooLarge = 5,
    Io = 6, // any other failure of the file system
};

// File-system operations on local paths. Symbolic links are never followed
// when removing, listing or copying folders.
class FileManager {
public:
    static bool exists(const QString& path);
    static bool is_directory(const QString& path);

    // Creates the folder and any missing parents; fine when it already exists
    // as a folder.
    static Result<void> create_directory(const QString& path);
    // Removes a file, a link or a folder with everything inside it.
    static Result<void> remove_item(const QString& path);
    // Renames; fails with Exists when `to` exists.
    static Result<void> move_item(const QString& from, const QString& to);
    // Puts `source` in place of `destination` in one step (both on one file
    // system); `destination` need not exist.
    static Result<void> replace_item(const QString& destination, const QString& source);
    // Copies a file or a folder tree; fails with Exists when `to` exists.
    // The copies get their sources' modes less the umask, files without
    // execute bits.
    static Result<void> copy_item(const QString& from, const QString& to);
    // A hard link where the file system allows one, a copy otherwise.
    static Result<void> link_or_copy_item(const QString& from, const QString& to);

    // The names in a folder, sorted, without those that begin with ".".
    static Result<QStringList> contents_of_directory(const QString& path);
    static Result<qint64> file_size(const QString& path);
    static Result<Date> modification_date(const QString& path);

    // Writes to a new file beside `path`, flushes it to disk, then renames it
    // over `path`: readers see the old or the new contents, never a part.
    // An existing file's permissions are kept. The file's modification date
    // is the wall clock's time of the write, to the nanosecond.
    static Result<void> write_data_atomically(const QString& path, const QByteArray& data);
    // The same, the new file getting exactly `permissions` (e.g. 0600)
    // whatever the old one had.
    static Result<void> write_data_atomically(const QString& path, const QByteArray& data,
                                              unsigned permissions);
    // Flushes to disk everything written on the file system that holds the
    // folder `path` (one call for a whole tree of unsynced files).
    static Result<void> sync_file_system(const QString& path);
    // Makes one file's contents, or one folder's entries (a file added or
    // removed in it), durable.
    static Result<void> sync_item(const QString& path);
    // Reads a whole file, refusing one larger than `max_bytes`.
    static Result<QByteArray> read_data(const QString& path, qsizetype max_bytes);

    // Why a call on `path` failed with `err`, in words a user can act on: a
    // refused or read-only write names the folder ("The folder “…” is
    // read-only"), anything else is the system's text ("No space left on
    // device"). Empty for 0.
    static QString cause_of_failure(int err, const QString& path, bool writing = true);
    // The error of a failed call: "Couldn't <action> “<path>”." followed by
    // its cause, with the code of the errno.
    static Error error_from_errno(int err, const char* action, const QString& path);
};

} // namespace plat
