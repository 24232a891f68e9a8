/*
 * Writes and reads zip archives through minizip, on disk or wholly in memory. Writing checks the
 * entry names where the caller gives them, adds entries one after another, and closes the archive,
 * which writes its directory; a disk archive that fails after its creation is removed again.
 * Reading goes through walk_entries for the directory and read_current_entry for the bytes, so the
 * limits and checks are the same for files and for memory. The two functions that extract
 * everything walk the directory twice, first to check the names and then to read, so a refused
 * name costs no output. In memory, minizip works on a small stream struct through callbacks, and
 * that struct has to outlive the archive handle.
 */
#include "Platform/Foundation/Zip.h"

#include "Platform/Foundation/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace plat {

namespace {

Error zip_error(ZipError code, const QString& text) {
    return Error(QString::fromLatin1(ZipErrorDomain), int(code), text);
}

// A failure of minizip while it wrote `zip_path`: its stdio calls leave the
// cause in errno, which the caller cleared before the call.
Error zip_write_error(int err, const QString& text, const QString& zip_path) {
    Error e = zip_error(ZipError::Io, text);
    add_cause(e, FileManager::cause_of_failure(err, zip_path));
    return e;
}

// Lets a unique_ptr own the handle, so that each early return while reading closes the archive.
struct UnzCloser {
    void operator()(void* f) const {
        if (f)
            unzClose(f);
    }
};

// A relative path of plain components, or empty when the name is unsafe.
QString safe_entry_path(const QString& name) {
    // A backslash is refused rather than converted, because it is an ordinary character on some
    // systems and a separator on others.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return {};
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    // Empty parts are dropped, so “a//b/” becomes “a/b”. The trailing slash that marks a folder is
    // lost here; callers that need it look at the raw name.
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    // Whole components are compared: “a/../b” is refused, while “a..b” is a plain name and passes.
    for (const QString& p : parts)
        if (p == QLatin1String("..") || p == QLatin1String("."))
            return {};
    return parts.join(QLatin1Char('/'));
}

// The name of the entry the archive stands at, with its information; none
// when it can't be read.
std::optional<QString> current_entry(void* uf, unz_file_info64& info) {
    char name[4096];
    // minizip cuts a longer name to the buffer but still reports its full length, so a name of
    // 4096 bytes or more is refused instead of being taken shortened.
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof name)
        return std::nullopt;
    // The length comes from the directory and not from a terminator, so a zero byte inside the
    // name stays in the string, where safe_entry_path refuses it as a control character.
    return QString::fromUtf8(name, qsizetype(info.size_filename));
}

// True when no component of `relative` below `root` is a symbolic link.
bool no_links_below(const QString& root, const QString& relative) {
    // Tests each prefix in turn: for “a/b/c” it looks at root/a, root/a/b and root/a/b/c. The root
    // itself may be a link.
    QString path = root;
    for (const QString& part : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        struct stat st;
        // lstat looks at the link itself, where stat would follow it. A component that doesn't
        // exist yet counts as no link, since unzip creates it afterwards.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return false;
    }
    return true;
}

// A zip archive read straight from memory through minizip's file functions.
struct MemoryStream {
    // Borrowed: the bytes must stay alive and unchanged while the archive is open.
    const QByteArray* data;
    ZPOS64_T position = 0;
};

// Hands the `opaque` pointer back as the stream, so the same function opens both the reading and
// the writing struct. It has no file to open and doesn't look at the name.
voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    const ZPOS64_T total = ZPOS64_T(s->data->size());
    // The position is compared first because the subtraction is unsigned and would wrap. Near the
    // end the read is short: with 10 bytes, position 8 and a request for 4, it gives 2.
    const ZPOS64_T n = s->position >= total ? 0 : std::min<ZPOS64_T>(size, total - s->position);
    std::memcpy(buffer, s->data->constData() + s->position, size_t(n));
    s->position += n;
    return uLong(n);
}

