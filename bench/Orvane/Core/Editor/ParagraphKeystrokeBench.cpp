// Baseline (same keys, paragraph, font and repaint): a bare QTextEdit holding the same paragraph.
//
// A key press inside one long paragraph (no line breaks) until its redraw is
// done: the editor text view with the editing hooks (the live Markdown pass,
// list and heading checks, restyling) in a window, against a bare QTextEdit
// holding the same text, measured side by side in the same run. The
// paragraph is about 2,000, 9,000 or 30,000 characters of plain words, or of
// words with inline Markdown (bold, tags, links) every few words. Each case
// types a sentence without Returns (after a warm-up), at the end of the
// paragraph and in its middle, and reports the 50th and 95th percentile of
// the time from the key event to the end of the repaint the key asked for.
// The ratios are printed at the end.
//
// Shaping a paragraph costs much more in some fonts than in others, and
// both sides shape the whole paragraph on each key: the baseline shows the
// paragraph in the editor's body font (the theme's). The same baseline in
// DejaVu Sans 13 (the one KeystrokeBench uses) is measured and printed too.

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/QtConversions.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "bench/Orvane/Core/Editor/KeystrokeSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUp = 20;
const QSize kSize(600, 800);

// Fewer keys in the longest paragraph: each of them costs a layout of it on
// both sides.
int measured_keys(int length) {
    return length > 10000 ? 200 : 400;
}

QString paragraph(int length, bool markdown) {
    const QString words =
        QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
                       "tempor incididunt ut labore et dolore magna aliqua ut enim ad minim ");
    const QString marked = QStringLiteral("lorem **ipsum dolor** sit amet #consectetur adipiscing "
                                          "[elit sed](https://example.org/do) eiusmod tempor "
                                          "incididunt ut #labore et **dolore** magna aliqua ut ");
    const QString& unit = markdown ? marked : words;
    QString text;
    text.reserve(length + unit.size());
    while (text.size() < length)
        text += unit;
    text.truncate(length);
    return text;
}

QChar key_at(int i) {
    static const QString sentence = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    return sentence.at(i % sentence.size());
}

// The caret: the end of the paragraph, or the word boundary nearest its middle.
int caret_in(const QString& text, bool middle) {
    return middle ? int(text.indexOf(u' ', text.size() / 2)) + 1 : int(text.size());
}

using namespace keystroke_bench;

struct Case {
    int length;
    bool middle;
    bool markdown;
};

Case case_of(const benchmark::State& state) {
    return {int(state.range(0)), state.range(1) != 0, state.range(2) != 0};
}

std::string case_name(const Case& c) {
    return std::to_string(c.length) + (c.markdown ? " markdown" : " plain") + (c.middle ? " middle" : " end");
}

void BM_EditorParagraphKey(benchmark::State& state) {
    const Case c = case_of(state);
    EditorInWindow editor(kSize, paragraph(c.length, c.markdown));
    const auto& window = editor.window;
    if (!editor.place_caret(caret_in(editor.view->string(), c.middle))) {
        state.SkipWithError("the editor's window is not shown: nothing would be drawn");
        return;
    }

    const int measured = measured_keys(c.length);
    std::vector<double> samples;
    samples.reserve(measured);
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + measured; ++i) {
            const QChar k = key_at(i);
            const plat::Event key = plat::Event::keyEvent(
                plat::EventType::KeyDown, k == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown,
                QString(k), 0, QString(k), false, window.get());
            const auto start = Clock::now();
            window->sendEvent(key);
            plat::MainQueue::shared().pump();
            window->displayIfNeeded();
            QApplication::processEvents();
            const double ms = ms_since(start);
            if (i >= kWarmUp)
                samples.push_back(ms);
        }
    }
    report(state, "editor " + case_name(c), samples);
    window->close();
}

// The editor's body font: the one its typing attributes carry.
QFont body_font() {
    const auto configuration = KLPOrvaneEngineConfiguration::default_configuration();
    const std::optional<plat::Font> font =
        plat::font_of(configuration->original_typing_attributes().value(plat::AttributeKey::Font));
    return font ? plat::to_qfont(*font) : QFont();
}

void BM_BareParagraphKey(benchmark::State& state) {
    const Case c = case_of(state);
    const bool dejavu = state.range(3) != 0;
    QTextEdit edit;
    edit.setAcceptRichText(false);
    edit.setFont(dejavu ? QFont(QStringLiteral("DejaVu Sans"), 13) : body_font());
    edit.setPlainText(paragraph(c.length, c.markdown));
    edit.resize(kSize);
    edit.show();
    edit.setFocus();
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(caret_in(edit.toPlainText(), c.middle));
    edit.setTextCursor(cursor);
    edit.ensureCursorVisible();
    QApplication::processEvents();

    const int measured = measured_keys(c.length);
    std::vector<double> samples;
    samples.reserve(measured);
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + measured; ++i) {
            const QChar k = key_at(i);
            const int qt_key = k == u' ' ? Qt::Key_Space : int(k.toUpper().unicode());
            QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, QString(k));
            const auto start = Clock::now();
            QApplication::sendEvent(&edit, &press);
            // The repaint the key asked for happens on the event loop.
            QApplication::processEvents();
            const double ms = ms_since(start);
            if (i >= kWarmUp)
                samples.push_back(ms);
        }
    }
    report(state, (dejavu ? "dejavu " : "bare ") + case_name(c), samples);
}

// Arguments: paragraph length, where (0 end, 1 middle), text (0 plain words,
// 1 inline Markdown); for the baseline, its font (0 the editor's, 1 DejaVu Sans 13).
const std::vector<std::vector<int64_t>> kCases{{2000, 9000, 30000}, {0, 1}, {0, 1}};
const std::vector<std::vector<int64_t>> kBareCases{{2000, 9000, 30000}, {0, 1}, {0, 1}, {0, 1}};
BENCHMARK(BM_EditorParagraphKey)->ArgsProduct(kCases)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParagraphKey)->ArgsProduct(kBareCases)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, editor] : results()) {
        if (name.rfind("editor ", 0) != 0)
            continue;
        const std::string which = name.substr(7);
        const auto bare = results().find("bare " + which);
        if (bare == results().end() || bare->second.p50 <= 0 || bare->second.p95 <= 0)
            continue;
        std::printf("paragraph %s: editor/bare p50 %.2fx (%.2f / %.2f ms), p95 %.2fx (%.2f / %.2f ms)",
                    which.c_str(), editor.p50 / bare->second.p50, editor.p50, bare->second.p50,
                    editor.p95 / bare->second.p95, editor.p95, bare->second.p95);
        const auto dejavu = results().find("dejavu " + which);
        if (dejavu != results().end() && dejavu->second.p50 > 0 && dejavu->second.p95 > 0)
            std::printf("; bare in DejaVu Sans 13: p50 %.2fx (%.2f ms), p95 %.2fx (%.2f ms)",
                        editor.p50 / dejavu->second.p50, dejavu->second.p50, editor.p95 / dejavu->second.p95,
                        dejavu->second.p95);
        std::printf("\n");
    }
    return 0;
}
