#pragma once

#include "Platform/Foundation/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

// Type identifiers of pasteboard data. The system's types are mapped to MIME
// types by one table (Pasteboard.cpp); any other type travels under a
// private MIME type derived from its name.
namespace PasteboardType {
inline const QString String = QStringLiteral("public.utf8-plain-text");
inline const QString HTML = QStringLiteral("public.html");
inline const QString RTF = QStringLiteral("public.rtf");
inline const QString RTFD = QStringLiteral("public.rtfd");
inline const QString Markdown = QStringLiteral("public.markdown");
inline const QString PNG = QStringLiteral("public.png");
inline const QString JPEG = QStringLiteral("public.jpeg");
inline const QString TIFF = QStringLiteral("public.tiff");
inline const QString PDF = QStringLiteral("public.pdf");
// A URL as text (web or file URL).
inline const QString URL = QStringLiteral("public.url");
inline const QString FileURL = QStringLiteral("public.file-url");
// Promised files: the receiver names a folder, the source writes into it.
inline const QString FilePromise = QStringLiteral("public.file-promise");
// The editor's own formatted text (an archive of the selection).
inline const QString EditorText = QStringLiteral("custom_pasteboard");
// A dragged note: its zguid as the string of each item.
inline const QString NoteGuid = QStringLiteral("com.morvell.note.guid");
// A note document (the file type of promised note files).
inline const QString NoteDocument = QStringLiteral("com.morvell.kelpin.docz");
} // namespace PasteboardType

// The MIME type that carries a pasteboard type, and back (an unknown MIME
// type answers itself as pasteboard type).
QString mime_type_for_pasteboard_type(const QString& type);
QString pasteboard_type_for_mime_type(const QString& mime);

// One item on a pasteboard: data under several types, in the order they were
// added (the writer's preference). Data can be promised: a provider makes it
// the first time it is asked for.
class PasteboardItem {
public:
    using DataProvider = std::function<QByteArray(const QString& type)>;

    PasteboardItem() = default;

    QStringList types() const;
    // The first of `types` this item has, or an empty string.
    QString availableTypeFromArray(const QStringList& types) const;

    bool setData(const QByteArray& data, const QString& type);
    // Strings are stored UTF-8 encoded.
    bool setString(const QString& string, const QString& type);
    // A property-list value (strings, numbers, data, dates, arrays,
    // dictionaries), stored as a binary property list. False for a value a
    // property list cannot hold (an object).
    bool setPropertyList(const Value& value, const QString& type);
    // Promises data of `types`, made by `provider` on first request.
    bool setDataProvider(DataProvider provider, const QStringList& types);

    std::optional<QByteArray> dataForType(const QString& type) const;
    std::optional<QString> stringForType(const QString& type) const;
    // None when the type is missing or its data is no property list.
    std::optional<Value> propertyListForType(const QString& type) const;

private:
    struct Entry {
        QString type;
        mutable std::optional<QByteArray> data;
        std::shared_ptr<DataProvider> provider;
    };
    std::vector<Entry> m_entries;
};

// A named set of items shared between writers and readers. The general
// pasteboard is the system clipboard; the drag pasteboard carries the items
// of a drag. Others live in this process only.
class Pasteboard {
public:
    static std::shared_ptr<Pasteboard> generalPasteboard();
    static std::shared_ptr<Pasteboard> dragPasteboard();
    static std::shared_ptr<Pasteboard> pasteboardWithName(const QString& name);
    // A pasteboard of its own, not shared by name (drops from other
    // applications, tests).
    static std::shared_ptr<Pasteboard> pasteboardWithUniqueName();

    explicit Pasteboard(QString name);
    QString name() const { return m_name; }

    // Grows with each clearContents.
    int changeCount() const;
    // Removes all items; answers the new change count.
    int clearContents();
    // Appends the items.
    bool writeObjects(const std::vector<std::shared_ptr<PasteboardItem>>& items);
    // Data and strings of the first item (made when there is none).
    bool setData(const QByteArray& data, const QString& type);
    bool setString(const QString& string, const QString& type);
    bool setPropertyList(const Value& value, const QString& type);

    std::vector<std::shared_ptr<PasteboardItem>> pasteboardItems() const;
    // The types of all items, each once, in the order first seen.
    QStringList types() const;
    QString availableTypeFromArray(const QStringList& types) const;
    // From the first item that has the type.
    std::optional<QByteArray> dataForType(const QString& type) const;
    std::optional<QString> stringForType(const QString& type) const;
    std::optional<Value> propertyListForType(const QString& type) const;

    // Replaces the items (used when the system's clipboard or a drop brings
    // data from elsewhere).
    void setItems(std::vector<std::shared_ptr<PasteboardItem>> items);

private:
    void syncFromSystem() const;
    void watchSystem() const;
    void publish();
    void claimSystem();

    QString m_name;
    mutable std::vector<std::shared_ptr<PasteboardItem>> m_items;
    mutable int m_change_count = 0;
    mutable const void* m_published = nullptr; // what we last gave the system clipboard
    // The system clipboard changed since it was last read (or written).
    mutable bool m_system_changed = false;
    mutable bool m_watching = false;
};

} // namespace plat
