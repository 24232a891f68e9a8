#pragma once

// Helpers shared by the Foundation tests.

#include "Platform/Foundation/Value.h"

#include <QByteArray>

#include <ostream>

#include <cstdint>
#include <cstring>
#include <vector>

namespace plat {
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << v.description().toStdString();
}
} // namespace plat

// Hand-made binary property lists for the plist and archive tests.
namespace plist_test {

// A binary plist of `count` objects where object i is an array holding
// `refs_per_object` references to object i + 1 and the last one is empty:
// nesting `count` deep, and with two references per object a tree of 2^count
// nodes once shared objects are expanded.
inline QByteArray chained_arrays(std::uint32_t count, int refs_per_object) {
    QByteArray b("bplist00");
    std::vector<std::uint32_t> offsets;
    auto be = [&](std::uint64_t v, int size) {
        for (int i = size - 1; i >= 0; --i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        offsets.push_back(std::uint32_t(b.size()));
        const bool last = i + 1 == count;
        const int n = last ? 0 : refs_per_object;
        b.append(char(0xA0 | n));
        for (int r = 0; r < n; ++r)
            be(i + 1, 4);
    }
    const std::uint64_t table = std::uint64_t(b.size());
    for (std::uint32_t o : offsets)
        be(o, 4);
    b.append(QByteArray(6, '\0'));
    b.append(char(4)); // offset size
    b.append(char(4)); // reference size
    be(count, 8);
    be(0, 8);
    be(table, 8);
    return b;
}

// A binary plist written object by object, for shapes our writers never
// make (object cycles, shared containers, dates out of range). Each add answers the
// object's number; references and offsets are four bytes wide.
class Bplist {
public:
    std::uint32_t string(const QByteArray& ascii) { return add(marker(0x5, ascii.size()) + ascii); }
    std::uint32_t utf16(const std::u16string& units) {
        QByteArray b = marker(0x6, qsizetype(units.size()));
        for (char16_t u : units)
            b += be(u, 2);
        return add(b);
    }
    std::uint32_t integer(std::uint64_t v) { return add(QByteArray(1, char(0x13)) + be(v, 8)); }
    std::uint32_t uid(std::uint32_t v) { return add(QByteArray(1, char(0x83)) + be(v, 4)); }
    std::uint32_t date(double seconds_since_2001) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &seconds_since_2001, sizeof bits);
        return add(QByteArray(1, char(0x33)) + be(bits, 8));
    }
    std::uint32_t array(const std::vector<std::uint32_t>& items) {
        return add(marker(0xA, qsizetype(items.size())) + refs(items));
    }
    std::uint32_t dict(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values) {
        return add(marker(0xD, qsizetype(keys.size())) + refs(keys) + refs(values));
    }
    QByteArray finish(std::uint32_t top) const {
        QByteArray b("bplist00");
        std::vector<std::uint64_t> offsets;
        for (const QByteArray& o : m_objects) {
            offsets.push_back(std::uint64_t(b.size()));
            b += o;
        }
        const std::uint64_t table = std::uint64_t(b.size());
        for (std::uint64_t o : offsets)
            b += be(o, 4);
        b += QByteArray(6, '\0');
        b += char(4);
        b += char(4);
        b += be(m_objects.size(), 8) + be(top, 8) + be(table, 8);
        return b;
    }

    std::uint32_t data(const QByteArray& bytes) { return add(marker(0x4, bytes.size()) + bytes); }

    // A keyed archive of ours around `objects` ("$null" comes first) and
    // the root value `root`.
    QByteArray keyed_archive(std::vector<std::uint32_t> objects, std::uint32_t root) {
        objects.insert(objects.begin(), string("$null"));
        const std::uint32_t top = dict({string("root")}, {root});
        const std::uint32_t archive =
            dict({string("$archiver"), string("$version"), string("$top"), string("$objects")},
                 {string("LarkspanKeyedArchive"), integer(1), top, array(objects)});
        return finish(archive);
    }

private:
    std::uint32_t add(const QByteArray& encoded) {
        m_objects.push_back(encoded);
        return std::uint32_t(m_objects.size() - 1);
    }
    static QByteArray be(std::uint64_t v, int size) {
        QByteArray b;
        for (int i = size - 1; i >= 0; --i)
            b += char((v >> (8 * i)) & 0xFF);
        return b;
    }
    static QByteArray marker(int type, qsizetype count) {
        if (count < 15)
            return QByteArray(1, char((type << 4) | int(count)));
        return QByteArray(1, char((type << 4) | 0xF)) + char(0x12) + be(std::uint64_t(count), 4);
    }
    static QByteArray refs(const std::vector<std::uint32_t>& r) {
        QByteArray b;
        for (std::uint32_t x : r)
            b += be(x, 4);
        return b;
    }
    std::vector<QByteArray> m_objects;
};

// Arrays that each hold the next one twice, `levels` deep (2^levels values
// once shared objects are unfolded), beside a string of `padding` bytes
// that nothing refers to: a file large enough that a bound per byte of input
// would let the arrays unfold. A keyed archive of ours around them when
// `archive`.
inline QByteArray padded_shared_arrays(int levels, qsizetype padding, bool archive = false) {
    Bplist b;
    b.string(QByteArray(padding, 'x'));
    std::uint32_t next = b.array({});
    for (int i = 0; i < levels; ++i)
        next = b.array({next, next});
    return archive ? b.keyed_archive({}, next) : b.finish(next);
}

} // namespace plist_test
