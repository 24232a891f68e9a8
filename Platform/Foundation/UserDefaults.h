#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace plat {

// Settings that persist across runs, in three layers read in this order:
// the argument domain ("-Key value" on the command line; values are texts),
// the persistent domain (an XML property list, mode 0600), and the
// registered defaults (in memory only, never written). Thread-safe.
//
// The file is shared with other programs (and with the user's editor): every
// read first checks whether it changed on disk and reads it again if so, and
// every change is written on top of the file as it is then, atomically, so
// that keys another program wrote are kept.
class UserDefaults {
public:
    // Posted on the notification centre after every change of the persistent
    // domain, also one found in the file; user_info "key" names the key. It
    // comes on the thread that made or noticed the change.
    static constexpr const char* DidChangeNotification = "UserDefaultsDidChangeNotification";

    // The program's defaults: `<config_home>/larkspan/defaults.plist`, with
    // the running application's arguments as the argument domain. Made on
    // first use; watches its folder once an application object exists.
    static UserDefaults& standard();

    // Defaults stored in `path`, read now (a missing or unreadable file gives
    // an empty persistent domain).
    explicit UserDefaults(const QString& path, const QStringList& arguments = {});
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString path() const;

    // The value of the first layer that has the key; null when none has.
    Value object(const QString& key) const;
    // Texts only: a value of another kind counts as missing.
    QString string(const QString& key) const;
    // Numbers and Booleans; texts read as "YES"/"true"/non-zero numbers
    // (the argument domain holds texts).
    bool boolean(const QString& key) const;
    std::int64_t integer(const QString& key) const;
    double real(const QString& key) const;
    ValueList array(const QString& key) const;
    ValueMap dictionary(const QString& key) const;
    QByteArray data(const QString& key) const;

    // A null value removes the key. Writes the file at once, with this one
    // key changed on top of what the file holds; a value a property list
    // can't hold is refused.
    Result<void> set(const QString& key, const Value& value);
    Result<void> remove(const QString& key);

    // Values used when no other layer has the key; never written.
    void register_defaults(const ValueMap& defaults);

    ValueMap persistent_domain() const;
    QStringList persistent_keys() const;
    // The argument domain alone.
    Value argument_value(const QString& key) const;

    // Reads the file again, dropping what is in memory.
    void reload();
    // Reads the file again and announces the keys that changed in it.
    void synchronize();
    // Calls synchronize() on the main thread whenever the file's folder
    // changes (needs an application object; the standard defaults do it).
    void watch();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The "-Key value" pairs of a command line; a "-Key" without a value, and
// anything not starting with "-", is skipped.
ValueMap argument_domain(const QStringList& arguments);

} // namespace plat
