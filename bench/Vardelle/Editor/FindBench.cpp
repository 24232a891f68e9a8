// Baseline (same needle and ranges): QString's own search over the same text.
//
// The find bar's search over a note of about 1 MB, as it runs on every
// keystroke in the search field: the plain search (case ignored, and with
// case), whole words and a pattern. Baseline, measured in the same run: the
// same needle found with QString's own search in the same text, collecting
// the same ranges, which is the floor under the plain search.
#include "Vardelle/Editor/VDLNoteFindBarView.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

const QString& note_text() {
    static const QString text = [] {
        static const char* const words[] = {"the",   "note",  "garden", "Garden", "list",  "apple",  "tag",
                                            "#work", "water", "stone",  "river",  "light", "market", "é"};
        QRandomGenerator random(7);
        QString out;
        out.reserve(1 << 20);
        while (out.size() < (1 << 20)) {
            out += QString::fromUtf8(words[random.bounded(int(std::size(words)))]);
            out += random.bounded(12) == 0 ? QChar(u'\n') : QChar(u' ');
        }
        return out;
    }();
    return text;
}

const QString kNeedle = QStringLiteral("garden");

std::vector<plat::Range> qstring_search(const QString& text, Qt::CaseSensitivity cs) {
    std::vector<plat::Range> found;
    qsizetype from = 0;
    while ((from = text.indexOf(kNeedle, from, cs)) >= 0) {
        found.push_back({from, kNeedle.size()});
        from += kNeedle.size();
    }
    return found;
}

void BM_QStringSearchIgnoringCase(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(qstring_search(note_text(), Qt::CaseInsensitive));
}
BENCHMARK(BM_QStringSearchIgnoringCase)->Unit(benchmark::kMillisecond);

void BM_FindIgnoringCase(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(VDLNoteFindBarView::compute_matches(kNeedle, note_text(), {}));
}
BENCHMARK(BM_FindIgnoringCase)->Unit(benchmark::kMillisecond);

void BM_QStringSearchWithCase(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(qstring_search(note_text(), Qt::CaseSensitive));
}
BENCHMARK(BM_QStringSearchWithCase)->Unit(benchmark::kMillisecond);

void BM_FindWithCase(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VDLNoteFindBarView::compute_matches(kNeedle, note_text(), {.case_sensitive = true}));
}
BENCHMARK(BM_FindWithCase)->Unit(benchmark::kMillisecond);

void BM_FindWholeWord(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VDLNoteFindBarView::compute_matches(kNeedle, note_text(), {.whole_word = true}));
}
BENCHMARK(BM_FindWholeWord)->Unit(benchmark::kMillisecond);

void BM_FindPattern(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(VDLNoteFindBarView::compute_matches(QStringLiteral("g[a-z]+n"), note_text(),
                                                                     {.regular_expression = true}));
}
BENCHMARK(BM_FindPattern)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
