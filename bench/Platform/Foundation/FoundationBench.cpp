// Baseline (same line found): QString::lastIndexOf and indexOf on line feeds.
//
// Line ranges are asked for on every keystroke (the edited lines, widened by
// two on each side). Baseline: the same line found with QString::lastIndexOf
// and indexOf on '\n' only.
#include "Platform/Foundation/TextLines.h"

#include <QString>

#include <benchmark/benchmark.h>

namespace {

QString long_text() {
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("A line of a fairly ordinary note, with some words in it.\n");
    return text;
}

void BM_LineRange(benchmark::State& state) {
    const QString text = long_text();
    plat::Index pos = 0;
    for (auto _ : state) {
        pos = (pos + 7919) % text.size();
        benchmark::DoNotOptimize(plat::line_range(text, pos));
    }
}
BENCHMARK(BM_LineRange);

void BM_LineRangeBaseline(benchmark::State& state) {
    const QString text = long_text();
    qsizetype pos = 0;
    for (auto _ : state) {
        pos = (pos + 7919) % text.size();
        const qsizetype start = pos == 0 ? 0 : text.lastIndexOf(u'\n', pos - 1) + 1;
        qsizetype end = text.indexOf(u'\n', pos);
        end = end < 0 ? text.size() : end + 1;
        benchmark::DoNotOptimize(start + end);
    }
}
BENCHMARK(BM_LineRangeBaseline);

} // namespace

BENCHMARK_MAIN();
