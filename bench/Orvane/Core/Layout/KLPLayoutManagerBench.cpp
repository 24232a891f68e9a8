// Baseline (same paragraph): Qt's QTextLayout shaping it, alone and then painted.
//
// One keystroke in a 20,000-line formatted note with the editor's layout
// manager: the touched paragraph laid out again (spacing asked of the
// delegate, which reads the style settings and the neighbours' kinds) and
// its line redrawn with the decorations (quote bar, code background, list
// symbols) into the window's picture of the visible part, as a window
// repaints the rectangle an edit dirtied. The baseline, in the same run, is
// Qt's QTextLayout shaping that one paragraph alone; the ratio is what the
// editor's text system adds.
//
// Two more pairs split that ratio: relayout without the redraw against the
// same baseline (what layout costs), and Qt alone laying the paragraph out
// and painting its line into a picture of the same size (what Qt's own
// painting costs, which the layout-only baseline leaves out).
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Layout/KLPTextContainer.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/QtConversions.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextView.h"
#include "bench/Support/GuiEnvironment.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <benchmark/benchmark.h>

using namespace plat;

namespace {

constexpr double kWidth = 600;
constexpr int kLines = 20000;

Font bench_font() {
    return FontManager::shared().font_named(QStringLiteral("DejaVu Sans"), 13).value_or(Font::system(13));
}

AttributeDictionary body() {
    AttributeDictionary a;
    a.insert(AttributeKey::Font, font_value(bench_font()));
    return a;
}

AttributeDictionary block(unsigned list_type) {
    AttributeDictionary a = body();
    auto style = KLPBaseParagraphStyle::style_for_list_type(list_type);
    style->setHeadIndent(28);
    a.insert(KLPAttributeKey::custom_list, list_type);
    a.insert(KLPTextAttributes::kind_key(list_type), list_type);
    a.insert(AttributeKey::ParagraphStyle, Value(std::shared_ptr<ParagraphStyle>(style)));
    return a;
}

QString line_text(int i) {
    return QStringLiteral("line %1 lorem ipsum dolor sit amet consectetur adipiscing elit sed do").arg(i);
}

// Plain lines, bullets, quotes and code lines in turn.
MutableAttributedString long_note() {
    MutableAttributedString text;
    for (int i = 0; i < kLines; ++i) {
        switch (i % 4) {
        case 0:
            text.appendAttributedString(AttributedString(line_text(i) + u'\n', body()));
            break;
        case 1: {
            const AttributeDictionary a = block(KLPListTypeUnordered);
            text.appendAttributedString(AttributedString::attributedStringWithAttachment(
                std::make_shared<KLPDashTextAttachment>(), a));
            text.appendAttributedString(AttributedString(u'\t' + line_text(i) + u'\n', a));
            break;
        }
        case 2:
            text.appendAttributedString(
                AttributedString(u'\t' + line_text(i) + u'\n', block(KLPListTypeQuote)));
            break;
        default:
            text.appendAttributedString(
                AttributedString(u'\t' + line_text(i) + u'\n', block(KLPListTypeCodeBlock)));
            break;
        }
    }
    return text;
}

// One keystroke and its undoing in the middle of the long note, drawn into
// the window's picture or (without `draw`) only laid out.
void run_keystrokes(benchmark::State& state, bool draw) {
    bench_support::ensure_gui();
    auto storage = std::make_shared<TextStorage>(long_note());
    auto layout = std::make_shared<KLPLayoutManager>();
    auto container = std::make_shared<KLPTextContainer>(Size{kWidth - 40, TextContainer::LargestSize});
    layout->addTextContainer(container);
    layout->replaceTextStorage(storage);
    auto view = std::make_shared<TextView>(Rect{0, 0, kWidth, 800}, container);
    view->setTextContainerInset({20, 10});
    layout->ensureLayoutForTextContainer(*container);
    // A quote line in the middle of the note.
    const Index middle = storage->string().indexOf(line_text(10002)) + 5;
    // The window's picture of what it shows: the edited line in the middle.
    const double visible_top = layout->lineFragmentRectForGlyphAtIndex(middle).y() - 400;
    BitmapContext window_picture(Size{kWidth, 800}, 1);
    GraphicsContext& window_context = window_picture.context();
    auto keystroke = [&](Range range, const QString& text) {
        storage->beginEditing();
        storage->replaceCharactersInRange(range, text);
        storage->endEditing();
        layout->ensureLayoutForTextContainer(*container);
        view->layoutSubtreeIfNeeded();
        if (!draw) {
            benchmark::DoNotOptimize(layout->lineFragmentRectForGlyphAtIndex(middle));
            return;
        }
        Range line;
        const Rect fragment = layout->lineFragmentRectForGlyphAtIndex(middle, &line);
        const Rect dirty{0, fragment.y() + 10, kWidth, fragment.height()};
        window_context.saveGState();
        window_context.translate(0, -visible_top);
        window_context.clipToRect(dirty);
        view->drawHierarchy(window_context, dirty);
        window_context.restoreGState();
        benchmark::DoNotOptimize(window_picture.pixelsWide());
    };
    for (auto _ : state) {
        keystroke({middle, 0}, QStringLiteral("x"));
        keystroke({middle, 1}, QString());
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["per_keystroke_us"] = benchmark::Counter(
        2 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KeystrokeRelayoutAndRedraw(benchmark::State& state) {
    run_keystrokes(state, true);
}
BENCHMARK(BM_KeystrokeRelayoutAndRedraw)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeRelayoutOnly(benchmark::State& state) {
    run_keystrokes(state, false);
}
BENCHMARK(BM_KeystrokeRelayoutOnly)->Unit(benchmark::kMicrosecond);

// Baseline: Qt shaping and breaking the touched paragraph alone, twice.
void BM_KeystrokeBaselineQTextLayout(benchmark::State& state) {
    bench_support::ensure_gui();
    const QFont font = to_qfont(bench_font());
    const QString paragraph = u'\t' + line_text(10002);
    for (auto _ : state) {
        for (int keystroke = 0; keystroke < 2; ++keystroke) {
            QTextLayout text_layout(paragraph, font);
            text_layout.beginLayout();
            while (text_layout.createLine().isValid())
                text_layout.lineAt(text_layout.lineCount() - 1).setLineWidth(kWidth - 50);
            text_layout.endLayout();
            benchmark::DoNotOptimize(text_layout.lineCount());
        }
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["per_keystroke_us"] = benchmark::Counter(
        2 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KeystrokeBaselineQTextLayout)->Unit(benchmark::kMicrosecond);

// Qt alone doing what a keystroke needs on screen: the paragraph laid out
// with its glyphs kept, its first line's strip filled and the line painted,
// clipped to the strip, into a picture the size of the window's.
void BM_KeystrokeBaselineQTextLayoutAndDraw(benchmark::State& state) {
    bench_support::ensure_gui();
    const QFont font = to_qfont(bench_font());
    const QString paragraph = u'\t' + line_text(10002);
    QImage picture(int(kWidth), 800, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (auto _ : state) {
        for (int keystroke = 0; keystroke < 2; ++keystroke) {
            QTextLayout text_layout(paragraph, font);
            text_layout.setCacheEnabled(true);
            text_layout.beginLayout();
            while (text_layout.createLine().isValid())
                text_layout.lineAt(text_layout.lineCount() - 1).setLineWidth(kWidth - 50);
            text_layout.endLayout();
            const QTextLine line = text_layout.lineAt(0);
            const QRectF strip(0, 400, kWidth, line.height());
            painter.save();
            painter.setClipRect(strip);
            painter.fillRect(strip, Qt::white);
            line.draw(&painter, QPointF(20, 400));
            painter.restore();
            benchmark::DoNotOptimize(picture.constBits());
        }
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["per_keystroke_us"] = benchmark::Counter(
        2 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KeystrokeBaselineQTextLayoutAndDraw)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
