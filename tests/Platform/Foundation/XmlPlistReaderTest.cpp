// The XML form of property lists, read through property_list_value.
#include "Platform/Foundation/PropertyList.h"

#include "TestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

using plat::PropertyListFormat;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;

// Puts the body between line breaks inside a full prolog, so the tests that use it also need the
// reader to accept white space around the top value.
QByteArray in_plist(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// A failed read is recorded here and turned into a null Value, which lets the caller's comparison
// go on without touching a missing result.
Value read_xml(const QByteArray& xml) {
    auto v = plat::property_list_value(xml);
    EXPECT_OK(v);
    return v.value_or({});
}

// Character references, and the writer's own escapes, at the sizes where
// the system library's reader took seconds (it moved the rest of the string
// once per reference); bench/Platform/Foundation/PropertyListBench.cpp
// times them.
TEST(XmlPlistReaderTest, ManyCharacterReferencesReadWhole) {
    // Each size is four times the one before, so work that grows with the square would take 16
    // times as long per step. No time limit is checked here, only the result.
    for (int n : {25000, 100000, 400000}) {
        SCOPED_TRACE(n);
        struct Row {
            const char* name;
            QByteArray reference;
            QChar character;
        } rows[] = {{"&amp;", "&amp;", QLatin1Char('&')}, {"&#65;", "&#65;", QLatin1Char('A')}};
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            // Both references take five bytes and yield one character: at the largest size
            // 2,000,000 bytes of text become 400,000 characters.
            const Value v = read_xml(in_plist("<string>" + r.reference.repeated(n) + "</string>"));
            EXPECT_EQ(v.to_string(), QString(n, r.character));
        }
        // What the writer makes of a string of ">" reads back.
        const QString closing(n, QLatin1Char('>'));
        auto xml = plat::property_list_data(closing);
        ASSERT_OK(xml);
        EXPECT_EQ(read_xml(xml.value()).to_string(), closing);
    }
    // The expected map comes from a Builder because the keys arrive out of text order (k10 sorts
    // before k2), and inserting them singly would shift entries again and again.
    ValueMap::Builder wide;
    QByteArray body = "<dict>";
    for (int i = 0; i < 100000; ++i) {
        body += "<key>k" + QByteArray::number(i) + "</key><integer>" + QByteArray::number(i) + "</integer>";
        wide.append(QStringLiteral("k%1").arg(i), i);
    }
    EXPECT_EQ(read_xml(in_plist(body + "</dict>")), Value(wide.build()));
}

