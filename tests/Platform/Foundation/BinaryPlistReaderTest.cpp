// The in-place reader of binary property lists: it reads back every kind of
// value our writer writes, and refuses damaged or hostile lists before
// anything is read from them.
#include "Platform/Foundation/BinaryPlistReader.h"
#include "Platform/Foundation/PropertyList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using plat::Value;
using Reader = plat::detail::BinaryPlistReader;

// Every read in this file uses these limits. The 64 is max_depth; the row "more bytes than
// allowed" holds 8 + 2^21 bytes so that it passes 2^20.
const plat::detail::PlistLimits kLimits{1 << 20, 1 << 20, 64};

// The value a reader holds at `ref`, as the tests compare values.
Value value_at(const Reader& r, Reader::Ref ref) {
    switch (r.kind(ref)) {
    case Reader::Kind::Boolean:
        return Value(r.boolean(ref));
    case Reader::Kind::Integer:
        return Value(static_cast<long long>(r.integer(ref)));
    case Reader::Kind::Real:
        return Value(r.real(ref));
    case Reader::Kind::Date:
        // A number of seconds that makes no date turns into Date(0), so it shows as a mismatch
        // instead of an access to an empty optional.
        return Value(plat::detail::date_of_seconds(r.real(ref)).value_or(plat::Date(0)));
    case Reader::Kind::Data:
        return Value(r.data(ref));
    case Reader::Kind::String:
        return Value(r.string(ref));
    case Reader::Kind::Uid:
        return Value(static_cast<long long>(r.uid(ref)));
    case Reader::Kind::Array: {
        plat::ValueList list;
        for (std::size_t i = 0; i < r.count(ref); ++i)
            list.append(value_at(r, r.item(ref, i)));
        return Value(list);
    }
    case Reader::Kind::Dict: {
        plat::ValueMap map;
        // Keys are read as strings without a look at their kind: a dictionary with any other key
        // never gets past Reader::read.
        for (std::size_t i = 0; i < r.count(ref); ++i)
            map.insert(r.string(r.key(ref, i)), value_at(r, r.value(ref, i)));
        return Value(map);
    }
    }
    return {};
}

TEST(BinaryPlistReader, ReadsBackWhatTheWriterWrites) {
    // The accents and the emoji keep this from being written as ASCII, and the emoji takes two
    // UTF-16 units, so a count of characters and one of units would differ.
    const QString long_text =
        QStringLiteral("a string of more than fifteen characters, \u00e9t\u00e9 \U0001F600");
    // The integers sit at the edges of the stored widths: 255 fits one byte, 256 needs two, 70000
    // needs four and negative numbers take eight. The 40 bytes of data are too many for the count
    // inside a marker, which ends at 14, so their length is stored apart.
    const Value written = plat::ValueMap{
        {QStringLiteral("booleans"), plat::ValueList{true, false}},
        {QStringLiteral("integers"),
         plat::ValueList{0, 255, 256, 70000, -1, std::numeric_limits<long long>::min(),
                         std::numeric_limits<long long>::max()}},
        {QStringLiteral("reals"), plat::ValueList{0.5, 0.1, -1e300}},
        {QStringLiteral("strings"), plat::ValueList{QString(), QStringLiteral("ascii"), long_text}},
        {QStringLiteral("data"), plat::ValueList{QByteArray(), QByteArray(40, '\x7f')}},
        {QStringLiteral("date"), plat::Date(1234567890.5)},
        {QStringLiteral("nested"),
         plat::ValueMap{{QStringLiteral("\u00fcber"), plat::ValueList{plat::ValueList{}}}}},
    };
    const QByteArray bytes = plat::property_list_data(written, plat::PropertyListFormat::Binary).value();
    Reader::Problem problem;
    const std::optional<Reader> reader = Reader::read(bytes, kLimits, problem);
    ASSERT_TRUE(reader) << problem.text.toStdString();
    EXPECT_EQ(value_at(*reader, reader->top()), written);
    EXPECT_TRUE(reader->lookup(reader->top(), u"date"));
    EXPECT_TRUE(reader->lookup(reader->top(), u"nested"));
    // "dat" is the start of the key "date": lookup has to compare the whole key, not a prefix.
    EXPECT_FALSE(reader->lookup(reader->top(), u"dat"));
}

