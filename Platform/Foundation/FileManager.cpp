#include "Platform/Foundation/FileManager.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace plat {

namespace fs = std::filesystem;

namespace {

fs::path to_path(const QString& p) {
    return fs::path(QFile::encodeName(p).toStdString());
}

FileError code_of(int err) {
    switch (err) {
    case ENOENT:
        return FileError::NotFound;
    case EEXIST:
    case ENOTEMPTY:
        return FileError::Exists;
    case ENOTDIR:
        return FileError::NotADirectory;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileError::PermissionDenied;
    case EFBIG:
        return FileError::TooLarge;
    default:
        return FileError::Io;
    }
}

Error file_error(FileError code, const char* action, const QString& path, const QString& cause = {}) {
    Error e(QString::fromLatin1(FileErrorDomain), int(code),
            QStringLiteral("Couldn't %1 “%2”.").arg(QLatin1String(action), path));
    e.user_info.insert(QStringLiteral("path"), path);
    add_cause(e, cause);
    return e;
}

// Reading needs no write access: its refusals are told as the system tells them.
bool is_reading(const char* action) {
    return std::strncmp(action, "read", 4) == 0 || std::strcmp(action, "list the folder") == 0;
}

Error errno_error(int err, const char* action, const QString& path) {
    return file_error(code_of(err), action, path,
                      FileManager::cause_of_failure(err, path, !is_reading(action)));
}

Error ec_error(const std::error_code& ec, const char* action, const QString& path) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return errno_error(ec.value(), action, path);
    return file_error(code_of(ec.value()), action, path, QString::fromStdString(ec.message()));
}

bool lstat_path(const QString& path, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The process's umask. umask() can only be read by setting it, which would
// race with other threads; the kernel reports it here.
mode_t current_umask() {
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint m = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(m);
            }
        }
    }
    return mask;
}

// Makes the new file's mode that of the file it replaces, or the usual mode
// of a new file (0666 less the umask) when there is none.
mode_t mode_for(const QByteArray& target) {
    struct stat st;
    if (::stat(target.constData(), &st) == 0)
        return st.st_mode & 07777;
    return 0666 & ~current_umask();
}

// A copy is a new file: it gets the source's mode less the umask, and never
// more than this process gives what it makes (a note's attachment copied
// from a file anyone may read stays its user's alone). Copied files are
// data: they keep no execute bits.
void narrow_copied_modes(const fs::path& root) {
    const mode_t mask = current_umask();
    const auto narrow = [mask](const fs::path& path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            return;
        const mode_t wanted = st.st_mode & (S_ISDIR(st.st_mode) ? 0777 : 0666) & ~mask;
        if ((st.st_mode & 07777) != wanted)
            ::chmod(path.c_str(), wanted);
    };
    narrow(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        narrow(it->path());
}

Result<void> fsync_directory(const QByteArray& dir) {
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Result<void>();
    ::fsync(fd);
    ::close(fd);
    return Result<void>();
}

QByteArray parent_of(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    if (slash == 0)
        return QByteArray("/");
    return path.left(slash);
}

QString parent_folder(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The nearest folder of `path` that exists (`path` itself when it is one).
QString existing_folder_of(const QString& path) {
    QString folder = path;
    struct stat st;
    while (!folder.isEmpty()) {
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return folder;
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return {};
        folder = slash == 0 ? QStringLiteral("/") : folder.left(slash);
        if (folder == QLatin1String("/"))
            return folder;
    }
    return {};
}

} // namespace

QString FileManager::cause_of_failure(int err, const QString& path, bool writing) {
    if (err == 0)
        return {};
    if (writing && (err == EROFS || err == EACCES || err == EPERM)) {
        // What a user can act on is the folder: a file being written is new
        // or is replaced by a rename, and both need the folder writable.
        const QString folder = existing_folder_of(path == QLatin1String("/") ? path : parent_folder(path));
        if (!folder.isEmpty() && (err == EROFS || ::access(QFile::encodeName(folder).constData(), W_OK) != 0))
            return QStringLiteral("The folder “%1” is read-only").arg(folder);
    }
    return QString::fromLocal8Bit(std::strerror(err));
}

Error FileManager::error_from_errno(int err, const char* action, const QString& path) {
    return errno_error(err, action, path);
}

bool FileManager::exists(const QString& path) {
    struct stat st;
    return lstat_path(path, st);
}

bool FileManager::is_directory(const QString& path) {
    std::error_code ec;
    return fs::is_directory(to_path(path), ec);
}

Result<void> FileManager::create_directory(const QString& path) {
    std::error_code ec;
    fs::create_directories(to_path(path), ec);
    if (ec)
        return ec_error(ec, "create the folder", path);
    if (!is_directory(path))
        return file_error(FileError::NotADirectory, "create the folder", path);
    return {};
}

Result<void> FileManager::remove_item(const QString& path) {
    if (!exists(path))
        return errno_error(ENOENT, "remove", path);
    std::error_code ec;
    fs::remove_all(to_path(path), ec);
    if (ec)
        return ec_error(ec, "remove", path);
    return {};
}

Result<void> FileManager::move_item(const QString& from, const QString& to) {
    if (!exists(from))
        return errno_error(ENOENT, "move", from);
    if (exists(to))
        return errno_error(EEXIST, "move to", to);
    std::error_code ec;
    fs::rename(to_path(from), to_path(to), ec);
    if (ec)
        return ec_error(ec, "move", from);
    return {};
}

Result<void> FileManager::replace_item(const QString& destination, const QString& source) {
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
        return errno_error(errno, "replace", destination);
    return {};
}

Result<void> FileManager::sync_file_system(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno_error(errno, "sync", path);
    const int synced = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0)
        return errno_error(err, "sync", path);
    return {};
}

