// Baseline (separate programs timed from outside): a bare Qt program that reads the same 10,000
// rows from the same store file with bare SQLite and shows them beside a formatted note (the aim:
// the launch at most 1.5 times it); beside it the same with 8 fixed rows, and an empty window.
// The 10,000-note profile is a user's library: notes in Notes, Recents and a
// colour as the program files new ones, titles, snippets, dates, tags, and
// documents written by the program's own document controller.
//
// Start to the first drawn main window, measured as whole processes, each
// timed from its start to its exit, which it makes right after its window
// has been drawn:
//   bench_vardelle_app_bare_window  a separate bare Qt program (the baseline),
//           with an empty window, with --note a screen of note titles
//           beside a formatted note in Qt's stock widgets (fonts found,
//           loaded and shaped, as any first screen with text needs), and
//           with --store the same beside the notes of the launch's Notes
//           list, every row read from the same store file of the 10,000-note
//           profile (titles, snippets and dates, newest first);
//   bench_vardelle_app_launch  the application's launch as `vardelle` starts
//           it, linked with the application's libraries alone (AppDelegate
//           and the real main window: sidebar, note list, editor pane) on the
//           profile given in LARKSPAN_HOME, ending at the first paint after
//           the note store was loaded, the panes had their first load and
//           the editor showed the selected note (with notes listed, the
//           newest: opened and its sealed information record unsealed, or
//           the run fails).
// This program only makes the profiles and times the two. The launch runs on
// an empty profile, on one of a screen of notes (8: against the same without
// notes, what the notes shown cost) and on the 10,000-note one, made before
// the first run. Both run offscreen and, when DISPLAY names an X server,
// again on it (".../X11"): windows there are composed by the display's road,
// as users see them. Each prints its peak resident memory, reported as the
// counter "peak_MiB", and its processor time is reported as "cpu_ms" (the
// whole process, to its exit) and "cpu_to_paint_ms" (up to the paint that
// ends its start, printed by the program itself).
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/App/QVRBootSequence.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VardelleModel.h"
#include "bench/Vardelle/App/FirstPaintCpu.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int NoteCount = 10'000;
// The rows of the list's first screen: what "the notes on screen" cost,
// against the same profile without notes.
constexpr int OneScreen = 8;
// The notes whose documents a profile holds, the newest: more than a launch
// opens. (Writing ten thousand packages would slow every bench run.)
constexpr int NewestWithDocuments = 50;
// The libraries the creation of a note is measured in.
constexpr int SmallLibrary = 100;
constexpr int LargeLibrary = 100'000;

// The documents of notes, as the program writes them: each built by the
// program's own document controller (text, outline, tags, preference and the
// sealed information record) and saved as its zipped package in the note's
// folder, so that the launch opens and unseals the first note as it does on
// a user's machine.
struct Document {
    QString zguid;
    QString text;
    plat::Date changed;
};

// The framework's folders the document code works in (the zip work folder
// among them), set up as the program's start sets them, in a folder of this
// run's own.
void prepare_document_writing() {
    static QTemporaryDir folders;
    KLPConstConfig constants;
    constants.base_path = folders.path();
    constants.app_name = QVRConfig::app_name;
    constants.environment = std::uint64_t(QVRBootSequence::environment_number(QVREnvironment::pub));
    constants.versioning = 1;
    plat::Error error;
    if (!KLPConst::shared().InitializeConst(constants, &error)) {
        std::fprintf(stderr, "the framework's folders: %s\n", qPrintable(error.description));
        std::abort();
    }
}

void write_documents(const QString& home, const std::vector<Document>& notes) {
    const QString root = home + QStringLiteral("/.local/share/VardelleOSX9/Notes/");
    const auto fail = [](const QString& what, const QString& zguid) {
        std::fprintf(stderr, "writing the document of %s: %s\n", qPrintable(zguid), qPrintable(what));
        std::abort();
    };
    static const bool prepared = (prepare_document_writing(), true);
    (void)prepared;
    for (const auto& [zguid, text, changed] : notes) {
        const auto document = KLPDocument::create();
        const auto controller = document ? document->document_controller() : nullptr;
        if (!controller)
            fail(QStringLiteral("no document controller"), zguid);
        // Styled as the editor types, off screen as the program builds notes.
        const auto content = std::make_shared<KLPWindowlessContentController>();
        content->setDocument_controller_proxy(controller);
        controller->doc_create_configuration(content);
        const auto configuration = controller->orvane_configuration();
        const plat::ValueMap typing =
            configuration ? configuration->original_typing_attributes() : plat::ValueMap();
        auto storage = std::make_shared<plat::TextStorage>();
        storage->setAttributedString(plat::AttributedString(text, typing));
        controller->doc_assign_text_storage(storage);
        controller->rebuild_datasets(controller->doc_text_storage());
        plat::Error error;
        const auto package = controller->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
        if (!package)
            fail(error.description, zguid);
        if (!QDir().mkpath(root + zguid))
            fail(QStringLiteral("folder"), zguid);
        const QString path = root + zguid + u'/' + zguid + u'.' + KLPNotePackage::Extension;
        if (auto written = package->write(path); !written)
            fail(written.error().description, zguid);
        // Written when the note was last changed, as the store says: no newer
        // file for the launch to take in.
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) ||
            !file.setFileTime(changed.to_qdatetime(), QFileDevice::FileModificationTime))
            fail(QStringLiteral("date"), zguid);
    }
}

