// Baselines do the same work where they can: the pane's switch and open
// (document, editor, formatting, layout, first paint) against the floor of
// reading the same note files headlessly; typing at the end of a 20,000-line
// note and the memory that note holds against a bare QTextEdit holding the
// same text, given the same keys.
//
// The main window's editor pane on a real store, off screen (or on X with
// QT_QPA_PLATFORM=xcb and DISPLAY set).
//
// Switching: the selection moves between two formatted notes of 1,000 lines;
// each switch opens the note's document, builds its editor, rolls it in, lays
// out and paints the window, and closes the other (the roll's 0.25 s runs on a manual clock, so only the
// work is measured). Opening a large note: a formatted note of about 1 MB
// shown and painted in the pane. Baseline for both, in the same run: the same note files opened
// headlessly (read into a document, no editor), which is the floor under
// what the pane does.
//
// Typing: 112 keys (a sentence) at the end of a plain note of 20,000 lines
// (1.2 MB), each delivered, processed and painted, 30 ms of the manual clock
// apart as a quick typist's are, then 2 s more so that the save the typing
// asked for runs too (the package written and the note's search entry): the
// processor time of the whole process (every thread) per key, against a bare
// QTextEdit given the same keys over the same text in a window of the same
// size. The ratio of the medians of the repetitions is printed at the end,
// and the save's share of the pane's time as a counter.
//
// Memory: separate processes of this program (--role=pane, --role=bare) show
// that note in the pane (chosen after a short note, as from the note list),
// or in a bare QTextEdit, and print their resident memory once drawn; the
// pane's process also before the long note opens (the program's pane with a
// short note). The aim: the pane with the note within twice the
// bare editor with the note plus the empty pane.
//
// The store and notes are made once per run, outside every timed loop. On a
// shared machine run with --benchmark_repetitions=9 and compare medians.
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Themes/KLPThemeManager.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/StoreQueues.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/Store/VardelleModel.h"
#include "bench/Support/PerfControl.h"
#include "bench/Support/ProcessMemory.h"

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Platform/UI/Event.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// A note formatted as people write them: headings, lists and checkboxes,
// emphasis, code spans, links, tags and quotes, a line of each kind in turn.
QString lines_text(int lines, const QString& label) {
    QString text = QStringLiteral("# ") + label + u'\n';
    for (int i = 0; i < lines; ++i) {
        const QString n = QString::number(i);
        switch (i % 8) {
        case 0:
            text += QStringLiteral("## Section ") + n + QStringLiteral(" of ") + label;
            break;
        case 1:
            text += QStringLiteral("- line ") + n + QStringLiteral(" with **bold words** and a #tag");
            break;
        case 2:
            text += QStringLiteral("- [ ] to do ") + n + QStringLiteral(" with *some emphasis*");
            break;
        case 3:
            text += QStringLiteral("- [x] done ") + n + QStringLiteral(" and `code span` here");
            break;
        case 4:
            text += QStringLiteral("A paragraph ") + n +
                    QStringLiteral(" linking [a page](https://example.com/p") + n + QStringLiteral(")");
            break;
        case 5:
            text += QStringLiteral("> a quote ") + n + QStringLiteral(" with ~~struck~~ words");
            break;
        case 6:
            text += QStringLiteral("1. numbered ") + n + QStringLiteral(" and ==marked== text");
            break;
        default:
            text += QStringLiteral("Plain line ") + n + QStringLiteral(" with a few more words of text");
            break;
        }
        text += u'\n';
    }
    return text;
}

// The long note typed into: 20,000 plain lines of about 58 characters.
constexpr int kLongNoteLines = 20000;
QString long_plain_text() {
    const QString words =
        QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
                       "tempor incididunt ut labore et dolore magna aliqua ut enim ad minim ");
    QString text;
    text.reserve(kLongNoteLines * 60);
    for (int i = 0; i < kLongNoteLines; ++i) {
        text += words.mid((i * 7) % 40, 58);
        if (i + 1 < kLongNoteLines)
            text += u'\n';
    }
    return text;
}

// What a run made: the notes it needs.
enum class Notes { All, LongPlainOnly };

struct Bench {
    int argc = 1;
    char name[6] = "bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    plat::ManualClock clock{1'700'000'000};
    std::unique_ptr<plat::ScopedClock> scoped;
    QTemporaryDir dir;
    std::shared_ptr<plat::ManualStoreQueues> queues = std::make_shared<plat::ManualStoreQueues>();
    std::shared_ptr<plat::DataStack> stack;
    std::shared_ptr<VDLState> state = std::make_shared<VDLState>();
    std::shared_ptr<VDLRollDetailViewController> container;
    std::shared_ptr<plat::Window> window;
    QString first, second, large, short_note, long_plain;

