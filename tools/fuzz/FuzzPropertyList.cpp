// Property lists in both forms, read from any bytes: whatever reads is
// written in both forms and reads back equal.
#include "FuzzDriver.h"

#include "Platform/Foundation/PropertyList.h"
#include "tests/Platform/Foundation/TestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

QList<QByteArray> larkspan_fuzz_seeds() {
    using plat::Value;
    using plat::ValueList;
    using plat::ValueMap;
    const Value sample = ValueMap{
        {"name", "a note"},
        {"count", 42},
        {"ratio", 0.25},
        {"flag", true},
        {"bytes", QByteArray("\0\1\2\3", 4)},
        {"when", plat::Date(1700000000.5)},
        {"long ago", plat::Date(-6e9)},
        {"list", ValueList{1, "two", ValueList{3.5, ValueMap{{"deep", "value"}}}}},
        {"unicode", QString::fromUtf8("日本語 😀 é")},
    };
    QList<QByteArray> seeds;
    for (auto format : {plat::PropertyListFormat::Xml, plat::PropertyListFormat::Binary}) {
        seeds << plat::property_list_data(sample, format).value_or({});
        seeds << plat::property_list_data(ValueList(200, Value("same")), format).value_or({});
    }
    // Regression seeds: shared arrays that unfold into 2^22 values (10 s and
    // 1.3 GB once), and nesting deeper than the parsers' stacks.
    seeds << plist_test::chained_arrays(22, 2) << plist_test::chained_arrays(60, 2)
          << plist_test::chained_arrays(5000, 1);
    plist_test::Bplist dates;
    seeds << dates.finish(dates.array({dates.date(-1e300), dates.date(1e13), dates.date(3e9)}));
    // Strings read once but not written again (U+0000, lone surrogates),
    // and character references that once took quadratic time.
    plist_test::Bplist strings;
    seeds << strings.finish(strings.array(
        {strings.string(QByteArray("a\0b", 3)), strings.utf16(u"\xD800"), strings.utf16(u"ok")}));
    seeds << "<plist version=\"1.0\"><array><string>a" + QByteArray(1, '\0') +
                 "b</string><string>&#xD800;</string><string>&amp;&lt;&gt;&#65;&#x1F600;</string>"
                 "<key>k</key></array></plist>";
    return seeds;
}

namespace {

// Value equality, but with a NaN equal to a NaN: a list that holds one
// reads back equal.
bool same_value(const plat::Value& a, const plat::Value& b) {
    if (a.is_real() && b.is_real())
        return (std::isnan(a.to_real()) && std::isnan(b.to_real())) || a == b;
    if (a.array_if() && b.array_if()) {
        const plat::ValueList& x = *a.array_if();
        const plat::ValueList& y = *b.array_if();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!same_value(x[i], y[i]))
                return false;
        return true;
    }
    if (a.dictionary_if() && b.dictionary_if()) {
        const plat::ValueMap& x = *a.dictionary_if();
        const plat::ValueMap& y = *b.dictionary_if();
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
            if (i.key() != j.key() || !same_value(i.value(), j.value()))
                return false;
        return true;
    }
    return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(false);
    plat::Result<plat::Value> value = plat::property_list_value(fuzz_support::bytes(data, size));
    if (!value)
        return 0;
    (void)value.value().description();
    // Read back in the form it came in, it is equal. The XML form keeps
    // dates to the second, so a binary list written as XML is checked by
    // writing what reads back once more: nothing else may change.
    const auto input_format = size >= 8 && std::memcmp(data, "bplist00", 8) == 0
                                  ? plat::PropertyListFormat::Binary
                                  : plat::PropertyListFormat::Xml;
    for (auto format : {plat::PropertyListFormat::Xml, plat::PropertyListFormat::Binary}) {
        plat::Result<QByteArray> written = plat::property_list_data(value.value(), format);
        if (!written) {
            std::fprintf(stderr, "read but can't be written again: %s\n",
                         qPrintable(written.error().description));
            std::abort();
        }
        plat::Result<plat::Value> again = plat::property_list_value(written.value());
        const bool same =
            again && (format == input_format
                          ? same_value(again.value(), value.value())
                          : plat::property_list_data(again.value(), format).value_or({}) == written.value());
        if (!same) {
            std::fprintf(stderr, "read %s\nwritten, but reads back %s\n",
                         qPrintable(value.value().description()),
                         qPrintable(again ? again.value().description() : again.error().description));
            std::abort();
        }
    }
    return 0;
}
