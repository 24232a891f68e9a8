// Property lists in both forms, read from any bytes.
#include "FuzzDriver.h"

#include "Platform/Foundation/PropertyList.h"
#include "tests/Platform/Foundation/TestSupport.h"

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
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(false);
    plat::Result<plat::Value> value = plat::property_list_value(fuzz_support::bytes(data, size));
    if (value)
        (void)value.value().description();
    return 0;
}
