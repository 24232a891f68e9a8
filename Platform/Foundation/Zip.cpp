#include "Platform/Foundation/Zip.h"

#include "Platform/Foundation/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace plat {

namespace {

Error zip_error(ZipError code, const QString& text) {
    return Error(QString::fromLatin1(ZipErrorDomain), int(code), text);
}

struct UnzCloser {
    void operator()(void* f) const {
        if (f)
            unzClose(f);
    }
};

// A relative path of plain components, or empty when the name is unsafe.
QString safe_entry_path(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return {};
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    for (const QString& p : parts)
        if (p == QLatin1String("..") || p == QLatin1String("."))
            return {};
    return parts.join(QLatin1Char('/'));
}

// The name of the entry the archive stands at, with its information; none
// when it can't be read.
std::optional<QString> current_entry(void* uf, unz_file_info64& info) {
    char name[4096];
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof name)
        return std::nullopt;
    return QString::fromUtf8(name, qsizetype(info.size_filename));
}

// True when no component of `relative` below `root` is a symbolic link.
bool no_links_below(const QString& root, const QString& relative) {
    QString path = root;
    for (const QString& part : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return false;
    }
    return true;
}

// A zip archive read straight from memory through minizip's file functions.
struct MemoryStream {
    const QByteArray* data;
    ZPOS64_T position = 0;
};

voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    const ZPOS64_T total = ZPOS64_T(s->data->size());
    const ZPOS64_T n = s->position >= total ? 0 : std::min<ZPOS64_T>(size, total - s->position);
    std::memcpy(buffer, s->data->constData() + s->position, size_t(n));
    s->position += n;
    return uLong(n);
}

uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->position;
}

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
    if (offset > total || base > total - offset)
        return -1;
    s->position = base + offset;
    return 0;
}

int ZCALLBACK memory_close(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK memory_error(voidpf, voidpf) {
    return 0;
}

} // namespace

