// Baseline (same reader, same bytes): a plain string of the same size.
//
// Reading XML property lists whose size comes from what they hold, not from
// their nesting: strings of character references (what the XML writer makes
// of "<", ">" and "&"), and dictionaries with many keys. A note shared or
// synced from someone else can hold either. Each size runs at 25k, 100k and
// 400k; the time must grow as the input does (the complexity line reads
// "N"), and stay within a small factor of the baseline: a plain string of
// the same number of bytes, read the same way.
#include "Platform/Foundation/PropertyList.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray xml_plist_of(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

void read_xml_plist_timed(benchmark::State& state, const QByteArray& xml) {
    for (auto _ : state) {
        auto value = plat::property_list_value(xml);
        if (!value)
            state.SkipWithError("the property list did not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * xml.size());
}

void BM_ReadXmlPlistAmpersands(benchmark::State& state) {
    read_xml_plist_timed(
        state, xml_plist_of("<string>" + QByteArray("&amp;").repeated(state.range(0)) + "</string>"));
}
BENCHMARK(BM_ReadXmlPlistAmpersands)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_ReadXmlPlistNumericReferences(benchmark::State& state) {
    read_xml_plist_timed(
        state, xml_plist_of("<string>" + QByteArray("&#65;").repeated(state.range(0)) + "</string>"));
}
BENCHMARK(BM_ReadXmlPlistNumericReferences)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// What the program writes itself for a string of ">".
void BM_ReadXmlPlistWrittenEscapes(benchmark::State& state) {
    const QByteArray xml =
        plat::property_list_data(plat::ValueList{QString(qsizetype(state.range(0)), QLatin1Char('>'))})
            .value();
    read_xml_plist_timed(state, xml);
}
BENCHMARK(BM_ReadXmlPlistWrittenEscapes)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_ReadXmlPlistWideDictionary(benchmark::State& state) {
    QByteArray body = "<dict>";
    for (int64_t i = 0; i < state.range(0); ++i)
        body += "<key>k" + QByteArray::number(i) + "</key><true/>";
    read_xml_plist_timed(state, xml_plist_of(body + "</dict>"));
}
BENCHMARK(BM_ReadXmlPlistWideDictionary)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// Baseline: a string of plain characters, as many bytes as the references.
void BM_ReadXmlPlistPlainBaseline(benchmark::State& state) {
    read_xml_plist_timed(state, xml_plist_of("<string>" + QByteArray(5 * state.range(0), 'a') + "</string>"));
}
BENCHMARK(BM_ReadXmlPlistPlainBaseline)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

} // namespace
