#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/FileManager.h"

#include "TestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

using plat::PropertyListFormat;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;

Value sample() {
    return ValueMap{
        {"bool", true},
        {"int", -42},
        {"int64", std::numeric_limits<long long>::max()},
        {"real", 0.1},
        {"text", QString::fromUtf8("Grüße 😀 \"<&>\"")},
        {"empty text", ""},
        {"data", QByteArray("\0\1\2\xff", 4)},
        {"date", plat::Date(1700000000)},
        {"list", ValueList{1, "two", ValueList{}, ValueMap{}}},
        {"nested", ValueMap{{"a", ValueMap{{"b", ValueMap{{"c", 3.5}}}}}}},
    };
}

TEST(PropertyListTest, BothFormsRoundTrip) {
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        SCOPED_TRACE(format == PropertyListFormat::Xml ? "xml" : "binary");
        auto data = plat::property_list_data(sample(), format);
        ASSERT_OK(data);
        EXPECT_EQ(data.value().startsWith("bplist00"), format == PropertyListFormat::Binary);
        auto back = plat::property_list_value(data.value());
        ASSERT_OK(back);
        EXPECT_EQ(back.value(), sample()) << back.value().description().toStdString();
    }
}

// The binary writer picks the width of every integer, real, count,
// reference and offset; each width it can pick must read back.
TEST(PropertyListTest, BinaryFormRoundTripsAtEveryEncodingWidth) {
    auto list_of = [](int n, auto make) {
        ValueList list;
        for (int i = 0; i < n; ++i)
            list.append(make(i));
        return list;
    };
    const QString accented = QString::fromUtf8("é😀");
    struct Row {
        const char* name;
        Value value;
    } rows[] = {
        {"integers at byte boundaries",
         ValueList{0, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1,
                   std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()}},
        {"reals in four and eight bytes", ValueList{0.5, -0.0, 0.1, 1e300, -3.25, 16777217.0}},
        {"strings around the inline count",
         ValueList{QString(14, 'a'), QString(15, 'b'), QString(70000, 'c'), accented.repeated(7),
                   accented.repeated(8), accented.repeated(40000)}},
        {"containers around the inline count",
         ValueList{list_of(14, [](int i) { return Value(i); }), list_of(15, [](int i) { return Value(i); }),
                   ValueMap{{"k1", 1},
                            {"k2", 2},
                            {"k3", 3},
                            {"k4", 4},
                            {"k5", 5},
                            {"k6", 6},
                            {"k7", 7},
                            {"k8", 8},
                            {"k9", 9},
                            {"k10", 10},
                            {"k11", 11},
                            {"k12", 12},
                            {"k13", 13},
                            {"k14", 14},
                            {"k15", 15},
                            {"k16", 16}}}},
        {"data of every count width",
         ValueList{QByteArray(3, 'x'), QByteArray(15, 'y'), QByteArray(300, 'z'), QByteArray(70000, 'w')}},
        // Past 65536 objects references take four bytes, and the offsets of
        // objects past 64 KiB take four bytes too.
        {"wide references and offsets",
         list_of(70000, [](int i) { return Value(QStringLiteral("s%1").arg(i)); })},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto data = plat::property_list_data(r.value, PropertyListFormat::Binary);
        ASSERT_OK(data);
        auto back = plat::property_list_value(data.value());
        ASSERT_OK(back);
        EXPECT_TRUE(back.value() == r.value);
    }
}

// Equal strings and numbers are written once and referenced, so a list of
// many equal runs stays small; every reference still reads back as a value.
TEST(PropertyListTest, BinaryFormWritesEqualValuesOnce) {
    const QString word = QString(100, 'q');
    ValueList list;
    for (int i = 0; i < 1000; ++i)
        list.append(ValueMap{{"text", word}, {"length", 100}});
    auto data = plat::property_list_data(list, PropertyListFormat::Binary);
    ASSERT_OK(data);
    EXPECT_LT(data.value().size(), 20000);
    auto back = plat::property_list_value(data.value());
    ASSERT_OK(back);
    EXPECT_TRUE(back.value() == Value(list));
}

TEST(PropertyListTest, DatesKeepTheirPrecisionOnBothSidesOf2001) {
    // 2001-01-01 is the plist epoch; earlier dates with a fraction are where
    // a sign can be lost.
    const double dates[] = {
        978307200.0 - 100.25, 978307200.0 - 0.5, 978307200.0 + 0.25, 1234567890.5, -1e9, -6e9, 4e9, 2.5e11};
    for (double d : dates) {
        SCOPED_TRACE(d);
        auto data = plat::property_list_data(ValueList{plat::Date(d)}, PropertyListFormat::Binary);
        ASSERT_OK(data);
        auto back = plat::property_list_value(data.value());
        ASSERT_OK(back);
        EXPECT_NEAR(back.value().at(0).to_date().seconds_since_1970(), d, 1e-6);
    }
    // XML keeps whole seconds.
    auto xml = plat::property_list_data(ValueList{plat::Date(1234567890.0)});
    ASSERT_OK(xml);
    EXPECT_TRUE(xml.value().contains("<date>2009-02-13T23:31:30Z</date>")) << xml.value().toStdString();
}