TEST(BinaryPlistReader, RefusesDamagedAndHostileLists) {
    using plist_test::Bplist;
    // Takes the list by value, so `fine` stays whole for the next row. The trailer is the last 32
    // bytes: 26 from the end is the offset size, 25 the reference size, and 17, 9 and 1 are the
    // low bytes of the object count, the top object and the offset table's position.
    const auto with_trailer_byte = [](QByteArray b, int from_end, char value) {
        b[b.size() - from_end] = value;
        return b;
    };
    Bplist good;
    const QByteArray fine = good.finish(good.array({good.string("a"), good.integer(1)}));

    Bplist cycle;
    // Objects are numbered from 0 as they are added, so object 0 refers forward to 1, and 1 back
    // to 0.
    cycle.array({1});
    cycle.array({0});
    Bplist number_key;
    // The same integer later serves as key and as value, so the kind of the key is the only thing
    // wrong with that dictionary.
    const std::uint32_t key = number_key.integer(1);
    Bplist dangling;
    dangling.array({7});
    Bplist null_object;
    null_object.array({});
    QByteArray with_null = null_object.finish(0);
    // The header "bplist00" takes bytes 0 to 7, so byte 8 is the marker of the first object.
    with_null[8] = 0x00; // the array's marker becomes a null
    Bplist unknown;
    unknown.array({});
    QByteArray with_set = unknown.finish(0);
    with_set[8] = char(0xC0); // a set
    Bplist overrun;
    QByteArray long_string = overrun.finish(overrun.string("abc"));
    // Only three characters follow, but 14 would still lie inside the file, since the trailer
    // alone has 32 bytes. A check against the end of the file would let this pass.
    long_string[8] = char(0x5E); // claims 14 characters
    // A string whose eight-byte length is 2^32 + 4: the low 32 bits alone
    // would fit the bytes that follow.
    Bplist huge;
    QByteArray huge_string = huge.finish(huge.string(QByteArray(44, 'x')));
    // 44 characters are too many for the marker, so byte 9 starts a separate length. 0x13 makes
    // that length eight bytes wide; it overwrites the old one-byte length and seven of the x's,
    // and the file keeps its size, so the offsets in the trailer still hold.
    huge_string[9] = 0x13;
    huge_string.replace(10, 8, QByteArray("\x00\x00\x00\x01\x00\x00\x00\x04", 8));
    Bplist unfolding;
    std::uint32_t next = unfolding.array({});
    // Each array names the one before it twice, so 25 objects unfold into 2^24 = 16777216
    // innermost arrays. The nesting is only 25 deep, well under 64, so the depth limit can't be
    // what refuses it.
    for (int i = 0; i < 24; ++i)
        next = unfolding.array({next, next});

    const struct {
        const char* name;
        QByteArray bytes;
        // Tells a list that breaks a limit from one that is damaged; both are refused, but callers
        // can see which it was.
        bool too_large;
    } cases[] = {
        {"no header", fine.mid(8), false},
        {"truncated", fine.left(fine.size() - 1), false},
        {"offset size 0", with_trailer_byte(fine, 26, 0), false},
        {"reference size 9", with_trailer_byte(fine, 25, 9), false},
        {"more objects than bytes", with_trailer_byte(fine, 17, 100), false},
        {"top past the objects", with_trailer_byte(fine, 9, 9), false},
        {"offset table past the end", with_trailer_byte(fine, 1, 120), false},
        {"a reference past the objects", dangling.finish(0), false},
        {"a string longer than its bytes", long_string, false},
        {"a length past 32 bits", huge_string, false},
        {"a null object", with_null, false},
        {"a set", with_set, false},
        {"a key that is no string", number_key.finish(number_key.dict({key}, {key})), false},
        {"an array inside itself", cycle.finish(0), false},
        {"nesting deeper than the limit", plist_test::chained_arrays(100, 1), true},
        {"shared arrays unfolding into millions", unfolding.finish(next), true},
        // 2^16 values from 34 references: junk bytes buy no values.
        {"shared arrays padded with junk", plist_test::padded_shared_arrays(16, 400'000), true},
        {"more bytes than allowed", QByteArray("bplist00") + QByteArray(2 << 20, '\0'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader::Problem problem;
        EXPECT_FALSE(Reader::read(c.bytes, kLimits, problem));
        EXPECT_EQ(problem.too_large, c.too_large) << problem.text.toStdString();
        EXPECT_FALSE(problem.text.isEmpty());
    }
    // The untouched list is read, so the rows made from `fine` fail through their one change and
    // not through the list they start from.
    Reader::Problem problem;
    EXPECT_TRUE(Reader::read(fine, kLimits, problem)) << problem.text.toStdString();
}

// Nesting counts every level down to the innermost value, whether that is a
// container or a string, and a list just within the limit is read.
TEST(BinaryPlistReaderTest, TheInnermostValueCountsInTheDepthWhateverItsKind) {
    for (const bool scalar_inside : {false, true}) {
        // 63 arrays and the value inside them make 64 levels, the last that is read; 64 arrays
        // make 65 and are refused.
        for (int levels = 62; levels <= 65; ++levels) {
            SCOPED_TRACE(::testing::Message()
                         << (scalar_inside ? "string" : "empty array") << " under " << levels << " arrays");
            plist_test::Bplist b;
            std::uint32_t inner = scalar_inside ? b.string("leaf") : b.array({});
            for (int i = 0; i < levels; ++i)
                inner = b.array({inner});
            Reader::Problem problem;
            const bool read = Reader::read(b.finish(inner), kLimits, problem).has_value();
            // kLimits allows 64 levels: the arrays and the value inside them.
            EXPECT_EQ(read, levels + 1 <= kLimits.max_depth) << problem.text.toStdString();
            // A refusal here must be put down to the limit, not to damage.
            EXPECT_EQ(problem.too_large, !read);
        }
    }
}

} // namespace
