// Baseline (same edits and lookups): a plain QString and a bare binary search of run ends.
//
// The text model on the keystroke path of a long note: single-character
// inserts at random places, and attribute lookups at random indices. The
// text is 1 MB (2^20 UTF-16 characters) of 64-character lines, each with a
// body run, a bold word and a linked word: about 64,500 runs.
//
// Baselines, measured in the same run: the same inserts into a plain
// QString (the memmove no model can avoid), and a bare binary search over
// the same run ends.
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

constexpr plat::Index kLength = 1 << 20;
constexpr int kInserts = 10000;

plat::AttributeDictionary body() {
    return {{plat::AttributeKey::Font, "body"}, {plat::AttributeKey::ForegroundColor, "ink"}};
}

const plat::MutableAttributedString& long_text() {
    static const plat::MutableAttributedString text = [] {
        plat::AttributeDictionary bold = body();
        bold.insert(plat::AttributeKey::Font, "bold");
        plat::AttributeDictionary link = body();
        link.insert(plat::AttributeKey::Link, "https://example.org");
        const plat::AttributedString plain(QStringLiteral("A line of an ordinary note, with "), body());
        const plat::AttributedString strong(QStringLiteral("several"), bold);
        const plat::AttributedString words(QStringLiteral(" words and a "), body());
        const plat::AttributedString linked(QStringLiteral("link"), link);
        const plat::AttributedString end(QStringLiteral(" in it.\n"), body());
        plat::MutableAttributedString t;
        while (t.length() < kLength)
            for (const auto* piece : {&plain, &strong, &words, &linked, &end})
                t.appendAttributedString(*piece);
        t.deleteCharactersInRange({kLength, t.length() - kLength});
        return t;
    }();
    return text;
}

std::vector<plat::Index> random_positions(int count, plat::Index length, bool growing) {
    std::mt19937 engine(42);
    std::vector<plat::Index> out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::uniform_int_distribution<plat::Index>(0, length + (growing ? i : -1))(engine));
    return out;
}

void BM_InsertCharacters_Storage(benchmark::State& state) {
    const auto positions = random_positions(kInserts, kLength, true);
    const QString x = QStringLiteral("x");
    for (auto _ : state) {
        state.PauseTiming();
        plat::TextStorage storage(long_text());
        state.ResumeTiming();
        for (plat::Index p : positions)
            storage.replaceCharactersInRange({p, 0}, x);
        benchmark::DoNotOptimize(storage.length());
    }
    state.counters["runs"] = double(long_text().run_count());
    state.counters["per_insert"] = benchmark::Counter(
        double(kInserts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertCharacters_Storage)->Unit(benchmark::kMillisecond);

void BM_InsertCharacters_QStringBaseline(benchmark::State& state) {
    const auto positions = random_positions(kInserts, kLength, true);
    const QChar x = u'x';
    for (auto _ : state) {
        state.PauseTiming();
        QString text = long_text().string();
        text.detach();
        state.ResumeTiming();
        for (plat::Index p : positions)
            text.insert(p, x);
        benchmark::DoNotOptimize(text.size());
    }
    state.counters["per_insert"] = benchmark::Counter(
        double(kInserts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertCharacters_QStringBaseline)->Unit(benchmark::kMillisecond);

// Runs `lookup` at random indices of the long text.
template <class Lookup> void lookups(benchmark::State& state, Lookup lookup) {
    const auto& text = long_text();
    const auto positions = random_positions(4096, kLength, false);
    std::size_t i = 0;
    for (auto _ : state) {
        plat::Range range;
        benchmark::DoNotOptimize(lookup(text, positions[i++ & 4095], range));
        benchmark::DoNotOptimize(range);
    }
}

void BM_AttributeAtIndex(benchmark::State& state) {
    lookups(state, [](const plat::AttributedString& text, plat::Index index, plat::Range& range) {
        return text.attribute(plat::AttributeKey::Font, index, &range);
    });
}
BENCHMARK(BM_AttributeAtIndex);

void BM_AttributesAtIndex(benchmark::State& state) {
    lookups(state, [](const plat::AttributedString& text, plat::Index index, plat::Range& range) {
        return text.attributesAtIndex(index, &range);
    });
}
BENCHMARK(BM_AttributesAtIndex);

void BM_AttributeAtIndex_BinarySearchBaseline(benchmark::State& state) {
    std::vector<plat::Index> ends;
    long_text().enumerateAttributesInRange(
        {0, kLength}, 0,
        [&](const plat::AttributeDictionary&, plat::Range r, bool&) { ends.push_back(r.max()); });
    const auto positions = random_positions(4096, kLength, false);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::upper_bound(ends.begin(), ends.end(), positions[i++ & 4095]));
    }
}
BENCHMARK(BM_AttributeAtIndex_BinarySearchBaseline);

} // namespace

BENCHMARK_MAIN();