// Every date a reader gives can be written in both forms, so a list read
// can always be saved again; dates outside the years 1 to 9999 are refused
// on reading.
TEST(PropertyListTest, DatesReadAreDatesThatCanBeWritten) {
    for (double d : {-62135596800.0, -6e9, 4e9, 253402300799.0}) {
        SCOPED_TRACE(d);
        auto xml = plat::property_list_data(ValueList{plat::Date(d)});
        ASSERT_OK(xml);
        EXPECT_EQ(plat::property_list_value(xml.value()).value_or({}).at(0).to_date().seconds_since_1970(),
                  d);
    }
    std::vector<QByteArray> inputs;
    for (double since_2001 : {-1e300, -6.4e10, -6.3e10, 3e9, 2.5e11, 2.6e11, 1e13, 1e300,
                              std::numeric_limits<double>::quiet_NaN()}) {
        plist_test::Bplist p;
        inputs.push_back(p.finish(p.array({p.date(since_2001)})));
    }
    for (const char* text : {"0000-01-01T00:00:00Z", "-1168-02-16T14:13:20Z", "9999-12-31T23:59:59Z",
                             "11507-08-17T05:20:00Z", "1801-05-13T08:00:00Z"})
        inputs.push_back(QByteArray("<plist version=\"1.0\"><array><date>") + text +
                         "</date></array></plist>");
    for (const QByteArray& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        auto read = plat::property_list_value(input);
        if (!read.ok())
            continue;
        EXPECT_OK(plat::property_list_data(read.value()));
        EXPECT_OK(plat::property_list_data(read.value(), PropertyListFormat::Binary));
    }
}

// Whatever a reader accepts, the writers write, and the reader reads back
// equal in both forms: a note that opens must save. Strings with U+0000 or
// a lone surrogate were once read from both forms and then refused by
// every save.
TEST(PropertyListTest, ValuesReadAreWrittenAndReadBackEqual) {
    auto xml = [](const QByteArray& body) { return "<plist version=\"1.0\">" + body + "</plist>"; };
    plist_test::Bplist nul_string;
    plist_test::Bplist lone_surrogate;
    plist_test::Bplist surrogate_key;
    plist_test::Bplist paired;
    struct Row {
        const char* name;
        QByteArray data;
    } rows[] = {
        {"xml: raw U+0000 in a string", xml(QByteArray("<string>a\0b</string>", 20))},
        {"xml: a lone surrogate by reference", xml("<string>a&#xD800;b</string>")},
        {"xml: a surrogate's UTF-8 bytes", xml("<string>a\xED\xA0\x80"
                                               "b</string>")},
        {"xml: bytes that aren't UTF-8", xml("<array><string>\xFF\xC3</string><key>\xF5</key></array>")},
        {"binary: U+0000 in an ASCII string",
         nul_string.finish(nul_string.array({nul_string.string(QByteArray("a\0b", 3))}))},
        {"binary: a lone surrogate in UTF-16",
         lone_surrogate.finish(lone_surrogate.array({lone_surrogate.utf16(u"a\xD800"
                                                                          u"b")}))},
        {"binary: a key with a lone surrogate",
         surrogate_key.finish(
             surrogate_key.dict({surrogate_key.utf16(u"\xDC00")}, {surrogate_key.integer(1)}))},
        {"binary: a surrogate pair", paired.finish(paired.array({paired.utf16(u"\xD83D\xDE00")}))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto read = plat::property_list_value(r.data);
        if (!read.ok())
            continue;
        for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            SCOPED_TRACE(format == PropertyListFormat::Xml ? "written as xml" : "written as binary");
            auto written = plat::property_list_data(read.value(), format);
            ASSERT_OK(written);
            auto again = plat::property_list_value(written.value());
            ASSERT_OK(again);
            EXPECT_EQ(again.value(), read.value());
        }
    }
    EXPECT_OK(plat::property_list_value(rows[std::size(rows) - 1].data));
}

