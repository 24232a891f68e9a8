#pragma once

// A binary property list ("bplist00") read where it lies: the whole list is
// checked once, then each object is read from the bytes when asked for,
// with no tree of nodes built first. The keyed unarchiver reads notes with
// it.

#include "Platform/Foundation/PlistSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace plat::detail {

class BinaryPlistReader {
public:
    enum class Kind : std::uint8_t { Boolean, Integer, Real, Date, Data, String, Uid, Array, Dict };
    using Ref = std::uint32_t;

    struct Problem {
        bool too_large = false;
        QString text;
    };

    // Checks the whole list before anything is read from it: the trailer,
    // every offset and size inside the bytes, every reference of every
    // container inside the object table, and for what is reached from the
    // top, dictionary keys that are strings, no container inside
    // itself, and nesting and the number of values (a shared object counted
    // once per reference) within `limits` and within kPlistValuesPerReference
    // per reference reached (plus kPlistSmallNodes). Nothing when any check fails,
    // with the reason in `problem`. The reader keeps a copy of `data`
    // (shared, not copied).
    static std::optional<BinaryPlistReader> read(const QByteArray& data, const PlistLimits& limits,
                                                 Problem& problem);
    // The first half of read's checks, for a reader that checks the rest
    // itself as it goes: the trailer, every offset and size inside the
    // bytes, and every reference of every container inside the object
    // table. Dictionary keys may then be of any kind (string and
    // key_equals treat another kind as no string), containers may hold
    // themselves, and shared containers may unfold past any limit: the
    // caller bounds nesting and values while it reads.
    static std::optional<BinaryPlistReader> read_objects(const QByteArray& data, qsizetype max_bytes,
                                                         Problem& problem);

    Ref top() const { return m_top; }
    // The references held by the containers reached from the top, each
    // container counted once however often it is referred to: what the
    // values read may be bounded by (kPlistValuesPerReference), so that
    // shared containers can't unfold past what the list itself spells out.
    // Linear in the objects and references reached.
    std::uint64_t reached_references() const;
    std::size_t object_count() const { return m_objects.size(); }
    Kind kind(Ref object) const { return m_objects[object].kind; }

    bool boolean(Ref object) const;
    // As written: up to eight bytes, the low eight of a sixteen-byte one.
    std::uint64_t integer(Ref object) const;
    // A real, or a date's seconds since 2001.
    double real(Ref object) const;
    QByteArray data(Ref object) const;
    // Empty for an object that is no string.
    QString string(Ref object) const;
    std::uint64_t uid(Ref object) const;

    // Items of an array, members of a dictionary.
    std::size_t count(Ref container) const { return std::size_t(m_objects[container].count); }
    Ref item(Ref array, std::size_t i) const { return ref_at(m_objects[array].pos, i); }
    Ref key(Ref dict, std::size_t i) const { return ref_at(m_objects[dict].pos, i); }
    Ref value(Ref dict, std::size_t i) const { return ref_at(m_objects[dict].pos, count(dict) + i); }
    // The value of the first member whose key is `key`.
    std::optional<Ref> lookup(Ref dict, QStringView key) const;
    // Whether `key` is a string that reads as `text`.
    bool key_equals(Ref key, QStringView text) const;

private:
    // Twelve bytes: a list is under 4 GB (read refuses larger ones), so
    // every position and count fits in 32 bits. Notes hold hundreds of
    // thousands of objects, and this table is walked twice.
    struct Object {
        std::uint32_t pos = 0;   // where the contents begin
        std::uint32_t count = 0; // bytes, characters, items or members
        Kind kind = Kind::Boolean;
        std::uint8_t width = 0; // of a number; of a string's characters (1 or 2)
    };

    BinaryPlistReader() = default;
    // The big-endian number of `size` bytes at `pos`. Inline with the
    // widths of references first (three bytes past 65,536 objects):
    // references are read this way by the hundred thousand.
    std::uint64_t be(std::uint64_t pos, int size) const {
        const unsigned char* p = m_bytes + pos;
        if (size == 1)
            return p[0];
        if (size == 2)
            return std::uint64_t(p[0]) << 8 | p[1];
        if (size == 3)
            return std::uint64_t(p[0]) << 16 | std::uint64_t(p[1]) << 8 | p[2];
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | p[i];
        return v;
    }
    Ref ref_at(std::uint64_t pos, std::size_t i) const {
        return Ref(be(pos + std::uint64_t(i) * m_ref_size, m_ref_size));
    }
    bool parse_object(std::uint64_t offset, std::uint64_t table, Object& object) const;

    QByteArray m_data;
    const unsigned char* m_bytes = nullptr;
    int m_ref_size = 0;
    Ref m_top = 0;
    std::vector<Object> m_objects;
};

} // namespace plat::detail
