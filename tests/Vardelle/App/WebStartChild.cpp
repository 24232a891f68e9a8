// A run of the program for WebStartTest: the real launch with the main
// window, then a plain note shown in the editor pane, then a note with a
// chart. After each step it prints whether the web engine was loaded and
// how many of its processes this one started, whether an image-format
// plug-in, the network library, the PostgreSQL client, a GL driver, Qt's
// network path watch, Qt's print support, the keyring library or libxml2 is
// loaded, and at the end how many
// colours the chart's page shows. LARKSPAN_HOME is the parent's fresh
// profile; the platform (offscreen or X11) is the parent's.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventLoop.h"
#include "Platform/UI/Window.h"
#include "Platform/Web/WebView.h"
#include "Platform/Web/internal/PageEngine.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/ViewKit/TNDTableView.h"
#include "tests/Support/EventLoopWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

bool run_until(const std::function<bool()>& done) {
    return plat::test::run_events_until(
        [&] {
            plat::MainQueue::shared().pump();
            return done();
        },
        90000);
}

// Processes of the engine that this one started (the engine's own
// executable, under its 15-character process name).
int engine_processes() {
    int count = 0;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(stat.readAll());
        const qsizetype open = text.indexOf(u'('), close = text.lastIndexOf(u')');
        if (open < 0 || close < open)
            continue;
        const QString name = text.mid(open + 1, close - open - 1);
        const QStringList rest = text.mid(close + 2).split(u' ');
        if (rest.size() > 1 && rest[1] == self && name.startsWith(QStringLiteral("QtWebEngine")))
            ++count;
    }
    return count;
}

bool engine_library_mapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

bool mapped(const char* part) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(part);
}

void report(const char* step) {
    // Qt's image-format plug-ins, the network library and the PostgreSQL
    // client, a GL driver (its vendor library or its DRI driver), Qt's
    // print support, the keyring library and libxml2.
    std::printf("%s engine=%d library=%d processes=%d images=%d network=%d postgres=%d gl=%d paths=%d "
                "print=%d keyring=%d xml=%d\n",
                step, plat::web::page_engine_loaded() ? 1 : 0, engine_library_mapped() ? 1 : 0,
                engine_processes(), mapped("/imageformats/") ? 1 : 0, mapped("/libcurl") ? 1 : 0,
                mapped("/libpq.") ? 1 : 0, mapped("/libGLX_") || mapped("_dri.so") ? 1 : 0,
                mapped("/networkinformation/") ? 1 : 0, mapped("/libQt6PrintSupport") ? 1 : 0,
                mapped("/libqt6keychain") ? 1 : 0, mapped("/libxml2") ? 1 : 0);
    std::fflush(stdout);
}

void collect_web_views(const plat::View& view, std::vector<plat::WebView*>& found) {
    for (const auto& child : view.subviews()) {
        if (auto* web = dynamic_cast<plat::WebView*>(child.get()))
            found.push_back(web);
        collect_web_views(*child, found);
    }
}