// Answering 0 bytes written makes any write to an archive opened for reading fail.
uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->position;
}

// The offset is unsigned, so a seek goes only forward from its base; from the end, only offset 0
// succeeds. A refused seek leaves the position as it was.
long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    const ZPOS64_T total = ZPOS64_T(s->data->size());
    ZPOS64_T base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = s->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = total;
        break;
    default:
        return -1;
    }
    // Written without adding first, so that nothing can overflow. With 100 bytes, base 90 and
    // offset 20, the base is over 100 - 20 = 80 and the seek fails; offset 10 lands exactly on the
    // end and is allowed.
    if (offset > total || base > total - offset)
        return -1;
    s->position = base + offset;
    return 0;
}

// Nothing to release: the stream struct belongs to the function that opened the archive.
int ZCALLBACK memory_close(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK memory_error(voidpf, voidpf) {
    return 0;
}

} // namespace

// Stores the files that lie directly in `folder`, hidden ones included, sorted by name. Subfolders
// and symbolic links are left out.
Result<void> zip_directory(const QString& folder, const QString& zip_path) {
    const QFileInfoList files = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    // A missing folder lists as empty too; this test tells it from a real empty folder, which
    // gives an archive without entries.
    if (!QFileInfo(folder).isDir())
        return zip_error(ZipError::Io, QStringLiteral("“%1” is not a folder.").arg(folder));
    errno = 0;
    zipFile zf = zipOpen64(QFile::encodeName(zip_path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return zip_write_error(errno, QStringLiteral("Couldn't create the zip archive “%1”.").arg(zip_path),
                               zip_path);
    // For failures while the archive is open and no entry is. errno is saved first because closing
    // and removing can overwrite it.
    auto fail = [&](const QString& text) {
        const int err = errno;
        zipClose(zf, nullptr);
        QFile::remove(zip_path);
        return zip_write_error(err, text, zip_path);
    };
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Couldn't read “%1”.").arg(info.absoluteFilePath()));
        // Zeroed so that its `dosDate` is 0, which makes minizip take the time from `tmz_date`.
        zip_fileinfo zi{};
        const QDateTime t = info.lastModified();
        zi.tmz_date.tm_sec = uInt(t.time().second());
        zi.tmz_date.tm_min = uInt(t.time().minute());
        zi.tmz_date.tm_hour = uInt(t.time().hour());
        zi.tmz_date.tm_mday = uInt(t.date().day());
        // minizip counts months from 0 and Qt from 1, so March goes from 3 to 2. The year is
        // passed in full.
        zi.tmz_date.tm_mon = uInt(t.date().month() - 1);
        zi.tmz_date.tm_year = uInt(t.date().year());
        const QByteArray name = info.fileName().toUtf8();
        // Method 0 (stored), level 0, no password; zip64 when large.
        errno = 0;
        // Plain zip headers hold sizes in 32 bits and keep 0xffffffff as the mark for zip64. A
        // file of 4294967295 bytes therefore already asks for zip64, one of 4294967294 does not.
        // It has to be decided now, because the local header is laid out before the data.
        if (zipOpenNewFileInZip3_64(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    info.size() >= 0xffffffffLL ? 1 : 0) != ZIP_OK)
            return fail(QStringLiteral("Couldn't add “%1” to the zip archive.").arg(info.fileName()));
        // Copies in pieces of 1 MiB, so a large file is never held in memory whole.
        while (!file.atEnd()) {
            const QByteArray chunk = file.read(1 << 20);
            errno = 0;
            // The read error is tested before the write: a failed read gives an empty chunk, which
            // minizip would accept, and the entry would end short without notice.
            if (file.error() != QFileDevice::NoError ||
                zipWriteInFileInZip(zf, chunk.constData(), unsigned(chunk.size())) != ZIP_OK) {
                // Closing the entry may change errno, so it is put back for `fail`, which reads it
                // as the cause.
                const int err = errno;
                zipCloseFileInZip(zf);
                errno = err;
                return fail(QStringLiteral("Couldn't write “%1” into the zip archive.").arg(info.fileName()));
            }
        }
        errno = 0;
        // Closing the entry flushes what is buffered and fills in its sizes and checksum, so a
        // full disk may show only here.
        if (zipCloseFileInZip(zf) != ZIP_OK)
            return fail(QStringLiteral("Couldn't finish “%1” in the zip archive.").arg(info.fileName()));
    }
    errno = 0;
    // This writes the archive's directory, without which the entries can't be found. The handle is
    // gone after the call even when it fails, so `fail`, which would close it again, can't be used
    // here.
    if (zipClose(zf, nullptr) != ZIP_OK) {
        const int err = errno;
        QFile::remove(zip_path);
        return zip_write_error(err, QStringLiteral("Couldn't finish the zip archive “%1”.").arg(zip_path),
                               zip_path);
    }
    return {};
}

namespace {

// Refuses names that are not plain relative paths.
Result<void> check_entry_names(const QList<ZipEntry>& entries) {
    for (const ZipEntry& entry : entries)
        if (entry.name.isEmpty() || safe_entry_path(entry.name) != entry.name)
            return zip_error(ZipError::UnsafeEntry,
                             QStringLiteral("“%1” is not a plain relative path.").arg(entry.name));
    return {};
}

// Adds `entries` in their order to the open archive `zf`; answers the text
// of the first failure, the archive then being the caller's to close.
std::optional<QString> add_entries(zipFile zf, const QList<ZipEntry>& entries, bool compress) {
    // Taken once, so all entries of an archive carry the same time.
    const QDateTime now = QDateTime::currentDateTime();
    for (const ZipEntry& entry : entries) {
        zip_fileinfo zi{};
        zi.tmz_date.tm_sec = uInt(now.time().second());
        zi.tmz_date.tm_min = uInt(now.time().minute());
        zi.tmz_date.tm_hour = uInt(now.time().hour());
        zi.tmz_date.tm_mday = uInt(now.date().day());
        zi.tmz_date.tm_mon = uInt(now.date().month() - 1);
        zi.tmz_date.tm_year = uInt(now.date().year());
        const QByteArray name = entry.name.toUtf8();
        // Method and level change together: deflate at zlib's default level, or stored with level
        // 0.
        const int method = compress ? Z_DEFLATED : 0;
        const int level = compress ? Z_DEFAULT_COMPRESSION : 0;
        errno = 0;
        // The negative window size selects raw deflate data, without the zlib header, as zip
        // expects. The last argument asks for zip64 once the size no longer fits 32 bits.
        if (zipOpenNewFileInZip3_64(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level,
                                    0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    entry.data.size() >= 0xffffffffLL ? 1 : 0) != ZIP_OK)
            return QStringLiteral("Couldn't add “%1” to the zip archive.").arg(entry.name);
        // minizip takes the length as an unsigned int, so the data goes in slices of at most 1
        // MiB: 2.5 MiB becomes 1, 1 and 0.5. Empty data skips the loop and leaves an entry of size
        // 0.
        for (qsizetype at = 0; at < entry.data.size(); at += 1 << 20) {
            const qsizetype n = std::min<qsizetype>(1 << 20, entry.data.size() - at);
            errno = 0;
            if (zipWriteInFileInZip(zf, entry.data.constData() + at, unsigned(n)) != ZIP_OK) {
                const int err = errno;
                zipCloseFileInZip(zf);
                // Restored after the close, since zip_entries reads errno for the cause once this
                // function has returned.
                errno = err;
                return QStringLiteral("Couldn't write “%1” into the zip archive.").arg(entry.name);
            }
        }
        errno = 0;
        if (zipCloseFileInZip(zf) != ZIP_OK)
            return QStringLiteral("Couldn't finish “%1” in the zip archive.").arg(entry.name);
    }
    return std::nullopt;
}

// An archive being written into memory through minizip's file functions:
// writes land at the position (the local headers are written again once an
// entry's size and checksum are known), growing the bytes as needed.
struct MemoryWriteStream {
    // Owned here, and moved out by zip_entries_data once the archive is closed.
    QByteArray data;
    ZPOS64_T position = 0;
};

uLong ZCALLBACK memory_write_at(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto* s = static_cast<MemoryWriteStream*>(stream);
    const ZPOS64_T end = s->position + size;
    // QByteArray can't hold more than this; answering 0 instead of `size` makes minizip report a
    // write error.
    if (end > ZPOS64_T(std::numeric_limits<qsizetype>::max()))
        return 0;
    // Grows only when the write passes the end. With 100 bytes held, 12 bytes written at position
    // 14 end at 26: they replace bytes 14 to 25, and the rest stays.
    if (end > ZPOS64_T(s->data.size()))
        s->data.resize(qsizetype(end));
    std::memcpy(s->data.data() + s->position, buffer, size_t(size));
    s->position = end;
    return size;
}

// A newly created archive is only written, so there is nothing to give back.
uLong ZCALLBACK memory_read_none(voidpf, voidpf, void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK memory_write_tell(voidpf, voidpf stream) {
    return static_cast<MemoryWriteStream*>(stream)->position;
}

long ZCALLBACK memory_write_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryWriteStream*>(stream);
    const ZPOS64_T total = ZPOS64_T(s->data.size());
    // All ones marks an unknown origin. It can't be a real position, because memory_write_at keeps
    // those within qsizetype.
    const ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                          : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->position
                          : origin == ZLIB_FILEFUNC_SEEK_END ? total
                                                             : ~ZPOS64_T(0);
    // Seeking past the end is refused, so a later write can't leave a gap of unset bytes in the
    // archive.
    if (base == ~ZPOS64_T(0) || offset > total || base > total - offset)
        return -1;
    s->position = base + offset;
    return 0;
}

} // namespace

// The names are checked before the archive is created, so a refused name leaves a file already at
// `zip_path` untouched.
Result<void> zip_entries(const QList<ZipEntry>& entries, const QString& zip_path, bool compress) {
    if (Result<void> named = check_entry_names(entries); !named)
        return named;
    errno = 0;
    zipFile zf = zipOpen64(QFile::encodeName(zip_path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return zip_write_error(errno, QStringLiteral("Couldn't create the zip archive “%1”.").arg(zip_path),
                               zip_path);
    // add_entries leaves no entry open when it fails, but the archive still is: it is closed here
    // to free the handle, and the partial file goes with it.
    if (const std::optional<QString> failed = add_entries(zf, entries, compress)) {
        const int err = errno;
        zipClose(zf, nullptr);
        QFile::remove(zip_path);
        return zip_write_error(err, *failed, zip_path);
    }
    errno = 0;
    if (zipClose(zf, nullptr) != ZIP_OK) {
        const int err = errno;
        QFile::remove(zip_path);
        return zip_write_error(err, QStringLiteral("Couldn't finish the zip archive “%1”.").arg(zip_path),
                               zip_path);
    }
    return {};
}

// Works like zip_entries, with a growing byte array in place of the file. Errors carry no system
// cause, since no file is involved.
Result<QByteArray> zip_entries_data(const QList<ZipEntry>& entries, bool compress) {
    if (Result<void> named = check_entry_names(entries); !named)
        return named.error();
    MemoryWriteStream stream;
    if (!compress) {
        // Stored entries: their bytes, and a header each way of some 100.
        qsizetype size = 22;
        // Saves repeated growing; a wrong estimate only costs a reallocation. A UTF-16 unit takes
        // at most 3 bytes in UTF-8, hence the 3. An entry “a.txt” with 10 bytes adds 10 + 2 * (15
        // + 80) = 200.
        for (const ZipEntry& entry : entries)
            size += entry.data.size() + 2 * (entry.name.size() * 3 + 80);
        stream.data.reserve(size);
    }
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read_none;
    functions.zwrite_file = memory_write_at;
    functions.ztell64_file = memory_write_tell;
    functions.zseek64_file = memory_write_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = &stream;
    zipFile zf = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zf)
        return zip_error(ZipError::Io, QStringLiteral("Couldn't start a zip archive in memory."));
    if (const std::optional<QString> failed = add_entries(zf, entries, compress)) {
        zipClose(zf, nullptr);
        return zip_error(ZipError::Io, *failed);
    }
    // The bytes are complete only after this call, which appends the directory, so they can't be
    // taken out earlier.
    if (zipClose(zf, nullptr) != ZIP_OK)
        return zip_error(ZipError::Io, QStringLiteral("Couldn't finish the zip archive in memory."));
    // The explicit move is needed because `data` is a member; returning it plainly would not move
    // it.
    return std::move(stream.data);
}

namespace {

// Calls `visit(name, info)` for every entry of the archive's directory, in
// order, until it answers an error. Checks the entry count and that the
// directory reads to its end.
template <class Visit> Result<void> walk_entries(void* uf, qsizetype max_entries, Visit&& visit) {
    qsizetype count = 0;
    int rc = unzGoToFirstFile(uf);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        // Counted before the entry is looked at: with a limit of 3, the fourth entry stops the
        // walk without being visited.
        if (++count > max_entries)
            return zip_error(ZipError::TooLarge, QStringLiteral("The zip archive has too many entries."));
        unz_file_info64 info;
        const std::optional<QString> entry = current_entry(uf, info);
        if (!entry)
            return zip_error(ZipError::Damaged, QStringLiteral("A zip entry can't be read."));
        if (Result<void> visited = visit(*entry, info); !visited)
            return visited;
    }
    // The loop ends both at the end of the list and on an error; only the first means that the
    // whole directory was read.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return zip_error(ZipError::Damaged, QStringLiteral("The zip archive's directory is damaged."));
    return {};
}

// Reads the entry the archive stands at and hands its bytes to `sink` in
// chunks (false from the sink: a write error). `budget` is what the archive
// may still give in all; the entry's size is added to `total`. The one place
// where entries are read, for memory and for disk alike: encrypted entries
// are refused, the declared and the real sizes are bounded, and the bytes
// must be as many as declared and match the checksum (minizip checks the
// checksum only once the declared size was read, which a cut stored entry
// never reaches).
template <class Sink>
Result<void> read_current_entry(void* uf, const QString& name, const unz_file_info64& info,
                                const ZipReadLimits& limits, qint64& total, Sink&& sink) {
    // Bit 0 of the flags marks an encrypted entry in the zip format.
    if (info.flag & 1)
        return zip_error(ZipError::Damaged, QStringLiteral("The zip entry “%1” is encrypted.").arg(name));
    auto too_large = [&] {
        return zip_error(ZipError::TooLarge, QStringLiteral("The zip entry “%1” is too large.").arg(name));
    };
    // The cheap test, before anything is unpacked. `total` grows only by sizes that passed the
    // limits, so the difference doesn't go below zero: with a total limit of 100 and 70 used, an
    // entry declaring 40 is refused.
    if (info.uncompressed_size > ZPOS64_T(limits.max_entry_bytes) ||
        info.uncompressed_size > ZPOS64_T(limits.max_total_bytes - total))
        return too_large();
    if (unzOpenCurrentFile(uf) != UNZ_OK)
        return zip_error(ZipError::Damaged, QStringLiteral("The zip entry “%1” can't be opened.").arg(name));
    // Only for use while the entry is open, because it closes it.
    auto damaged = [&] {
        unzCloseCurrentFile(uf);
        return zip_error(ZipError::Damaged, QStringLiteral("The zip entry “%1” fails its check.").arg(name));
    };
    // minizip checks the CRC when the entry is closed, but only once the
    // whole declared size came out: an entry cut short must fail on its
    // size here, and one read whole fails on its CRC at the close.
    qint64 size = 0;
    // A fixed buffer keeps memory use independent of the entry's size; what is kept is up to the
    // sink.
    char buffer[64 * 1024];
    for (;;) {
        const int n = unzReadCurrentFile(uf, buffer, sizeof buffer);
        if (n < 0) {
            unzCloseCurrentFile(uf);
            return zip_error(ZipError::Damaged, QStringLiteral("The zip entry “%1” is damaged.").arg(name));
        }
        if (n == 0)
            break;
        size += n;
        // Declared sizes can lie; what really comes out is bounded too.
        if (size > limits.max_entry_bytes || size > limits.max_total_bytes - total) {
            unzCloseCurrentFile(uf);
            return too_large();
        }
        if (!sink(buffer, n)) {
            unzCloseCurrentFile(uf);
            return zip_error(ZipError::Io, QStringLiteral("Couldn't write the zip entry “%1”.").arg(name));
        }
    }
    // An entry that declares 1000 bytes and gives 600 ends its loop normally and is caught only
    // here.
    if (ZPOS64_T(size) != info.uncompressed_size)
        return damaged();
    // By now the sink has all the bytes, so on an error the caller has to throw them away. The
    // entry is already closed, which is why `damaged` isn't called.
    if (unzCloseCurrentFile(uf) != UNZ_OK)
        return zip_error(ZipError::Damaged, QStringLiteral("The zip entry “%1” fails its check.").arg(name));
    // Added only for an entry that passed, as the last step.
    total += size;
    return {};
}

} // namespace

// Answers the paths of the files written, in archive order, without the folders. If an entry fails
// in the second pass, the files extracted before it stay on disk.
Result<QStringList> unzip(const QString& zip_path, const QString& folder, const UnzipOptions& options) {
    std::unique_ptr<void, UnzCloser> uf(unzOpen64(QFile::encodeName(zip_path).constData()));
    if (!uf)
        return zip_error(ZipError::Damaged, QStringLiteral("“%1” is not a zip archive.").arg(zip_path));
    const ZipReadLimits limits{options.max_entry_bytes, options.max_total_bytes, options.max_entries};

    // First pass: every name is checked before anything is written.
    QStringList paths;
    QSet<QString> seen;
    qint64 declared = 0;
    Result<void> listed = walk_entries(
        uf.get(), limits.max_entries, [&](const QString& raw, const unz_file_info64& info) -> Result<void> {
            const QString path = safe_entry_path(raw);
            if (path.isEmpty())
                return zip_error(ZipError::UnsafeEntry,
                                 QStringLiteral("The zip entry “%1” points outside its folder.").arg(raw));
            // Compares cleaned paths, so “a//b” and “a/b” clash, and so do a file “a” and a folder
            // “a/”.
            if (seen.contains(path))
                return zip_error(ZipError::Damaged,
                                 QStringLiteral("The zip entry “%1” is there twice.").arg(raw));
            seen.insert(path);
            // Capped at one over the limit, so that a huge unsigned size can't turn negative in
            // the cast. With a limit of 100, an entry declaring 2^63 bytes adds 101, which is
            // enough to be refused.
            declared +=
                qint64(std::min<ZPOS64_T>(info.uncompressed_size, ZPOS64_T(limits.max_total_bytes) + 1));
            if (declared > limits.max_total_bytes)
                return zip_error(ZipError::TooLarge,
                                 QStringLiteral("The zip archive is too large to extract."));
            // The slash that safe_entry_path dropped is put back, as the mark by which the second
            // pass knows a folder.
            paths.append(raw.endsWith(QLatin1Char('/')) ? path + QLatin1Char('/') : path);
            return {};
        });
    if (!listed)
        return listed.error();

    // Comes after the first pass, so an archive refused there creates no folder.
    if (Result<void> made = FileManager::create_directory(folder); !made)
        return made.error();
    const QString root = QFileInfo(folder).absoluteFilePath();
    qint64 total = 0;
    QStringList names;
    qsizetype index = 0;
    Result<void> extracted = walk_entries(
        uf.get(), limits.max_entries, [&](const QString&, const unz_file_info64& info) -> Result<void> {
            // The second walk meets the entries in the same order, so `index` pairs each with its
            // checked path. The path used is the one from the first pass, not the name read again.
            if (index >= paths.size())
                return zip_error(ZipError::Damaged,
                                 QStringLiteral("The zip archive's directory is damaged."));
            QString path = paths[index++];
            const bool directory = path.endsWith(QLatin1Char('/'));
            if (directory)
                path.chop(1);
            // Must come before any folder is made for the entry: if “sub” is a link to another
            // place, creating folders for “sub/x/a.txt” would already reach outside the root.
            if (!no_links_below(root, path))
                return zip_error(ZipError::UnsafeEntry,
                                 QStringLiteral("The zip entry “%1” passes a link.").arg(path));
            const QString target = root + QLatin1Char('/') + path;
            if (directory)
                return FileManager::create_directory(target);
            // Archives need not list their folders, so the parents are made for each file.
            if (Result<void> made = FileManager::create_directory(QFileInfo(target).path()); !made)
                return made;
            // Folder entries have returned above, so a folder that exists already is no error even
            // without `overwrite`.
            if (!options.overwrite && FileManager::exists(target))
                return zip_error(ZipError::Exists, QStringLiteral("“%1” exists already.").arg(target));
            // This way the older copy is removed first, so a failed entry leaves neither the old
            // file nor a new one.
            if (!options.entries_atomic) {
                // A new file in every case (O_EXCL): never written through a
                // link that stands at its name.
                if (FileManager::exists(target))
                    if (Result<void> removed = FileManager::remove_item(target); !removed)
                        return removed;
                QFile out(target);
                if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                    return zip_error(ZipError::Io, QStringLiteral("Couldn't write “%1”.").arg(target));
                Result<void> read =
                    read_current_entry(uf.get(), path, info, limits, total,
                                       [&](const char* bytes, int n) { return out.write(bytes, n) == n; });
                // Closing flushes the buffer, so the error is looked at only afterwards; a late
                // write failure would be missed otherwise.
                out.close();
                if (!read || out.error() != QFileDevice::NoError) {
                    out.remove();
                    return read ? zip_error(ZipError::Io, QStringLiteral("Couldn't write “%1”.").arg(target))
                                : read;
                }
                names.append(path);
                return {};
            }
            // Written beside the target and renamed over it once whole: a failed
            // entry leaves no partial file (and an older copy stays as it was).
            QSaveFile out(target);
            // Without this, QSaveFile could write straight into the target where it can't create
            // its temporary file, and a failure would spoil the older copy.
            out.setDirectWriteFallback(false);
            if (!out.open(QIODevice::WriteOnly))
                return zip_error(ZipError::Io, QStringLiteral("Couldn't write “%1”.").arg(target));
            Result<void> read =
                read_current_entry(uf.get(), path, info, limits, total,
                                   [&](const char* bytes, int n) { return out.write(bytes, n) == n; });
            if (!read) {
                out.cancelWriting();
                return read;
            }
            // Also reports write errors that came up while flushing; the target is replaced only
            // when this succeeds.
            if (!out.commit())
                return zip_error(ZipError::Io, QStringLiteral("Couldn't write “%1”.").arg(target));
            names.append(path);
            return {};
        });
    if (!extracted)
        return extracted.error();
    return names;
}

namespace {

// Opens an archive held in memory; `stream` must outlive the answer.
std::unique_ptr<void, UnzCloser> open_in_memory(MemoryStream& stream) {
    // minizip copies this table, so it may be local, but it keeps the `opaque` pointer to
    // `stream`.
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = &stream;
    return std::unique_ptr<void, UnzCloser>(unzOpen2_64("", &functions));
}

} // namespace

Result<QMap<QString, QByteArray>> unzip_all_entries(const QByteArray& archive, const ZipReadLimits& limits) {
    // Declared before the handle so that it is destroyed after it: closing the archive still calls
    // back into the stream.
    MemoryStream stream{&archive};
    const auto uf = open_in_memory(stream);
    if (!uf)
        return zip_error(ZipError::Damaged, QStringLiteral("The data is not a zip archive."));
    // First pass: every name is checked before any entry is read.
    QSet<QString> seen;
    Result<void> listed = walk_entries(
        uf.get(), limits.max_entries, [&](const QString& raw, const unz_file_info64&) -> Result<void> {
            const QString path = safe_entry_path(raw);
            if (path.isEmpty())
                return zip_error(ZipError::UnsafeEntry,
                                 QStringLiteral("The zip entry “%1” points outside its folder.").arg(raw));
            if (seen.contains(path))
                return zip_error(ZipError::Damaged,
                                 QStringLiteral("The zip entry “%1” is there twice.").arg(raw));
            seen.insert(path);
            return {};
        });
    if (!listed)
        return listed.error();
    QMap<QString, QByteArray> found;
    qint64 total = 0;
    Result<void> walked = walk_entries(
        uf.get(), limits.max_entries, [&](const QString& raw, const unz_file_info64& info) -> Result<void> {
            // Folders have no bytes, so an empty folder leaves no trace in the answer.
            if (raw.endsWith(QLatin1Char('/')))
                return {};
            // The first pass has shown this path to be non-empty and unique, so the insert below
            // can't replace another entry. The key is the cleaned path: “a//b” is found under
            // “a/b”.
            const QString path = safe_entry_path(raw);
            QByteArray bytes;
            Result<void> read =
                read_current_entry(uf.get(), path, info, limits, total, [&](const char* chunk, int n) {
                    bytes.append(chunk, n);
                    return true;
                });
            if (!read)
                return read;
            // Reached only after the size and checksum matched, so bytes that fail their check
            // never get into the map.
            found.insert(path, bytes);
            return {};
        });
    if (!walked)
        return walked.error();
    return found;
}

// Reads only the entries asked for, in one pass. Names are compared exactly as the archive has
// them and serve only as map keys, so they aren't cleaned. A name that the archive lacks is simply
// absent from the answer and is no error.
Result<QMap<QString, QByteArray>> unzip_entries(const QByteArray& archive, const QSet<QString>& names,
                                                const ZipReadLimits& limits) {
    MemoryStream stream{&archive};
    const auto uf = open_in_memory(stream);
    if (!uf)
        return zip_error(ZipError::Damaged, QStringLiteral("The data is not a zip archive."));

    QMap<QString, QByteArray> found;
    qint64 total = 0;
    Result<void> walked = walk_entries(
        uf.get(), limits.max_entries, [&](const QString& name, const unz_file_info64& info) -> Result<void> {
            if (!names.contains(name))
                return {};
            // Only names asked for are tested for duplicates. The walk goes on after all were
            // found, so a second copy further on still counts as damage.
            if (found.contains(name))
                return zip_error(ZipError::Damaged,
                                 QStringLiteral("The zip entry “%1” is there twice.").arg(name));
            QByteArray bytes;
            // The declared size is bounded by the limits before anything is kept.
            if (info.uncompressed_size <= ZPOS64_T(limits.max_entry_bytes))
                bytes.reserve(qsizetype(info.uncompressed_size));
            // The sink always answers true, as appending to memory reports no write error;
            // failures here come from the archive or the limits.
            Result<void> read =
                read_current_entry(uf.get(), name, info, limits, total, [&](const char* chunk, int n) {
                    bytes.append(chunk, n);
                    return true;
                });
            if (!read)
                return read;
            found.insert(name, bytes);
            return {};
        });
    if (!walked)
        return walked.error();
    return found;
}

} // namespace plat
