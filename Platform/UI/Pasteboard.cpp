/*
 * Keeps typed data in memory and, for the pasteboard named "general", mirrors it to and from the
 * Qt clipboard. A read passes through syncFromSystem first, which replaces the items when the
 * clipboard has changed, and then asks the items for their bytes. A write changes the items and
 * ends in publish, which hands them to the clipboard as MIME data. The MIME table translates type
 * names in both directions. Pasteboards under other names, and the general one without a Qt GUI,
 * skip the clipboard steps and work on their own items alone.
 */
#include "Platform/UI/Pasteboard.h"

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/UI/internal/PasteboardMime.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/X11Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>

namespace plat {

namespace {

// The one table of pasteboard types and their MIME types. The first row of
// a pasteboard type is the MIME type it is written under; further rows are
// read as that type too.
struct MimeRow {
    // The address of the name, not a copy: an address is known before any string is constructed,
    // so the table does not depend on initialization order.
    const QString* type;
    const char* mime;
};
const MimeRow kMimeTable[] = {
    {&PasteboardType::String, "text/plain"},
    {&PasteboardType::String, "text/plain;charset=utf-8"},
    {&PasteboardType::HTML, "text/html"},
    {&PasteboardType::RTF, "text/rtf"},
    {&PasteboardType::RTF, "application/rtf"},
    {&PasteboardType::RTFD, "application/x-larkspan-rtfd"},
    {&PasteboardType::Markdown, "text/markdown"},
    {&PasteboardType::PNG, "image/png"},
    {&PasteboardType::JPEG, "image/jpeg"},
    {&PasteboardType::TIFF, "image/tiff"},
    {&PasteboardType::PDF, "application/pdf"},
    {&PasteboardType::URL, "text/uri-list"},
    {&PasteboardType::FileURL, "text/uri-list"},
    {&PasteboardType::FilePromise, "application/x-larkspan-file-promise"},
    {&PasteboardType::EditorText, "application/x-larkspan-editor-text"},
    {&PasteboardType::NoteGuid, "application/x-larkspan-note-guid"},
    {&PasteboardType::NoteDocument, "application/x-larkspan-note-document"},
};

const QString kForeignPrefix = QStringLiteral("application/x-larkspan-type.");

// Guards the map of named pasteboards during lookup; the contents of a pasteboard are not covered
// by it.
std::mutex g_names_mutex;

} // namespace

// The first matching row wins, so row order decides what is written: String goes out as
// text/plain, RTF as text/rtf. A type without a row, say "my type", becomes the private prefix
// followed by "my%20type".
QString mime_type_for_pasteboard_type(const QString& type) {
    for (const auto& row : kMimeTable)
        if (*row.type == type)
            return QString::fromLatin1(row.mime);
    // MIME types are ASCII: other names travel percent-encoded.
    return kForeignPrefix + QString::fromLatin1(QUrl::toPercentEncoding(type));
}

// Compares the whole MIME string, parameters included, which is why text/plain has a second row
// with its charset. text/uri-list stands in two rows, and the earlier one makes it read back as
// URL, not FileURL.
QString pasteboard_type_for_mime_type(const QString& mime) {
    for (const auto& row : kMimeTable)
        if (mime == QLatin1String(row.mime))
            return *row.type;
    // Undoes the percent-encoding of mime_type_for_pasteboard_type, so a private type name
    // survives the round trip.
    if (mime.startsWith(kForeignPrefix))
        return QUrl::fromPercentEncoding(mime.mid(kForeignPrefix.size()).toLatin1());
    return mime;
}

// ---------------------------------------------------------------- item

QStringList PasteboardItem::types() const {
    QStringList list;
    for (const auto& e : m_entries)
        list.append(e.type);
    return list;
}

QString PasteboardItem::availableTypeFromArray(const QStringList& types) const {
    for (const auto& t : types)
        for (const auto& e : m_entries)
            if (e.type == t)
                return t;
    return {};
}

// A type occurs at most once in an item. Setting it again keeps its place in the order, which
// types() reports, and a new type goes to the end.
bool PasteboardItem::setData(const QByteArray& data, const QString& type) {
    if (type.isEmpty())
        return false;
    for (auto& e : m_entries)
        if (e.type == type) {
            e.data = data;
            // The bytes replace the promise, so this entry gives up its share of the provider and
            // what that has captured.
            e.provider.reset();
            return true;
        }
    m_entries.push_back({type, data, nullptr});
    return true;
}

bool PasteboardItem::setString(const QString& string, const QString& type) {
    return setData(string.toUtf8(), type);
}

namespace {

// Property lists travel as binary property lists.
std::optional<QByteArray> plist_bytes(const Value& value) {
    auto data = property_list_data(value, PropertyListFormat::Binary);
    if (!data.ok())
        return std::nullopt;
    return data.value();
}

// Missing data and data that does not parse both end as no value, so callers cannot tell them
// apart.
std::optional<Value> plist_value(const std::optional<QByteArray>& data) {
    if (!data)
        return std::nullopt;
    auto value = property_list_value(*data);
    if (!value.ok())
        return std::nullopt;
    return value.value();
}

} // namespace

bool PasteboardItem::setPropertyList(const Value& value, const QString& type) {
    const auto data = plist_bytes(value);
    // Encoding comes first: a value that cannot be encoded leaves an existing entry as it was.
    return data && setData(*data, type);
}

std::optional<Value> PasteboardItem::propertyListForType(const QString& type) const {
    return plist_value(dataForType(type));
}

bool PasteboardItem::setDataProvider(DataProvider provider, const QStringList& types) {
    if (!provider)
        return false;
    // One callable is shared by all the types, so state it has captured is common to them and not
    // copied for each.
    auto shared = std::make_shared<DataProvider>(std::move(provider));
    for (const auto& type : types) {
        if (type.isEmpty())
            continue;
        auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.type == type; });
        if (it != m_entries.end()) {
            // The old bytes must go, because dataForType asks the provider only when no data is
            // stored.
            it->data.reset();
            it->provider = shared;
        } else {
            m_entries.push_back({type, std::nullopt, shared});
        }
    }
    return true;
}

