// The launch bench's measured program: the application's launch, started as
// `vardelle` starts (the same library, no benchmark code), on the profile in
// LARKSPAN_HOME, ending at its first paint once the data was loaded.
//
// It does what the program's main does before its event loop, save the
// command channel on the session bus (the bench machine has no session bus,
// and runs side by side would fight over its name), and exits right after
// the first paint of a window that follows the store's load and the panes'
// first load and the editor's showing of the selected note. It prints its
// processor time once that paint is over ("first_paint_cpu_ms"), its peak resident
// memory ("peak_kib") and how many sealed envelopes had had
// their keys derived by that paint ("unsealed": the shown note's
// information record, two key derivations each). With --create it then creates notes through the command
// channel's dispatcher and prints the median time of one ("create_ms") and
// the median of the processor time each took ("create_cpu_ms"); with
// --trash it also moves each of them to the Trash and prints the median time
// of one move ("trash_ms").
// With BENCH_SCREENSHOT=<prefix> it lets the windows settle (animations
// end) and saves each shown one to "<prefix>-<n>.png", to compare what two
// builds draw.
#include "Orvane/Core/Export/KLPLockUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/Document.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/UI/EventLoop.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/VDLNote.h"
#include "bench/Support/ProcessMemory.h"
#include "bench/Vardelle/App/FirstPaintCpu.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Whether the note the launch selected (when it selected one) is shown in
// the editor: its document opened and embedded, which the editor pane does
// on its main queue after the selection, so some paints come before it.
bool selected_note_shown() {
    const std::shared_ptr<VDLState> state = VDLState::shared();
    if (!state || state->my_selected_notes().size() != 1 || !state->my_selected_notes().front())
        return true;
    const QString zguid = state->my_selected_notes().front()->zguid();
    const auto& documents = plat::DocumentController::shared().documents();
    return std::any_of(
        documents.begin(), documents.end(), [&](const std::shared_ptr<plat::Document>& document) {
            return document && QFileInfo(document->fileURL().toLocalFile()).completeBaseName() == zguid;
        });
}

// Ends the run at the first paint of a window once the launch has loaded the
// data, handed the panes their first load and shown the selected note: the
// real main window (sidebar, note list, editor pane) drawn with the store's
// notes and the first note's text, as a user's first screen is.
class FirstPaintAfterLoad final : public QObject {
public:
    explicit FirstPaintAfterLoad(std::function<bool()> ready) : m_ready(std::move(ready)) {}

    // Envelopes whose keys were derived by the time of that paint.
    std::uint64_t unsealed() const { return m_unsealed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType() && m_ready()) {
            m_done = true;
            m_unsealed = KLPLockUtilities::key_derivations();
            // After this paint has been delivered.
            plat::MainQueue::shared().async([] {
                print_first_paint_cpu();
                plat::EventLoop::quit();
            });
        }
        return false;
    }

private:
    std::function<bool()> m_ready;
    bool m_done = false;
    std::uint64_t m_unsealed = 0;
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
    // Waits for events rather than spinning: the main queue posts one for
    // its work, so the processor time of a command is the program's own.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        plat::MainQueue::shared().pump();
    }
    for (int quiet = 0; quiet < 3;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        quiet = plat::MainQueue::shared().pump() == 0 ? quiet + 1 : 0;
    }
    return answer;
}

// Runs a command through the command channel and answers how long it took
// in milliseconds; exits the program when the command fails. `cpu_ms` gets
// the processor time the process spent on it (all threads): on a shared
// machine the wall clock mostly measures the waits for the disk's syncs.
double timed_command(const QByteArray& command, QByteArray* answer_out = nullptr, double* cpu_ms = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_ms_of(RUSAGE_SELF);
    const QByteArray answer = run_command(command);
    if (cpu_ms)
        *cpu_ms = cpu_ms_of(RUSAGE_SELF) - cpu_start;
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!answer.contains("\"ok\":true")) {
        std::fprintf(stderr, "command failed: %s\n%s\n", command.constData(), answer.constData());
        std::exit(3);
    }
    if (answer_out)
        *answer_out = answer;
    return took;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// With the window up: creates notes through the command channel, as a
// script does, and prints the median time of one creation; with `trash`,
// then moves each to the Trash and prints the median time of one move.
void create_notes(bool trash) {
    VDLCommandDispatcher::shared()->set_environment(
        {.data_loaded = [] { return true; }, .control_allowed = [] { return true; }});
    std::vector<double> took;
    std::vector<double> cpu;
    QList<QByteArray> zguids;
    const int count = qEnvironmentVariableIntValue("BENCH_CREATE_COUNT") > 0
                          ? qEnvironmentVariableIntValue("BENCH_CREATE_COUNT")
                          : 25;
    for (int i = 0; i < count; ++i) {
        QByteArray answer;
        double cpu_ms = 0;
        took.push_back(timed_command("{\"cmd\":\"create_note\",\"title\":\"Created " + QByteArray::number(i) +
                                         "\",\"markdown\":\"Some words and a #tag\"}",
                                     &answer, &cpu_ms));
        cpu.push_back(cpu_ms);
        zguids << QJsonDocument::fromJson(answer).object().value(QStringLiteral("zguid")).toString().toUtf8();
    }
    std::printf("create_ms %f\n", median(took));
    std::printf("create_cpu_ms %f\n", median(cpu));
    if (!trash)
        return;
    took.clear();
    for (const QByteArray& zguid : zguids)
        took.push_back(timed_command("{\"cmd\":\"trash\",\"zguid\":\"" + zguid + "\"}"));
    std::printf("trash_ms %f\n", median(took));
}

// The shown windows as the screen holds them once two seconds have passed,
// each saved to "<prefix>-<n>.png" in the order the application lists them.
void save_screenshots(const QString& prefix) {
    QEventLoop settle;
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();
    int n = 0;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || !window->isExposed())
            continue;
        const QPixmap pixels = window->screen()->grabWindow(window->winId());
        const QString name = prefix + QStringLiteral("-%1.png").arg(n++);
        if (!pixels.save(name))
            std::fprintf(stderr, "cannot save %s\n", qPrintable(name));
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool trash = argc > 1 && std::strcmp(argv[1], "--trash") == 0;
    const bool create = trash || (argc > 1 && std::strcmp(argv[1], "--create") == 0);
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
    FirstPaintAfterLoad first_paint(
        [&] { return panes_loaded && delegate && delegate->data_loaded() && selected_note_shown(); });
    qApp->installEventFilter(&first_paint);
    delegate = AppDelegate::create(std::move(environment));
    if (const std::optional<int> code = delegate->launch({}))
        return *code;
    const int status = loop.run();
    qApp->removeEventFilter(&first_paint);
    if (const QString prefix = qEnvironmentVariable("BENCH_SCREENSHOT"); !prefix.isEmpty())
        save_screenshots(prefix);
    std::printf("unsealed %llu\n", static_cast<unsigned long long>(first_paint.unsealed()));
    if (create)
        create_notes(trash);
    delegate->applicationWillTerminate();
    print_peak_memory();
    KLPLogger::shared().flush();
    return exit_code != 0 ? exit_code : status;
}
