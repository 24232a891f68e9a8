#pragma once

// Pasteboard items to and from QMimeData (clipboard and drags). Private to
// Platform/UI.

#include "Platform/UI/Pasteboard.h"

#include <QMimeData>

#include <memory>
#include <vector>

namespace plat {

// Carries the items themselves within this process and makes each format's
// bytes only when a reader asks (promised data stays promised until then).
class ItemsMimeData : public QMimeData {
public:
    explicit ItemsMimeData(std::vector<std::shared_ptr<PasteboardItem>> items) : m_items(std::move(items)) {}

    const std::vector<std::shared_ptr<PasteboardItem>>& items() const { return m_items; }
    QStringList formats() const override;
    bool hasFormat(const QString& mime) const override;

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override;

private:
    std::vector<std::shared_ptr<PasteboardItem>> m_items;
};

// The private format that carries every item of a pasteboard between our
// processes.
inline const QString kItemsMimeType = QStringLiteral("application/x-larkspan-pasteboard-items");

QByteArray encode_items(const std::vector<std::shared_ptr<PasteboardItem>>& items);
// Null when the bytes are not a valid encoding.
std::optional<std::vector<std::shared_ptr<PasteboardItem>>> decode_items(const QByteArray& bytes);

// A new QMimeData for the items (the caller owns it).
QMimeData* make_mime_data(const std::vector<std::shared_ptr<PasteboardItem>>& items);
// Items from any QMimeData: ours directly, our private format, or one item
// per URL plus one item holding every other format.
std::vector<std::shared_ptr<PasteboardItem>> items_from_mime(const QMimeData* mime);

} // namespace plat