std::optional<QByteArray> PasteboardItem::dataForType(const QString& type) const {
    for (const auto& e : m_entries) {
        if (e.type != type)
            continue;
        // The result is kept, so a provider runs once for each type requested, with that type as
        // its argument. An empty byte array counts as a result too and is not asked for again. The
        // entry's data is mutable so that this const method can store it.
        if (!e.data && e.provider)
            e.data = (*e.provider)(type);
        return e.data;
    }
    return std::nullopt;
}

std::optional<QString> PasteboardItem::stringForType(const QString& type) const {
    if (auto data = dataForType(type))
        return QString::fromUtf8(*data);
    return std::nullopt;
}

// ---------------------------------------------------------------- pasteboard

namespace {

const QString kGeneralName = QStringLiteral("general");
const QString kDragName = QStringLiteral("drag");

} // namespace

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() {
    return pasteboardWithName(kGeneralName);
}

std::shared_ptr<Pasteboard> Pasteboard::dragPasteboard() {
    return pasteboardWithName(kDragName);
}

// Creates the pasteboard on first use and answers the same object for that name afterwards. The
// static map holds a reference until the program ends.
std::shared_ptr<Pasteboard> Pasteboard::pasteboardWithName(const QString& name) {
    static std::map<QString, std::shared_ptr<Pasteboard>> named;
    std::lock_guard lock(g_names_mutex);
    auto& slot = named[name];
    if (!slot)
        slot = std::make_shared<Pasteboard>(name);
    return slot;
}

std::shared_ptr<Pasteboard> Pasteboard::pasteboardWithUniqueName() {
    // Not entered in the map: it lives only as long as its holders keep it, and asking for its
    // name later would make a different pasteboard.
    return std::make_shared<Pasteboard>(new_uuid_string());
}

Pasteboard::Pasteboard(QString name) : m_name(std::move(name)) {}

int Pasteboard::changeCount() const {
    // Syncing first lets a change made by another program show in the count.
    syncFromSystem();
    return m_change_count;
}

// Does not sync first, since whatever the clipboard holds is about to be dropped.
int Pasteboard::clearContents() {
    m_items.clear();
    ++m_change_count;
    publish();
    return m_change_count;
}

bool Pasteboard::writeObjects(const std::vector<std::shared_ptr<PasteboardItem>>& items) {
    // Without this the items would be appended to an outdated list, and publishing would then
    // overwrite newer clipboard content.
    syncFromSystem();
    for (const auto& item : items)
        if (item)
            m_items.push_back(item);
    publish();
    return true;
}