Result<void> zip_directory(const QString& folder, const QString& zip_path) {
    const QFileInfoList files = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    if (!QFileInfo(folder).isDir())
        return zip_error(ZipError::Io, QStringLiteral("“%1” is not a folder.").arg(folder));
    zipFile zf = zipOpen64(QFile::encodeName(zip_path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return zip_error(ZipError::Io, QStringLiteral("Couldn't create the zip archive “%1”.").arg(zip_path));
    auto fail = [&](const QString& text) {
        zipClose(zf, nullptr);
        QFile::remove(zip_path);
        return zip_error(ZipError::Io, text);
    };
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Couldn't read “%1”.").arg(info.absoluteFilePath()));
        zip_fileinfo zi{};
        const QDateTime t = info.lastModified();
        zi.tmz_date.tm_sec = uInt(t.time().second());
        zi.tmz_date.tm_min = uInt(t.time().minute());
        zi.tmz_date.tm_hour = uInt(t.time().hour());
        zi.tmz_date.tm_mday = uInt(t.date().day());
        zi.tmz_date.tm_mon = uInt(t.date().month() - 1);
        zi.tmz_date.tm_year = uInt(t.date().year());
        const QByteArray name = info.fileName().toUtf8();
        // Method 0 (stored), level 0, no password; zip64 when large.
        if (zipOpenNewFileInZip3_64(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    info.size() >= 0xffffffffLL ? 1 : 0) != ZIP_OK)
            return fail(QStringLiteral("Couldn't add “%1” to the zip archive.").arg(info.fileName()));
        while (!file.atEnd()) {
            const QByteArray chunk = file.read(1 << 20);
            if (file.error() != QFileDevice::NoError ||
                zipWriteInFileInZip(zf, chunk.constData(), unsigned(chunk.size())) != ZIP_OK) {
                zipCloseFileInZip(zf);
                return fail(QStringLiteral("Couldn't write “%1” into the zip archive.").arg(info.fileName()));
            }
        }
        if (zipCloseFileInZip(zf) != ZIP_OK)
            return fail(QStringLiteral("Couldn't finish “%1” in the zip archive.").arg(info.fileName()));
    }
    if (zipClose(zf, nullptr) != ZIP_OK) {
        QFile::remove(zip_path);
        return zip_error(ZipError::Io, QStringLiteral("Couldn't finish the zip archive “%1”.").arg(zip_path));
    }
    return {};
}

Result<QStringList> unzip(const QString& zip_path, const QString& folder, const UnzipOptions& options) {
    std::unique_ptr<void, UnzCloser> uf(unzOpen64(QFile::encodeName(zip_path).constData()));
    if (!uf)
        return zip_error(ZipError::Damaged, QStringLiteral("“%1” is not a zip archive.").arg(zip_path));

    struct Entry {
        QString path;
        bool directory;
    };
    std::vector<Entry> entries;
    qint64 declared = 0;
    // First pass: every name is checked before anything is written.
    for (int rc = unzGoToFirstFile(uf.get()); rc == UNZ_OK; rc = unzGoToNextFile(uf.get())) {
        unz_file_info64 info;
        const std::optional<QString> entry = current_entry(uf.get(), info);
        if (!entry)
            return zip_error(ZipError::Damaged, QStringLiteral("A zip entry can't be read."));
        const QString raw = *entry;
        const QString path = safe_entry_path(raw);
        if (path.isEmpty())
            return zip_error(ZipError::UnsafeEntry,
                             QStringLiteral("The zip entry “%1” points outside its folder.").arg(raw));
        if (qsizetype(entries.size()) >= options.max_entries)
            return zip_error(ZipError::TooLarge, QStringLiteral("The zip archive has too many entries."));
        declared += qint64(info.uncompressed_size);
        if (declared > options.max_total_bytes)
            return zip_error(ZipError::TooLarge, QStringLiteral("The zip archive is too large to extract."));
        entries.push_back({path, raw.endsWith(QLatin1Char('/'))});
    }

    if (Result<void> made = FileManager::create_directory(folder); !made)
        return made.error();
    const QString root = QFileInfo(folder).absoluteFilePath();
    qint64 written = 0;
    QStringList names;
    std::size_t index = 0;
    for (int rc = unzGoToFirstFile(uf.get()); rc == UNZ_OK && index < entries.size();
         rc = unzGoToNextFile(uf.get()), ++index) {
        const Entry& e = entries[index];
        if (!no_links_below(root, e.path))
            return zip_error(ZipError::UnsafeEntry,
                             QStringLiteral("The zip entry “%1” passes a link.").arg(e.path));
        const QString target = root + QLatin1Char('/') + e.path;
        if (e.directory) {
            if (Result<void> made = FileManager::create_directory(target); !made)
                return made.error();
            continue;
        }
        if (Result<void> made = FileManager::create_directory(QFileInfo(target).path()); !made)
            return made.error();
        if (!options.overwrite && FileManager::exists(target))
            return zip_error(ZipError::Exists, QStringLiteral("“%1” exists already.").arg(target));
        if (unzOpenCurrentFile(uf.get()) != UNZ_OK)
            return zip_error(ZipError::Damaged,
                             QStringLiteral("The zip entry “%1” can't be opened.").arg(e.path));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            unzCloseCurrentFile(uf.get());
            return zip_error(ZipError::Io, QStringLiteral("Couldn't write “%1”.").arg(target));
        }
        char buffer[64 * 1024];
        for (;;) {
            const int n = unzReadCurrentFile(uf.get(), buffer, sizeof buffer);
            if (n < 0) {
                unzCloseCurrentFile(uf.get());
                return zip_error(ZipError::Damaged,
                                 QStringLiteral("The zip entry “%1” is damaged.").arg(e.path));
            }
            if (n == 0)
                break;
            written += n;
            // Declared sizes can lie; what is actually written is bounded too.
            if (written > options.max_total_bytes) {
                unzCloseCurrentFile(uf.get());
                out.close();
                QFile::remove(target);
                return zip_error(ZipError::TooLarge,
                                 QStringLiteral("The zip archive is too large to extract."));
            }
            if (out.write(buffer, n) != n) {
                unzCloseCurrentFile(uf.get());
                return zip_error(ZipError::Io, QStringLiteral("Couldn't write “%1”.").arg(target));
            }
        }
        if (unzCloseCurrentFile(uf.get()) == UNZ_CRCERROR)
            return zip_error(ZipError::Damaged,
                             QStringLiteral("The zip entry “%1” fails its check.").arg(e.path));
        names.append(e.path);
    }
    return names;
}

