// The binary property list writer. libplist's own writer uniques objects
// through a hash table of fixed size and grows its output a page at a time,
// which turns quadratic on archives of a few hundred thousand values (a long
// note); this one is linear. It writes the same format ("bplist00"): any
// reader of binary property lists, libplist's included, reads its output.
#include "Platform/Foundation/BinaryPlistWriter.h"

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
    // An integer object's width is a power of two, so sizes in between round up: 70,000 takes four
    // bytes here, though minimal_bytes would answer three.
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFFULL)
        return 4;
    // Negative integers arrive as their 64 bits with the top bit set, so they end up here and take
    // eight bytes.
    return 8;
}

// The fewest bytes that hold v: references and offsets take any width.
int minimal_bytes(std::uint64_t v) {
    int bytes = 1;
    // Testing bytes first keeps the shift below 64, the width of v, where it would be undefined.
    // For 70,000, a shift by 16 leaves 1 and by 24 leaves 0, so the answer is 3; zero still takes
    // one byte.
    while (bytes < 8 && (v >> (8 * bytes)) != 0)
        ++bytes;
    return bytes;
}

// Number markers hold the width as a power of two: four bytes gives 2, hence the integer marker
// 0x12. Expects a result of needed_bytes, since anything but 1, 2 or 4 is taken as eight.
int log2_of(int bytes) {
    return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
}

