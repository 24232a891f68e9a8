// Baselines do the same work: a separate bare Qt widgets program showing one
// window of the main window's size, against the program's real launch.
// The 10,000-note profile is a user's library: notes in Notes, Recents and a
// colour as the program files new ones, titles, snippets, dates, tags, documents.
//
// Start to the first drawn main window, measured as whole processes, each
// timed from its start to its exit, which it makes right after its window
// has been drawn:
//   bench_vardelle_app_bare_window  a separate bare Qt program (the baseline);
//   this program with --app  the application's launch (AppDelegate and the
//           real main window: sidebar, note list, editor pane) on the profile
//           given in LARKSPAN_HOME, ending at the first paint after the note
//           store was loaded and the panes had their first load.
// The application runs on an empty profile, on one of a screen of notes (8:
// against the same without notes, what the notes shown cost) and on the
// 10,000-note one, made by this program before the first run. Both roles run offscreen and,
// when DISPLAY names an X server, again on it (".../X11"): windows there are
// composed by the display's road, as users see them. Each role prints its peak
// resident memory, reported as the counter "peak_MiB", and its processor
// time as "cpu_ms".
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/UI/EventLoop.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VardelleModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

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

// The high-water mark of this process's own memory. getrusage's peak would
// carry over the forking benchmark's memory across exec (the bare baseline
// then read 73 MiB instead of its own 24).
void print_peak_memory() {
    long peak_kib = -1;
    if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                peak_kib = std::atol(line + 6);
        std::fclose(file);
    }
    std::printf("peak_kib %ld\n", peak_kib);
    std::fflush(stdout);
}

// Ends the run at the first paint of a window once the launch has loaded the
// data and handed the panes their first load: the real main window (sidebar,
// note list, editor pane) drawn with the store's notes.
class FirstPaintAfterLoad final : public QObject {
public:
    explicit FirstPaintAfterLoad(std::function<bool()> ready) : m_ready(std::move(ready)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType() && m_ready()) {
            m_done = true;
            // After this paint has been delivered.
            plat::MainQueue::shared().async([] { plat::EventLoop::quit(); });
        }
        return false;
    }

private:
    std::function<bool()> m_ready;
    bool m_done = false;
};

// Sends one command through the program's command channel and waits for its
// answer, then lets the program settle (its main queue and events empty).
QByteArray run_command(const QByteArray& text) {
    QByteArray answer;
    bool done = false;
    VDLCommandDispatcher::shared()->submit(text, [&](QByteArray reply) {
        answer = std::move(reply);
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        plat::MainQueue::shared().pump();
    }
    for (int quiet = 0; quiet < 3;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        quiet = plat::MainQueue::shared().pump() == 0 ? quiet + 1 : 0;
    }
    return answer;
}

// With the window up: creates notes through the command channel, as a
// script does, and prints the median time of one creation.
void create_notes() {
    VDLCommandDispatcher::shared()->set_environment(
        {.data_loaded = [] { return true; }, .control_allowed = [] { return true; }});
    std::vector<double> took;
    const int count = qEnvironmentVariableIntValue("BENCH_CREATE_COUNT") > 0
                          ? qEnvironmentVariableIntValue("BENCH_CREATE_COUNT")
                          : 25;
    for (int i = 0; i < count; ++i) {
        const QByteArray command = "{\"cmd\":\"create_note\",\"title\":\"Created " + QByteArray::number(i) +
                                   "\",\"markdown\":\"Some words and a #tag\"}";
        const auto start = std::chrono::steady_clock::now();
        const QByteArray answer = run_command(command);
        took.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!answer.contains("\"ok\":true")) {
            std::fprintf(stderr, "create_note failed: %s\n", answer.constData());
            std::exit(3);
        }
    }
    std::sort(took.begin(), took.end());
    std::printf("create_ms %f\n", took[took.size() / 2]);
}

int run_app(int argc, char** argv, bool create) {
    // As the program's own main does, before the application object.
    plat::prepare_web_views();
    plat::EventLoop loop(argc, argv, QStringLiteral("Larkspan"), QStringLiteral(LARKSPAN_VERSION));
    std::shared_ptr<AppDelegate> delegate;
    bool panes_loaded = false;

    AppDelegate::Environment environment;
    environment.interface = installed_interface();
    const auto make_real = environment.interface.make_main_controller;
    environment.interface.make_main_controller = [&, make_real]() -> std::optional<AppMainController> {
        std::optional<AppMainController> made = make_real();
        if (made) {
            made->post_load_interface = [&, real = made->post_load_interface] {
                if (real)
                    real();
                panes_loaded = true;
            };
        }
        return made;
    };
    int exit_code = 0;
    environment.quit = [&](int code) {
        exit_code = code;
        plat::EventLoop::quit();
    };
    FirstPaintAfterLoad first_paint([&] { return panes_loaded && delegate && delegate->data_loaded(); });
    qApp->installEventFilter(&first_paint);
    delegate = AppDelegate::create(std::move(environment));
    if (const std::optional<int> code = delegate->launch({}))
        return *code;
    const int status = loop.run();
    qApp->removeEventFilter(&first_paint);
    if (create)
        create_notes();
    delegate->applicationWillTerminate();
    print_peak_memory();
    KLPLogger::shared().flush();
    return exit_code != 0 ? exit_code : status;
}

