/*
 * Closes a profile to other users and moves its secrets from the settings file to the keyring.
 * restrict_new_files covers what is created from then on, while make_private tightens what already
 * exists in the folders it is given, such as those from profile_folders. make_private and
 * move_secrets_to_keyring carry on after a failure: the first gives back the paths that failed,
 * the second the keys that moved.
 */
#include "Vardelle/Shell/QVRProfilePrivacy.h"

#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Keyring.h"
#include "Vardelle/Shell/BundleInfo.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QFile>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders need the execute bit to be entered; files do without it.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Walks the tree under the open folder `fd` through file descriptors, so
// that no entry is reached through a link, whatever is renamed meanwhile.
void make_private_at(int fd, const QString& path, QStringList& failed, int depth) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())
        return;
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset too. A failure is
    // noted and the walk goes on.
    if ((st.st_mode & 07777) != kFolderMode && ::fchmod(fd, kFolderMode) != 0)
        failed << path;
    // A tree deeper than this was not made by the program.
    if (depth > 64)
        return;
    // closedir also closes the descriptor behind the stream, and fd is the caller's to close, so
    // the stream gets a duplicate.
    DIR* dir = ::fdopendir(::dup(fd));
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QString child = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat cst;
        // Examines the entry itself and not a link's target, so a link counts below as neither
        // folder nor regular file and is passed over.
        if (::fstatat(fd, name, &cst, AT_SYMLINK_NOFOLLOW) != 0 || cst.st_uid != ::geteuid())
            continue;
        if (S_ISDIR(cst.st_mode)) {
            // O_NOFOLLOW makes the open fail if the folder was swapped for a link since fstatat.
            const int child_fd = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child_fd < 0) {
                failed << child;
                continue;
            }
            make_private_at(child_fd, child, failed, depth + 1);
            ::close(child_fd);
        } else if (S_ISREG(cst.st_mode) && (cst.st_mode & 07777) != kFileMode) {
            if (::fchmodat(fd, name, kFileMode, 0) != 0)
                failed << child;
        }
    }
    ::closedir(dir);
}

} // namespace

const QStringList& QVRProfilePrivacy::secret_keys() {
    static const QStringList keys{
        QStringLiteral("publish_web_token"),     QStringLiteral("LarkspanNetInfoGeolocationKey"),
        QStringLiteral("LarkspanNewsletterKey"), QStringLiteral("LarkspanNewsletterHeaderValue"),
        QStringLiteral("PWXFFeedbackIngestKey"),
    };
    return keys;
}

// The mask clears the group and other bits at creation: 0666 becomes 0600, 0777 becomes 0700. It
// holds for the whole process and leaves existing files as they are.
void QVRProfilePrivacy::restrict_new_files() {
    ::umask(077);
}

QStringList QVRProfilePrivacy::profile_folders() {
    // QVRConfig::load fills app_path; before that the default folder is assumed, so a profile
    // under another folder name needs load first.
    const QString data = !QVRConfig::shared().app_path.isEmpty()
                             ? QVRConfig::shared().app_path
                             : QDir(plat::Folders::data_home()).filePath(QVRConfig::app_name);
    QString identifier = main_bundle_info().value(QStringLiteral("CFBundleIdentifier")).to_string();
    // The identifier has to be a plain folder name: an empty one would name the whole cache folder
    // and ".." its parent, and make_private would then change other programs' files.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')) ||
        identifier.startsWith(QLatin1Char('.')))
        identifier = QVRConfig::app_name;
    return {
        data,
        QDir(plat::Folders::cache_home()).filePath(identifier),
        QDir(plat::Folders::state_home()).filePath(QStringLiteral("larkspan")),
        QDir(plat::Folders::config_home()).filePath(QStringLiteral("larkspan")),
    };
}

QStringList QVRProfilePrivacy::make_private(const QStringList& folders) {
    QStringList failed;
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const int fd =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing folder, or one that is itself a link, doesn't open and is skipped without
        // being reported.
        if (fd < 0)
            continue;
        make_private_at(fd, QDir::cleanPath(folder), failed, 0);
        ::close(fd);
    }
    return failed;
}

QStringList QVRProfilePrivacy::move_secrets_to_keyring(plat::UserDefaults& defaults,
                                                       const plat::Keyring& keyring) {
    QStringList moved;
    const plat::ValueMap stored = defaults.persistent_domain();
    for (const QString& key : secret_keys()) {
        if (!stored.contains(key))
            continue;
        if (!stored.value(key).is_string())
            continue; // not a secret we know how to keep: left as it is
        const QString secret = stored.value(key).to_string();
        // The keyring write comes before the removal, so a failure of either step leaves the
        // secret in at least one place. An empty string is just removed, and its key still counts
        // as moved.
        if (!secret.isEmpty()) {
            if (plat::Result<void> kept = keyring.write(key, secret); !kept) {
                QVRLogger::app_log().warn(
                    QStringLiteral("The setting ") + key +
                    QStringLiteral(" stays in the settings file until a keyring takes it: ") +
                    kept.error().description);
                continue;
            }
        }
        // Only once the keyring holds it (an empty value holds nothing).
        if (plat::Result<void> removed = defaults.remove(key); !removed) {
            // The secret is now in both places; its key is left out of the result, and a later run
            // writes and removes it again.
            QVRLogger::app_log().error(
                QStringLiteral("The setting ") + key +
                QStringLiteral(" is in the keyring but could not leave the settings file: ") +
                removed.error().description);
            continue;
        }
        QVRLogger::app_log().info(QStringLiteral("The setting ") + key +
                                  QStringLiteral(" moved to the keyring."));
        moved << key;
    }
    return moved;
}
