/*
 * Carries pasteboard items out to Qt as QMimeData and rebuilds them from it. Outgoing items are
 * wrapped whole, and a format's bytes are made when a reader asks for them. Incoming data is tried
 * from the richest source down: the wrapped items themselves, then the private encoding, then
 * items rebuilt from URLs and ordinary formats. encode_items and decode_items must agree on field
 * order and on the QDataStream version, or one cannot read what the other wrote.
 */
#include "Platform/UI/internal/PasteboardMime.h"

#include <QDataStream>
#include <QIODevice>
#include <QUrl>

namespace plat {

namespace {

constexpr quint32 kMagic = 0x4c4b5042; // "LKPB"
// decode_items accepts only an equal version, so a change to the layout needs a new number. A
// reader that refuses it goes on to the ordinary formats.
constexpr quint32 kVersion = 1;
// Bounds against hostile data from other processes.
constexpr quint32 kMaxItems = 100000;
constexpr quint32 kMaxTypesPerItem = 1000;

// Pasteboard types whose values of all items are joined for other
// applications (one per line), rather than taking the first item's.
bool joins_items(const QString& type) {
    return type == PasteboardType::URL || type == PasteboardType::FileURL ||
           type == PasteboardType::NoteGuid || type == PasteboardType::String;
}

// Each item gives at most one value, the type that availableTypeFromArray picks from `types`.
// Items without one are skipped, so three items of which the second has no match give two parts
// and one separator, with no blank line.
QByteArray joined(const std::vector<std::shared_ptr<PasteboardItem>>& items, const QStringList& types,
                  const QByteArray& separator) {
    QList<QByteArray> parts;
    for (const auto& item : items) {
        const QString type = item->availableTypeFromArray(types);
        if (type.isEmpty())
            continue;
        if (auto data = item->dataForType(type))
            parts.append(*data);
    }
    return parts.join(separator);
}

} // namespace

// The private format comes first, and a MIME name that several types or items share is listed
// once.
QStringList ItemsMimeData::formats() const {
    QStringList list{kItemsMimeType};
    for (const auto& item : m_items)
        for (const auto& type : item->types()) {
            const QString mime = mime_type_for_pasteboard_type(type);
            if (!list.contains(mime))
                list.append(mime);
        }
    return list;
}

bool ItemsMimeData::hasFormat(const QString& mime) const {
    return formats().contains(mime);
}

// The URL format is handled before the general mapping because it draws on two pasteboard types:
// an item holding both a file URL and a URL still gives one line, not two. The requested QMetaType
// is ignored; the answer is bytes, or an invalid QVariant when no item has the type.
QVariant ItemsMimeData::retrieveData(const QString& mime, QMetaType) const {
    if (mime == kItemsMimeType)
        return encode_items(m_items);
    if (mime == mime_type_for_pasteboard_type(PasteboardType::URL))
        return joined(m_items, {PasteboardType::FileURL, PasteboardType::URL}, "\r\n");
    const QString type = pasteboard_type_for_mime_type(mime);
    if (joins_items(type))
        return joined(m_items, {type}, "\n");
    for (const auto& item : m_items)
        if (auto data = item->dataForType(type))
            return *data;
    return {};
}

// Layout: magic, version, item count, then for each item its type count and that many pairs of
// type and data. Every type's data is fetched here, promised data included. A type without data is
// written as empty bytes, since the count before it already includes it.
QByteArray encode_items(const std::vector<std::shared_ptr<PasteboardItem>>& items) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kVersion << quint32(items.size());
    for (const auto& item : items) {
        const QStringList types = item->types();
        out << quint32(types.size());
        for (const auto& type : types)
            out << type << item->dataForType(type).value_or(QByteArray());
    }
    return bytes;
}

std::optional<std::vector<std::shared_ptr<PasteboardItem>>> decode_items(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, version = 0, count = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion || count > kMaxItems)
        return std::nullopt;
    std::vector<std::shared_ptr<PasteboardItem>> items;
    for (quint32 i = 0; i < count; ++i) {
        quint32 type_count = 0;
        in >> type_count;
        // A read past the end leaves 0 in type_count, so the status check is what tells a cut-off
        // stream from an item without types. One bad item rejects the whole list.
        if (in.status() != QDataStream::Ok || type_count > kMaxTypesPerItem)
            return std::nullopt;
        auto item = std::make_shared<PasteboardItem>();
        for (quint32 t = 0; t < type_count; ++t) {
            QString type;
            QByteArray data;
            in >> type >> data;
            if (in.status() != QDataStream::Ok)
                return std::nullopt;
            item->setData(data, type);
        }
        items.push_back(item);
    }
    return items;
}

QMimeData* make_mime_data(const std::vector<std::shared_ptr<PasteboardItem>>& items) {
    return new ItemsMimeData(items);
}

std::vector<std::shared_ptr<PasteboardItem>> items_from_mime(const QMimeData* mime) {
    if (!mime)
        return {};
    // Within this process the very same item objects come back, with nothing encoded and no
    // promise called in.
    if (auto* ours = dynamic_cast<const ItemsMimeData*>(mime))
        return ours->items();
    if (mime->hasFormat(kItemsMimeType))
        if (auto items = decode_items(mime->data(kItemsMimeType)))
            return *items;

    std::vector<std::shared_ptr<PasteboardItem>> items;
    // Each URL is an item of its own, as file drags from a file manager carry
    // one URL per file.
    if (mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            auto item = std::make_shared<PasteboardItem>();
            const QString text = url.toString(QUrl::FullyEncoded);
            // A local file is stored under both types, so a reader asking for either finds it;
            // other URLs get the URL type alone.
            if (url.isLocalFile())
                item->setString(text, PasteboardType::FileURL);
            item->setString(text, PasteboardType::URL);
            items.push_back(item);
        }
    }
    auto rest = std::make_shared<PasteboardItem>();
    const QString uri_list = mime_type_for_pasteboard_type(PasteboardType::URL);
    for (const QString& format : mime->formats()) {
        // The URLs became items above, so their list is not stored a second time.
        if (format == uri_list)
            continue;
        const QString type = pasteboard_type_for_mime_type(format);
        // When two formats map to one pasteboard type, the first listed wins.
        if (!rest->types().contains(type))
            rest->setData(mime->data(format), type);
    }
    // The item of other formats goes ahead of the URLs: two URLs plus a text give three items,
    // with the text at index 0.
    if (!rest->types().isEmpty())
        items.insert(items.begin(), rest);
    return items;
}

} // namespace plat
