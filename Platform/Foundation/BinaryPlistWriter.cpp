// The binary property list writer. libplist's own writer uniques objects
// through a hash table of fixed size and grows its output a page at a time,
// which turns quadratic on archives of a few hundred thousand values (a long
// note); this one is linear. It writes the same format ("bplist00"): any
// reader of binary property lists, libplist's included, reads its output.
#include "Platform/Foundation/PlistSupport.h"

#include <QString>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat::detail {

namespace {

// Object markers of the binary format: the high nibble is the type, the low
// nibble a size or a count (0xF: the count follows as an integer object).
constexpr unsigned char kFalse = 0x08;
constexpr unsigned char kTrue = 0x09;
constexpr unsigned char kInteger = 0x10;
constexpr unsigned char kReal = 0x20;
constexpr unsigned char kDate = 0x33;
constexpr unsigned char kData = 0x40;
constexpr unsigned char kAscii = 0x50;
constexpr unsigned char kUtf16 = 0x60;
constexpr unsigned char kUid = 0x80;
constexpr unsigned char kArray = 0xA0;
constexpr unsigned char kDict = 0xD0;

// 1, 2, 4 or 8: the bytes an unsigned value needs.
int needed_bytes(std::uint64_t v) {
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFFULL)
        return 4;
    return 8;
}

int log2_of(int bytes) {
    return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
}

void append_be(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

void append_integer(std::string& out, std::uint64_t v) {
    const int bytes = needed_bytes(v);
    out.push_back(char(kInteger | log2_of(bytes)));
    append_be(out, v, bytes);
}

void append_marker(std::string& out, unsigned char type, std::uint64_t count) {
    if (count < 15) {
        out.push_back(char(type | count));
    } else {
        out.push_back(char(type | 0xF));
        append_integer(out, count);
    }
}

void append_real(std::string& out, double d) {
    // A value a float holds exactly is written in four bytes.
    const float f = float(d);
    if (double(f) == d) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        out.push_back(char(kReal | 2));
        append_be(out, bits, 4);
    } else {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        out.push_back(char(kReal | 3));
        append_be(out, bits, 8);
    }
}

