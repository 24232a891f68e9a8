#include "Platform/Foundation/UserDefaults.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PropertyList.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace plat {

struct UserDefaults::Private {
    mutable std::mutex mutex;
    QString path;
    ValueMap arguments;
    ValueMap persistent;
    ValueMap registered;

    void load() {
        Result<Value> v = read_property_list(path);
        persistent = v.ok() ? v.value().to_dictionary() : ValueMap{};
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
    return defaults;
}

UserDefaults::UserDefaults(const QString& path, const QStringList& arguments)
    : d(std::make_unique<Private>()) {
    d->path = path;
    d->arguments = argument_domain(arguments);
    d->load();
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::path() const {
    return d->path;
}

Value UserDefaults::object(const QString& key) const {
    std::lock_guard lock(d->mutex);
    for (const ValueMap* layer : {&d->arguments, &d->persistent, &d->registered}) {
        auto it = layer->constFind(key);
        if (it != layer->cend())
            return it.value();
    }
    return {};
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
    {
        std::lock_guard lock(d->mutex);
        ValueMap next = d->persistent;
        if (value.is_null())
            next.remove(key);
        else
            next.insert(key, value);
        // Written before it takes effect, so memory never holds what the file
        // can't (a null nested inside, an object).
        const QString folder = QFileInfo(d->path).absolutePath();
        if (Result<void> made = FileManager::create_directory(folder); !made)
            return made;
        if (Result<void> written = write_property_list(d->path, next); !written)
            return written;
        d->persistent = std::move(next);
    }
    NotificationCenter::shared().post(QString::fromLatin1(DidChangeNotification), Value(),
                                      ValueMap{{QStringLiteral("key"), key}});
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
    std::lock_guard lock(d->mutex);
    return d->persistent;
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
    d->load();
}

} // namespace plat