// Bytes is std::string (an object's bytes) or QByteArray (the file).
template <class Bytes> void append_be(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

template <class Bytes> void append_integer(Bytes& out, std::uint64_t v) {
    const int bytes = needed_bytes(v);
    out.push_back(char(kInteger | log2_of(bytes)));
    append_be(out, v, bytes);
}

// A count of 14 ASCII characters fits in the marker, 0x5E. From 15 on the nibble is 0xF and an
// integer object follows: 15 gives 0x5F 0x10 0x0F, and 300 gives 0x5F 0x11 0x01 0x2C.
template <class Bytes> void append_marker(Bytes& out, unsigned char type, std::uint64_t count) {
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
    // 1.5 survives the trip through float and is written as 0x22 with four bytes; 0.1 doesn't and
    // keeps eight. NaN equals nothing, itself included, so it takes the eight-byte branch too.
    if (double(f) == d) {
        std::uint32_t bits = 0;
        // Copying the bit pattern into an integer lets append_be write the high byte first
        // whatever the byte order of the machine.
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

void append_utf16_be(std::string& out, const char16_t* units, std::size_t n) {
    const std::size_t start = out.size();
    out.resize(start + n * 2);
    // Taken after the resize, which may move the buffer.
    char* p = out.data() + start;
    for (std::size_t i = 0; i < n; ++i) {
        *p++ = char(units[i] >> 8);
        *p++ = char(units[i] & 0xFF);
    }
}

void append_string(std::string& out, const char* utf8, std::uint64_t length) {
    bool ascii = true;
    for (std::uint64_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(utf8[i]) < 0x80;
    // Bytes below 0x80 are the same in UTF-8 and ASCII, so they are copied as they are. A single
    // byte above that turns the whole string into UTF-16.
    if (ascii) {
        append_marker(out, kAscii, length);
        out.append(utf8, length);
        return;
    }
    const QString s = QString::fromUtf8(utf8, qsizetype(length));
    // The count is in UTF-16 units, not bytes: an e with an acute accent is two bytes of UTF-8 but
    // one unit, written 0x61 0x00 0xE9. A character above U+FFFF counts as two.
    append_marker(out, kUtf16, std::uint64_t(s.size()));
    append_utf16_be(out, reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

// Walks a libplist tree into the writer: objects are numbered in the order
// they are met, a container before its contents.
class TreeWriter {
public:
    explicit TreeWriter(BinaryPlistWriter& out) : m_out(out) {}

    // Answers the number of the node's object. It recurses through add_array and add_dict, so the
    // call stack grows with the nesting of the tree.
    BinaryPlistWriter::Ref add(plist_t node) {
        switch (plist_get_node_type(node)) {
        case PLIST_ARRAY:
            return add_array(node);
        case PLIST_DICT:
            return add_dict(node);
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return m_out.add_bool(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return m_out.add_integer(v);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return m_out.add_real(d);
        }
        case PLIST_DATE:
            return m_out.add_date(date_seconds_of_node(node));
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            // A null pointer is written as empty data, whatever length holds.
            return m_out.add_data(p, p ? length : 0);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            return m_out.add_utf8_string(p ? p : "", p ? length : 0);
        }
        case PLIST_UID: {
            std::uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            return m_out.add_uid(uid);
        }
        case PLIST_NONE:
            break;
        }
        // Nodes of no kind are never built by this module; a false keeps
        // the table well formed.
        return m_out.add_bool(false);
    }

private:
    BinaryPlistWriter::Ref add_array(plist_t node) {
        const auto index = m_out.reserve_container();
        // Gathered here and handed over in one go: a nested container stores its own references in
        // the writer while it is being added, and each container's references must form one
        // unbroken run.
        std::vector<BinaryPlistWriter::Ref> items;
        for (plist_t item : array_items(node))
            items.push_back(add(item));
        m_out.set_array(index, items);
        return index;
    }

    BinaryPlistWriter::Ref add_dict(plist_t node) {
        const auto index = m_out.reserve_container();
        // All keys are numbered before the values, as the format lays a
        // dictionary out.
        std::vector<BinaryPlistWriter::Ref> keys;
        std::vector<plist_t> value_nodes;
        // Each key is encoded into the writer before it is freed. Values are only noted, because
        // adding one here would number its objects between the keys.
        for_each_dict_item(node, [&](char* key, plist_t item) {
            keys.push_back(m_out.add_utf8_string(key, std::strlen(key)));
            std::free(key);
            value_nodes.push_back(item);
            return true;
        });
        std::vector<BinaryPlistWriter::Ref> values;
        values.reserve(value_nodes.size());
        for (plist_t item : value_nodes)
            values.push_back(add(item));
        m_out.set_dict(index, keys, values);
        return index;
    }

    BinaryPlistWriter& m_out;
};

} // namespace

// Equality is that of the encoded bytes, marker included, so the integer 1 (0x10 0x01) and the
// real 1.0 (marker 0x22) stay separate objects. The size is read before the entry is pushed, which
// makes it the new object's number.
BinaryPlistWriter::Ref BinaryPlistWriter::add_scalar(std::string&& bytes) {
    auto [it, inserted] = m_scalars.try_emplace(std::move(bytes), m_objects.size());
    // The entry points at the map's own key. An unordered_map leaves its elements in place when it
    // rehashes, so the pointer holds as long as nothing is erased from m_scalars.
    if (inserted)
        m_objects.push_back(Entry{&it->first, 0, 0, 0});
    return it->second;
}

BinaryPlistWriter::Ref BinaryPlistWriter::add_bool(bool v) {
    return add_scalar(std::string(1, char(v ? kTrue : kFalse)));
}

BinaryPlistWriter::Ref BinaryPlistWriter::add_integer(std::uint64_t v) {
    std::string bytes;
    append_integer(bytes, v);
    return add_scalar(std::move(bytes));
}

BinaryPlistWriter::Ref BinaryPlistWriter::add_real(double v) {
    std::string bytes;
    append_real(bytes, v);
    return add_scalar(std::move(bytes));
}

BinaryPlistWriter::Ref BinaryPlistWriter::add_date(double seconds_since_2001) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seconds_since_2001, sizeof bits);
    // This marker already fixes the width at eight bytes, so a date isn't narrowed to a float as
    // add_real may do.
    std::string bytes(1, char(kDate));
    append_be(bytes, bits, 8);
    return add_scalar(std::move(bytes));
}

BinaryPlistWriter::Ref BinaryPlistWriter::add_data(const char* p, std::size_t length) {
    std::string bytes;
    append_marker(bytes, kData, length);
    // TreeWriter passes a null p with length zero; then the marker 0x40 is the whole object.
    if (length)
        bytes.append(p, length);
    return add_scalar(std::move(bytes));
}

BinaryPlistWriter::Ref BinaryPlistWriter::add_utf8_string(const char* utf8, std::size_t length) {
    std::string bytes;
    append_string(bytes, utf8, length);
    return add_scalar(std::move(bytes));
}

// Has to encode just as append_string does: sharing compares bytes, so the same text added here
// and as UTF-8 gets one number only while both agree.
BinaryPlistWriter::Ref BinaryPlistWriter::add_string(const QString& s) {
    const char16_t* units = reinterpret_cast<const char16_t*>(s.utf16());
    const std::size_t n = std::size_t(s.size());
    bool ascii = true;
    for (std::size_t i = 0; i < n && ascii; ++i)
        ascii = units[i] < 0x80;
    std::string bytes;
    if (ascii) {
        append_marker(bytes, kAscii, n);
        const std::size_t start = bytes.size();
        bytes.resize(start + n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[start + i] = char(units[i]);
    } else {
        append_marker(bytes, kUtf16, n);
        append_utf16_be(bytes, units, n);
    }
    return add_scalar(std::move(bytes));
}

BinaryPlistWriter::Ref BinaryPlistWriter::add_uid(std::uint64_t uid) {
    const int size = needed_bytes(uid);
    // Unlike a number's marker, this one holds the size less one: 300 becomes 0x81 0x01 0x2C.
    std::string bytes(1, char(kUid | (size - 1)));
    append_be(bytes, uid, size);
    return add_scalar(std::move(bytes));
}

BinaryPlistWriter::Ref BinaryPlistWriter::reserve_container() {
    // The null bytes pointer is what tells finish that this is a container. One that is never
    // filled is written as an empty array.
    m_objects.push_back(Entry{nullptr, kArray, 0, 0});
    return m_objects.size() - 1;
}

void BinaryPlistWriter::set_array(Ref container, std::span<const Ref> items) {
    // The container must come from reserve_container. The reference stays good because only m_refs
    // grows below, not m_objects.
    Entry& e = m_objects[container];
    e.container = kArray;
    e.refs_begin = m_refs.size();
    m_refs.insert(m_refs.end(), items.begin(), items.end());
    e.refs_end = m_refs.size();
}

// There must be as many values as keys, in the same order: finish takes half the run as the number
// of members, and readers pair key i with value i.
void BinaryPlistWriter::set_dict(Ref container, std::span<const Ref> keys, std::span<const Ref> values) {
    Entry& e = m_objects[container];
    e.container = kDict;
    e.refs_begin = m_refs.size();
    m_refs.insert(m_refs.end(), keys.begin(), keys.end());
    m_refs.insert(m_refs.end(), values.begin(), values.end());
    e.refs_end = m_refs.size();
}

QByteArray BinaryPlistWriter::finish(Ref top) const {
    const std::uint64_t count = m_objects.size();
    // The count is above every object number, so each reference fits in this width: 70,000 objects
    // make it three bytes.
    const int ref_size = minimal_bytes(count);

    // Only a hint for reserve: header, trailer, up to eight bytes per offset, then the objects
    // themselves.
    std::size_t estimate = 8 + 32 + count * 8;
    for (const Entry& e : m_objects)
        estimate += e.bytes ? e.bytes->size() : 9 + (e.refs_end - e.refs_begin) * std::size_t(ref_size);
    // Built in the answer itself: a long note's text is copied once.
    QByteArray out("bplist00");
    out.reserve(qsizetype(estimate));
    std::vector<std::uint64_t> offsets;
    offsets.reserve(count);
    for (const Entry& e : m_objects) {
        // Offsets count from the start of the file, header included, so the first object is at 8.
        // Their order is that of m_objects, which is how an object's number finds its offset.
        offsets.push_back(std::uint64_t(out.size()));
        if (e.bytes) {
            out.append(e.bytes->data(), qsizetype(e.bytes->size()));
            continue;
        }
        const std::uint64_t refs = e.refs_end - e.refs_begin;
        append_marker(out, e.container, e.container == kDict ? refs / 2 : refs);
        for (std::size_t i = e.refs_begin; i < e.refs_end; ++i)
            append_be(out, m_refs[i], ref_size);
    }
    const std::uint64_t table = std::uint64_t(out.size());
    // The table starts after every object, so a width that holds its position holds each offset.
    const int offset_size = minimal_bytes(table);
    for (std::uint64_t offset : offsets)
        append_be(out, offset, offset_size);
    // The trailer is the last 32 bytes: six zeros, two widths and three eight-byte numbers. A list
    // of just `true` has its object at 8, its table at 9 and 42 bytes in all. Readers locate the
    // trailer from the end, so nothing may be appended after it.
    out.append(6, '\0');
    out.push_back(char(offset_size));
    out.push_back(char(ref_size));
    append_be(out, count, 8);
    append_be(out, top, 8);
    append_be(out, table, 8);
    return out;
}

QByteArray plist_to_binary(plist_t node) {
    BinaryPlistWriter out;
    // The root is the first object met, so its number is 0 here.
    const auto top = TreeWriter(out).add(node);
    return out.finish(top);
}

} // namespace plat::detail
