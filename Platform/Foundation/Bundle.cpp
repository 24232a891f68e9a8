/*
 * Finds resource files in an ordered list of folders and looks up translated text in the .strings
 * tables among them. A text lookup goes through the preferred languages in turn; for each, the
 * table is located by the ordinary resource search, read, parsed and cached, and the first table
 * holding the key answers. One mutex per bundle guards the languages and the cache, while the
 * folder list is set at construction and read without it. Bundles obtained by name are made once
 * and shared from then on.
 */
#include "Platform/Foundation/Bundle.h"

#include "Platform/Foundation/FileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <map>
#include <mutex>

namespace plat {

namespace {

// An empty string passes: path_for_resource refuses an empty name itself, and takes an empty type
// to mean no extension.
bool single_component(const QString& s) {
    return !s.contains(QLatin1Char('/')) && s != QLatin1String("..") && s != QLatin1String(".");
}

constexpr qsizetype kMaxStringsFile = 16 * 1024 * 1024;

} // namespace

struct Bundle::Private {
    QStringList folders;
    mutable std::mutex mutex;
    QStringList preferred{QStringLiteral("en")};
    // Entries stay good when the preferred languages change, since the language is part of the
    // key.
    mutable QHash<QString, QMap<QString, QString>> tables; // "<lang>/<table>"

    // The caller must hold the mutex, as localized_string does. The reference points into the
    // hash, where a later insert may move things, so it is to be used before the next call.
    const QMap<QString, QString>& table(const QString& language, const QString& name,
                                        const Bundle& bundle) const {
        const QString cache_key = language + QLatin1Char('/') + name;
        auto it = tables.constFind(cache_key);
        if (it != tables.cend())
            return it.value();
        QMap<QString, QString> parsed;
        // Runs with the mutex held, and the mutex isn't recursive: path_for_resource must not lock
        // it.
        const QString path =
            bundle.path_for_resource(name, QStringLiteral("strings"), language + QStringLiteral(".lproj"));
        if (!path.isEmpty()) {
            Result<QByteArray> data = FileManager::read_data(path, kMaxStringsFile);
            if (data)
                parsed = parse_strings_table(QString::fromUtf8(data.value()));
        }
        // An empty table is stored as well when the file is missing or can't be read, so the disk
        // is tried once per language and table. A file that appears later isn't noticed.
        return tables.insert(cache_key, parsed).value();
    }
};

Bundle& Bundle::named(const QString& name) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<Bundle>> bundles;
    std::lock_guard lock(mutex);
    auto& slot = bundles[name];
    // The folders are settled on the first call for a name, so the application object must exist
    // by then for the installed folder to be searched. That folder comes first and wins over the
    // source tree.
    if (!slot) {
        QStringList folders;
        const QString app_dir =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
        if (!app_dir.isEmpty())
            folders << QDir::cleanPath(app_dir + QStringLiteral("/../share/larkspan/") + name);
#ifdef LARKSPAN_SOURCE_DIR
        folders << QStringLiteral(LARKSPAN_SOURCE_DIR "/") + name + QStringLiteral("/Resources");
#endif
        slot = std::make_unique<Bundle>(folders);
    }
    return *slot;
}

Bundle::Bundle(const QStringList& folders) : d(std::make_unique<Private>()) {
    d->folders = folders;
}
// Defined here, where Private is complete, as unique_ptr needs in order to delete it.
Bundle::~Bundle() = default;

QStringList Bundle::folders() const {
    return d->folders;
}

QString Bundle::path_for_resource(const QString& name, const QString& type, const QString& subfolder) const {
    if (name.isEmpty() || !single_component(name) || !single_component(type))
        return {};
    // Every part is checked, so a subfolder can't climb out with "..": "a/../b" gives an empty
    // path.
    for (const QString& part : subfolder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!single_component(part))
            return {};
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    // The earliest folder that has the file wins. "Localizable", "strings" and "en.lproj" look for
    // en.lproj/Localizable.strings in each.
    for (const QString& folder : d->folders) {
        const QString path = subfolder.isEmpty()
                                 ? folder + QLatin1Char('/') + file
                                 : folder + QLatin1Char('/') + subfolder + QLatin1Char('/') + file;
        if (QFileInfo::exists(path))
            return QDir::cleanPath(path);
    }
    return {};
}

