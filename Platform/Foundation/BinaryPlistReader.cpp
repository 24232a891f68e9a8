#include "Platform/Foundation/BinaryPlistReader.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace plat::detail {

namespace {

constexpr std::uint64_t kTrailer = 32;
constexpr std::uint64_t kHeader = 8;

bool fail(BinaryPlistReader::Problem& problem, bool too_large, const char* text) {
    problem.too_large = too_large;
    problem.text = QString::fromLatin1(text);
    return false;
}

// The largest of `n` big-endian numbers of `size` bytes each from `p`: a
// container's references are checked in one tight loop per width.
// `size` is 1 to 8; Size, when not 0, is `size` known to the compiler.
template <int Size> std::uint64_t largest_of_width(const unsigned char* p, std::uint64_t n, int size) {
    const int width = Size != 0 ? Size : size;
    std::uint64_t largest = 0;
    for (std::uint64_t i = 0; i < n; ++i, p += width) {
        std::uint64_t v = 0;
        for (int b = 0; b < width; ++b)
            v = (v << 8) | p[b];
        largest = std::max(largest, v);
    }
    return largest;
}

std::uint64_t largest_number(const unsigned char* p, std::uint64_t n, int size) {
    switch (size) {
    case 1:
        return largest_of_width<1>(p, n, size);
    case 2:
        return largest_of_width<2>(p, n, size);
    case 3:
        return largest_of_width<3>(p, n, size);
    case 4:
        return largest_of_width<4>(p, n, size);
    default:
        return largest_of_width<0>(p, n, size);
    }
}

} // namespace

// Reads the marker of the object at `offset` and where its contents lie;
// false when they would not end before the offset table (`table`).
bool BinaryPlistReader::parse_object(std::uint64_t offset, std::uint64_t table, Object& object) const {
    const unsigned char marker = m_bytes[offset];
    const int type = marker >> 4;
    const int low = marker & 0xF;
    std::uint64_t pos = offset + 1;
    std::uint64_t count = 0;
    // The count in the marker's low nibble, or an integer object after it.
    const auto counted = [&]() -> bool {
        count = std::uint64_t(low);
        if (low != 0xF)
            return true;
        if (pos >= table || (m_bytes[pos] >> 4) != 0x1 || (m_bytes[pos] & 0xF) > 3)
            return false;
        const int size = 1 << (m_bytes[pos] & 0xF);
        if (std::uint64_t(size) >= table - pos)
            return false;
        count = be(pos + 1, size);
        pos += 1 + std::uint64_t(size);
        return true;
    };
    // `units` of `unit` bytes from `pos` on, all before the table; the
    // object then fits its 32-bit fields (the table lies inside a list
    // shorter than 4 GB).
    const auto fits = [&](std::uint64_t units, std::uint64_t unit) {
        if (units > table || units * unit > table - pos)
            return false;
        object.pos = std::uint32_t(pos);
        object.count = std::uint32_t(count);
        return true;
    };
    switch (type) {
    case 0x0:
        if (marker != 0x08 && marker != 0x09)
            return false; // null and fill: never written, never read
        object.kind = Kind::Boolean;
        pos = offset;
        return fits(0, 1);
    case 0x1:
        if (low > 4)
            return false;
        object.kind = Kind::Integer;
        object.width = std::uint8_t(1 << low);
        return fits(object.width, 1);
    case 0x2:
        if (low != 2 && low != 3)
            return false;
        object.kind = Kind::Real;
        object.width = std::uint8_t(1 << low);
        return fits(object.width, 1);
    case 0x3:
        if (marker != 0x33)
            return false;
        object.kind = Kind::Date;
        object.width = 8;
        return fits(8, 1);
    case 0x4:
    case 0x5:
    case 0x6:
        if (!counted())
            return false;
        object.kind = type == 0x4 ? Kind::Data : Kind::String;
        object.width = type == 0x6 ? 2 : 1;
        return fits(count, object.width);
    case 0x8:
        if (low > 7)
            return false;
        object.kind = Kind::Uid;
        object.width = std::uint8_t(low + 1);
        return fits(object.width, 1);
    case 0xA:
    case 0xD:
        if (!counted())
            return false;
        object.kind = type == 0xA ? Kind::Array : Kind::Dict;
        return count <= (table - pos) / std::uint64_t(m_ref_size) &&
               fits(type == 0xD ? count * 2 : count, std::uint64_t(m_ref_size));
    default:
        return false; // sets, UTF-8 strings and unknown types: never written
    }
}

