// Baseline (same text, parsing only): md4c reporting the same note's blocks and spans.
//
// The headless whole-text pass (a 1 MB Markdown note formatted without a
// view, as import and Markdown paste do) beside md4c parsing the same text in
// the same run. md4c only reports blocks and spans to its callbacks and
// builds nothing, so the ratio is the price of building the formatted note.
// Beside them: the editing parser over the whole note (a paste into the
// editor), the Markdown export of the formatted note, and the whole-text
// pass with its rules run over the whole text rather than a window (how the
// pass ran before windows).
#include "MarkdownNotes.h"

#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Formatting/KLPMarkdownIntergatedParser.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Formatting/RQMarkdownParser.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"

#include <md4c.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

namespace {

// A note of `kilobytes` KB, made once per size.
const QString& note(std::int64_t kilobytes) {
    static std::map<std::int64_t, QString> notes;
    auto [it, made] = notes.try_emplace(kilobytes);
    if (made)
        it->second = markdown_bench::markdown_note_of_size(int(kilobytes * 1024));
    return it->second;
}

int count_block(MD_BLOCKTYPE, void*, void* userdata) {
    ++*static_cast<long*>(userdata);
    return 0;
}
int count_span(MD_SPANTYPE, void*, void* userdata) {
    ++*static_cast<long*>(userdata);
    return 0;
}
int leave_block(MD_BLOCKTYPE, void*, void*) {
    return 0;
}
int leave_span(MD_SPANTYPE, void*, void*) {
    return 0;
}
int text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) {
    return 0;
}

void BM_Baseline_Md4c(benchmark::State& state) {
    const QByteArray utf8 = note(state.range(0)).toUtf8();
    MD_PARSER parser{};
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = count_block;
    parser.leave_block = leave_block;
    parser.enter_span = count_span;
    parser.leave_span = leave_span;
    parser.text = text;
    long elements = 0;
    for (auto _ : state) {
        elements = 0;
        benchmark::DoNotOptimize(md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &elements));
    }
    state.counters["elements"] = double(elements);
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_Baseline_Md4c)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_HeadlessWholeTextPass(benchmark::State& state) {
    bench_support::ensure_gui();
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const QString& markdown = note(state.range(0));
    plat::Index length = 0;
    for (auto _ : state)
        length =
            KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body).length();
    state.counters["formatted_length"] = double(length);
    state.SetBytesProcessed(state.iterations() * markdown.toUtf8().size());
}
BENCHMARK(BM_HeadlessWholeTextPass)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// The whole-text pass over a note written as one line (the line ends
// turned into spaces), as a long paste can be: the rules that read only
// their matches let go of the line's text in the middle of it, and the rest
// read each character once, so it grows as the multi-line pass does.
void BM_HeadlessPassOneLine(benchmark::State& state) {
    bench_support::ensure_gui();
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    QString markdown = note(state.range(0));
    markdown.replace(u'\n', u' ');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body)
                .length());
    state.SetBytesProcessed(state.iterations() * markdown.toUtf8().size());
}
BENCHMARK(BM_HeadlessPassOneLine)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_HeadlessWholeTextPassUnwindowed(benchmark::State& state) {
    bench_support::ensure_gui();
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const QString& markdown = note(state.range(0));
    KLPMarkdownIntergatedParser& parser = KLPMarkdownParserUtilities::markdown_integrated_parser_standard();
    const plat::Index kept = parser.windowedLength();
    parser.setWindowedLength(plat::NotFound);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body)
                .length());
    parser.setWindowedLength(kept);
    state.SetBytesProcessed(state.iterations() * markdown.toUtf8().size());
}
BENCHMARK(BM_HeadlessWholeTextPassUnwindowed)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_EditingPass(benchmark::State& state) {
    bench_support::ensure_gui();
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const QString& markdown = note(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_shared<KLPMarkdownDummyTextView>();
        view->setStorage(std::make_shared<plat::TextStorage>(plat::AttributedString(markdown, body)));
        view->setTyping_attributes(body);
        view->setOriginal_typing_attributes(body);
        state.ResumeTiming();
        benchmark::DoNotOptimize(KLPMarkdownParserUtilities::attributed_string_integrated_range(
                                     view, view->klp_full_range(), nullptr, body, true)
                                     .size());
    }
    state.SetBytesProcessed(state.iterations() * markdown.toUtf8().size());
}
BENCHMARK(BM_EditingPass)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_MarkdownExport(benchmark::State& state) {
    bench_support::ensure_gui();
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const plat::MutableAttributedString formatted =
        KLPMarkdownParserUtilities::attributed_string_integrated_assets(note(state.range(0)), nullptr, body);
    plat::Index length = 0;
    for (auto _ : state)
        length = KLPMarkdownExportHelper::util_markdown_from_attributed_string(formatted).length();
    state.counters["markdown_length"] = double(length);
}
BENCHMARK(BM_MarkdownExport)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// The export of a long note with no blank line anywhere: one part, where
// the walk alone keeps the time in proportion to the length.
void BM_MarkdownExportWithoutBlankLines(benchmark::State& state) {
    bench_support::ensure_gui();
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const plat::MutableAttributedString blank_lines =
        KLPMarkdownParserUtilities::attributed_string_integrated_assets(note(state.range(0)), nullptr, body);
    // The formatted note with one line end of every pair taken out.
    plat::MutableAttributedString formatted;
    plat::Index from = 0;
    const QString& s = blank_lines.string();
    for (plat::Index at = s.indexOf(QStringLiteral("\n\n")); at >= 0;
         at = s.indexOf(QStringLiteral("\n\n"), at + 1)) {
        formatted.appendAttributedString(blank_lines.attributedSubstringFromRange({from, at - from}));
        from = at + 1;
    }
    formatted.appendAttributedString(blank_lines.attributedSubstringFromRange({from, s.size() - from}));
    plat::Index length = 0;
    for (auto _ : state)
        length = KLPMarkdownExportHelper::util_markdown_from_attributed_string(formatted).length();
    state.counters["markdown_length"] = double(length);
}
BENCHMARK(BM_MarkdownExportWithoutBlankLines)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// The rule library's back-quote rules over runs of falling lengths, one a
// line (each run closes the one before it, and every search for code reads
// on over the lines after it): a pass that stays linear grows 16 times for
// 16 times the text (4 times the runs).
void BM_BackQuoteFallingRuns(benchmark::State& state) {
    bench_support::ensure_gui();
    QString falling;
    for (auto length = state.range(0); length > 0; --length)
        falling += QString(length, u'`') + QStringLiteral("x\n");
    RQMarkdownParser parser;
    parser.addCodeEscapingParsing();
    parser.addMonospacedParsingWithFormattingBlock(nullptr);
    for (auto _ : state) {
        plat::MutableAttributedString text(falling);
        benchmark::DoNotOptimize(parser.klp_parseAttributedMarkdownString(text, {0, text.length()}).size());
    }
    state.counters["length"] = double(falling.size());
}
BENCHMARK(BM_BackQuoteFallingRuns)->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond);

