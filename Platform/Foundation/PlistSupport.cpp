#include "Platform/Foundation/PlistSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace plat::detail {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of plist dates.
constexpr double kPlistEpoch = 978307200.0;

struct ScanError {
    bool too_large = false;
    QString text;
};

// Walks a binary plist's object table without recursion and measures the
// nesting depth, the number of nodes libplist would build and the bytes of
// strings and data it would copy into them (shared objects counted once per
// reference). Malformed tables are left for libplist to refuse; only what
// would hurt us is reported.
class BinaryScan {
public:
    BinaryScan(const QByteArray& data)
        : m_b(reinterpret_cast<const unsigned char*>(data.constData())), m_n(data.size()) {}

    bool run(const PlistLimits& limits, ScanError& error) {
        if (m_n < 8 + 32)
            return fail(error, false, "truncated binary property list");
        const unsigned char* t = m_b + m_n - 32;
        m_offset_size = t[6];
        m_ref_size = t[7];
        m_count = be(t + 8, 8);
        const std::uint64_t top = be(t + 16, 8);
        m_table = be(t + 24, 8);
        if (m_offset_size < 1 || m_offset_size > 8 || m_ref_size < 1 || m_ref_size > 8)
            return fail(error, false, "bad binary property list trailer");
        if (m_count == 0 || m_count > std::uint64_t(m_n) || top >= m_count || m_table < 8 ||
            m_table > std::uint64_t(m_n - 32) || m_count * m_offset_size > std::uint64_t(m_n - 32) - m_table)
            return fail(error, false, "bad binary property list offsets");

        std::vector<std::uint8_t> state(m_count, 0); // 0 new, 1 on the path, 2 done
        std::vector<std::uint64_t> nodes(m_count, 0);
        std::vector<std::uint64_t> bytes(m_count, 0);
        // Held by the containers reached, each container counted once.
        std::uint64_t references = 0;
        const std::uint64_t most_bytes = std::uint64_t(kPlistSmallBytes + kPlistBytesPerByte * m_n);
        struct Frame {
            std::uint64_t index;
            std::vector<std::uint64_t> children;
            std::size_t next = 0;
            std::uint64_t payload = 0; // of a string or data
        };
        std::vector<Frame> stack;
        auto push = [&](std::uint64_t index) -> bool {
            if (int(stack.size()) >= limits.max_depth)
                return fail(error, true, "property list nested too deeply");
            Frame f{index, {}, 0};
            if (!children(index, f.children, f.payload))
                return fail(error, false, "bad binary property list object");
            references += f.children.size();
            state[index] = 1;
            stack.push_back(std::move(f));
            return true;
        };
        if (!push(top))
            return false;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.children.size()) {
                const std::uint64_t c = f.children[f.next++];
                if (state[c] == 1)
                    return fail(error, false, "binary property list refers to itself");
                if (state[c] == 0 && !push(c))
                    return false;
                continue;
            }
            std::uint64_t total = 1;
            std::uint64_t copied = f.payload;
            for (std::uint64_t c : f.children) {
                total = std::min<std::uint64_t>(total + nodes[c], std::numeric_limits<std::uint32_t>::max());
                copied = std::min(copied + bytes[c], most_bytes + 1);
            }
            if (total > std::uint64_t(limits.max_nodes))
                return fail(error, true, "property list holds too many values");
            if (copied > most_bytes)
                return fail(error, true, "property list repeats too many bytes");
            nodes[f.index] = total;
            bytes[f.index] = copied;
            state[f.index] = 2;
            stack.pop_back();
        }
        if (nodes[top] >
            std::uint64_t(kPlistSmallNodes) + std::uint64_t(kPlistValuesPerReference) * references)
            return fail(error, true, "property list holds too many values");
        return true;
    }

