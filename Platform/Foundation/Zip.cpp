#include "Platform/Foundation/Zip.h"

#include "Platform/Foundation/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <memory>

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
        char name[4096];
        if (unzGetCurrentFileInfo64(uf.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= sizeof name)
            return zip_error(ZipError::Damaged, QStringLiteral("A zip entry can't be read."));
        const QString raw = QString::fromUtf8(name, qsizetype(info.size_filename));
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

} // namespace plat