// One line of short code spans ("`a` " over and over), the shape of the
// slowest input the fuzzers found (13.5 KB, 1.6 s): the whole-text pass, the
// editing parser over the whole line and the rule library's back-quote
// rules, at 3 and 12 KB (each rule over the whole text) and at 48 and 192 KB
// (in windows). Each grows four times for four times the text; it once grew
// by the square: every change was processed with its whole paragraph, every
// code search read on to the line's end, and the library's rules kept the
// whole line in their windows. Baseline: the whole-text pass over the
// benchmark note written as one line (BM_HeadlessPassOneLine).
QString short_spans_line(std::int64_t kilobytes) {
    return QStringLiteral("`a` ").repeated(qsizetype(kilobytes * 256));
}

void short_spans_sizes(benchmark::internal::Benchmark* b) {
    for (int kilobytes : {3, 12, 48, 192})
        b->Arg(kilobytes);
}

void BM_HeadlessPassShortSpansOneLine(benchmark::State& state) {
    bench_support::ensure_gui();
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const QString markdown = short_spans_line(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body)
                .length());
}
BENCHMARK(BM_HeadlessPassShortSpansOneLine)->Apply(short_spans_sizes)->Unit(benchmark::kMillisecond);

void BM_EditingPassShortSpansOneLine(benchmark::State& state) {
    bench_support::ensure_gui();
    const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const QString markdown = short_spans_line(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_shared<KLPMarkdownDummyTextView>();
        view->setStorage(std::make_shared<plat::TextStorage>(plat::AttributedString(markdown, body)));
        view->setTyping_attributes(body);
        view->setOriginal_typing_attributes(body);
        state.ResumeTiming();
        benchmark::DoNotOptimize(KLPMarkdownParserUtilities::attributed_string_integrated_range(
                                     view, view->klp_full_range(), nullptr, body, true)
                                     .size());
    }
}
BENCHMARK(BM_EditingPassShortSpansOneLine)->Apply(short_spans_sizes)->Unit(benchmark::kMillisecond);

void BM_BackQuoteShortSpansOneLine(benchmark::State& state) {
    bench_support::ensure_gui();
    const QString markdown = short_spans_line(state.range(0));
    RQMarkdownParser parser;
    parser.addCodeEscapingParsing();
    parser.addMonospacedParsingWithFormattingBlock(nullptr);
    for (auto _ : state) {
        plat::MutableAttributedString text(markdown);
        benchmark::DoNotOptimize(parser.klp_parseAttributedMarkdownString(text, {0, text.length()}).size());
    }
}
BENCHMARK(BM_BackQuoteShortSpansOneLine)->Apply(short_spans_sizes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
