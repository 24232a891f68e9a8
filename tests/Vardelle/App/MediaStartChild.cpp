// A run of the program for MediaStartTest: the real launch with the main
// window, then a picture read from a PDF page. After each step it prints
// whether the media module and the libraries behind it (FFmpeg, libheif,
// Qt PDF) are loaded, and after the page the size of its picture.
// LARKSPAN_HOME is the parent's fresh profile; the platform (offscreen or
// X11) is the parent's.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Media/Pictures.h"
#include "Platform/Media/internal/Codecs.h"
#include "Platform/UI/EventLoop.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "tests/Support/EventLoopWait.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>
#include <functional>

namespace {

bool run_until(const std::function<bool()>& done) {
    return plat::test::run_events_until(
        [&] {
            plat::MainQueue::shared().pump();
            return done();
        },
        90000);
}

bool mapped(const QByteArray& maps, const char* library) {
    return maps.contains(library);
}

void report(const char* step) {
    QFile file(QStringLiteral("/proc/self/maps"));
    const QByteArray maps = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    std::printf("%s module=%d codecs=%d ffmpeg=%d heif=%d pdf=%d\n", step,
                plat::media::codecs_loaded() ? 1 : 0, mapped(maps, "libPlatformMediaCodecs") ? 1 : 0,
                mapped(maps, "libavcodec") ? 1 : 0, mapped(maps, "libheif") ? 1 : 0,
                mapped(maps, "libQt6Pdf") ? 1 : 0);
    std::fflush(stdout);
}

// A one-page PDF of 300 × 200 points, written by Qt's own PDF writer
// (QtGui), which reads nothing of the module.
QByteArray one_page_pdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(300, 200), QPageSize::Point));
    writer.setPageMargins({});
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.fillRect(QRectF(20, 20, 100, 60), Qt::black);
    painter.end();
    return bytes;
}

int fail(const char* why) {
    std::fprintf(stderr, "media start child: %s\n", why);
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
    if (!run_until([&] { return delegate->data_loaded() && delegate->window(); }))
        return fail("the notes never loaded");
    // Everything the launch queued has run.
    run_until([&] {
        return delegate->start_up_queue().operation_count() == 0 &&
               VDLActionManager::shared().action_queue.operation_count() == 0 &&
               plat::MainQueue::shared().pump() == 0;
    });
    report("launched");

    const QByteArray pdf = one_page_pdf();
    if (pdf.isEmpty())
        return fail("no PDF written");
    const plat::Image page = plat::decode_picture(pdf);
    std::printf("page size=%dx%d\n", int(page.size().width), int(page.size().height));
    report("decoded");

    delegate->applicationWillTerminate();
    return 0;
}