// The documents of notes, as the program writes them: their text archived in
// a package, zipped into the note's folder.
struct Document {
    QString zguid;
    QString text;
    plat::Date changed;
};

void write_documents(const QString& home, const std::vector<Document>& notes) {
    const QString root = home + QStringLiteral("/.local/share/VardelleOSX9/Notes/");
    const auto fail = [](const char* what, const QString& zguid) {
        std::fprintf(stderr, "writing the document of %s: %s\n", qPrintable(zguid), what);
        std::abort();
    };
    for (const auto& [zguid, text, changed] : notes) {
        const plat::Result<QByteArray> archive =
            plat::archived_data(plat::Value(std::make_shared<plat::AttributedString>(text)));
        if (!archive)
            fail("archive", zguid);
        auto folder = plat::FileWrapper::directory();
        folder->add_regular_file(archive.value(), KLPNotePackage::ContentName);
        // The package folder, then its zip in the note's folder.
        const QTemporaryDir work;
        const QString package = work.filePath(zguid + u'.' + KLPNotePackage::Extension);
        if (!folder->write(package))
            fail("package", zguid);
        if (!QDir().mkpath(root + zguid))
            fail("folder", zguid);
        const QString path = root + zguid + u'/' + zguid + u'.' + KLPNotePackage::Extension;
        if (!plat::zip_directory(package, path))
            fail("zip", zguid);
        // Written when the note was last changed, as the store says: no newer
        // file for the launch to take in.
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) ||
            !file.setFileTime(changed.to_qdatetime(), QFileDevice::FileModificationTime))
            fail("date", zguid);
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
            VDLLabelUtility::recount_label(label, t);
        for (const auto& tag : tags)
            VDLLabelUtility::recount_label(tag, t);
        return {};
    });
    if (!made.ok())
        std::abort();
    write_documents(home, documents);
}

// User and system time of the children waited for so far.
double children_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs this program in `role` with `home` as its profile; the time is the
// whole process's.
void run_role(benchmark::State& state, const QString& program, const QStringList& arguments,
              const QString& home, const QString& platform = QStringLiteral("offscreen")) {
    double peak_kib = 0;
    double cpu_ms = 0;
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
        const qsizetype at = output.indexOf("peak_kib ");
        if (at >= 0)
            peak_kib = output.mid(at + 9).trimmed().toDouble();
        const qsizetype created = output.indexOf("create_ms ");
        if (created >= 0)
            state.SetIterationTime(
                output.mid(created + 10, output.indexOf('\n', created) - created - 10).toDouble() / 1000.0);
    }
    state.counters["peak_MiB"] = peak_kib / 1024.0;
    // Processor time of one run (user and system), steadier than the wall
    // clock on a shared machine.
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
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
        // (this program with --app or --create and LARKSPAN_HOME set).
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
    run_role(state,
             QCoreApplication::applicationDirPath() + QStringLiteral("/bench_vardelle_app_bare_window"), {},
             {});
}
BENCHMARK(BM_BareQtWindow)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// A fresh profile: the first run creates the folders, the store and the
// system labels; later runs find them.
void BM_LaunchEmptyStore(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--app")},
             profiles().empty.path());
}
BENCHMARK(BM_LaunchEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_Launch10000Notes(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--app")},
             profiles().full.path());
}
BENCHMARK(BM_Launch10000Notes)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// A profile of one screen of notes and the same with its notes in no list
// (a store without notes would get the first start's welcome notes): their
// difference is what the notes shown cost, the allowance above the bare
// program's memory.
void BM_LaunchOneScreenOfNotes(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--app")},
             profiles().one_screen.path());
}
BENCHMARK(BM_LaunchOneScreenOfNotes)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_LaunchNoNotes(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--app")},
             profiles().no_notes.path());
}
BENCHMARK(BM_LaunchNoNotes)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// The same on the X server named by DISPLAY (registered in main).
void BM_BareQtWindowX11(benchmark::State& state) {
    run_role(state,
             QCoreApplication::applicationDirPath() + QStringLiteral("/bench_vardelle_app_bare_window"), {},
             {}, QStringLiteral("xcb"));
}

void BM_LaunchNoNotesX11(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--app")},
             profiles().no_notes.path(), QStringLiteral("xcb"));
}

void BM_LaunchOneScreenOfNotesX11(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--app")},
             profiles().one_screen.path(), QStringLiteral("xcb"));
}

void BM_Launch10000NotesX11(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--app")},
             profiles().full.path(), QStringLiteral("xcb"));
}

// Creating a note through the command channel with the main window up, in
// a library of 100 notes and in one of 100,000: the median of 25 creations
// each run. The cost should not grow with the library.
void BM_CreateNoteIn100Notes(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--create")},
             profiles().library(SmallLibrary).path());
}
BENCHMARK(BM_CreateNoteIn100Notes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_CreateNoteIn100000Notes(benchmark::State& state) {
    run_role(state, QCoreApplication::applicationFilePath(), {QStringLiteral("--create")},
             profiles().library(LargeLibrary).path());
}
BENCHMARK(BM_CreateNoteIn100000Notes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--app") == 0)
        return run_app(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], "--create") == 0)
        return run_app(argc, argv, true);

    QCoreApplication app(argc, argv); // for applicationFilePath and the store's folders
    benchmark::Initialize(&argc, argv);
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        benchmark::RegisterBenchmark("BM_BareQtWindow/X11", BM_BareQtWindowX11)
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