bool Pasteboard::setData(const QByteArray& data, const QString& type) {
    syncFromSystem();
    if (m_items.empty())
        m_items.push_back(std::make_shared<PasteboardItem>());
    const bool ok = m_items.front()->setData(data, type);
    publish();
    return ok;
}

bool Pasteboard::setString(const QString& string, const QString& type) {
    return setData(string.toUtf8(), type);
}

bool Pasteboard::setPropertyList(const Value& value, const QString& type) {
    const auto data = plist_bytes(value);
    return data && setData(*data, type);
}

std::optional<Value> Pasteboard::propertyListForType(const QString& type) const {
    syncFromSystem();
    // An item whose data for the type is no property list is passed over, and the next one is
    // tried.
    for (const auto& item : m_items)
        if (auto value = item->propertyListForType(type))
            return value;
    return std::nullopt;
}

std::vector<std::shared_ptr<PasteboardItem>> Pasteboard::pasteboardItems() const {
    syncFromSystem();
    return m_items;
}

QStringList Pasteboard::types() const {
    syncFromSystem();
    QStringList all;
    for (const auto& item : m_items)
        for (const auto& t : item->types())
            if (!all.contains(t))
                all.append(t);
    return all;
}

// The caller's order decides, not the order on the pasteboard: wanting HTML then String yields
// HTML even if String was written first.
QString Pasteboard::availableTypeFromArray(const QStringList& wanted) const {
    const QStringList present = types();
    for (const auto& t : wanted)
        if (present.contains(t))
            return t;
    return {};
}

std::optional<QByteArray> Pasteboard::dataForType(const QString& type) const {
    syncFromSystem();
    for (const auto& item : m_items)
        if (auto data = item->dataForType(type))
            return data;
    return std::nullopt;
}

std::optional<QString> Pasteboard::stringForType(const QString& type) const {
    if (auto data = dataForType(type))
        return QString::fromUtf8(*data);
    return std::nullopt;
}

// Replacing the items counts as one change, as clearing does; items written afterwards do not
// raise the count.
void Pasteboard::setItems(std::vector<std::shared_ptr<PasteboardItem>> items) {
    m_items = std::move(items);
    ++m_change_count;
    publish();
}

void Pasteboard::publish() {
    if (m_name != kGeneralName || !qt_gui_available())
        return;
    watchSystem();
    claimSystem();
    if (!x11::clipboard_claimed()) {
        // Refused for an old time stamp (see X11Clipboard.h): once more
        // with the server's time.
        if (x11::refresh_server_time())
            claimSystem();
        if (!x11::clipboard_claimed())
            qWarning("Pasteboard: the clipboard stays another program's");
    }
    // Our own change: what the clipboard holds now is m_items.
    m_system_changed = false;
}

// Each call builds new MIME data, because the clipboard takes ownership of what it is given; a
// second attempt cannot reuse the first object. m_published is only compared with other pointers,
// never followed.
void Pasteboard::claimSystem() {
    QMimeData* data = make_mime_data(m_items);
    m_published = data;
    QGuiApplication::clipboard()->setMimeData(data);
}

void Pasteboard::watchSystem() const {
    // Publishing and syncing both come here; the flag keeps it to one connection.
    if (m_watching)
        return;
    m_watching = true;
    // The pasteboard lives as long as the program (named pasteboards are
    // never dropped); the connection ends with the clipboard object.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, QGuiApplication::clipboard(),
                     [this](QClipboard::Mode mode) {
                         // Other modes, such as the X11 mouse selection, do not touch the general
                         // pasteboard.
                         if (mode == QClipboard::Clipboard)
                             m_system_changed = true;
                     });
}

// Const because readers call it; the members it updates are mutable. On the first read m_published
// is still null, so existing clipboard data is imported and the change count goes from 0 to 1.
void Pasteboard::syncFromSystem() const {
    if (m_name != kGeneralName || !qt_gui_available())
        return;
    watchSystem();
    const QMimeData* current = QGuiApplication::clipboard()->mimeData();
    // The pointer alone does not tell a new content: on X11 the data of
    // another application is one object, emptied and refilled each time
    // that application (or another) takes the clipboard.
    if (current == m_published && !m_system_changed)
        return;
    // Cleared before reading, so that a change signalled while the items are being read stays
    // marked for the next sync.
    m_system_changed = false;
    m_items = items_from_mime(current);
    m_published = current;
    ++m_change_count;
}

} // namespace plat
