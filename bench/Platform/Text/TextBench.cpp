// Baseline (same pattern, same text): QRegularExpression (PCRE2 with JIT).
//
// The Markdown pass runs its rule patterns over the edited lines on every
// keystroke and over whole notes on paste and import. Here: the strong rule
// "(\*\*|__)(.+?)(\1)" (lines option) over 1 MB of note text, every match
// enumerated. Baseline: QRegularExpression (PCRE2, JIT) running the same
// pattern over the same text in the same run. Also the link detector over the
// same text.
#include "Platform/Text/LinkDetector.h"
#include "Platform/Text/RegularExpression.h"

#include <QRegularExpression>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

const QString& megabyte_of_notes() {
    static const QString text = [] {
        const QString para = QStringLiteral(
            "A line of a fairly ordinary note with **some bold** words, an _emphasis_ and a __second__ one.\n"
            "Another line without marks at all, only words that go on for a while before the end.\n"
            "- a list item with **bold** text and a link to www.example.com in it\n");
        QString t;
        while (t.size() * 2 < 1024 * 1024)
            t += para;
        return t;
    }();
    return text;
}

const QString kStrong = QStringLiteral("(\\*\\*|__)(.+?)(\\1)");

void BM_StrongRule_Icu(benchmark::State& state) {
    const QString& text = megabyte_of_notes();
    const auto rx =
        plat::RegularExpression::compile(kStrong, plat::RegularExpression::AnchorsMatchLines).value();
    for (auto _ : state) {
        std::size_t n = 0;
        rx.enumerate_matches(text, {0, text.size()}, plat::RegularExpression::WithoutAnchoringBounds,
                             [&n](const plat::RegexMatch& m) {
                                 n += static_cast<std::size_t>(m.range_at(2).length);
                                 return true;
                             });
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_StrongRule_Icu)->Unit(benchmark::kMillisecond);

void BM_StrongRule_QRegularExpressionBaseline(benchmark::State& state) {
    const QString& text = megabyte_of_notes();
    const QRegularExpression rx(kStrong, QRegularExpression::MultilineOption);
    for (auto _ : state) {
        std::size_t n = 0;
        auto it = rx.globalMatch(text);
        while (it.hasNext())
            n += static_cast<std::size_t>(it.next().capturedLength(2));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_StrongRule_QRegularExpressionBaseline)->Unit(benchmark::kMillisecond);

// One keystroke's worth: the first match in a window of five lines.
void BM_StrongRule_IcuWindow(benchmark::State& state) {
    const QString& text = megabyte_of_notes();
    const auto rx =
        plat::RegularExpression::compile(kStrong, plat::RegularExpression::AnchorsMatchLines).value();
    plat::Index pos = 0;
    for (auto _ : state) {
        pos = (pos + 7919) % (text.size() - 500);
        benchmark::DoNotOptimize(
            rx.first_match(text, {pos, 450}, plat::RegularExpression::WithoutAnchoringBounds));
    }
}
BENCHMARK(BM_StrongRule_IcuWindow);

void BM_LinkDetector(benchmark::State& state) {
    const QString& text = megabyte_of_notes();
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::LinkDetector::links_in(text, {0, text.size()}).size());
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_LinkDetector)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
