/*
 * Works out the per-user folders from the environment and makes the private ones on demand. The
 * XDG getters share one rule: with LARKSPAN_HOME set, or when the variable holds no absolute path,
 * a fixed path below home() is used; they only build paths and create nothing.
 * temporary_directory() does touch the disk, and each folder it hands out has passed
 * private_folder() in the same call. The path of the random folder is kept in a static under a
 * mutex, so threads share one folder.
 */
#include "Platform/Foundation/Folders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

bool has_root() {
    return !env("LARKSPAN_HOME").isEmpty();
}

// An XDG variable counts only when it holds an absolute path.
QString xdg(const char* variable, const char* fallback_under_home) {
    if (!has_root()) {
        const QString v = env(variable);
        if (QDir::isAbsolutePath(v))
            return QDir::cleanPath(v);
    }
    return QDir::cleanPath(Folders::home() + QLatin1Char('/') + QLatin1String(fallback_under_home));
}

Error temp_error(const QString& path, const QString& reason) {
    Error e(QStringLiteral("plat.File"), 6,
            QStringLiteral("Couldn't prepare the temporary folder “%1”.").arg(path));
    e.failure_reason = reason;
    return e;
}

} // namespace

Result<QString> Folders::private_folder(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    // EEXIST is no failure here: creating first and examining afterwards leaves no gap between a
    // test for existence and the creation.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return temp_error(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    // lstat, not stat: a link to a folder must show up as a link, so that S_ISDIR refuses it.
    if (::lstat(p.constData(), &st) != 0)
        return temp_error(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return temp_error(path, QStringLiteral("not a folder"));
    if (st.st_uid != ::geteuid())
        return temp_error(path, QStringLiteral("owned by another user"));
    // Runs only when group or others have some access: 0755 & 077 is 055, so the mode becomes
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return temp_error(path, QString::fromLocal8Bit(std::strerror(errno)));
    return path;
}

QString Folders::home() {
    if (has_root())
        return QDir::cleanPath(env("LARKSPAN_HOME"));
    return QDir::homePath();
}

QString Folders::data_home() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
QString Folders::config_home() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
QString Folders::cache_home() {
    return xdg("XDG_CACHE_HOME", ".cache");
}
QString Folders::state_home() {
    return xdg("XDG_STATE_HOME", ".local/state");
}

Result<QString> Folders::temporary_directory() {
    if (has_root()) {
        const QString run = home() + QStringLiteral("/run");
        if (!QDir().mkpath(run))
            return temp_error(run, QStringLiteral("can't be created"));
        // mkpath is given no mode, so "run" is narrowed to this user before anything is made
        // inside it.
        Result<QString> base = private_folder(run);
        if (!base)
            return base;
        return private_folder(run + QStringLiteral("/larkspan"));
    }
    const QString runtime = env("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return private_folder(QDir::cleanPath(runtime) + QStringLiteral("/larkspan"));

    // No runtime folder: a fresh, randomly named folder in the shared
    // temporary folder, made once per process.
    static std::mutex mutex;
    static QString made;
    std::lock_guard lock(mutex);
    // A folder deleted since the last call isn't revived under its old name; a fresh one is made
    // below.
    if (!made.isEmpty() && QDir(made).exists())
        return private_folder(made);
    // mkdtemp writes the chosen name over the X's in this buffer, which is why it is decoded only
    // afterwards.
    QByteArray tmpl = QFile::encodeName(QDir::tempPath()) + "/larkspan-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        return temp_error(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno)));
    made = QFile::decodeName(tmpl);
    return private_folder(made);
}

Result<void> Folders::remove_from_temporary_directory(const QString& name) {
    Result<QString> temporary = temporary_directory();
    if (!temporary)
        return temporary.error();
    const QString path = temporary.value() + u'/' + name;
    const std::filesystem::path folder = QFile::encodeName(path).toStdString();
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as present and is
    // removed.
    if (std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::not_found)
        return {};
    // remove_all removes a link itself and never descends through one.
    std::filesystem::remove_all(folder, error);
    if (error)
        return temp_error(path, QString::fromStdString(error.message()));
    return {};
}

} // namespace plat