QStringList Bundle::localizations() const {
    QStringList found;
    for (const QString& folder : d->folders) {
        for (const QString& entry :
             QDir(folder).entryList({QStringLiteral("*.lproj")}, QDir::Dirs, QDir::Name)) {
            // Six is the length of ".lproj": "en.lproj" gives "en".
            const QString language = entry.chopped(6);
            if (!found.contains(language))
                found << language;
        }
    }
    return found;
}

QStringList Bundle::preferred_localizations() const {
    std::lock_guard lock(d->mutex);
    return d->preferred;
}

void Bundle::set_preferred_localizations(const QStringList& languages) {
    std::lock_guard lock(d->mutex);
    d->preferred = languages;
}

QString Bundle::localized_string(const QString& key, const QString& value, const QString& table) const {
    // The lock is held for the whole lookup, covering both the walk over preferred and the
    // references into the cache; the answer is copied out before it is released.
    const QString name = table.isEmpty() ? QStringLiteral("Localizable") : table;
    std::lock_guard lock(d->mutex);
    for (const QString& language : d->preferred) {
        if (!single_component(language))
            continue;
        const auto& strings = d->table(language, name, *this);
        auto it = strings.constFind(key);
        // A key whose text is empty still counts as found and gives the empty string, not the
        // fallback.
        if (it != strings.cend())
            return it.value();
    }
    return value.isEmpty() ? key : value;
}

// Reads entries of the form "key" = "value"; with comments and space between the parts. The first
// malformed entry ends the reading and the entries before it are kept.
QMap<QString, QString> parse_strings_table(const QString& text) {
    QMap<QString, QString> out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skip = [&] {
        for (;;) {
            while (i < n && text[i].isSpace())
                ++i;
            if (i + 1 < n && text[i] == QLatin1Char('/') && text[i + 1] == QLatin1Char('*')) {
                const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
                i = end < 0 ? n : end + 2;
            } else if (i + 1 < n && text[i] == QLatin1Char('/') && text[i + 1] == QLatin1Char('/')) {
                const qsizetype end = text.indexOf(QLatin1Char('\n'), i);
                i = end < 0 ? n : end + 1;
            } else {
                return;
            }
        }
    };
    auto quoted = [&](QString& s) -> bool {
        if (i >= n || text[i] != QLatin1Char('"'))
            return false;
        ++i;
        while (i < n && text[i] != QLatin1Char('"')) {
            QChar c = text[i++];
            if (c == QLatin1Char('\\') && i < n) {
                const QChar e = text[i++];
                if (e == QLatin1Char('n'))
                    c = QLatin1Char('\n');
                else if (e == QLatin1Char('t'))
                    c = QLatin1Char('\t');
                else if (e == QLatin1Char('r'))
                    c = QLatin1Char('\r');
                else if ((e == QLatin1Char('U') || e == QLatin1Char('u')) && i + 4 <= n) {
                    // Four hex digits make one UTF-16 unit: \U00e9 is an e with an acute accent,
                    // and a character above U+FFFF takes two escapes. Bad digits fail the string
                    // and so end the parse.
                    bool ok = false;
                    const ushort code = text.mid(i, 4).toUShort(&ok, 16);
                    if (!ok)
                        return false;
                    c = QChar(code);
                    i += 4;
                } else {
                    c = e;
                }
            }
            s += c;
        }
        // The text ran out before the closing quote.
        if (i >= n)
            return false;
        ++i;
        return true;
    };
    for (;;) {
        skip();
        if (i >= n)
            break;
        QString key;
        QString value;
        if (!quoted(key))
            break;
        skip();
        if (i >= n || text[i] != QLatin1Char('='))
            break;
        ++i;
        skip();
        if (!quoted(value))
            break;
        skip();
        if (i >= n || text[i] != QLatin1Char(';'))
            break;
        ++i;
        // A key given twice keeps its last value.
        out.insert(key, value);
    }
    return out;
}

} // namespace plat