private:
    static bool fail(ScanError& e, bool too_large, const char* text) {
        e.too_large = too_large;
        e.text = QString::fromLatin1(text);
        return false;
    }

    std::uint64_t be(const unsigned char* p, int size) const {
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // The element count of the object at `offset` (low nibble of its marker,
    // or an integer object after it when that is 0xF) and where its contents
    // begin.
    bool count_of(std::uint64_t offset, std::uint64_t& count, std::uint64_t& pos) const {
        count = m_b[offset] & 0xF;
        pos = offset + 1;
        if (count != 0xF)
            return true;
        if (pos >= m_table || (m_b[pos] >> 4) != 0x1 || (m_b[pos] & 0xF) > 3)
            return false;
        const int size = 1 << (m_b[pos] & 0xF);
        if (pos + 1 + size > m_table)
            return false;
        count = be(m_b + pos + 1, size);
        pos += 1 + size;
        return true;
    }

    // The references held by a container object; none for other objects.
    // `payload`: the bytes of a string or data object, 0 for others.
    bool children(std::uint64_t index, std::vector<std::uint64_t>& out, std::uint64_t& payload) const {
        const std::uint64_t offset = be(m_b + m_table + index * m_offset_size, m_offset_size);
        if (offset < 8 || offset >= m_table)
            return false;
        const unsigned char marker = m_b[offset];
        const int type = marker >> 4;
        payload = 0;
        if (type == 0x4 || type == 0x5 || type == 0x6) {
            std::uint64_t length = 0;
            std::uint64_t pos = 0;
            if (!count_of(offset, length, pos) || length > m_table)
                return false;
            payload = type == 0x6 ? 2 * length : length;
            return true;
        }
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        std::uint64_t count = 0;
        std::uint64_t pos = 0;
        if (!count_of(offset, count, pos))
            return false;
        const std::uint64_t refs = type == 0xD ? count * 2 : count;
        if (count > std::uint64_t(m_n) || refs * m_ref_size > m_table - pos)
            return false;
        out.reserve(refs);
        for (std::uint64_t i = 0; i < refs; ++i) {
            const std::uint64_t r = be(m_b + pos + i * m_ref_size, m_ref_size);
            if (r >= m_count || (type == 0xD && i < count && !key_is_safe(r)))
                return false;
            out.push_back(r);
        }
        return true;
    }

    // libplist aborts (an assertion) on a dictionary key holding a zero
    // character; such a key is refused here.
    bool key_is_safe(std::uint64_t index) const {
        const std::uint64_t offset = be(m_b + m_table + index * m_offset_size, m_offset_size);
        if (offset < 8 || offset >= m_table)
            return false;
        const unsigned char marker = m_b[offset];
        const int type = marker >> 4;
        if (type != 0x5 && type != 0x6)
            return true; // not a string: libplist refuses it by itself
        std::uint64_t length = 0;
        std::uint64_t pos = 0;
        if (!count_of(offset, length, pos))
            return false;
        const std::uint64_t unit = type == 0x6 ? 2 : 1;
        if (length > m_table || length * unit > m_table - pos)
            return false;
        for (std::uint64_t i = 0; i < length; ++i) {
            const unsigned char* c = m_b + pos + i * unit;
            if (c[0] == 0 && (unit == 1 || c[1] == 0))
                return false;
        }
        return true;
    }

    const unsigned char* m_b;
    qsizetype m_n;
    int m_offset_size = 0;
    int m_ref_size = 0;
    std::uint64_t m_count = 0;
    std::uint64_t m_table = 0;
};

} // namespace

Result<PlistPtr> parse_binary_plist(const QByteArray& data, const PlistLimits& limits, const QString& domain,
                                    int damaged_code, int too_large_code) {
    if (data.size() > limits.max_bytes || data.size() >= qsizetype(std::numeric_limits<std::uint32_t>::max()))
        return Error(domain, too_large_code, QStringLiteral("The property list is too large."));
    if (!data.startsWith("bplist00"))
        return Error(domain, damaged_code, QStringLiteral("The data is not a binary property list."));
    ScanError scan;
    if (!BinaryScan(data).run(limits, scan))
        return Error(domain, scan.too_large ? too_large_code : damaged_code,
                     QStringLiteral("The property list can't be read: %1.").arg(scan.text));
    plist_t root = nullptr;
    plist_from_bin(data.constData(), std::uint32_t(data.size()), &root);
    if (!root)
        return Error(domain, damaged_code, QStringLiteral("The data is not a property list."));
    return PlistPtr(root);
}

QByteArray plist_to_xml_text(plist_t node) {
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &out, &length);
    QByteArray result(out, qsizetype(length));
    plist_to_xml_free(out);
    return result;
}