Result<QMap<QString, QByteArray>> unzip_entries(const QByteArray& archive, const QSet<QString>& names,
                                                const ZipReadLimits& limits) {
    MemoryStream stream{&archive};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = &stream;
    std::unique_ptr<void, UnzCloser> uf(unzOpen2_64("", &functions));
    if (!uf)
        return zip_error(ZipError::Damaged, QStringLiteral("The data is not a zip archive."));

    QMap<QString, QByteArray> found;
    qint64 total = 0;
    qsizetype entries = 0;
    int rc = unzGoToFirstFile(uf.get());
    for (; rc == UNZ_OK; rc = unzGoToNextFile(uf.get())) {
        if (++entries > limits.max_entries)
            return zip_error(ZipError::TooLarge, QStringLiteral("The zip archive has too many entries."));
        unz_file_info64 info;
        const std::optional<QString> entry = current_entry(uf.get(), info);
        if (!entry)
            return zip_error(ZipError::Damaged, QStringLiteral("A zip entry can't be read."));
        const QString& name = *entry;
        if (!names.contains(name))
            continue;
        if (found.contains(name))
            return zip_error(ZipError::Damaged,
                             QStringLiteral("The zip entry “%1” is there twice.").arg(name));
        if (info.flag & 1)
            return zip_error(ZipError::Damaged, QStringLiteral("The zip entry “%1” is encrypted.").arg(name));
        if (info.uncompressed_size > ZPOS64_T(limits.max_entry_bytes) ||
            total + qint64(info.uncompressed_size) > limits.max_total_bytes)
            return zip_error(ZipError::TooLarge,
                             QStringLiteral("The zip entry “%1” is too large.").arg(name));
        if (unzOpenCurrentFile(uf.get()) != UNZ_OK)
            return zip_error(ZipError::Damaged,
                             QStringLiteral("The zip entry “%1” can't be opened.").arg(name));
        QByteArray bytes;
        bytes.reserve(qsizetype(info.uncompressed_size));
        char buffer[64 * 1024];
        for (;;) {
            const int n = unzReadCurrentFile(uf.get(), buffer, sizeof buffer);
            if (n < 0) {
                unzCloseCurrentFile(uf.get());
                return zip_error(ZipError::Damaged,
                                 QStringLiteral("The zip entry “%1” is damaged.").arg(name));
            }
            if (n == 0)
                break;
            // Declared sizes can lie; what is really inflated is bounded too.
            if (bytes.size() + n > limits.max_entry_bytes ||
                total + bytes.size() + n > limits.max_total_bytes) {
                unzCloseCurrentFile(uf.get());
                return zip_error(ZipError::TooLarge,
                                 QStringLiteral("The zip entry “%1” is too large.").arg(name));
            }
            bytes.append(buffer, n);
        }
        if (unzCloseCurrentFile(uf.get()) != UNZ_OK)
            return zip_error(ZipError::Damaged,
                             QStringLiteral("The zip entry “%1” fails its check.").arg(name));
        total += bytes.size();
        found.insert(name, bytes);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return zip_error(ZipError::Damaged, QStringLiteral("The zip archive's directory is damaged."));
    return found;
}

} // namespace plat
