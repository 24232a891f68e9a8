#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace plat {

inline constexpr const char* ZipErrorDomain = "plat.Zip";

enum class ZipError {
    Io = 1,          // can't read or write a file or the archive
    Damaged = 2,     // not a zip archive, or a broken entry
    UnsafeEntry = 3, // an absolute path, "..", or a name that isn't a plain relative path
    TooLarge = 4,    // past the size or entry limits
    Exists = 5,      // an entry's file exists and overwriting is off
};

// Zips the regular files directly inside `folder` (no sub-folders, no links)
// into `zip_path`, stored without compression (level 0) and without password.
Result<void> zip_directory(const QString& folder, const QString& zip_path);

// One file of an archive made from memory: its relative path ("word/a.xml")
// and its bytes.
struct ZipEntry {
    QString name;
    QByteArray data;
};

// Writes `entries` in their order into a new archive at `zip_path`, each
// deflated when `compress` is set, else stored; no password. Names must be
// plain relative paths (no "..", no absolute path, no backslash): an unsafe
// name refuses the whole archive. A failure leaves no file behind.
Result<void> zip_entries(const QList<ZipEntry>& entries, const QString& zip_path, bool compress = true);

// The same archive built in memory: the bytes zip_entries would write, or
// the error it would answer (nothing touches the disk).
Result<QByteArray> zip_entries_data(const QList<ZipEntry>& entries, bool compress = true);

struct UnzipOptions {
    bool overwrite = true;
    // Off: each entry is written straight to its file, unsynced, and a
    // failed entry's file is removed. Only for a fresh folder that the
    // caller syncs and publishes itself once whole: much faster for archives
    // of many small files.
    bool entries_atomic = true;
    qint64 max_entry_bytes = 512LL * 1024 * 1024;
    qint64 max_total_bytes = 1LL << 30;
    qsizetype max_entries = 100000;
};

// Extracts every entry into `folder` (created when missing) and answers the
// entry names. Refuses the whole archive, before writing anything, when an
// entry names an absolute path or ".." or holds a backslash or a control
// character, or when a name comes twice. Entries are checked as
// unzip_entries checks them (encrypted, damaged, cut or too large: an error)
// and each is written beside its file and renamed over it once whole (see
// entries_atomic), so a failure leaves no partial file; entries extracted
// before it stay.
Result<QStringList> unzip(const QString& zip_path, const QString& folder, const UnzipOptions& options = {});

struct ZipReadLimits {
    qint64 max_entry_bytes = 512LL * 1024 * 1024;
    qint64 max_total_bytes = 1LL << 30;
    qsizetype max_entries = 100000;
};

// Reads the entries named in `names` out of a zip archive held in memory,
// without touching the disk; entries with other names are skipped unread, and
// a name the archive lacks is absent from the answer. Names are compared
// exactly (no path handling), so no entry can reach outside the answer.
// Fails with Damaged for input that is not a zip archive, a named entry that
// is encrypted, broken, cut short or present twice; with TooLarge past the
// limits, which hold for the sizes the archive declares and for the bytes it
// really inflates.
Result<QMap<QString, QByteArray>> unzip_entries(const QByteArray& archive, const QSet<QString>& names,
                                                const ZipReadLimits& limits = {});

// Reads every file entry of a zip archive held in memory, by its relative
// path (folder entries are left out), without touching the disk. Refuses the
// whole archive, before reading any entry, when a name is unsafe as unzip
// defines it (UnsafeEntry) or comes twice; entries are checked and bounded
// as unzip_entries checks them.
Result<QMap<QString, QByteArray>> unzip_all_entries(const QByteArray& archive,
                                                    const ZipReadLimits& limits = {});

} // namespace plat
