// Baseline (same paragraphs): Qt's QTextLayout shaping them.
//
// Text layout on the editor's hot paths: a keystroke in a long note until
// its layout is complete again, and the first layout of a 1 MB text. The
// baselines are Qt's own shaping of the same paragraphs (QTextLayout, the
// engine underneath), so the difference is what the text view, the storage
// and the paragraph cache add.
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/QtConversions.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"
#include "bench/Support/GuiEnvironment.h"

#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace plat;

namespace {

constexpr double kWidth = 600;

Font bench_font() {
    return FontManager::shared().font_named(QStringLiteral("DejaVu Sans"), 13).value_or(Font::system(13));
}

AttributeDictionary bench_attributes() {
    AttributeDictionary a;
    a.insert(AttributeKey::Font, font_value(bench_font()));
    return a;
}

QString lines(int count, int approximate_length) {
    const QString words =
        QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
                       "tempor incididunt ut labore et dolore magna aliqua ut enim ad minim ");
    QString text;
    text.reserve(count * (approximate_length + 8));
    for (int i = 0; i < count; ++i) {
        const int start = (i * 7) % 40;
        text += QString::number(i) + u' ' + words.mid(start, approximate_length) + u'\n';
    }
    return text;
}

// Typing a character in the middle of a 10,000-line note and deleting it
// again, each followed by a complete layout; counted per keystroke.
void BM_KeystrokeToLayoutComplete(benchmark::State& state) {
    bench_support::ensure_gui();
    auto view = std::make_shared<TextView>(Rect{0, 0, kWidth, 400});
    view->setTypingAttributes(bench_attributes());
    view->setString(lines(10000, 60));
    auto lm = view->layoutManager();
    lm->ensureLayoutForTextContainer(*view->textContainer());
    const Index middle = view->string().indexOf(QStringLiteral("5000 ")) + 5;
    view->setSelectedRange({middle, 0});
    for (auto _ : state) {
        view->insertText(QStringLiteral("x"));
        lm->ensureLayoutForTextContainer(*view->textContainer());
        view->doCommandBySelector(QStringLiteral("deleteBackward:"));
        lm->ensureLayoutForTextContainer(*view->textContainer());
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["per_keystroke_us"] = benchmark::Counter(
        2 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KeystrokeToLayoutComplete)->Unit(benchmark::kMicrosecond);

// Baseline: Qt shaping and breaking that one paragraph, twice.
void BM_KeystrokeBaseline(benchmark::State& state) {
    bench_support::ensure_gui();
    const QFont font = to_qfont(bench_font());
    const QString paragraph = lines(5001, 60).section(u'\n', 5000, 5000);
    for (auto _ : state) {
        for (int keystroke = 0; keystroke < 2; ++keystroke) {
            QTextLayout layout(paragraph, font);
            layout.beginLayout();
            while (layout.createLine().isValid())
                layout.lineAt(layout.lineCount() - 1).setLineWidth(kWidth - 10);
            layout.endLayout();
            benchmark::DoNotOptimize(layout.lineCount());
        }
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["per_keystroke_us"] = benchmark::Counter(
        2 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KeystrokeBaseline)->Unit(benchmark::kMicrosecond);

const QString& one_megabyte() {
    // About a million UTF-16 units in lines of 60–70 characters.
    static const QString text = lines(15000, 62);
    return text;
}

// A new storage, layout manager and container, the whole text laid out.
void BM_FirstLayoutOfOneMegabyte(benchmark::State& state) {
    bench_support::ensure_gui();
    const AttributedString text(one_megabyte(), bench_attributes());
    for (auto _ : state) {
        auto storage = std::make_shared<TextStorage>(text);
        auto lm = std::make_shared<LayoutManager>();
        auto container = std::make_shared<TextContainer>(Size{kWidth, TextContainer::LargestSize});
        lm->addTextContainer(container);
        lm->replaceTextStorage(storage);
        lm->ensureLayoutForTextContainer(*container);
        benchmark::DoNotOptimize(lm->usedRectForTextContainer(*container));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * one_megabyte().size() * 2);
}
BENCHMARK(BM_FirstLayoutOfOneMegabyte)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: Qt shaping and breaking each paragraph of the same text.
void BM_FirstLayoutBaseline(benchmark::State& state) {
    bench_support::ensure_gui();
    const QFont font = to_qfont(bench_font());
    const QStringList paragraphs = one_megabyte().split(u'\n');
    for (auto _ : state) {
        std::vector<std::unique_ptr<QTextLayout>> kept;
        kept.reserve(paragraphs.size());
        for (const QString& p : paragraphs) {
            auto layout = std::make_unique<QTextLayout>(p, font);
            layout->beginLayout();
            while (layout->createLine().isValid())
                layout->lineAt(layout->lineCount() - 1).setLineWidth(kWidth - 10);
            layout->endLayout();
            kept.push_back(std::move(layout));
        }
        benchmark::DoNotOptimize(kept.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * one_megabyte().size() * 2);
}
BENCHMARK(BM_FirstLayoutBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