TEST(PropertyListTest, ValuesAPropertyListCannotHoldAreRefused) {
    struct Row {
        const char* name;
        Value value;
    } rows[] = {
        {"null", Value()},
        {"null inside", ValueMap{{"a", ValueList{Value()}}}},
        {"NUL in a string", QString(QChar(0))},
        {"lone surrogate", QString(QChar(0xD800))},
        {"NUL in a key", ValueMap{{QString(QChar(0)), 1}}},
        {"date past 9999", plat::Date(978307200.0 + 2.6e11)},
        {"date before year 1", plat::Date(978307200.0 - 6.4e10)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto data = plat::property_list_data(r.value);
        ASSERT_FALSE(data.ok());
        EXPECT_EQ(data.error().code, int(plat::PropertyListError::NotRepresentable));
    }
}

TEST(PropertyListTest, DamagedInputGivesAnError) {
    auto xml = plat::property_list_data(sample());
    auto bin = plat::property_list_data(sample(), PropertyListFormat::Binary);
    ASSERT_OK(xml);
    ASSERT_OK(bin);
    // A cut anywhere before the end of </plist> is refused in both forms.
    const qsizetype xml_end = xml.value().lastIndexOf("</plist>") + 8;
    for (qsizetype n = 0; n < xml_end; ++n)
        EXPECT_FALSE(plat::property_list_value(xml.value().left(n)).ok()) << n;
    for (qsizetype n = 0; n < bin.value().size(); ++n)
        EXPECT_FALSE(plat::property_list_value(bin.value().left(n)).ok()) << n;
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        QByteArray b = bin.value();
        for (int k = 0; k < 4; ++k)
            b[rng() % b.size()] = char(rng());
        (void)plat::property_list_value(b);
    }
    EXPECT_FALSE(plat::property_list_value("not a plist").ok());
}

TEST(PropertyListTest, DeepOrExplodingInputIsRefusedBeforeParsing) {
    struct Row {
        const char* name;
        QByteArray data;
    } rows[] = {
        {"binary 100000 deep", plist_test::chained_arrays(100000, 1)},
        {"binary 2^60 nodes", plist_test::chained_arrays(60, 2)},
        // 2^22 values from 260 bytes: under the absolute limit, yet far more
        // than so few bytes can hold.
        {"binary 2^22 nodes", plist_test::chained_arrays(22, 2)},
        {"xml 300000 deep", "<plist version=\"1.0\">" + QByteArray("<array>").repeated(300000) +
                                QByteArray("</array>").repeated(300000) + "</plist>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto v = plat::property_list_value(r.data);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().code, int(plat::PropertyListError::TooLarge));
    }
    // Within the limits the same shapes read fine, and so do many references
    // to one shared string (one byte each in the writer's output).
    auto shallow = plat::property_list_value(plist_test::chained_arrays(50, 1));
    ASSERT_OK(shallow);
    EXPECT_EQ(shallow.value().at(0).at(0).kind(), Value::Kind::Array);
    const ValueList same(100000, Value("same"));
    auto shared = plat::property_list_data(same, PropertyListFormat::Binary);
    ASSERT_OK(shared);
    EXPECT_EQ(plat::property_list_value(shared.value()).value_or({}), Value(same));
}

// A binary list unfolds into no more than its references spell out: a
// few shared arrays padded with megabytes of junk once unfolded into
// millions of values (past 1 GB from 3.6 MB), and one long string under
// many references was copied for each of them.
TEST(PropertyListTest, SharedObjectsUnfoldInProportionToTheList) {
    plist_test::Bplist repeated;
    const std::uint32_t long_string = repeated.string(QByteArray(1024, 's'));
    const QByteArray repeated_string =
        repeated.finish(repeated.array(std::vector<std::uint32_t>(65536, long_string)));
    struct Row {
        const char* name;
        QByteArray data;
    } refused[] = {
        // 2^16 values from 34 references and 400 KB no container refers to.
        {"shared arrays padded with junk", plist_test::padded_shared_arrays(16, 400'000)},
        // 64 MB of strings from 260 KB.
        {"a long string under 65536 references", repeated_string},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        auto v = plat::property_list_value(r.data);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().code, int(plat::PropertyListError::TooLarge));
    }
    // A little sharing still reads, and so does a long string under a few
    // references.
    auto small = plat::property_list_value(plist_test::padded_shared_arrays(8, 400'000));
    ASSERT_OK(small);
    EXPECT_EQ(small.value().at(1).at(0).at(1).kind(), Value::Kind::Array);
    plist_test::Bplist few;
    const std::uint32_t text = few.string(QByteArray(1024, 's'));
    auto few_copies = plat::property_list_value(few.finish(few.array(std::vector<std::uint32_t>(64, text))));
    ASSERT_OK(few_copies);
    EXPECT_EQ(few_copies.value().array_if()->size(), 64);
}

TEST(PropertyListTest, FilesAreWrittenAtomically) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.plist"));
    ASSERT_OK(plat::write_property_list(path, sample()));
    auto back = plat::read_property_list(path);
    ASSERT_OK(back);
    EXPECT_EQ(back.value(), sample());

    // A failed write leaves the old file whole and no temporary file behind.
    ASSERT_FALSE(plat::write_property_list(path, ValueMap{{"bad", Value()}}).ok());
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    EXPECT_FALSE(plat::write_property_list(blocked, sample()).ok());
    EXPECT_TRUE(plat::FileManager::is_directory(blocked + QStringLiteral("/inside")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("prefs.plist")});
    EXPECT_EQ(plat::read_property_list(path).value_or({}), sample());

    auto missing = plat::read_property_list(dir.filePath(QStringLiteral("none.plist")));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, int(plat::FileError::NotFound));
}

} // namespace
