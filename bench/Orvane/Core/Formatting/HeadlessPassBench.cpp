// Baselines (same text): md4c building the same formatted note in a QTextDocument through
// QTextCursor (its callbacks setting the same runs: headings, emphasis, code, links, lists,
// quotes), and md4c alone reporting blocks and spans and building nothing (the floor).
//
// The headless whole-text pass (a 1 MB Markdown note formatted without a
// view, as import and Markdown paste do) beside md4c in the same run, twice:
// filling a QTextDocument with the formatted note (a paragraph per block,
// character formats per span, as any program that shows formatted Markdown
// must build it), and parsing alone, which only reports blocks and spans to
// its callbacks. The first is the fair comparison; the second says what
// parsing costs at the least. (md4c's document holds the text without the
// Markdown marks, which the pass keeps visible and styles too.)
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

#include <QFont>
#include <QFontDatabase>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextListFormat>

#include <md4c.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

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

// md4c's callbacks building the formatted note: each block a paragraph of
// the document (headings larger and bold, quotes and list items indented,
// code blocks in the fixed font), each span a character format laid over the
// one around it (bold, italic, struck, code, link), the text inserted with
// the format in force.
class DocumentBuilder {
public:
    // The document keeps no undo steps (a formatted import has none to
    // undo), and the whole build is one edit block.
    explicit DocumentBuilder(QTextDocument& document)
        : m_cursor(&document), m_fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
        document.setUndoRedoEnabled(false);
        m_cursor.beginEditBlock();
        m_formats.push_back(QTextCharFormat());
    }
    ~DocumentBuilder() { m_cursor.endEditBlock(); }

    static int enter_block(MD_BLOCKTYPE type, void* detail, void* self) {
        static_cast<DocumentBuilder*>(self)->begin_block(type, detail);
        return 0;
    }
    static int leave_block(MD_BLOCKTYPE type, void*, void* self) {
        auto& builder = *static_cast<DocumentBuilder*>(self);
        if (type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL)
            --builder.m_indent;
        if (type == MD_BLOCK_H || type == MD_BLOCK_CODE)
            builder.m_formats.pop_back();
        return 0;
    }
    static int enter_span(MD_SPANTYPE type, void* detail, void* self) {
        static_cast<DocumentBuilder*>(self)->begin_span(type, detail);
        return 0;
    }
    static int leave_span(MD_SPANTYPE, void*, void* self) {
        static_cast<DocumentBuilder*>(self)->m_formats.pop_back();
        return 0;
    }
    static int text(MD_TEXTTYPE type, const MD_CHAR* characters, MD_SIZE size, void* self) {
        auto& builder = *static_cast<DocumentBuilder*>(self);
        if (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR)
            builder.m_cursor.insertText(QStringLiteral(" "), builder.m_formats.back());
        else
            builder.m_cursor.insertText(QString::fromUtf8(characters, qsizetype(size)),
                                        builder.m_formats.back());
        return 0;
    }

private:
    void begin_block(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            ++m_indent;
            return;
        case MD_BLOCK_H: {
            QTextCharFormat heading = m_formats.back();
            heading.setFontWeight(QFont::Bold);
            heading.setFontPointSize(24 - 3 * static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            m_formats.push_back(heading);
            break;
        }
        case MD_BLOCK_CODE: {
            QTextCharFormat code = m_formats.back();
            code.setFont(m_fixed);
            m_formats.push_back(code);
            break;
        }
        case MD_BLOCK_DOC:
        case MD_BLOCK_TABLE:
        case MD_BLOCK_THEAD:
        case MD_BLOCK_TBODY:
        case MD_BLOCK_TR:
            return;
        case MD_BLOCK_LI:
        case MD_BLOCK_HR:
        case MD_BLOCK_HTML:
        case MD_BLOCK_P:
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            break;
        }
        QTextBlockFormat block;
        block.setIndent(m_indent);
        if (m_first_block)
            m_cursor.setBlockFormat(block);
        else
            m_cursor.insertBlock(block);
        m_first_block = false;
    }

    void begin_span(MD_SPANTYPE type, void* detail) {
        QTextCharFormat format = m_formats.back();
        switch (type) {
        case MD_SPAN_STRONG:
            format.setFontWeight(QFont::Bold);
            break;
        case MD_SPAN_EM:
            format.setFontItalic(true);
            break;
        case MD_SPAN_DEL:
            format.setFontStrikeOut(true);
            break;
        case MD_SPAN_CODE:
            format.setFont(m_fixed);
            format.setBackground(Qt::lightGray);
            break;
        case MD_SPAN_A: {
            const MD_ATTRIBUTE& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
            format.setAnchor(true);
            format.setAnchorHref(QString::fromUtf8(href.text, qsizetype(href.size)));
            format.setFontUnderline(true);
            format.setForeground(Qt::blue);
            break;
        }
        case MD_SPAN_IMG:
        case MD_SPAN_U:
        case MD_SPAN_LATEXMATH:
        case MD_SPAN_LATEXMATH_DISPLAY:
        case MD_SPAN_WIKILINK:
            break;
        }
        m_formats.push_back(format);
    }

    QTextCursor m_cursor;
    const QFont m_fixed;
    std::vector<QTextCharFormat> m_formats;
    int m_indent = 0;
    bool m_first_block = true;
};

void BM_Baseline_Md4cToTextDocument(benchmark::State& state) {
    bench_support::ensure_gui();
    const QByteArray utf8 = note(state.range(0)).toUtf8();
    MD_PARSER parser{};
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = DocumentBuilder::enter_block;
    parser.leave_block = DocumentBuilder::leave_block;
    parser.enter_span = DocumentBuilder::enter_span;
    parser.leave_span = DocumentBuilder::leave_span;
    parser.text = DocumentBuilder::text;
    int blocks = 0;
    int characters = 0;
    for (auto _ : state) {
        QTextDocument document;
        {
            DocumentBuilder builder(document);
            benchmark::DoNotOptimize(md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &builder));
        }
        blocks = document.blockCount();
        characters = document.characterCount();
    }
    state.counters["blocks"] = double(blocks);
    state.counters["document_length"] = double(characters);
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_Baseline_Md4cToTextDocument)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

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