int fail(const char* why) {
    std::fprintf(stderr, "web start child: %s\n", why);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    plat::prepare_web_views();
    plat::EventLoop loop(argc, argv, QStringLiteral("Larkspan"), QStringLiteral("test"));
    plat::UserDefaults::standard().reload();
    // A later start: no welcome notes.
    if (!plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, "test"))
        return fail("defaults");

    AppDelegate::Environment environment;
    environment.interface = installed_interface();
    environment.quit = [](int) {};
    const auto delegate = AppDelegate::create(std::move(environment));
    if (delegate->launch({}))
        return fail("launch");
    if (!run_until([&] { return delegate->data_loaded(); }))
        return fail("the notes never loaded");
    const auto window = delegate->window();
    const auto main =
        std::dynamic_pointer_cast<QVRMainViewController>(delegate->main_controller()->controller);
    const auto list =
        main ? std::dynamic_pointer_cast<QVRNoteViewController>(main->message_view_controller()) : nullptr;
    if (!window || !list)
        return fail("no main window");

    const auto main_pane = [&]() -> std::shared_ptr<QVRDetailViewController> {
        for (const auto& pane : QVRDetailViewController::live_panes())
            if (!std::dynamic_pointer_cast<QVRDetailDetachedViewController>(pane) &&
                pane->current_document() && pane->main_view_controller() && pane->isViewLoaded() &&
                pane->view()->window() == window.get())
                return pane;
        return nullptr;
    };
    // Stores one note and shows it in the editor pane by a click on its row
    // (the newest note is the first row).
    const auto show_new_note = [&](QList<VDLSampleBlock> blocks) {
        VDLSampleNote note;
        note.blocks = std::move(blocks);
        std::optional<int> stored;
        VDLSampleNotes::create_sample_notes({note}, 0, 0, plat::Date::now(), QStringLiteral("test"),
                                            [&](int n) { stored = n; });
        if (!run_until([&] { return stored.has_value(); }) || stored != 1)
            return false;
        const auto rows = list->table_view();
        if (!run_until([&] { return rows->number_of_rows >= 1; }))
            return false;
        const QString before =
            main_pane() ? main_pane()->current_note_zguid().value_or(QString()) : QString();
        const plat::Point at = list->pane_controller().view()->convertPoint_toView({60, 50}, nullptr);
        for (const auto type : {plat::EventType::LeftMouseDown, plat::EventType::LeftMouseUp})
            window->sendEvent(plat::Event::mouseEvent(type, at, 0, 1, window.get()));
        return run_until([&] {
            const auto pane = main_pane();
            const QString shown = pane ? pane->current_note_zguid().value_or(QString()) : QString();
            return !shown.isEmpty() && shown != before && pane->main_view_controller()->main_ns_text_view();
        });
    };

    report("launched");
    if (!show_new_note({VDLSampleBlock::markdown(QStringLiteral("Plain words\n\nNothing but text."))}))
        return fail("the plain note was never shown");
    // Everything the shown note asked for has run.
    run_until([] {
        return VDLActionManager::shared().action_queue.operation_count() == 0 &&
               plat::MainQueue::shared().pump() == 0;
    });
    report("plain");

    if (!show_new_note(
            {VDLSampleBlock::markdown(QStringLiteral("Chart note")),
             VDLSampleBlock::chart(QStringLiteral("bar"), QStringLiteral("Month,Jan,Feb,Mar\nNotes,4,7,5"))}))
        return fail("the chart note was never shown");
    plat::WebView* page = nullptr;
    const bool loaded = run_until([&] {
        std::vector<plat::WebView*> views;
        collect_web_views(*window->contentView(), views);
        for (plat::WebView* view : views)
            if (!view->loadedFile().isEmpty() && !view->isLoading() && view->window() == window.get())
                page = view;
        return page != nullptr;
    });
    if (!loaded)
        return fail("the chart's page never loaded");
    report("chart");

    // The page as drawn in the window: a chart has more than its background.
    std::optional<plat::Image> picture;
    page->takeSnapshot([&](const plat::Image& image, const std::optional<plat::Error>&) { picture = image; });
    if (!run_until([&] { return picture.has_value(); }))
        return fail("no picture of the page");
    QSet<QRgb> colours;
    const QImage pixels = picture->qimage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); y += 2)
        for (int x = 0; x < pixels.width(); x += 2)
            colours.insert(pixels.pixel(x, y));
    std::printf("page colours=%lld size=%dx%d\n", static_cast<long long>(colours.size()), pixels.width(),
                pixels.height());
    std::fflush(stdout);

    run_until([&] {
        return delegate->start_up_queue().operation_count() == 0 &&
               VDLActionManager::shared().action_queue.operation_count() == 0;
    });
    delegate->applicationWillTerminate();
    window->close();
    return 0;
}