Result<void> FileManager::sync_item(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno_error(errno, "open", path);
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0)
        return errno_error(err, "sync", path);
    return {};
}

Result<void> FileManager::copy_item(const QString& from, const QString& to) {
    if (!exists(from))
        return errno_error(ENOENT, "copy", from);
    if (exists(to))
        return errno_error(EEXIST, "copy to", to);
    std::error_code ec;
    fs::copy(to_path(from), to_path(to), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return ec_error(ec, "copy", from);
    narrow_copied_modes(to_path(to));
    return {};
}

Result<void> FileManager::link_or_copy_item(const QString& from, const QString& to) {
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    const int err = errno;
    if (err == EEXIST || err == ENOENT)
        return errno_error(err, "link", to);
    return copy_item(from, to);
}

Result<QStringList> FileManager::contents_of_directory(const QString& path) {
    std::error_code ec;
    fs::directory_iterator it(to_path(path), ec);
    if (ec)
        return ec_error(ec, "list the folder", path);
    QStringList names;
    for (const fs::directory_entry& entry : it) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string()));
        if (!name.startsWith(QLatin1Char('.')))
            names.append(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Result<qint64> FileManager::file_size(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno_error(errno, "read the size of", path);
    return qint64(st.st_size);
}

Result<Date> FileManager::modification_date(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno_error(errno, "read the date of", path);
    return Date(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
}

Result<void> FileManager::write_data_atomically(const QString& path, const QByteArray& data) {
    return write_data_atomically(path, data, unsigned(mode_for(QFile::encodeName(path))));
}

Result<void> FileManager::write_data_atomically(const QString& path, const QByteArray& data,
                                                unsigned permissions) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray dir = parent_of(target);
    QByteArray temp = target + ".tmp-XXXXXX";
    const mode_t mode = mode_t(permissions & 07777);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno_error(errno, "write", path);
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.constData());
        return errno_error(err, "write", path);
    };
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        p += n;
        left -= n;
    }
    // Dated by the wall clock itself: the kernel dates a new file by a clock
    // that can lag it by tens of milliseconds, and a record stamped with the
    // wall clock just before this write would then look newer than the file
    // (the launch repair tells a record older than its file by the dates).
    timespec times[2] = {{0, UTIME_OMIT}, {}};
    if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0 || ::futimens(fd, times) != 0 ||
        ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return errno_error(err, "write", path);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return errno_error(err, "write", path);
    }
    return fsync_directory(dir);
}

Result<QByteArray> FileManager::read_data(const QString& path, qsizetype max_bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!exists(path))
            return errno_error(ENOENT, "read", path);
        return file_error(is_directory(path) ? FileError::Io : FileError::PermissionDenied, "read", path,
                          file.errorString());
    }
    const qint64 size = file.size(); // 0 for pipes and most special files
    if (size > max_bytes)
        return file_error(FileError::TooLarge, "read", path);
    // Room for what the file holds now, never for the whole limit: the size
    // can change under us (or be unknown), so the buffer grows in chunks and
    // reading stops one byte past the limit.
    constexpr qsizetype kChunk = 1 << 20;
    const qint64 cap = max_bytes < std::numeric_limits<qsizetype>::max() ? qint64(max_bytes) + 1 : max_bytes;
    QByteArray data;
    data.resize(qsizetype(size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (filled > max_bytes)
                break;
            data.resize(qsizetype(std::min<qint64>(qint64(filled) + kChunk, cap)));
        }
        const qint64 n = file.read(data.data() + filled, data.size() - filled);
        if (n <= 0)
            break;
        filled += qsizetype(n);
    }
    if (file.error() != QFileDevice::NoError)
        return file_error(FileError::Io, "read", path, file.errorString());
    if (filled > max_bytes)
        return file_error(FileError::TooLarge, "read", path);
    data.truncate(filled);
    data.squeeze();
    return data;
}

} // namespace plat