std::optional<BinaryPlistReader> BinaryPlistReader::read_objects(const QByteArray& data, qsizetype max_bytes,
                                                                 Problem& problem) {
    if (data.size() > max_bytes || data.size() >= qsizetype(std::numeric_limits<std::uint32_t>::max())) {
        fail(problem, true, "property list too large");
        return std::nullopt;
    }
    const auto n = std::uint64_t(data.size());
    if (n < kHeader + kTrailer || !data.startsWith("bplist00")) {
        fail(problem, false, "not a binary property list");
        return std::nullopt;
    }
    BinaryPlistReader reader;
    reader.m_data = data;
    reader.m_bytes = reinterpret_cast<const unsigned char*>(reader.m_data.constData());
    const std::uint64_t t = n - kTrailer;
    const int offset_size = reader.m_bytes[t + 6];
    reader.m_ref_size = reader.m_bytes[t + 7];
    const std::uint64_t count = reader.be(t + 8, 8);
    const std::uint64_t top = reader.be(t + 16, 8);
    const std::uint64_t table = reader.be(t + 24, 8);
    if (offset_size < 1 || offset_size > 8 || reader.m_ref_size < 1 || reader.m_ref_size > 8) {
        fail(problem, false, "bad binary property list trailer");
        return std::nullopt;
    }
    if (count == 0 || count > n || top >= count || table < kHeader || table > t ||
        count > (t - table) / std::uint64_t(offset_size)) {
        fail(problem, false, "bad binary property list offsets");
        return std::nullopt;
    }
    reader.m_top = Ref(top);

    // Filled as the objects check out: a damaged table is refused at its
    // first bad object, before the memory for all the others is touched.
    reader.m_objects.reserve(std::size_t(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = reader.be(table + i * std::uint64_t(offset_size), offset_size);
        Object object;
        if (offset < kHeader || offset >= table || !reader.parse_object(offset, table, object)) {
            fail(problem, false, "bad binary property list object");
            return std::nullopt;
        }
        reader.m_objects.push_back(object);
    }
    // Every reference of every container, in one pass over the bytes: what
    // is read later never leaves the table, whichever containers are read.
    for (const Object& o : reader.m_objects) {
        if (o.kind != Kind::Array && o.kind != Kind::Dict)
            continue;
        const std::uint64_t refs = o.kind == Kind::Dict ? std::uint64_t(o.count) * 2 : o.count;
        if (refs != 0 && largest_number(reader.m_bytes + o.pos, refs, reader.m_ref_size) >= count) {
            fail(problem, false, "bad binary property list reference");
            return std::nullopt;
        }
    }
    return reader;
}

std::optional<BinaryPlistReader> BinaryPlistReader::read(const QByteArray& data, const PlistLimits& limits,
                                                         Problem& problem) {
    std::optional<BinaryPlistReader> checked = read_objects(data, limits.max_bytes, problem);
    if (!checked)
        return std::nullopt;
    BinaryPlistReader& reader = *checked;
    const std::uint64_t count = reader.m_objects.size();
    // From the top, without recursion: every reference of every container
    // reached inside the object table (nothing else is ever read), keys
    // that are strings, no container inside itself, the nesting and the
    // values each reference unfolds to within the limits.
    std::vector<std::uint8_t> state(std::size_t(count), 0);   // 0 new, 1 on the path, 2 done
    std::vector<std::uint32_t> values(std::size_t(count), 0); // at most kMostValues
    constexpr std::uint64_t kMostValues = std::numeric_limits<std::uint32_t>::max();
    struct Frame {
        Ref object;
        std::uint64_t pos;  // of the references
        std::uint64_t refs; // keys and values, or items
        std::uint64_t keys; // the first `keys` references name keys
        std::uint64_t next = 0;
        std::uint64_t total = 1;
    };
    std::vector<Frame> path;
    // Held by the containers reached, each container counted once.
    std::uint64_t references = 0;
    // One more level would pass the limit (the problem is then set).
    const auto too_deep = [&] {
        if (int(path.size()) < limits.max_depth)
            return false;
        fail(problem, true, "property list nested too deeply");
        return true;
    };
    const auto push = [&](Ref object) {
        if (too_deep())
            return false;
        const Object& o = reader.m_objects[object];
        const std::uint64_t keys = o.kind == Kind::Dict ? o.count : 0;
        const std::uint64_t refs = o.kind == Kind::Dict    ? std::uint64_t(o.count) * 2
                                   : o.kind == Kind::Array ? o.count
                                                           : 0;
        state[object] = 1;
        references += refs;
        path.push_back({object, o.pos, refs, keys});
        return true;
    };
    if (limits.max_nodes < 1) {
        fail(problem, true, "property list holds too many values");
        return std::nullopt;
    }
    if (!push(reader.m_top))
        return std::nullopt;
    const auto ref_size = std::uint64_t(reader.m_ref_size);
    while (!path.empty()) {
        Frame& frame = path.back();
        // The frame's references in a tight loop, up to the first container
        // not met before, which is walked next.
        const std::uint64_t refs = frame.refs;
        const std::uint64_t keys = frame.keys;
        const std::uint64_t pos = frame.pos;
        const bool scalars_too_deep = int(path.size()) >= limits.max_depth;
        std::uint64_t next = frame.next;
        std::uint64_t total = frame.total;
        std::optional<Ref> descend;
        while (next < refs) {
            const std::uint64_t r = next++;
            const std::uint64_t ref = reader.be(pos + r * ref_size, int(ref_size));
            if (ref >= count || (r < keys && reader.m_objects[ref].kind != Kind::String)) {
                fail(problem, false, "bad binary property list reference");
                return std::nullopt;
            }
            const auto child = Ref(ref);
            const std::uint8_t seen = state[child];
            if (seen == 1) {
                fail(problem, false, "binary property list refers to itself");
                return std::nullopt;
            }
            if (seen == 0) {
                const Kind kind = reader.m_objects[child].kind;
                if (kind == Kind::Array || kind == Kind::Dict) {
                    descend = child;
                    break;
                }
                // A scalar is one value one level down: done at once.
                if (scalars_too_deep && too_deep())
                    return std::nullopt;
                state[child] = 2;
                values[child] = 1;
            }
            total = std::min<std::uint64_t>(total + values[child], kMostValues);
        }
        frame.next = next;
        frame.total = total;
        if (descend) {
            if (!push(*descend))
                return std::nullopt;
            continue;
        }
        if (frame.total > std::uint64_t(limits.max_nodes)) {
            fail(problem, true, "property list holds too many values");
            return std::nullopt;
        }
        const Ref done = frame.object;
        values[done] = std::uint32_t(frame.total);
        state[done] = 2;
        path.pop_back();
        if (!path.empty())
            path.back().total = std::min<std::uint64_t>(path.back().total + values[done], kMostValues);
    }
    if (values[reader.m_top] >
        std::uint64_t(kPlistSmallNodes) + std::uint64_t(kPlistValuesPerReference) * references) {
        fail(problem, true, "property list holds too many values");
        return std::nullopt;
    }
    return checked;
}

std::uint64_t BinaryPlistReader::reached_references() const {
    const auto is_container = [this](Ref o) {
        return m_objects[o].kind == Kind::Array || m_objects[o].kind == Kind::Dict;
    };
    std::vector<bool> seen(m_objects.size(), false);
    std::vector<Ref> pending;
    if (is_container(m_top)) {
        seen[m_top] = true;
        pending.push_back(m_top);
    }
    std::uint64_t references = 0;
    while (!pending.empty()) {
        const Object& o = m_objects[pending.back()];
        pending.pop_back();
        const std::uint64_t refs = o.kind == Kind::Dict ? std::uint64_t(o.count) * 2 : o.count;
        references += refs;
        for (std::uint64_t i = 0; i < refs; ++i) {
            const Ref child = ref_at(o.pos, std::size_t(i));
            if (!seen[child] && is_container(child)) {
                seen[child] = true;
                pending.push_back(child);
            }
        }
    }
    return references;
}

bool BinaryPlistReader::boolean(Ref object) const {
    return m_bytes[m_objects[object].pos] == 0x09;
}

std::uint64_t BinaryPlistReader::integer(Ref object) const {
    const Object& o = m_objects[object];
    // Sixteen-byte integers: the low eight bytes, as other readers take them.
    return o.width == 16 ? be(o.pos + 8, 8) : be(o.pos, o.width);
}

double BinaryPlistReader::real(Ref object) const {
    const Object& o = m_objects[object];
    if (o.width == 4) {
        const auto bits = std::uint32_t(be(o.pos, 4));
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return double(f);
    }
    const std::uint64_t bits = be(o.pos, 8);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

QByteArray BinaryPlistReader::data(Ref object) const {
    const Object& o = m_objects[object];
    return QByteArray(reinterpret_cast<const char*>(m_bytes + o.pos), qsizetype(o.count));
}

QString BinaryPlistReader::string(Ref object) const {
    const Object& o = m_objects[object];
    if (o.kind != Kind::String)
        return {};
    const unsigned char* p = m_bytes + o.pos;
    if (o.width == 1)
        return QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(o.count));
    // A note's whole text is one such string: swapped in bulk.
    QString s(qsizetype(o.count), Qt::Uninitialized);
    qFromBigEndian<char16_t>(p, qsizetype(o.count), s.data());
    return s;
}

std::uint64_t BinaryPlistReader::uid(Ref object) const {
    const Object& o = m_objects[object];
    return be(o.pos, o.width);
}

bool BinaryPlistReader::key_equals(Ref key, QStringView text) const {
    const Object& o = m_objects[key];
    if (o.kind != Kind::String)
        return false;
    if (o.count != std::uint64_t(text.size())) {
        // Only UTF-8 bytes beyond ASCII can make a one-byte string's length
        // differ from its text's; a key of plain ASCII of another length is
        // told apart without decoding it (lookups try every key in turn).
        if (o.width != 1 || o.count < std::uint64_t(text.size()))
            return false;
        const unsigned char* p = m_bytes + o.pos;
        if (std::none_of(p, p + o.count, [](unsigned char c) { return c >= 0x80; }))
            return false;
        return string(key) == text;
    }
    const unsigned char* p = m_bytes + o.pos;
    for (std::uint64_t i = 0; i < o.count; ++i) {
        const char16_t c = o.width == 1 ? char16_t(p[i]) : char16_t((p[2 * i] << 8) | p[2 * i + 1]);
        if (o.width == 1 && c >= 0x80)
            return string(key) == text;
        if (c != text[qsizetype(i)].unicode())
            return false;
    }
    return true;
}

std::optional<BinaryPlistReader::Ref> BinaryPlistReader::lookup(Ref dict, QStringView key) const {
    const std::size_t members = count(dict);
    for (std::size_t i = 0; i < members; ++i)
        if (key_equals(this->key(dict, i), key))
            return value(dict, i);
    return std::nullopt;
}

} // namespace plat::detail
