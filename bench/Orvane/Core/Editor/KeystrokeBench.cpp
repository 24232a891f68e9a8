// Baseline (same keys, text and repaint): a bare QTextEdit holding the same note.
//
// A key press in a 20,000-line note until its redraw is done: the editor
// text view with the editing hooks (the live Markdown pass, list and heading
// checks, restyling) in a window, against a bare QTextEdit holding the same
// text, measured side by side in the same run. Each benchmark types 1,000
// measured keystrokes (after a warm-up), at the end of the note and in its
// middle, a Return after every 60 characters, and reports the 50th and 95th
// percentile of the time from the key event to the end of the repaint. Two
// repaints are measured: the one the key asks for, as the event loop does it
// (only what changed), and a repaint of the whole visible page on both sides.
// The ratios are printed at the end.

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "bench/Orvane/Core/Editor/KeystrokeSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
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

constexpr int kLines = 20000;
constexpr int kWarmUp = 50;
constexpr int kMeasured = 1000;
constexpr int kLineLength = 60;
const QSize kSize(600, 800);

QString note_text() {
    const QString words =
        QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
                       "tempor incididunt ut labore et dolore magna aliqua ut enim ad minim ");
    QString text;
    text.reserve(kLines * 70);
    for (int i = 0; i < kLines; ++i) {
        text += words.mid((i * 7) % 40, 58);
        if (i + 1 < kLines)
            text += u'\n';
    }
    return text;
}

// The keys typed: a sentence, with a Return after every 60 characters.
QChar key_at(int i) {
    static const QString sentence = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    if ((i + 1) % (kLineLength + 1) == 0)
        return u'\r';
    return sentence.at(i % sentence.size());
}

using namespace keystroke_bench;

enum class Where { End, Middle };
enum class Repaint { AsAsked, WholePage };

void type_into_editor(benchmark::State& state, Where where, Repaint repaint, const std::string& name) {
    EditorInWindow editor(kSize, note_text());
    const auto& window = editor.window;
    const QString text = editor.view->string();
    if (!editor.place_caret(where == Where::End ? text.size() : text.indexOf(u'\n', text.size() / 2))) {
        state.SkipWithError("the editor's window is not shown: nothing would be drawn");
        return;
    }

    std::vector<double> samples;
    samples.reserve(kMeasured);
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + kMeasured; ++i) {
            const QChar c = key_at(i);
            const plat::Event key =
                c == u'\r' ? plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Return,
                                                   QStringLiteral("\r"), 0, QStringLiteral("\r"), false,
                                                   window.get())
                           : plat::Event::keyEvent(plat::EventType::KeyDown,
                                                   c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown,
                                                   QString(c), 0, QString(c), false, window.get());
            const auto start = Clock::now();
            window->sendEvent(key);
            plat::MainQueue::shared().pump();
            if (repaint == Repaint::WholePage)
                window->display();
            else
                window->displayIfNeeded();
            QApplication::processEvents();
            const double ms = ms_since(start);
            if (i >= kWarmUp)
                samples.push_back(ms);
        }
    }
    report(state, name, samples);
    window->close();
}

void type_into_bare(benchmark::State& state, Where where, Repaint repaint, const std::string& name) {
    QTextEdit edit;
    edit.setAcceptRichText(false);
    edit.setFont(QFont(QStringLiteral("DejaVu Sans"), 13));
    edit.setPlainText(note_text());
    edit.resize(kSize);
    edit.show();
    edit.setFocus();
    QTextCursor cursor = edit.textCursor();
    if (where == Where::End) {
        cursor.movePosition(QTextCursor::End);
    } else {
        cursor.setPosition(edit.toPlainText().indexOf(u'\n', edit.toPlainText().size() / 2));
    }
    edit.setTextCursor(cursor);
    edit.ensureCursorVisible();
    QApplication::processEvents();

    std::vector<double> samples;
    samples.reserve(kMeasured);
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + kMeasured; ++i) {
            const QChar c = key_at(i);
            const int qt_key = c == u'\r'  ? Qt::Key_Return
                               : c == u' ' ? Qt::Key_Space
                                           : int(c.toUpper().unicode());
            QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier,
                            c == u'\r' ? QStringLiteral("\r") : QString(c));
            const auto start = Clock::now();
            QApplication::sendEvent(&edit, &press);
            if (repaint == Repaint::WholePage)
                edit.viewport()->repaint();
            // The repaint the key asked for happens on the event loop.
            QApplication::processEvents();
            const double ms = ms_since(start);
            if (i >= kWarmUp)
                samples.push_back(ms);
        }
    }
    report(state, name, samples);
}

// Arguments: where (0 end, 1 middle), repaint (0 as asked, 1 whole page).
std::string case_name(const benchmark::State& state) {
    return std::string(state.range(0) == 0 ? "end" : "middle") + (state.range(1) == 0 ? "" : ", whole page");
}
Where where_of(const benchmark::State& state) {
    return state.range(0) == 0 ? Where::End : Where::Middle;
}
Repaint repaint_of(const benchmark::State& state) {
    return state.range(1) == 0 ? Repaint::AsAsked : Repaint::WholePage;
}

void BM_EditorKeystroke(benchmark::State& state) {
    type_into_editor(state, where_of(state), repaint_of(state), "editor " + case_name(state));
}
void BM_BareKeystroke(benchmark::State& state) {
    type_into_bare(state, where_of(state), repaint_of(state), "bare " + case_name(state));
}

const std::vector<std::vector<int64_t>> kCases{{0, 1}, {0, 1}};
BENCHMARK(BM_EditorKeystroke)->ArgsProduct(kCases)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareKeystroke)->ArgsProduct(kCases)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* where : {"end", "middle", "end, whole page", "middle, whole page"}) {
        const auto editor = results().find(std::string("editor ") + where);
        const auto bare = results().find(std::string("bare ") + where);
        if (editor == results().end() || bare == results().end() || bare->second.p50 <= 0 ||
            bare->second.p95 <= 0)
            continue;
        std::printf("keystroke at %s: editor/bare p50 %.2fx (%.2f / %.2f ms), p95 %.2fx (%.2f / %.2f ms)\n",
                    where, editor->second.p50 / bare->second.p50, editor->second.p50, bare->second.p50,
                    editor->second.p95 / bare->second.p95, editor->second.p95, bare->second.p95);
    }
    return 0;
}
