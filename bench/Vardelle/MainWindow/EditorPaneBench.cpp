// Baselines do the same work where they can: the pane's switch and open
// (document, editor, formatting, layout, first paint) against the floor of
// reading the same note files headlessly.
//
// The main window's editor pane on a real store, off screen.
//
// Switching: the selection moves between two formatted notes of 1,000 lines;
// each switch opens the note's document, builds its editor, rolls it in, lays
// out and paints the window, and closes the other (the roll's 0.25 s runs on a manual clock, so only the
// work is measured). Opening a large note: a formatted note of about 1 MB
// shown and painted in the pane. Baseline for both, in the same run: the same note files opened
// headlessly (read into a document, no editor), which is the floor under
// what the pane does.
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
#include "Vardelle/Store/VardelleModel.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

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
    QString first, second, large;

    Bench() {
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
        first = make_note(lines_text(1000, QStringLiteral("First")));
        second = make_note(lines_text(1000, QStringLiteral("Second")));
        large = make_note(lines_text(24000, QStringLiteral("Large"))); // about 1 MB of text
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

BENCHMARK_MAIN();
