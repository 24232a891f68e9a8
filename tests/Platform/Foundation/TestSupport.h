#pragma once

// Helpers shared by the Foundation tests.

#include "Platform/Foundation/Value.h"

#include <QByteArray>

#include <ostream>

#include <cstdint>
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

} // namespace plist_test
