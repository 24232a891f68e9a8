#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace plat {

// A folder of resources: the installed `<prefix>/share/larkspan/<name>` or,
// in a build tree, the source tree's `<name>/Resources`. Localised texts live
// in `<language>.lproj/<Table>.strings` files of lines `"key" = "text";`
// (C-style escapes; /* */ and // comments).
class Bundle {
public:
    // The resources of "Orvane" or "Vardelle", made on first use.
    static Bundle& named(const QString& name);

    // A bundle over the given folders, searched in order.
    explicit Bundle(const QStringList& folders);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    QStringList folders() const;

    // The path of `name` + "." + `type` (`type` may be empty, or part of
    // `name`), inside `subfolder` when given; empty when not found. Names
    // and types are single path components: anything else finds nothing.
    QString path_for_resource(const QString& name, const QString& type, const QString& subfolder = {}) const;

    // The languages this bundle has a ".lproj" folder for.
    QStringList localizations() const;
    // The languages lookups use, in order; "en" by default.
    QStringList preferred_localizations() const;
    void set_preferred_localizations(const QStringList& languages);

    // The text of `key` in `table` ("Localizable" when empty) of the first
    // preferred language that has it; else `value`, or the key itself when
    // `value` is empty.
    QString localized_string(const QString& key, const QString& value, const QString& table = {}) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Parses the text of a ".strings" file; malformed text gives what was read
// before the fault.
QMap<QString, QString> parse_strings_table(const QString& text);

} // namespace plat