bool plist_can_hold_string(const QString& s) {
    const QChar* p = s.constData();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c == 0)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(p[i + 1].unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

plist_t new_string_node(const QString& s) {
    return plist_new_string(s.toUtf8().constData());
}

QString string_of_node(plist_t node) {
    // Not plist_get_string_val: it asserts on a string holding a zero byte.
    std::uint64_t length = 0;
    const char* p = plist_get_string_ptr(node, &length);
    return p ? QString::fromUtf8(p, qsizetype(length)) : QString();
}

QString key_of_dict_item(char* key) {
    QString result = QString::fromUtf8(key);
    std::free(key);
    return result;
}

QString DictKeys::take(char* key) {
    auto [it, inserted] = m_keys.try_emplace(std::string(key ? key : ""));
    if (inserted)
        it->second = QString::fromUtf8(it->first.data(), qsizetype(it->first.size()));
    std::free(key);
    return it->second;
}

bool plist_date_in_range(double since_2001) {
    // Years 1 to 9999: what the XML form writes and reads back.
    constexpr double kFirst = -63113904000.0; // 0001-01-01T00:00:00Z
    constexpr double kEnd = 252460800000.0;   // 10000-01-01T00:00:00Z
    return since_2001 >= kFirst && since_2001 < kEnd;
}

std::optional<double> plist_date_seconds(Date date) {
    const double since_2001 = date.seconds_since_1970() - kPlistEpoch;
    if (!std::isfinite(since_2001))
        return std::nullopt;
    // Microseconds, as readers give them back.
    const double rounded = std::round(since_2001 * 1e6) / 1e6;
    if (!plist_date_in_range(rounded))
        return std::nullopt;
    return rounded;
}

plist_t new_date_node(Date date) {
    const std::optional<double> seconds = plist_date_seconds(date);
    if (!seconds)
        return nullptr;
    // libplist makes dates from 32-bit seconds only (1901 to 2038 around
    // 2001); its binary reader holds the whole range. So the node is read
    // from a one-object binary list: header, the date (marker 0x33 and a
    // big-endian double), a one-byte offset table and the trailer.
    unsigned char b[8 + 9 + 1 + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
    std::uint64_t bits = 0;
    std::memcpy(&bits, &*seconds, sizeof bits);
    for (int i = 0; i < 8; ++i)
        b[9 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    b[17] = 8;       // offset of the date
    b[18 + 6] = 1;   // offset size
    b[18 + 7] = 1;   // reference size
    b[18 + 15] = 1;  // one object
    b[18 + 31] = 17; // offset table
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(b), sizeof b, &node);
    return node;
}

double date_seconds_of_node(plist_t node) {
    // libplist answers a date as whole seconds truncated toward zero plus
    // the fraction's magnitude, which loses the sign of the fraction before
    // 2001. Its binary form holds the exact double: marker 0x33 at offset 8.
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    double since_2001 = 0;
    if (bin && length >= 17 && static_cast<unsigned char>(bin[8]) == 0x33) {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | static_cast<unsigned char>(bin[9 + i]);
        std::memcpy(&since_2001, &bits, sizeof since_2001);
    }
    plist_to_bin_free(bin);
    return since_2001;
}

std::optional<Date> date_of_node(plist_t node) {
    return date_of_seconds(date_seconds_of_node(node));
}

std::optional<Date> date_of_seconds(double since_2001) {
    // To the microsecond, as the writers keep it: a date read is the date
    // written back.
    const double rounded = std::round(since_2001 * 1e6) / 1e6;
    if (!plist_date_in_range(rounded))
        return std::nullopt;
    return Date(kPlistEpoch + rounded);
}

std::vector<plist_t> array_items(plist_t array) {
    std::vector<plist_t> items;
    items.reserve(plist_array_get_size(array));
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, it, &item);
        if (!item)
            break;
        items.push_back(item);
    }
    std::free(it);
    return items;
}

std::int64_t integer_of_node(plist_t node) {
    std::uint64_t v = 0;
    plist_get_uint_val(node, &v);
    return std::int64_t(v);
}

QByteArray data_of_node(plist_t node) {
    std::uint64_t length = 0;
    const char* p = plist_get_data_ptr(node, &length);
    return QByteArray(p, qsizetype(length));
}

} // namespace plat::detail
