/*
 * Creates and removes files in one private folder under the temporary directory. Copies of data
 * each get a UUID subfolder, which lets them keep their cleaned name without colliding, while
 * video outputs lie directly in the folder under a unique name. Both are created by
 * create_exclusive(), which leaves either a complete file or an error. purge() takes away the
 * whole folder, so paths handed out earlier are dead after it.
 */
#include "Vardelle/Feedback/VDLFeedbackTemporaryFiles.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace VDLFeedbackTemporaryFiles {

namespace {

constexpr const char* FolderName = "feedback";
constexpr qsizetype MaxNameBytes = 200;

// Creates `path` exclusively (never through a link, never over a file) with
// mode 0600 and writes `data` whole.
plat::Result<QString> create_exclusive(const QString& path, const QByteArray& data) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return plat::FileManager::error_from_errno(errno, "create", path);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // A signal interrupted the write before any byte was taken; the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved before close() and unlink(), which may overwrite it. A write of zero
            // bytes sets no errno and counts as an I/O error, since retrying it could loop
            // forever.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(native.constData());
            return plat::FileManager::error_from_errno(err, "write", path);
        }
        done += n;
    }
    // Some file systems report a failed write only on close, so a file is not reported as written
    // until this succeeds.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(native.constData());
        return plat::FileManager::error_from_errno(err, "write", path);
    }
    return path;
}

} // namespace

plat::Result<QString> folder() {
    const plat::Result<QString> base = plat::Folders::temporary_directory();
    if (!base)
        return base.error();
    return plat::Folders::private_folder(QDir(base.value()).filePath(QString::fromLatin1(FolderName)));
}

void purge() {
    (void)plat::Folders::remove_from_temporary_directory(QString::fromLatin1(FolderName));
}

QString safeBaseName(const QString& name) {
    QString base = name;
    // lastIndexOf() gives -1 for a separator that is absent, so the larger index is the last
    // separator of either kind: "a\b/c.txt" becomes "c.txt".
    const qsizetype slash = std::max(base.lastIndexOf(u'/'), base.lastIndexOf(u'\\'));
    if (slash >= 0)
        base = base.mid(slash + 1);
    QString clean;
    clean.reserve(base.size());
    for (const QChar c : base)
        if (c.category() != QChar::Other_Control && c != QChar(0x7F) && c != QChar(0x2028) &&
            c != QChar(0x2029))
            clean.append(c);
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("dropped-file");
    if (clean.toUtf8().size() > MaxNameBytes) {
        // Keep a short extension; cut the stem on a character boundary.
        const qsizetype dot = clean.lastIndexOf(u'.');
        // An extension counts only up to 16 characters with its dot, and not when the dot comes
        // first. That bounds it well below MaxNameBytes, so shortening the stem is enough to reach
        // the limit: 250 ASCII letters and ".png" keep 196 letters.
        QString extension = dot > 0 && clean.size() - dot <= 16 ? clean.mid(dot) : QString();
        QString stem = extension.isEmpty() ? clean : clean.left(dot);
        while (!stem.isEmpty() && (stem + extension).toUtf8().size() > MaxNameBytes) {
            stem.chop(1);
            // The character just cut was the low half of a surrogate pair; its high half must go
            // as well, or the name would end in invalid UTF-16.
            if (!stem.isEmpty() && stem.back().isHighSurrogate())
                stem.chop(1);
        }
        clean = stem + extension;
    }
    return clean;
}

plat::Result<QString> writeCopy(const QString& name, const QByteArray& data) {
    const plat::Result<QString> dir = folder();
    if (!dir)
        return dir.error();
    const plat::Result<QString> own =
        plat::Folders::private_folder(QDir(dir.value()).filePath(plat::new_uuid_string()));
    if (!own)
        return own.error();
    // On failure the new UUID folder is removed too, so no empty folder stays behind.
    plat::Result<QString> written = create_exclusive(QDir(own.value()).filePath(safeBaseName(name)), data);
    if (!written)
        (void)plat::FileManager::remove_item(own.value());
    return written;
}

void removeCopy(const QString& path) {
    (void)plat::FileManager::remove_item(path);
    // The copy's own folder goes with it; nothing above it.
    const QFileInfo info(path);
    const plat::Result<QString> dir = folder();
    // The parent folder is removed only if its name is a UUID and it lies directly in the feedback
    // folder. A video output fails the first test, as its parent is the feedback folder itself.
    // Canonical paths are compared so that a symbolic link on the way to the temporary directory
    // does not make equal folders look different.
    if (dir && plat::is_canonical_uuid(info.dir().dirName()) &&
        QFileInfo(info.absolutePath()).dir().canonicalPath() == QDir(dir.value()).canonicalPath())
        (void)plat::FileManager::remove_item(info.absolutePath());
}

plat::Result<QString> newVideoOutput() {
    const plat::Result<QString> dir = folder();
    if (!dir)
        return dir.error();
    // With no data the write loop is skipped, and creating the empty file claims the name.
    return create_exclusive(
        QDir(dir.value()).filePath(QStringLiteral("larkspan-feedback-") + plat::new_uuid_string() + ".mp4"),
        {});
}

} // namespace VDLFeedbackTemporaryFiles
