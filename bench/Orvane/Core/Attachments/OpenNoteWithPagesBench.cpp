// Baseline (same note, same view): its tables and code blocks opened as plain text.
//
// Opening a note that holds 10 tables and 10 code blocks in the editor text
// view until every page it started is ready and shows its content, against
// opening the same note with those tables and code blocks as plain text,
// measured side by side in the same run, in an offscreen window. Two editor
// heights: one that shows the whole note (every page starts) and an
// ordinary 400-point window, where pages start only for the attachments in
// sight. A third measure stops once the editor has drawn the note, its pages
// started but not ready: how long the note takes to show. The ratios are
// printed at the end. Run by hand: bench_orvane_web_attachments.
//
// The web engine starts with the first page of a process: the first note
// with blocks (a table and a code block) is measured in a child process of
// its own, against a plain note's open in that child (the same note with
// its blocks as text), cold and with the engine warmed up at an idle moment
// before, as the program does when its notes hold blocks. The child also
// opens the note with blocks again right after the plain note (coming
// back), and again after a plain note shown for a second (read, as a
// person does before coming back), and reports the memory the warm engine
// takes.

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Platform/Web/WebView.h"
#include "bench/Support/ProcessMemory.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kTables = 10;
constexpr int kCodeBlocks = 10;

QString code_text(int n) {
    QString code;
    for (int line = 0; line < 20; ++line)
        code += QStringLiteral("let value%1_%2 = compute(%2) * %1;\n").arg(n).arg(line);
    return code;
}

plat::ValueMap table_json(int n) {
    plat::ValueList rows;
    for (int r = 0; r < 3; ++r)
        rows.append(
            plat::ValueList{QStringLiteral("item %1.%2").arg(n).arg(r), QString::number(r * 7), "ok"});
    return {{"headers", plat::ValueList{"Name", "Count", "State"}}, {"rows", rows}};
}

struct Editor {
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<plat::ScrollView> scroll;
    std::shared_ptr<KLPTextView> view = KLPTextView::make();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    std::vector<std::shared_ptr<KLPWebViewTextAttachment>> attachments;

    // In a window, as the application shows a note: its pages are visible.
    explicit Editor(double height)
        : window(std::make_shared<plat::Window>(plat::Rect{0, 0, 600, height})),
          scroll(std::make_shared<plat::ScrollView>(plat::Rect{0, 0, 600, height})) {
        view->setFrameSize({600, height});
        view->setVerticallyResizable(true);
        configuration->setText_view(view);
        scroll->setDocumentView(view);
        window->contentView()->addSubview(scroll);
        window->orderFront();
    }
    ~Editor() {
        for (const auto& attachment : attachments)
            attachment->klp_clean_view(nullptr);
        window->close();
    }
    plat::AttributedString note(bool as_text, int blocks = kTables + kCodeBlocks) {
        const auto attributes = configuration->original_typing_attributes();
        plat::MutableAttributedString text;
        const auto line = [&](const QString& s) {
            text.appendAttributedString(plat::AttributedString(s + QLatin1Char('\n'), attributes));
        };
        for (int i = 0; i < blocks; ++i) {
            line(QStringLiteral("Paragraph %1 before the next block.").arg(i));
            const int n = i / 2;
            if (i % 2 == 0) {
                if (as_text) {
                    line(QStringLiteral("| Name | Count | State |\n| --- | --- | --- |"));
                    for (const plat::Value& row : table_json(n).value("rows").to_array()) {
                        QStringList cells;
                        for (const plat::Value& cell : row.to_array())
                            cells << cell.to_string();
                        line(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
                    }
                    continue;
                }
                auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
                table->populate_josn(table_json(n));
                attachments.push_back(table);
            } else {
                if (as_text) {
                    line(code_text(n).trimmed());
                    continue;
                }
                auto code = std::make_shared<KLPCodeBlockViewTextAttachment>();
                code->klp_attach_set_html(code_text(n));
                attachments.push_back(code);
            }
            text.appendAttributedString(
                plat::AttributedString::attributedStringWithAttachment(attachments.back(), attributes));
            text.appendAttributedString(plat::AttributedString(QStringLiteral("\n"), attributes));
        }
        return text;
    }
    void draw() {
        const plat::Rect visible = view->visibleRect();
        auto bitmap = view->bitmapImageRepForCachingDisplayInRect(visible, 1);
        view->cacheDisplayInRect(visible, *bitmap);
    }
    // Pages started and ready with their content shown.
    int started() {
        int n = 0;
        for (const auto& a : attachments)
            n += a->klp_attach_webview(*view) != nullptr;
        return n;
    }
    bool all_ready() {
        for (const auto& a : attachments)
            if (const auto page = a->klp_attach_webview(*view);
                page && (!page->doc_ready() || page->my_last_wk_height() <= 0))
                return false;
        return true;
    }
    // Opens the note and, when asked, waits for its pages; false when a page
    // never came.
    bool open(bool as_text, bool wait = true, int blocks = kTables + kCodeBlocks) {
        view->textStorage()->setAttributedString(note(as_text, blocks));
        view->sizeToFit();
        draw();
        if (!wait)
            return true;
        QDeadlineTimer deadline(60000);
        while (!all_ready()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            plat::MainQueue::shared().pump();
        }
        return true;
    }
};

std::map<std::string, double> g_means; // benchmark name -> mean ms

void run_open(benchmark::State& state, bool as_text, bool wait = true) {
    const double height = double(state.range(0));
    double total = 0;
    int pages = 0;
    for (auto _ : state) {
        Editor editor(height);
        const auto start = std::chrono::steady_clock::now();
        if (!editor.open(as_text, wait)) {
            state.SkipWithError("a page never reported ready");
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        total += elapsed.count() * 1000;
        pages = editor.started();
    }
    state.counters["pages"] = pages;
    g_means[std::string(as_text ? "text/"
                        : wait  ? "pages/"
                                : "shown/") +
            std::to_string(int(height))] = total / double(state.iterations());
}

void BM_OpenNoteWithPages(benchmark::State& state) {
    run_open(state, false);
}
void BM_OpenNoteAsPlainText(benchmark::State& state) {
    run_open(state, true);
}
// Until the editor has drawn the note once, its pages started but not yet
// ready: what the user waits for before the note shows (pages fill in).
void BM_OpenNoteShownPagesStarting(benchmark::State& state) {
    run_open(state, false, false);
}

BENCHMARK(BM_OpenNoteWithPages)
    ->Arg(4000)
    ->Arg(400)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenNoteAsPlainText)
    ->Arg(4000)
    ->Arg(400)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenNoteShownPagesStarting)
    ->Arg(4000)
    ->Arg(400)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- the first note with blocks, in a child process

