#include "Platform/Foundation/UserDefaults.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PropertyList.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// What tells one version of the file from another: a program that replaces
// it (a new inode) or writes it in place (size, times) changes one of these.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    friend bool operator==(const FileStamp& a, const FileStamp& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
               a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

std::optional<FileStamp> stamp_of(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The keys whose values differ between two versions of the domain.
QStringList changed_keys(const ValueMap& before, const ValueMap& after) {
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()) || !(after.value(it.key()) == it.value()))
            keys << it.key();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()))
            keys << it.key();
    return keys;
}

void announce(const QStringList& keys) {
    for (const QString& key : keys)
        NotificationCenter::shared().post(QString::fromLatin1(UserDefaults::DidChangeNotification), Value(),
                                          ValueMap{{QStringLiteral("key"), key}});
}

// An advisory lock on the folder for one read-change-write, so that two
// programs of ours never write over each other's change.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

} // namespace

struct UserDefaults::Private {
    mutable std::mutex mutex;
    QString path;
    ValueMap arguments;
    ValueMap persistent; // the file as last read or written
    ValueMap registered;
    std::optional<FileStamp> stamp; // of that version; none: there was no file
    bool read = false;

    // Reads the file again when it is not the version last seen; gives the
    // keys that changed. A file that can't be read as a dictionary (another
    // program in the middle of writing it in place, a broken file) leaves
    // the values as they were.
    QStringList refresh() {
        const std::optional<FileStamp> now = stamp_of(path);
        if (read && now == stamp)
            return {};
        read = true;
        stamp = now;
        ValueMap next;
        if (now) {
            Result<Value> v = read_property_list(path);
            if (!v.ok() || !v.value().is_dictionary())
                return {};
            next = v.value().to_dictionary();
        }
        QStringList keys = changed_keys(persistent, next);
        persistent = std::move(next);
        return keys;
    }
};

ValueMap argument_domain(const QStringList& arguments) {
    ValueMap domain;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.size() < 2 || !a.startsWith(QLatin1Char('-')))
            continue;
        domain.insert(a.mid(1), arguments[i + 1]);
        ++i;
    }
    return domain;
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(Folders::config_home() + QStringLiteral("/larkspan/defaults.plist"),
                                 QCoreApplication::instance() ? QCoreApplication::arguments().mid(1)
                                                              : QStringList{});
    static std::atomic<bool> watching{false};
    if (!watching.load() && QCoreApplication::instance() && !watching.exchange(true))
        defaults.watch();
    return defaults;
}

UserDefaults::UserDefaults(const QString& path, const QStringList& arguments)
    : d(std::make_unique<Private>()) {
    d->path = path;
    d->arguments = argument_domain(arguments);
    d->refresh();
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::path() const {
    return d->path;
}

Value UserDefaults::object(const QString& key) const {
    QStringList changed;
    Value found;
    {
        std::lock_guard lock(d->mutex);
        changed = d->refresh();
        for (const ValueMap* layer : {&d->arguments, &d->persistent, &d->registered}) {
            auto it = layer->constFind(key);
            if (it != layer->cend()) {
                found = it.value();
                break;
            }
        }
    }
    announce(changed);
    return found;
}

QString UserDefaults::string(const QString& key) const {
    return object(key).to_string();
}

bool UserDefaults::boolean(const QString& key) const {
    const Value v = object(key);
    if (const QString* s = v.string_if()) {
        const QString t = s->trimmed();
        if (t.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return parse_integer_prefix(t) != 0;
    }
    return v.to_bool();
}

std::int64_t UserDefaults::integer(const QString& key) const {
    const Value v = object(key);
    if (const QString* s = v.string_if())
        return parse_integer_prefix(*s);
    return v.to_integer();
}

double UserDefaults::real(const QString& key) const {
    const Value v = object(key);
    if (const QString* s = v.string_if())
        return parse_double_prefix(*s);
    return v.to_real();
}

ValueList UserDefaults::array(const QString& key) const {
    return object(key).to_array();
}
ValueMap UserDefaults::dictionary(const QString& key) const {
    return object(key).to_dictionary();
}
QByteArray UserDefaults::data(const QString& key) const {
    return object(key).to_data();
}

Result<void> UserDefaults::set(const QString& key, const Value& value) {
    QStringList changed;
    {
        std::lock_guard lock(d->mutex);
        const QString folder = QFileInfo(d->path).absolutePath();
        if (!FileManager::exists(folder)) {
            if (Result<void> made = FileManager::create_directory(folder); !made)
                return made;
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        }
        // The change goes on top of the file as it is now: keys that another
        // program wrote since the last read stay.
        const FolderLock locked(folder);
        changed = d->refresh();
        ValueMap next = d->persistent;
        if (value.is_null())
            next.remove(key);
        else
            next.insert(key, value);
        // Written before it takes effect, so memory never holds what the file
        // can't (a null nested inside, an object).
        Result<QByteArray> data = property_list_data(Value(next));
        if (!data)
            return data.error();
        if (Result<void> written = FileManager::write_data_atomically(d->path, data.value(), 0600); !written)
            return written;
        d->persistent = std::move(next);
        d->stamp = stamp_of(d->path);
    }
    changed.removeAll(key);
    changed << key;
    announce(changed);
    return {};
}

Result<void> UserDefaults::remove(const QString& key) {
    return set(key, Value());
}

void UserDefaults::register_defaults(const ValueMap& defaults) {
    std::lock_guard lock(d->mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        d->registered.insert(it.key(), it.value());
}

ValueMap UserDefaults::persistent_domain() const {
    QStringList changed;
    ValueMap domain;
    {
        std::lock_guard lock(d->mutex);
        changed = d->refresh();
        domain = d->persistent;
    }
    announce(changed);
    return domain;
}

QStringList UserDefaults::persistent_keys() const {
    return persistent_domain().keys();
}

Value UserDefaults::argument_value(const QString& key) const {
    std::lock_guard lock(d->mutex);
    return d->arguments.value(key);
}

void UserDefaults::reload() {
    std::lock_guard lock(d->mutex);
    d->persistent.clear();
    d->read = false;
    d->refresh();
}

void UserDefaults::synchronize() {
    QStringList changed;
    {
        std::lock_guard lock(d->mutex);
        // Read whatever the stamp says: a write in place of the same size
        // within one tick of the file system's clock keeps every field of it.
        d->read = false;
        changed = d->refresh();
    }
    announce(changed);
}

void UserDefaults::watch() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The watcher lives on the main thread, whose loop delivers its events.
    const QString folder = QFileInfo(d->path).absolutePath();
    QMetaObject::invokeMethod(
        app,
        [this, app, folder] {
            if (!FileManager::exists(folder)) {
                if (!FileManager::create_directory(folder))
                    return;
                ::chmod(QFile::encodeName(folder).constData(), 0700);
            }
            // The folder, not the file: a program that writes the file
            // atomically puts a new one in its place, which a watch of the
            // old file would not see.
            auto* watcher = new QFileSystemWatcher(QStringList{folder}, app);
            QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher,
                             [this] { synchronize(); });
        },
        Qt::QueuedConnection);
}

} // namespace plat