// A profile as a user's library is: `count` notes filed as the program files
// a new note (in the Notes and Recents system labels and the default colour),
// each with a title, a snippet and a date, and one in three with one or two
// of six tags; made in one transaction, counts set once at the end. The
// newest notes, those a launch shows and opens, have their documents.
// Unfiled, the notes are in the store but in no list (the first screen then
// shows none of them, and the program does not take the store for a new one).
void make_profile(const QString& home, int count, bool filed_in_lists = true) {
    const QString database = home + QStringLiteral("/.local/share/VardelleOSX9/Database");
    QDir().mkpath(database);
    const auto stack = plat::DataStack::create(vardelle_model());
    if (!stack->add_storage_sync({database + QStringLiteral("/Vardelle.sqlite")}).ok())
        std::abort();
    std::vector<Document> documents;
    const plat::Result<void> made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        if (auto labels = VDLInitUtility::create_system_labels(t); !labels)
            return labels.error();
        std::vector<std::shared_ptr<VDLLabel>> filed;
        for (label_type kind : {label_type::all, label_type::recents}) {
            auto label = VDLLabelUtility::fetch_label(kind, t);
            if (!label || !label.value())
                return make_error(generic_error::label_does_not_exist);
            filed.push_back(label.value());
        }
        const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
        auto color = VDLColorUtility::color_label(colors.empty() ? nullptr : colors.front(), t);
        if (!color)
            return color.error();
        if (color.value())
            filed.push_back(color.value());
        std::vector<std::shared_ptr<VDLLabel>> tags;
        for (const char* name : {"work", "home", "ideas", "reading", "travel", "recipes"}) {
            auto tag = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
            tag->set_name(QString::fromLatin1(name));
            tag->set_unique_name(QString::fromLatin1(name));
            tag->set_label_typex(int(label_type::generic));
            tag->set_order(0);
            tags.push_back(tag);
        }
        const plat::Date now = plat::Date::now();
        for (int i = 0; i < count; ++i) {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            note->set_title(QStringLiteral("Note %1").arg(i));
            note->set_snippet(
                QStringLiteral("The first line of note %1, long enough to be a snippet.").arg(i));
            note->set_is_new(false);
            // One note an hour back from now, the newest last.
            const plat::Date changed = now.adding(-3600.0 * (count - i));
            note->set_date(changed);
            note->set_update_date(changed);
            if (count - i <= NewestWithDocuments)
                documents.push_back({note->zguid(), note->title() + u'\n' + note->snippet(), changed});
            if (!filed_in_lists)
                continue;
            for (const auto& label : filed)
                label->add_note(note);
            if (i % 3 == 0)
                tags[std::size_t(i / 3) % tags.size()]->add_note(note);
            if (i % 9 == 0)
                tags[std::size_t(i / 9 + 1) % tags.size()]->add_note(note);
        }
        for (const auto& label : filed)
            if (auto counted = VDLLabelUtility::recount_label(label, t); !counted)
                return counted;
        for (const auto& tag : tags)
            if (auto counted = VDLLabelUtility::recount_label(tag, t); !counted)
                return counted;
        return {};
    });
    if (!made.ok())
        std::abort();
    write_documents(home, documents);
}

// User and system time of the children waited for so far.
double children_cpu_ms() {
    return cpu_ms_of(RUSAGE_CHILDREN);
}

// What a launch is expected to have done by its first paint.
enum class Opens {
    // Whatever the profile leads to (no note shown, or the welcome notes).
    any,
    // The newest note shown: its information record unsealed, which takes
    // two key derivations.
    first_note,
};