// Kibibytes of a /proc status or smaps_rollup field; 0 when unreadable.
double proc_kb(const QString& file, const char* field) {
    return std::max(0L, proc_field_kib(file.toLocal8Bit().constData(), field));
}

// The engine's processes under this one (its zygote, renderer and helpers),
// their proportional set size summed in MiB: memory shared between them
// counts once.
double engine_processes_mib() {
    std::vector<QString> ours{QString::number(::getpid())};
    double kb = 0;
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (std::find(ours.begin(), ours.end(), pid) != ours.end() || !stat.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromLatin1(stat.readAll());
            const QStringList rest = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
            if (rest.size() > 1 && std::find(ours.begin(), ours.end(), rest[1]) != ours.end()) {
                ours.push_back(pid);
                kb += proc_kb(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss");
                grew = true;
            }
        }
    }
    return kb / 1024;
}

double own_mib() {
    return proc_kb(QStringLiteral("/proc/self/status"), "VmRSS") / 1024;
}

template <class Work> double ms_of(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kFirstNoteBlocks = 2;

// One child's run: a plain note, then (warm) the engine started at an idle
// moment, then the note with blocks until its pages show their content,
// the plain note, the note with blocks again, the plain note shown for a
// second, and the note with blocks once more; then the memory of the
// engine's processes once a note with many blocks let its pages go (the
// most spare pages kept). Prints one line.
int first_open_child(bool warm) {
    bool ok = true;
    const auto open_in_new_editor = [&](bool as_text) {
        Editor editor(400);
        const double ms = ms_of([&] { ok = editor.open(as_text, true, kFirstNoteBlocks) && ok; });
        return ms;
    };
    const auto read_plain_note = [&](int ms) {
        Editor reading(400);
        ok = reading.open(true, true, kFirstNoteBlocks) && ok;
        QDeadlineTimer shown(ms);
        while (!shown.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    };
    const double plain = open_in_new_editor(true);
    double own = 0, engine = 0;
    if (warm) {
        const double before = own_mib();
        bool ready = false;
        KLPWebViewTextAttachment::warm_pages([&] { ready = true; });
        QDeadlineTimer deadline(60000);
        while (!ready && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        own = own_mib() - before;
        engine = engine_processes_mib();
    }
    const double first = open_in_new_editor(false);
    const double plain_again = open_in_new_editor(true);
    const double back = open_in_new_editor(false);
    read_plain_note(1000);
    const double back_later = open_in_new_editor(false);
    {
        Editor many(4000);
        ok = many.open(false) && ok;
    }
    read_plain_note(3000);
    const double spares = engine_processes_mib();
    if (!ok)
        return 1;
    std::printf("first-open plain=%.1f first=%.1f plain_again=%.1f back=%.1f back_later=%.1f own_mib=%.1f "
                "engine_mib=%.1f spares_mib=%.1f\n",
                plain, first, plain_again, back, back_later, own, engine, spares);
    return 0;
}

struct FirstOpen {
    std::vector<double> plain, first, back, back_later, own, engine, spares;
};
std::map<bool, FirstOpen> g_first_opens; // by warm

double field(const QString& line, const QString& name) {
    for (const QString& part : line.split(u' '))
        if (part.startsWith(name + u'='))
            return part.mid(name.size() + 1).toDouble();
    return -1;
}

void BM_FirstNoteWithBlocks(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    FirstOpen& runs = g_first_opens[warm];
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {warm ? QStringLiteral("--first-open=warm") : QStringLiteral("--first-open=cold")});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            state.SkipWithError("the child failed");
            return;
        }
        const QString line = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(u'\n').last();
        runs.plain.push_back(field(line, QStringLiteral("plain")));
        runs.first.push_back(field(line, QStringLiteral("first")));
        runs.back.push_back(field(line, QStringLiteral("back")));
        runs.back_later.push_back(field(line, QStringLiteral("back_later")));
        runs.own.push_back(field(line, QStringLiteral("own_mib")));
        runs.engine.push_back(field(line, QStringLiteral("engine_mib")));
        runs.spares.push_back(field(line, QStringLiteral("spares_mib")));
        state.SetIterationTime(runs.first.back() / 1000);
    }
}
BENCHMARK(BM_FirstNoteWithBlocks)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