    explicit Bench(Notes notes = Notes::All) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<QApplication>(argc, argv);
        scoped = std::make_unique<plat::ScopedClock>(clock);
        KLPConstConfig config;
        config.base_path = dir.filePath(QStringLiteral("base"));
        config.app_name = QStringLiteral("Larkspan");
        config.environment = 1;
        config.versioning = 1;
        plat::Error error;
        if (!KLPConst::shared().InitializeConst(config, &error))
            std::abort();
        KLPThemeManager::shared().InitializeThemes({KLPThemeObject::default_theme()});
        KLPActions::shared().InitializeActions();
        KLPDocumentInterfaceHooks::shared().make_main_view_controller = [] {
            return std::make_shared<KLPMainViewController>();
        };
        QVRConfig::shared().app_note_path = dir.filePath(QStringLiteral("Notes"));
        QDir().mkpath(QVRConfig::shared().app_note_path);
        stack = plat::DataStack::create(vardelle_model(), queues);
        if (!stack->add_storage_sync({dir.filePath(QStringLiteral("Vardelle.sqlite"))}))
            std::abort();
        plat::DataStack::set_default_stack(stack);
        // The search index the program keeps: every save writes the note's
        // entry, as in the program.
        QVRConfig::shared().app_search_path = dir.filePath(QStringLiteral("Search"));
        QDir().mkpath(QVRConfig::shared().app_search_path);
        VDLSearchEngine::shared().create_search_index(QVRConfig::shared().app_search_path);
        if (notes == Notes::All) {
            first = make_note(lines_text(1000, QStringLiteral("First")));
            second = make_note(lines_text(1000, QStringLiteral("Second")));
            large = make_note(lines_text(24000, QStringLiteral("Large"))); // about 1 MB of text
        }
        short_note = make_note(lines_text(10, QStringLiteral("Short")));
        long_plain = make_note(long_plain_text());
        VDLState::set_shared(state);
        container = std::make_shared<VDLRollDetailViewController>();
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 700, 800});
        window->setContentViewController(container);
        container->post_load_interface();
        window->makeKeyAndOrderFront();
    }

    QString make_note(const QString& text) {
        QString zguid;
        auto made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            if (auto labels = VDLInitUtility::create_system_labels(t); !labels)
                return labels;
            auto note = VDLNoteUtility::create_note_record(std::nullopt, t);
            if (!note)
                return note.error();
            note.value()->set_is_new(false);
            zguid = note.value()->zguid();
            return {};
        });
        if (!made)
            std::abort();
        auto document =
            KLPDocument::initWithContentsOfURL(url_of(zguid), KLPNotePackage::DocumentType, nullptr);
        if (!document)
            std::abort();
        document->document_controller()->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
        document->document_controller()->doc_updated_content();
        if (!document->saveDocument(nullptr))
            std::abort();
        // Its search entry, as a note in the library has one: a save after
        // typing rewrites it.
        VDLSearchEngine::shared().add_to_search_index(NoteSearchIndexed(zguid, {}, {}, text));
        return zguid;
    }

    static QUrl url_of(const QString& zguid) {
        return QUrl::fromLocalFile(VDLNoteUtility::note_document_path(zguid));
    }

    std::shared_ptr<VDLNote> note(const QString& zguid) {
        auto found = VDLNoteUtility::fetch_note(zguid, stack->main_context());
        return found ? found.value() : nullptr;
    }

    // The note selected, its roll finished, and the window laid out and
    // painted once, as the user first sees it.
    void show(const QString& zguid) {
        state->set_selected_notes({note(zguid)}, change_event_type::user);
        plat::MainQueue::shared().pump();
        clock.advance_seconds(VDLRollDetailViewController::roll_seconds);
        plat::MainQueue::shared().pump();
        window->layoutIfNeeded();
        window->display();
    }
    // After show: the editor's settling (the caret put back for 0.8 s)
    // over, and the note's text view, focused, with the caret at the end.
    std::shared_ptr<KLPTextView> settle_with_caret_at_end() {
        clock.advance_seconds(1);
        plat::MainQueue::shared().pump();
        const auto pane = container->my_current_detail_controller();
        const auto document = pane ? pane->current_document() : nullptr;
        auto view =
            document
                ? std::dynamic_pointer_cast<KLPTextView>(document->document_controller()->doc_text_view())
                : nullptr;
        if (!view)
            return nullptr;
        window->makeFirstResponder(view.get());
        const plat::Index end = view->textStorage()->length();
        view->setSelectedRange({end, 0});
        view->scrollRangeToVisible({end, 0});
        window->layoutIfNeeded();
        window->display();
        QApplication::processEvents();
        return view;
    }
    void close_and_settle() {
        state->set_selected_notes({}, change_event_type::user);
        plat::MainQueue::shared().pump();
        queues->drain();
        plat::MainQueue::shared().pump();
    }
};

