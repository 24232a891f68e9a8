#include "Platform/Cloud/internal/CloudFieldCodec.h"

#include <QtEndian>

#include <cassert>
#include <cstring>
#include <map>

namespace plat::cloud_internal {

namespace {

enum FieldTag : quint8 { text_tag, integer_tag, date_tag, list_tag, bytes_tag, asset_tag };

constexpr char kUtf8Form = 1;

// The most bytes the UTF-8 form of `v` takes with its length: UTF-8 needs at
// most 3 bytes for each UTF-16 unit.
qsizetype text_bound(const QString& v) {
    return 10 + 3 * v.size();
}

// The most bytes the fields take; `asset_bound` gives an asset field's.
template <class AssetBound>
qsizetype fields_bound(const QMap<QString, CloudValue>& fields, AssetBound asset_bound) {
    qsizetype bound = 1 + 10;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        bound += text_bound(it.key()) + 1;
        bound += std::visit(
            [&](const auto& v) -> qsizetype {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    return text_bound(v);
                } else if constexpr (std::is_same_v<T, QStringList>) {
                    qsizetype list = 10;
                    for (const QString& t : v)
                        list += text_bound(t);
                    return list;
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    return 10 + v.size();
                } else if constexpr (std::is_same_v<T, CloudAsset>) {
                    return asset_bound(it.key());
                } else {
                    return 8;
                }
            },
            *it);
    }
    return bound;
}

// Writes the UTF-8 form into bytes sized once for the most it can take: an
// asset of megabytes is copied once, never moved through a growing buffer.
class FieldWriter {
public:
    explicit FieldWriter(qsizetype bound) : m_bytes(bound, Qt::Uninitialized), m_at(m_bytes.data()) {}

    void byte(char v) { *m_at++ = v; }
    void varint(quint64 v) {
        do {
            const char low = char(v & 0x7f);
            v >>= 7;
            *m_at++ = v ? char(low | 0x80) : low;
        } while (v);
    }
    void be64(quint64 v) {
        qToBigEndian<quint64>(v, m_at);
        m_at += 8;
    }
    void real(double v) {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        be64(bits);
    }
    void text(const QString& v) {
        if (v.isNull())
            return varint(0);
        raw(v.toUtf8());
    }
    void bytes(const QByteArray& v) {
        if (v.isNull())
            return varint(0);
        raw(v);
    }

    QByteArray finish() {
        assert(m_at <= m_bytes.data() + m_bytes.size() && "the fields outgrew their bound");
        m_bytes.truncate(m_at - m_bytes.constData());
        return std::move(m_bytes);
    }

private:
    void raw(const QByteArray& v) {
        varint(quint64(v.size()) + 1);
        if (!v.isEmpty())
            std::memcpy(m_at, v.constData(), size_t(v.size()));
        m_at += v.size();
    }

    QByteArray m_bytes;
    char* m_at;
};

// Today's form, an asset field's value written by `write_asset(out, key)`.
template <class AssetBound, class WriteAsset>
QByteArray encode(const QMap<QString, CloudValue>& fields, AssetBound asset_bound, WriteAsset write_asset) {
    FieldWriter out(fields_bound(fields, asset_bound));
    out.byte(kUtf8Form);
    out.varint(quint64(fields.size()));
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        out.text(it.key());
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    out.byte(char(text_tag));
                    out.text(v);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    out.byte(char(integer_tag));
                    out.be64(quint64(v));
                } else if constexpr (std::is_same_v<T, Date>) {
                    out.byte(char(date_tag));
                    out.real(v.seconds_since_1970());
                } else if constexpr (std::is_same_v<T, QStringList>) {
                    out.byte(char(list_tag));
                    out.varint(quint64(v.size()));
                    for (const QString& t : v)
                        out.text(t);
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    out.byte(char(bytes_tag));
                    out.bytes(v);
                } else {
                    out.byte(char(asset_tag));
                    write_asset(out, it.key());
                }
            },
            *it);
    }
    return out.finish();
}

QString text_of(const char* raw, quint32 size) {
    QString out(qsizetype(size / 2), Qt::Uninitialized);
    qFromBigEndian<char16_t>(raw, size / 2, out.data());
    return out;
}

} // namespace