QString range_of(const std::vector<double>& values) {
    if (values.empty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1-%2").arg(*low, 0, 'f', 0).arg(*high, 0, 'f', 0);
}

double median_of(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print_first_opens() {
    for (const auto& [warm, runs] : g_first_opens) {
        const double plain = median_of(runs.plain);
        if (plain <= 0)
            continue;
        std::printf("first note with blocks, %s: %s ms (median %.1fx a plain note's open of %s ms), again "
                    "right after a plain note %s ms (%.1fx), after a second on a plain note %s ms (%.1fx)",
                    warm ? "engine warmed up" : "cold", qPrintable(range_of(runs.first)),
                    median_of(runs.first) / plain, qPrintable(range_of(runs.plain)),
                    qPrintable(range_of(runs.back)), median_of(runs.back) / plain,
                    qPrintable(range_of(runs.back_later)), median_of(runs.back_later) / plain);
        if (warm)
            std::printf("; warm engine: this process +%s MiB, engine processes %s MiB (PSS), %s MiB with the "
                        "most spare pages",
                        qPrintable(range_of(runs.own)), qPrintable(range_of(runs.engine)),
                        qPrintable(range_of(runs.spares)));
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    plat::prepare_web_views();
    QApplication app(argc, argv);
    QTemporaryDir root;
    KLPConstConfig config;
    config.base_path = root.path();
    plat::Error error;
    if (!KLPConst::shared().InitializeConst(config, &error)) {
        std::fprintf(stderr, "templates: %s\n", qPrintable(error.description));
        return 1;
    }
    KLPWebViewTextAttachment::set_template_folder(KLPConst::shared().html_path());
    KLPAttachmentHostView::install_view_factory();
    for (int i = 1; i < argc; ++i)
        if (const QString arg = QString::fromLocal8Bit(argv[i]);
            arg.startsWith(QStringLiteral("--first-open=")))
            return first_open_child(arg.endsWith(QStringLiteral("=warm")));
    {
        // Warm-up: the first page of a process starts the web engine.
        Editor warm(400);
        warm.open(false);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const char* height : {"4000", "400"}) {
        const double pages = g_means[std::string("pages/") + height];
        const double shown = g_means[std::string("shown/") + height];
        const double text = g_means[std::string("text/") + height];
        if (text > 0)
            std::printf(
                "editor %s pt high, against plain text: all pages ready %.1fx (%.1f ms), note shown with "
                "pages starting %.1fx (%.1f ms), plain text %.1f ms\n",
                height, pages / text, pages, shown / text, shown, text);
    }
    print_first_opens();
    benchmark::Shutdown();
    KLPViewTextAttachment::set_view_factory(nullptr);
    return 0;
}