Bench& bench() {
    static Bench* const made = new Bench();
    return *made;
}

// --- typing at the end of the long note

constexpr int kTypedKeys = 112;
constexpr double kSecondsBetweenKeys = 0.03;
const QSize kWindowSize(700, 800);

QChar typed_key(int i) {
    static const QString sentence = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    return sentence.at(i % sentence.size());
}

// User and system time of the whole process, every thread, in milliseconds.
double process_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Each repetition's processor time per key, by side: the ratio printed at
// the end is of their medians, which a busy machine moves least.
std::map<std::string, std::vector<double>>& cpu_per_key() {
    static std::map<std::string, std::vector<double>> r;
    return r;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_PaneTypingAtTheEndOf20000Lines(benchmark::State& state) {
    Bench& b = bench();
    // A note of its own for each repetition, as the bare editor gets a new
    // one: the keys of earlier repetitions would lengthen the paragraph
    // typed into, which is laid out again at every key.
    const QString note = b.make_note(long_plain_text());
    b.show(note);
    const std::shared_ptr<KLPTextView> view = b.settle_with_caret_at_end();
    if (!view) {
        state.SkipWithError("the note's editor did not come up");
        return;
    }
    double cpu = 0;
    double save_cpu = 0;
    for (auto _ : state) {
        PerfControl::enable();
        const double start = process_cpu_ms();
        for (int i = 0; i < kTypedKeys; ++i) {
            const QChar c = typed_key(i);
            b.window->sendEvent(plat::Event::keyEvent(
                plat::EventType::KeyDown, c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown,
                QString(c), 0, QString(c), false, b.window.get()));
            plat::MainQueue::shared().pump();
            b.window->displayIfNeeded();
            QApplication::processEvents();
            b.clock.advance_seconds(kSecondsBetweenKeys);
            plat::MainQueue::shared().pump();
        }
        // The save the typing asked for, and what it hands to the store.
        const double typed = process_cpu_ms();
        b.clock.advance_seconds(2);
        plat::MainQueue::shared().pump();
        b.queues->drain();
        plat::MainQueue::shared().pump();
        const double end = process_cpu_ms();
        PerfControl::disable();
        cpu += end - start;
        save_cpu += end - typed;
    }
    state.counters["cpu_ms_per_key"] = cpu / double(state.iterations()) / kTypedKeys;
    // The share of it that the save after the pause takes (the package and
    // the search entry), spread over the keys.
    state.counters["save_cpu_ms_per_key"] = save_cpu / double(state.iterations()) / kTypedKeys;
    cpu_per_key()["pane"].push_back(cpu / double(state.iterations()) / kTypedKeys);
    b.close_and_settle();
}
BENCHMARK(BM_PaneTypingAtTheEndOf20000Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareTypingAtTheEndOf20000Lines(benchmark::State& state) {
    bench(); // the application, as for the pane

    QTextEdit edit;
    edit.setAcceptRichText(false);
    edit.setPlainText(long_plain_text());
    edit.resize(kWindowSize);
    edit.show();
    edit.setFocus();
    edit.moveCursor(QTextCursor::End);
    edit.ensureCursorVisible();
    QApplication::processEvents();
    double cpu = 0;
    for (auto _ : state) {
        PerfControl::enable();
        const double start = process_cpu_ms();
        for (int i = 0; i < kTypedKeys; ++i) {
            const QChar c = typed_key(i);
            QKeyEvent press(QEvent::KeyPress, c == u' ' ? int(Qt::Key_Space) : int(c.toUpper().unicode()),
                            Qt::NoModifier, QString(c));
            QApplication::sendEvent(&edit, &press);
            QApplication::processEvents();
        }
        cpu += process_cpu_ms() - start;
        PerfControl::disable();
    }
    state.counters["cpu_ms_per_key"] = cpu / double(state.iterations()) / kTypedKeys;
    cpu_per_key()["bare"].push_back(cpu / double(state.iterations()) / kTypedKeys);
}
BENCHMARK(BM_BareTypingAtTheEndOf20000Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- the memory the long note holds, each side in a process of its own

long resident_kib() {
    return proc_field_kib("/proc/self/status", "VmRSS");
}

int run_pane_role() {
    Bench b(Notes::LongPlainOnly);
    // The long note is chosen after another one, as in the note list: the
    // pane it opens in comes in beside the one that goes.
    b.show(b.short_note);
    b.settle_with_caret_at_end();
    const long empty = resident_kib();
    b.show(b.long_plain);
    if (!b.settle_with_caret_at_end())
        return 1;
    std::printf("empty_kib %ld note_kib %ld\n", empty, resident_kib());
    return 0;
}

int run_bare_role() {
    QTextEdit edit;
    edit.setAcceptRichText(false);
    edit.setPlainText(long_plain_text());
    edit.resize(kWindowSize);
    edit.show();
    edit.moveCursor(QTextCursor::End);
    edit.ensureCursorVisible();
    edit.viewport()->repaint();
    QApplication::processEvents();
    std::printf("note_kib %ld\n", resident_kib());
    return 0;
}

// The figures a role printed ("name value" pairs), or none.
std::map<QString, double> run_role(const QString& role) {
    QProcess process;
    // This very program, whether or not the run made its application yet.
    process.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                  {QStringLiteral("--role=") + role});
    std::map<QString, double> figures;
    if (!process.waitForFinished(120'000) || process.exitCode() != 0)
        return figures;
    const QStringList words = QString::fromLatin1(process.readAllStandardOutput()).simplified().split(u' ');
    for (qsizetype i = 0; i + 1 < words.size(); i += 2)
        figures[words[i]] = words[i + 1].toDouble();
    return figures;
}

void BM_MemoryOf20000Lines(benchmark::State& state) {
    std::map<QString, double> pane, bare;
    for (auto _ : state) {
        pane = run_role(QStringLiteral("pane"));
        bare = run_role(QStringLiteral("bare"));
    }
    if (!pane.count("note_kib") || !bare.count("note_kib")) {
        state.SkipWithError("a role process failed");
        return;
    }
    const double mib = 1024;
    const double bound = 2 * bare["note_kib"] + pane["empty_kib"];
    state.counters["pane_note_mib"] = pane["note_kib"] / mib;
    state.counters["pane_empty_mib"] = pane["empty_kib"] / mib;
    state.counters["bare_note_mib"] = bare["note_kib"] / mib;
    state.counters["aim_mib"] = bound / mib;
    std::printf("memory with the 20,000-line note: pane %.1f MiB (empty pane %.1f), bare QTextEdit %.1f; "
                "aim 2 x bare + empty pane = %.1f MiB: %.2f of it\n",
                pane["note_kib"] / mib, pane["empty_kib"] / mib, bare["note_kib"] / mib, bound / mib,
                pane["note_kib"] / bound);
}
BENCHMARK(BM_MemoryOf20000Lines)->Unit(benchmark::kMillisecond)->Iterations(1);

void open_headless(benchmark::State& state, const QString& zguid) {
    const QUrl url = Bench::url_of(zguid);
    for (auto _ : state) {
        auto document = KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, nullptr);
        if (!document)
            state.SkipWithError("the note did not open");
        benchmark::DoNotOptimize(document);
        document->force_close();
    }
}

void BM_HeadlessOpenThousandLines(benchmark::State& state) {
    open_headless(state, bench().first);
}
BENCHMARK(BM_HeadlessOpenThousandLines)->Unit(benchmark::kMillisecond);

void BM_PaneSwitchThousandLines(benchmark::State& state) {
    Bench& b = bench();
    b.show(b.first);
    bool to_second = true;
    for (auto _ : state) {
        b.show(to_second ? b.second : b.first);
        to_second = !to_second;
        state.PauseTiming();
        b.queues->drain(); // the editor-of-record updates the switch queued
        plat::MainQueue::shared().pump();
        state.ResumeTiming();
    }
    b.close_and_settle();
}
BENCHMARK(BM_PaneSwitchThousandLines)->Unit(benchmark::kMillisecond);

void BM_HeadlessOpenOneMegabyte(benchmark::State& state) {
    open_headless(state, bench().large);
}
BENCHMARK(BM_HeadlessOpenOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_PaneOpenOneMegabyte(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        b.show(b.large);
        state.PauseTiming();
        b.close_and_settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaneOpenOneMegabyte)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--role=pane") == 0 || std::strcmp(argv[i], "--role=bare") == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
            const bool pane = std::strcmp(argv[i], "--role=pane") == 0;
            if (pane)
                return run_pane_role(); // the bench makes its own application
            int qt_argc = 1;
            QApplication app(qt_argc, argv);
            return run_bare_role();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cpu_per_key().count("pane") && cpu_per_key().count("bare")) {
        const double pane = median(cpu_per_key()["pane"]);
        const double bare = median(cpu_per_key()["bare"]);
        if (bare > 0)
            std::printf("typing at the end of 20,000 lines: pane/bare processor time per key %.2fx "
                        "(medians of %zu repetitions: %.3f / %.3f ms)\n",
                        pane / bare, cpu_per_key()["pane"].size(), pane, bare);
    }
    return 0;
}
