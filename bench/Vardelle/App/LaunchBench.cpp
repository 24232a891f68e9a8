// Start to the first drawn main window, measured as whole processes: this
// program runs itself in one of two roles and times each run from the start
// of the process to its exit, which the role makes right after its window
// has been drawn.
//   --bare  a bare Qt program that shows one window (the baseline);
//   --app   the application's launch (AppDelegate) on the profile given in
//           LARKSPAN_HOME, ending once its main window was drawn and the
//           note store was loaded.
// The application runs on an empty profile and on one with 10,000 notes,
// made by this program before the first run. Each role prints its peak
// resident memory, reported as the counter "peak_MiB".
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/UI/EventLoop.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VardelleModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>

namespace {

constexpr int NoteCount = 10'000;

void print_peak_memory() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_kib %ld\n", usage.ru_maxrss);
    std::fflush(stdout);
}

// The baseline: one plain window, ended at its first paint.
class FirstPaintWidget final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_done) {
            m_done = true;
            QCoreApplication::exit(0);
        }
    }

private:
    bool m_done = false;
};

int run_bare(int argc, char** argv) {
    QApplication app(argc, argv);
    FirstPaintWidget window;
    window.resize(800, 600);
    window.show();
    const int status = app.exec();
    print_peak_memory();
    return status;
}

// The main window's content in place of the main view controller, which
// tells when it has been drawn.
class DrawnView final : public plat::View {
public:
    std::function<void()> on_draw;
    void drawRect(plat::GraphicsContext&, const plat::Rect&) override {
        if (on_draw)
            std::exchange(on_draw, {})();
    }
};

int run_app(int argc, char** argv) {
    plat::EventLoop loop(argc, argv, QStringLiteral("Larkspan"), QStringLiteral(LARKSPAN_VERSION));
    bool drawn = false;
    std::shared_ptr<AppDelegate> delegate;
    auto finish_when_ready = [&] {
        if (drawn && delegate && delegate->data_loaded())
            plat::EventLoop::quit();
    };
    auto view = std::make_shared<DrawnView>();
    view->on_draw = [&] {
        drawn = true;
        finish_when_ready();
    };
    auto controller = std::make_shared<plat::ViewController>();
    controller->setView(view);

    AppDelegate::Environment environment;
    environment.interface.make_main_controller = [&]() -> std::optional<AppMainController> {
        return AppMainController{controller, [&] { plat::MainQueue::shared().async(finish_when_ready); }};
    };
    int exit_code = 0;
    environment.quit = [&](int code) {
        exit_code = code;
        plat::EventLoop::quit();
    };
    delegate = AppDelegate::create(std::move(environment));
    if (const std::optional<int> code = delegate->launch({}))
        return *code;
    const int status = loop.run();
    delegate->applicationWillTerminate();
    print_peak_memory();
    KLPLogger::shared().flush();
    return exit_code != 0 ? exit_code : status;
}

// A profile whose store holds `count` notes (and nothing else yet: the
// launch adds the system labels).
void make_profile(const QString& home, int count) {
    const QString database = home + QStringLiteral("/.local/share/VardelleOSX9/Database");
    QDir().mkpath(database);
    const auto stack = plat::DataStack::create(vardelle_model());
    if (!stack->add_storage_sync({database + QStringLiteral("/Vardelle.sqlite")}).ok())
        std::abort();
    const plat::Result<void> made = stack->perform_sync([count](plat::Transaction& t) -> plat::Result<void> {
        for (int i = 0; i < count; ++i) {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            note->set_title(QStringLiteral("Note %1").arg(i));
            note->set_snippet(
                QStringLiteral("The first line of note %1, long enough to be a snippet.").arg(i));
        }
        return {};
    });
    if (!made.ok())
        std::abort();
}

// Runs this program in `role` with `home` as its profile; the time is the
// whole process's.
void run_role(benchmark::State& state, const char* role, const QString& home) {
    double peak_kib = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!home.isEmpty())
            environment.insert(QStringLiteral("LARKSPAN_HOME"), home);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(role)});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            state.SkipWithError("the child run failed");
            return;
        }
        const QByteArray output = child.readAllStandardOutput();
        const qsizetype at = output.indexOf("peak_kib ");
        if (at >= 0)
            peak_kib = output.mid(at + 9).trimmed().toDouble();
    }
    state.counters["peak_MiB"] = peak_kib / 1024.0;
}

struct Profiles {
    QTemporaryDir empty;
    QTemporaryDir full;
    Profiles() { make_profile(full.path(), NoteCount); }
};

Profiles& profiles() {
    static Profiles made;
    return made;
}

void BM_BareQtWindow(benchmark::State& state) {
    run_role(state, "--bare", {});
}
BENCHMARK(BM_BareQtWindow)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// A fresh profile: the first run creates the folders, the store and the
// system labels; later runs find them.
void BM_LaunchEmptyStore(benchmark::State& state) {
    run_role(state, "--app", profiles().empty.path());
}
BENCHMARK(BM_LaunchEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_Launch10000Notes(benchmark::State& state) {
    run_role(state, "--app", profiles().full.path());
}
BENCHMARK(BM_Launch10000Notes)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return run_bare(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--app") == 0)
        return run_app(argc, argv);

    QCoreApplication app(argc, argv); // for applicationFilePath and the store's folders
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