QByteArray encode_fields(const QMap<QString, CloudValue>& fields, const QMap<QString, QByteArray>& assets) {
    return encode(
        fields, [&](const QString& key) { return 10 + assets.value(key).size(); },
        [&](FieldWriter& out, const QString& key) { out.bytes(assets.value(key)); });
}

QByteArray encode_fields(const QMap<QString, CloudValue>& fields, const QMap<QString, qint64>& asset_sizes) {
    return encode(
        fields, [](const QString&) { return 8; },
        [&](FieldWriter& out, const QString& key) { out.be64(quint64(asset_sizes.value(key))); });
}

QString FieldKeys::key(const char* raw, quint32 size) {
    for (const auto& [known_raw, known] : m_known)
        if (quint32(known_raw.size()) == size && std::memcmp(known_raw.constData(), raw, size) == 0)
            return known;
    QString key = text_of(raw, size);
    if (m_known.size() < 64)
        m_known.emplace_back(QByteArray(raw, qsizetype(size)), key);
    return key;
}

QString FieldKeys::text(QByteArrayView utf8) {
    for (const auto& [known_raw, known] : m_texts)
        if (known_raw == utf8)
            return known;
    QString text = QString::fromUtf8(utf8);
    if (m_texts.size() < 64 && utf8.size() <= 256)
        m_texts.emplace_back(utf8.toByteArray(), text);
    return text;
}

namespace {

// Reads fields straight from the bytes: going through a stream device
// costs more than the values themselves. Sizes are checked against what is
// left before anything is read, so damaged bytes fail instead of reading
// past their end.
class FieldReader {
public:
    explicit FieldReader(QByteArrayView bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}

    bool ok() const { return m_ok; }
    // Whether at least `n` bytes are left (each value takes at least one).
    bool has(quint64 n) const { return m_ok && quint64(m_end - m_at) >= n; }