// Runs `program` with `home` as its profile; the time is the whole
// process's.
void run_role(benchmark::State& state, const QString& program, const QStringList& arguments,
              const QString& home, const QString& platform = QStringLiteral("offscreen"),
              Opens opens = Opens::any) {
    double peak_kib = 0;
    double cpu_ms = 0;
    double unsealed = 0;
    double cpu_to_paint_ms = 0;
    double create_cpu_ms = 0;
    for (auto _ : state) {
        const double cpu_before = children_cpu_ms();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!home.isEmpty())
            environment.insert(QStringLiteral("LARKSPAN_HOME"), home);
        child.setProcessEnvironment(environment);
        // The child's complaints show in the bench's own output.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, arguments);
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            state.SkipWithError("the child run failed");
            return;
        }
        cpu_ms += children_cpu_ms() - cpu_before;
        const QByteArray output = child.readAllStandardOutput();
        const auto number = [&output](const QByteArray& name) -> std::optional<double> {
            const qsizetype at = output.indexOf(name + ' ');
            if (at < 0)
                return std::nullopt;
            const qsizetype from = at + name.size() + 1;
            return output.mid(from, output.indexOf('\n', from) - from).trimmed().toDouble();
        };
        peak_kib = number("peak_kib").value_or(0);
        unsealed = number("unsealed").value_or(0);
        cpu_to_paint_ms += number("first_paint_cpu_ms").value_or(0);
        create_cpu_ms += number("create_cpu_ms").value_or(0);
        if (opens == Opens::first_note && unsealed == 0) {
            state.SkipWithError("the launch drew its window without opening the newest note");
            return;
        }
        if (const std::optional<double> trashed = number("trash_ms"))
            state.SetIterationTime(*trashed / 1000.0);
        else if (const std::optional<double> created = number("create_ms"))
            state.SetIterationTime(*created / 1000.0);
    }
    state.counters["peak_MiB"] = peak_kib / 1024.0;
    // Processor time of one run (user and system), steadier than the wall
    // clock on a shared machine.
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
    // The same up to the paint that ends the start (what quitting costs left
    // out).
    state.counters["cpu_to_paint_ms"] =
        benchmark::Counter(cpu_to_paint_ms, benchmark::Counter::kAvgIterations);
    // The processor time of one creation (the median of a run's), where
    // creations are measured: the wall time mostly waits for the disk.
    if (create_cpu_ms > 0)
        state.counters["create_cpu_ms"] =
            benchmark::Counter(create_cpu_ms, benchmark::Counter::kAvgIterations);
    // Sealed records opened by the first paint (two key derivations each).
    state.counters["unsealed"] = unsealed;
}

// The measured program beside this one.
QString launch_program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_vardelle_app_launch");
}

QString bare_program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_vardelle_app_bare_window");
}

struct Profiles {
    QTemporaryDir empty;
    QTemporaryDir full;
    QTemporaryDir one_screen;
    QTemporaryDir no_notes;
    QTemporaryDir small_library;
    QTemporaryDir large_library;
    Profiles() {
        // With BENCH_KEEP set the profiles stay, for a closer look at one run
        // (bench_vardelle_app_launch, with --create or not, and LARKSPAN_HOME set).
        if (qEnvironmentVariableIsSet("BENCH_KEEP")) {
            for (QTemporaryDir* dir :
                 {&empty, &full, &one_screen, &no_notes, &small_library, &large_library}) {
                dir->setAutoRemove(false);
                std::fprintf(stderr, "profile kept: %s\n", qPrintable(dir->path()));
            }
        }
        make_profile(full.path(), NoteCount);
        make_profile(one_screen.path(), OneScreen);
        make_profile(no_notes.path(), OneScreen, false);
    }
    // Made on first use: the large one takes a while.
    const QTemporaryDir& library(int count) {
        QTemporaryDir& dir = count == SmallLibrary ? small_library : large_library;
        if (!QFileInfo::exists(dir.filePath(QStringLiteral(".local"))))
            make_profile(dir.path(), count);
        return dir;
    }
};

Profiles& profiles() {
    static Profiles made;
    return made;
}

void BM_BareQtWindow(benchmark::State& state) {
    run_role(state, bare_program(), {}, {});
}
BENCHMARK(BM_BareQtWindow)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// The same bare program showing a note-taking program's first screen in Qt's
// stock widgets: a list of a screen of notes beside a formatted note.
void BM_BareQtNoteWindow(benchmark::State& state) {
    run_role(state, bare_program(), {QStringLiteral("--note")}, {});
}
BENCHMARK(BM_BareQtNoteWindow)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// The same beside every note of the 10,000-note profile's Notes list, read
// from its store file: the baseline of BM_Launch10000Notes.
QStringList store_window_arguments() {
    return {QStringLiteral("--store"),
            profiles().full.filePath(QStringLiteral(".local/share/VardelleOSX9/Database/Vardelle.sqlite"))};
}