TEST(XmlPlistReaderTest, StandardFormsRead) {
    // Some expected values need working out. 18446744073709551615 has all 64 bits set, which is -1
    // as a signed number. Dates count seconds from 1970, so year 1 is negative. AAEC and /w==
    // decode to 00 01 02 and ff. The carriage return in the white space row stays, although XML's
    // own rules would turn the pair into one line feed.
    struct Row {
        const char* name;
        QByteArray xml;
        Value expected;
    } rows[] = {
        {"no prolog, no plist element", "<array><true/><false/></array>", ValueList{true, false}},
        {"comments and processing instructions around",
         "<?xml version=\"1.0\"?><!-- a --><!DOCTYPE plist [ <!ELEMENT plist ANY> ]>"
         "<plist version=\"1.0\"><!-- b --><string>s</string><!-- c --></plist><!-- d -->",
         "s"},
        {"named entities and references",
         in_plist("<string>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#X1F600;&#233;</string>"),
         QString::fromUtf8("<>&\"'AB😀é")},
        {"CDATA and comments inside text", in_plist("<string>a<![CDATA[<&b>]]>c<!-- x -->d</string>"),
         "a<&b>cd"},
        {"white space kept in strings", in_plist("<string> \t a\r\n b </string>"), " \t a\r\n b "},
        {"empty elements", in_plist("<array><string/><string></string><dict/><array/><data/></array>"),
         ValueList{"", "", ValueMap{}, ValueList{}, QByteArray()}},
        {"attributes and white space inside tags", in_plist("<array ><string a=\"x>\" >v</string ></array>"),
         ValueList{"v"}},
        {"a key outside a dictionary is a string", in_plist("<array><key>k</key></array>"), ValueList{"k"}},
        {"a key given twice keeps its last value",
         in_plist("<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>"),
         ValueMap{{"a", 2}}},
        {"integers",
         in_plist("<array><integer> 42 </integer><integer>-9223372036854775808</integer>"
                  "<integer>0x1F</integer><integer>+7</integer><integer/></array>"),
         ValueList{42, std::numeric_limits<long long>::min(), 31, 7, 0}},
        // Past the signed range, the bits: as the binary form reads them.
        {"unsigned integers", in_plist("<integer>18446744073709551615</integer>"), -1},
        {"reals",
         in_plist("<array><real>0.5</real><real>-1e300</real><real>+infinity</real>"
                  "<real>4.9406564584124654e-324</real><real/></array>"),
         ValueList{0.5, -1e300, std::numeric_limits<double>::infinity(), 4.9406564584124654e-324, 0.0}},
        {"dates",
         in_plist("<array><date>2009-02-13T23:31:30Z</date><date>1-01-01T00:00:00Z</date>"
                  "<date>2000-02-29T00:00:00Z</date></array>"),
         ValueList{plat::Date(1234567890), plat::Date(-62135596800.0), plat::Date(951782400)}},
        {"data with white space", in_plist("<data>\n\tAAEC\n\t/w==\n</data>"), QByteArray("\0\1\2\xff", 4)},
        {"a byte order mark", "\xEF\xBB\xBF<string>x</string>", "x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Value equality treats an integer and an equal real as the same, so a row such as the
        // empty real, expected as 0.0, checks the number but not its kind.
        EXPECT_EQ(read_xml(r.xml), r.expected);
    }
}

// What no writer can write again, and what is cut short or malformed, is
// refused: a note that opens must save.
TEST(XmlPlistReaderTest, WhatCantBeWrittenOrIsDamagedIsRefused) {
    // The rows with a raw U+0000 pass an explicit length, since the array would otherwise end at
    // the zero byte; edit the text and the length must follow. 56320 is DC00, a low surrogate.
    // -9223372036854775809 is one below the smallest 64-bit integer.
    const struct Row {
        const char* name;
        QByteArray xml;
    } rows[] = {
        {"a raw U+0000", in_plist(QByteArray("<string>a\0b</string>", 20))},
        {"a raw U+0000 in CDATA", in_plist(QByteArray("<string><![CDATA[a\0b]]></string>", 32))},
        {"a raw U+0000 in a key", in_plist(QByteArray("<dict><key>a\0</key><true/></dict>", 33))},
        {"a reference to U+0000", in_plist("<string>&#0;</string>")},
        {"a lone high surrogate", in_plist("<string>&#xD800;</string>")},
        {"a lone low surrogate in a key", in_plist("<dict><key>&#56320;</key><true/></dict>")},
        {"a reference past U+10FFFF", in_plist("<string>&#x110000;</string>")},
        {"an unknown entity", in_plist("<string>&nbsp;</string>")},
        {"a bare ampersand", in_plist("<string>a & b</string>")},
        {"an element inside a string", in_plist("<string>a<b/></string>")},
        {"no closing plist", "<plist><array></array>"},
        {"no closing array", "<plist><array><string>x</string></plist>"},
        {"mismatched closing tag", in_plist("<array></dict>")},
        {"cut inside a string", "<plist><string>abc"},
        {"cut inside a comment", "<plist><string>a<!-- b"},
        {"a value without its key", in_plist("<dict><string>a</string></dict>")},
        {"a key without its value", in_plist("<dict><key>a</key></dict>")},
        {"two keys in a row", in_plist("<dict><key>a</key><key>b</key><true/></dict>")},
        {"text between elements", in_plist("<array>x<true/></array>")},
        {"two values", in_plist("<string>a</string><string>b</string>")},
        {"an unknown element", in_plist("<null/>")},
        {"an integer that isn't one", in_plist("<integer>12abc</integer>")},
        {"an integer out of range", in_plist("<integer>-9223372036854775809</integer>")},
        {"a real that isn't one", in_plist("<real>1.5.2</real>")},
        {"text inside a Boolean", in_plist("<true>no</true>")},
        {"a date that isn't one", in_plist("<date>yesterday</date>")},
        {"February 30", in_plist("<date>2001-02-30T00:00:00Z</date>")},
        {"a date past 9999", in_plist("<date>11507-08-17T05:20:00Z</date>")},
        {"a date before year 1", in_plist("<date>0000-01-01T00:00:00Z</date>")},
        {"data that isn't Base64", in_plist("<data>AA*C</data>")},
        {"an empty plist", "<plist></plist>"},
        {"nothing", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto v = plat::property_list_value(r.xml);
        // The message is evaluated just when the read succeeded, so value() is there to describe
        // what was wrongly accepted. The ASSERT also keeps error() from being asked of a
        // successful result.
        ASSERT_FALSE(v.ok()) << v.value().description().toStdString();
        EXPECT_EQ(v.error().code, int(plat::PropertyListError::Damaged));
    }
}

// Reals are read in the C locale whatever the program's: a comma-decimal
// locale once made "0.5" read as 0.
TEST(XmlPlistReaderTest, RealsReadTheSameUnderACommaDecimalLocale) {
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied into a string before the locale changes.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    bool active = false;
    // Systems spell the same locale differently. A failed setlocale returns null and changes
    // nothing, so the second spelling can simply be tried next.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_ALL, name)) {
            active = true;
            break;
        }
    // Fails instead of passing without having tested anything. Returning here leaves no locale to
    // restore, because neither call took effect.
    ASSERT_TRUE(active) << "the test set-up installs de_DE.UTF-8";
    auto v = plat::property_list_value(in_plist("<real>0.5</real>"));
    // The comma form must be refused even while the comma is the locale's decimal sign.
    auto comma = plat::property_list_value(in_plist("<real>0,5</real>"));
    // Restored before the first assertion on the results: ASSERT_OK can leave the test, and later
    // tests would then run under the German locale.
    std::setlocale(LC_ALL, old.c_str());
    ASSERT_OK(v);
    EXPECT_EQ(v.value(), Value(0.5));
    EXPECT_FALSE(comma.ok());
}

// Every string the writer accepts reads back as it was: each escape, every
// control character, markup-like text.
TEST(XmlPlistReaderTest, WrittenStringsReadBackEqual) {
    QString controls;
    // Starts at 1 because U+0000 can't be written at all, and ends at U+007F, which gives 127
    // characters with markup signs such as < and & among them.
    for (char16_t c = 1; c < 0x80; ++c)
        controls += QChar(c);
    // The second string contains the end mark of CDATA, entities and a comment as plain text. They
    // must come back letter for letter and not be interpreted. The bytes EF BF BF in the third are
    // U+FFFF.
    const QString strings[] = {
        controls,
        QStringLiteral("]]> <![CDATA[ x ]]> &amp; &#65; <!-- -->"),
        QString::fromUtf8("\xEF\xBB\xBF BOM, 日本語, 😀, \xEF\xBF\xBF"),
        QStringLiteral("  leading and trailing  \n"),
    };
    for (const QString& s : strings) {
        SCOPED_TRACE(s.toStdString());
        // The string serves as both key and array element, so escaping and reading are tested for
        // key and string elements alike.
        const Value v = ValueMap{{s, ValueList{s}}};
        auto xml = plat::property_list_data(v);
        ASSERT_OK(xml);
        EXPECT_EQ(read_xml(xml.value()), v);
    }
}

TEST(XmlPlistReaderTest, DeepOrManyValuesAreTooLarge) {
    // The 600 arrays are properly nested and closed, so depth is the one reason to refuse them.
    // The error must be TooLarge and not Damaged, so a caller can tell a limit from a broken
    // document.
    const QByteArray deep =
        in_plist(QByteArray("<array>").repeated(600) + QByteArray("</array>").repeated(600));
    auto v = plat::property_list_value(deep);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().code, int(plat::PropertyListError::TooLarge));
    // 512 levels are within the limit, and read without recursion.
    EXPECT_OK(plat::property_list_value(
        in_plist(QByteArray("<array>").repeated(512) + QByteArray("</array>").repeated(512))));

    // 2,000 elements of seven bytes make about 14,000 bytes, far below the limit of 1,048,576, and
    // the nesting stays below 8. Only the limit of 1,000 values can cause the refusal.
    const QByteArray many = in_plist("<array>" + QByteArray("<true/>").repeated(2000) + "</array>");
    auto limited =
        plat::property_list_value(many, {.max_bytes = 1 << 20, .max_values = 1000, .max_depth = 8});
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().code, int(plat::PropertyListError::TooLarge));
}

} // namespace
