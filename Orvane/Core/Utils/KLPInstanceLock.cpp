/*
 * Turns an application identifier into a lock file path and holds an flock on that file for the
 * life of an object. path_for picks the folder and file name; acquire opens the file and tries the
 * lock without waiting, giving an object, null or an error.
 */
#include "Orvane/Core/Utils/KLPInstanceLock.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

plat::Error lock_error(const QString& path, int err) {
    plat::Error e(QString::fromUtf8(plat::FileErrorDomain), int(plat::FileError::Io),
                  QStringLiteral("Couldn't take the lock “%1”.").arg(path));
    e.failure_reason = QString::fromLocal8Bit(std::strerror(err));
    return e;
}

} // namespace

// "My App/2" becomes "my_app_2.lock". Leading dots are dropped, so the file is not hidden, and an
// identifier made only of dots, or an empty one, becomes "application.lock".
plat::Result<QString> KLPInstanceLock::path_for(const QString& identifier) {
    QString name;
    for (QChar c : identifier.toLower()) {
        const bool safe =
            (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_';
        name += safe ? c : QChar(u'_');
    }
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("application");

    // The private temporary folder is per session only when it lives in the
    // runtime folder (or under LARKSPAN_HOME); otherwise it is a new folder
    // for every process and could not tell two processes apart.
    QString folder;
    if (!qEnvironmentVariable("LARKSPAN_HOME").isEmpty() ||
        !qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty()) {
        plat::Result<QString> temporary = plat::Folders::temporary_directory();
        if (!temporary)
            return temporary.error();
        folder = temporary.value();
    } else {
        folder = plat::Folders::state_home() + QStringLiteral("/larkspan");
        plat::Result<void> made = plat::FileManager::create_directory(folder);
        if (!made)
            return made.error();
    }
    return folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

plat::Result<std::unique_ptr<KLPInstanceLock>> KLPInstanceLock::acquire(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process starts;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return lock_error(path, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::unique_ptr<KLPInstanceLock>();
        return lock_error(path, err);
    }
    return std::unique_ptr<KLPInstanceLock>(new KLPInstanceLock(fd, path));
}

KLPInstanceLock::KLPInstanceLock(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

// Closing the descriptor drops the lock. The file stays on disk: removing it could let two
// processes lock different files under the same path.
KLPInstanceLock::~KLPInstanceLock() {
    ::close(m_fd);
}