void BM_BareQtStoreWindow(benchmark::State& state) {
    run_role(state, bare_program(), store_window_arguments(), {});
}
BENCHMARK(BM_BareQtStoreWindow)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// A fresh profile: the first run creates the folders, the store and the
// system labels; later runs find them.
void BM_LaunchEmptyStore(benchmark::State& state) {
    run_role(state, launch_program(), {}, profiles().empty.path());
}
BENCHMARK(BM_LaunchEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_Launch10000Notes(benchmark::State& state) {
    run_role(state, launch_program(), {}, profiles().full.path(), QStringLiteral("offscreen"),
             Opens::first_note);
}
BENCHMARK(BM_Launch10000Notes)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// A profile of one screen of notes and the same with its notes in no list
// (a store without notes would get the first start's welcome notes): their
// difference is what the notes shown cost, the allowance above the bare
// program's memory.
void BM_LaunchOneScreenOfNotes(benchmark::State& state) {
    run_role(state, launch_program(), {}, profiles().one_screen.path(), QStringLiteral("offscreen"),
             Opens::first_note);
}
BENCHMARK(BM_LaunchOneScreenOfNotes)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_LaunchNoNotes(benchmark::State& state) {
    run_role(state, launch_program(), {}, profiles().no_notes.path());
}
BENCHMARK(BM_LaunchNoNotes)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// The same on the X server named by DISPLAY (registered in main).
void BM_BareQtWindowX11(benchmark::State& state) {
    run_role(state, bare_program(), {}, {}, QStringLiteral("xcb"));
}

void BM_BareQtNoteWindowX11(benchmark::State& state) {
    run_role(state, bare_program(), {QStringLiteral("--note")}, {}, QStringLiteral("xcb"));
}

void BM_BareQtStoreWindowX11(benchmark::State& state) {
    run_role(state, bare_program(), store_window_arguments(), {}, QStringLiteral("xcb"));
}

void BM_LaunchNoNotesX11(benchmark::State& state) {
    run_role(state, launch_program(), {}, profiles().no_notes.path(), QStringLiteral("xcb"));
}

void BM_LaunchOneScreenOfNotesX11(benchmark::State& state) {
    run_role(state, launch_program(), {}, profiles().one_screen.path(), QStringLiteral("xcb"),
             Opens::first_note);
}

void BM_Launch10000NotesX11(benchmark::State& state) {
    run_role(state, launch_program(), {}, profiles().full.path(), QStringLiteral("xcb"), Opens::first_note);
}

// Creating a note through the command channel with the main window up, in
// a library of 100 notes and in one of 100,000: the median of 25 creations
// each run. The cost should not grow with the library.
void BM_CreateNoteIn100Notes(benchmark::State& state) {
    run_role(state, launch_program(), {QStringLiteral("--create")}, profiles().library(SmallLibrary).path());
}
BENCHMARK(BM_CreateNoteIn100Notes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_CreateNoteIn100000Notes(benchmark::State& state) {
    run_role(state, launch_program(), {QStringLiteral("--create")}, profiles().library(LargeLibrary).path());
}
BENCHMARK(BM_CreateNoteIn100000Notes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Moving a note to the Trash through the command channel, in the same two
// libraries: the median of 25 moves each run (notes made by the run). A move
// recounts every label of the note, Notes among them.
void BM_TrashNoteIn100Notes(benchmark::State& state) {
    run_role(state, launch_program(), {QStringLiteral("--trash")}, profiles().library(SmallLibrary).path());
}
BENCHMARK(BM_TrashNoteIn100Notes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_TrashNoteIn100000Notes(benchmark::State& state) {
    run_role(state, launch_program(), {QStringLiteral("--trash")}, profiles().library(LargeLibrary).path());
}
BENCHMARK(BM_TrashNoteIn100000Notes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    // The profiles' documents are built with the program's document code,
    // which lays out text: an application object, off screen (each run sets
    // its own platform).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        benchmark::RegisterBenchmark("BM_BareQtWindow/X11", BM_BareQtWindowX11)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_BareQtNoteWindow/X11", BM_BareQtNoteWindowX11)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_BareQtStoreWindow/X11", BM_BareQtStoreWindowX11)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_Launch10000Notes/X11", BM_Launch10000NotesX11)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_LaunchNoNotes/X11", BM_LaunchNoNotesX11)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_LaunchOneScreenOfNotes/X11", BM_LaunchOneScreenOfNotesX11)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