void append_string(std::string& out, const char* utf8, std::uint64_t length) {
    bool ascii = true;
    for (std::uint64_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(utf8[i]) < 0x80;
    if (ascii) {
        append_marker(out, kAscii, length);
        out.append(utf8, length);
        return;
    }
    const QString s = QString::fromUtf8(utf8, qsizetype(length));
    append_marker(out, kUtf16, std::uint64_t(s.size()));
    const char16_t* units = reinterpret_cast<const char16_t*>(s.utf16());
    const std::size_t start = out.size();
    out.resize(start + std::size_t(s.size()) * 2);
    char* p = out.data() + start;
    for (qsizetype i = 0; i < s.size(); ++i) {
        *p++ = char(units[i] >> 8);
        *p++ = char(units[i] & 0xFF);
    }
}

class Writer {
public:
    QByteArray run(plist_t root) {
        const std::uint64_t top = add(root);
        const std::uint64_t count = m_objects.size();
        const int ref_size = needed_bytes(count);

        std::string out("bplist00");
        std::size_t estimate = 8 + 32 + count * 9;
        for (const Entry& e : m_objects)
            estimate += e.bytes ? e.bytes->size() : 9 + (e.refs_end - e.refs_begin) * ref_size;
        out.reserve(estimate);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(count);
        for (const Entry& e : m_objects) {
            offsets.push_back(out.size());
            if (e.bytes) {
                out.append(*e.bytes);
                continue;
            }
            const std::uint64_t refs = e.refs_end - e.refs_begin;
            append_marker(out, e.container, e.container == kDict ? refs / 2 : refs);
            for (std::size_t i = e.refs_begin; i < e.refs_end; ++i)
                append_be(out, m_refs[i], ref_size);
        }
        const std::uint64_t table = out.size();
        const int offset_size = needed_bytes(table);
        for (std::uint64_t offset : offsets)
            append_be(out, offset, offset_size);
        out.append(6, '\0');
        out.push_back(char(offset_size));
        out.push_back(char(ref_size));
        append_be(out, count, 8);
        append_be(out, top, 8);
        append_be(out, table, 8);
        return QByteArray(out.data(), qsizetype(out.size()));
    }

private:
    // An object of the table: the encoded bytes of a scalar (shared by all
    // equal scalars), or a container and its references in m_refs.
    struct Entry {
        const std::string* bytes = nullptr;
        unsigned char container = 0;
        std::size_t refs_begin = 0;
        std::size_t refs_end = 0;
    };

    // Objects are numbered in the order they are met, a container before
    // its contents. Equal scalars (strings, keys, numbers, UIDs) share one
    // object; readers give each reference its own copy, so values read back
    // the same.
    std::uint64_t add(plist_t node) {
        switch (plist_get_node_type(node)) {
        case PLIST_ARRAY:
            return add_array(node);
        case PLIST_DICT:
            return add_dict(node);
        default:
            break;
        }
        std::string bytes;
        encode_scalar(node, bytes);
        return add_scalar(std::move(bytes));
    }

    std::uint64_t add_scalar(std::string&& bytes) {
        auto [it, inserted] = m_scalars.try_emplace(std::move(bytes), m_objects.size());
        if (inserted)
            m_objects.push_back(Entry{&it->first, 0, 0, 0});
        return it->second;
    }

    std::uint64_t add_array(plist_t node) {
        const std::uint64_t index = m_objects.size();
        m_objects.push_back(Entry{nullptr, kArray, 0, 0});
        std::vector<std::uint64_t> children;
        children.reserve(plist_array_get_size(node));
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item)
                break;
            children.push_back(add(item));
        }
        std::free(it);
        close(index, children);
        return index;
    }

    std::uint64_t add_dict(plist_t node) {
        const std::uint64_t index = m_objects.size();
        m_objects.push_back(Entry{nullptr, kDict, 0, 0});
        // Keys are all written before their values, as the format lays a
        // dictionary out: keys first, then values in the same order.
        std::vector<std::uint64_t> keys;
        std::vector<plist_t> values;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::string bytes;
            append_string(bytes, key, std::strlen(key));
            std::free(key);
            keys.push_back(add_scalar(std::move(bytes)));
            values.push_back(item);
        }
        std::free(it);
        keys.reserve(keys.size() * 2);
        const std::size_t n = values.size();
        for (std::size_t i = 0; i < n; ++i)
            keys.push_back(add(values[i]));
        close(index, keys);
        return index;
    }

    void close(std::uint64_t index, const std::vector<std::uint64_t>& children) {
        Entry& e = m_objects[index];
        e.refs_begin = m_refs.size();
        m_refs.insert(m_refs.end(), children.begin(), children.end());
        e.refs_end = m_refs.size();
    }

    static void encode_scalar(plist_t node, std::string& out) {
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out.push_back(char(b ? kTrue : kFalse));
            return;
        }
        case PLIST_UINT: {
            std::uint64_t v = 0;
            plist_get_uint_val(node, &v);
            append_integer(out, v);
            return;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            append_real(out, d);
            return;
        }
        case PLIST_DATE: {
            const double d = date_seconds_of_node(node);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            out.push_back(char(kDate));
            append_be(out, bits, 8);
            return;
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            append_marker(out, kData, length);
            if (p)
                out.append(p, length);
            return;
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            append_string(out, p ? p : "", p ? length : 0);
            return;
        }
        case PLIST_UID: {
            std::uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            const int bytes = needed_bytes(uid);
            out.push_back(char(kUid | (bytes - 1)));
            append_be(out, uid, bytes);
            return;
        }
        case PLIST_ARRAY:
        case PLIST_DICT:
        case PLIST_NONE:
            break;
        }
        // Nodes of no kind are never built by this module; a false keeps
        // the table well formed.
        out.push_back(char(kFalse));
    }

    std::vector<Entry> m_objects;
    std::vector<std::uint64_t> m_refs;
    std::unordered_map<std::string, std::uint64_t> m_scalars;
};

} // namespace

QByteArray plist_to_binary(plist_t node) {
    return Writer().run(node);
}

} // namespace plat::detail