    template <class T> T number() {
        T v{};
        if (!take(sizeof(T)))
            return v;
        v = qFromBigEndian<T>(m_at - sizeof(T));
        return v;
    }
    double real() {
        const quint64 bits = number<quint64>();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    // The UTF-8 form.
    quint64 varint() {
        quint64 v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (!take(1))
                return 0;
            const quint8 b = quint8(m_at[-1]);
            v |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        return fail<quint64>();
    }
    // The bytes of a text or of data; none for a null value.
    std::optional<QByteArrayView> raw() {
        const quint64 size = varint();
        if (!m_ok || size == 0)
            return std::nullopt;
        if (!take(size - 1))
            return fail<std::optional<QByteArrayView>>();
        return QByteArrayView(m_at - (size - 1), qsizetype(size - 1));
    }
    QString utf8_text(FieldKeys* keys = nullptr) {
        const auto utf8 = raw();
        if (!utf8)
            return QString();
        // An empty text is not a null one.
        if (utf8->isEmpty())
            return QStringLiteral("");
        return keys ? keys->text(*utf8) : QString::fromUtf8(*utf8);
    }
    QByteArray utf8_bytes() {
        const auto bytes = raw();
        if (!bytes)
            return QByteArray();
        return bytes->toByteArray();
    }
    QStringList utf8_texts() {
        const quint64 count = varint();
        QStringList out;
        // Each text takes at least its 1-byte length.
        if (!has(count))
            return fail<QStringList>();
        out.reserve(qsizetype(count));
        for (quint64 i = 0; i < count && m_ok; ++i)
            out.append(utf8_text());
        return out;
    }

    // The form of a data stream: sizes as 32 bits, all ones for a null
    // value, texts in UTF-16.
    QString stream_text(FieldKeys* keys = nullptr) {
        const quint32 size = number<quint32>();
        if (!m_ok || size == 0xffffffffu)
            return QString();
        if ((size & 1) || !take(size))
            return fail<QString>();
        if (keys)
            return keys->key(m_at - size, size);
        return text_of(m_at - size, size);
    }
    QByteArray stream_bytes() {
        const quint32 size = number<quint32>();
        if (!m_ok || size == 0xffffffffu)
            return QByteArray();
        if (!take(size))
            return fail<QByteArray>();
        return QByteArray(m_at - size, qsizetype(size));
    }
    QStringList stream_texts() {
        const quint32 count = number<quint32>();
        QStringList out;
        // Each text takes at least its 4-byte size.
        if (!m_ok || count > quint32(m_end - m_at) / 4)
            return fail<QStringList>();
        out.reserve(count);
        for (quint32 i = 0; i < count && m_ok; ++i)
            out.append(stream_text());
        return out;
    }

private:
    bool take(quint64 n) {
        if (!m_ok || quint64(m_end - m_at) < n) {
            m_ok = false;
            return false;
        }
        m_at += n;
        return true;
    }
    template <class T> T fail() {
        m_ok = false;
        return T();
    }

    const char* m_at;
    const char* m_end;
    bool m_ok = true;
};

// The `count` fields of either form, read with the readers of that form;
// the keys come in order (encode_fields writes a map), so each goes in at the
// end of the map without a search, and a later copy of a key wins.
template <class KeyOf, class TextOf, class TextsOf, class BytesOf>
bool read_fields(FieldReader& in, quint64 count, AssetForm form, std::map<QString, CloudValue>& read,
                 QMap<QString, QByteArray>& assets, KeyOf key_of, TextOf text_of_value, TextsOf texts_of,
                 BytesOf bytes_of) {
    auto put = [&read](QString key, CloudValue value) {
        read.insert_or_assign(read.end(), std::move(key), std::move(value));
    };
    for (quint64 i = 0; i < count && in.ok(); ++i) {
        QString key = key_of();
        const quint8 tag = in.number<quint8>();
        switch (tag) {
        case text_tag:
            put(std::move(key), text_of_value());
            break;
        case integer_tag:
            put(std::move(key), in.number<qint64>());
            break;
        case date_tag:
            put(std::move(key), Date(in.real()));
            break;
        case list_tag:
            put(std::move(key), texts_of());
            break;
        case bytes_tag:
            put(std::move(key), bytes_of());
            break;
        case asset_tag:
            if (form == AssetForm::size) {
                put(std::move(key), CloudAsset{QString(), in.number<qint64>()});
            } else {
                QByteArray v = bytes_of();
                put(key, CloudAsset{QString(), v.size()});
                assets.insert(std::move(key), std::move(v));
            }
            break;
        default:
            return false;
        }
    }
    return in.ok();
}

} // namespace

bool decode_fields(QByteArrayView bytes, AssetForm form, QMap<QString, CloudValue>& fields,
                   QMap<QString, QByteArray>& assets, FieldKeys* keys) {
    FieldReader in(bytes);
    std::map<QString, CloudValue> read;
    bool ok;
    if (!bytes.isEmpty() && bytes.front() == kUtf8Form) {
        (void)in.number<quint8>();
        const quint64 count = in.varint();
        // Each field takes at least its key's length, its tag and a byte.
        ok = in.has(count) && read_fields(
                                  in, count, form, read, assets, [&] { return in.utf8_text(keys); },
                                  [&] { return in.utf8_text(); }, [&] { return in.utf8_texts(); },
                                  [&] { return in.utf8_bytes(); });
    } else {
        const quint32 count = in.number<quint32>();
        ok = read_fields(
            in, count, form, read, assets, [&] { return in.stream_text(keys); },
            [&] { return in.stream_text(); }, [&] { return in.stream_texts(); },
            [&] { return in.stream_bytes(); });
    }
    if (!ok)
        return false;
    if (fields.isEmpty()) {
        fields = QMap<QString, CloudValue>(std::move(read));
    } else {
        for (auto& [key, value] : read)
            fields.insert(key, std::move(value));
    }
    return true;
}

CloudResult<CloudRecord> record_of_row(const RecordRow& row, const CloudZoneID& zone, AssetForm form,
                                       QMap<QString, QByteArray>& assets, FieldKeys* keys) {
    // The type and the last writer mostly repeat from one record to the next.
    auto repeated = [&](QByteArrayView utf8) { return keys ? keys->text(utf8) : QString::fromUtf8(utf8); };
    CloudRecord record(repeated(row.type), CloudRecordID{row.name, zone});
    record.system.change_tag = row.change_tag;
    record.system.creation_date = Date(row.created);
    record.system.modification_date = Date(row.modified);
    record.system.last_modified_by = repeated(row.modified_by);
    if (row.share_name)
        record.system.share = CloudRecordID{*row.share_name, zone};
    if (!decode_fields(row.fields, form, record.fields, assets, keys))
        return unreadable_record();
    return record;
}

CloudError unreadable_record() {
    return CloudError::make(CloudErrorCode::internal_error, QStringLiteral("A stored record is unreadable."));
}

} // namespace plat::cloud_internal
