// Another application on the same X display that puts data on the system
// clipboard or starts a drag, as a picture viewer, a terminal or a file
// manager does. The tests start it and write one command per line on its
// input; it answers "owned" on its output once the clipboard holds the new
// data.
//
//   text <words>            plain text
//   html <markup>           HTML (text/html) alone, as a browser's copy
//   png <width> <height>    a PNG picture of that size, filled red
//   files <path> [<path>…]  file URLs (text/uri-list), as a file manager copies
//   drag <x> <y> <path>…    shows a small window at (x, y) on the screen; a
//                           press in it drags the files' URLs (text/uri-list
//                           alone, offered for copying), as a file manager
//                           does. Answers "shown" once the window is
//                           exposed, "accepted <Qt::DropAction>" whenever
//                           the window under the pointer changes its answer,
//                           and "dropped <Qt::DropAction>" after the drag
//   read <mime type>        answers "data <base64>" with what the clipboard
//                           holds of that type (empty when nothing)
//   quit

#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QUrl>
#include <QWindow>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

QList<QUrl> file_urls(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

// The window a drag starts from.
class DragSourceWindow : public QWindow {
public:
    explicit DragSourceWindow(QList<QUrl> urls) : m_urls(std::move(urls)) {}

protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed() && !m_shown) {
            m_shown = true;
            say("shown");
        }
    }
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
            std::printf("accepted %d\n", int(action));
            std::fflush(stdout);
        });
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("dropped %d\n", int(done));
        std::fflush(stdout);
    }

private:
    QList<QUrl> m_urls;
    bool m_shown = false;
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::unique_ptr<DragSourceWindow> drag_window;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line) || line == "quit") {
            input.setEnabled(false);
            app.quit();
            return;
        }
        const QString command = QString::fromStdString(line);
        const QString verb = command.section(u' ', 0, 0);
        const QString rest = command.section(u' ', 1);
        if (verb == QLatin1String("drag")) {
            const QStringList parts = rest.split(u' ', Qt::SkipEmptyParts);
            drag_window = std::make_unique<DragSourceWindow>(file_urls(parts.mid(2)));
            drag_window->setFlags(Qt::Window | Qt::FramelessWindowHint);
            drag_window->setGeometry(parts.value(0).toInt(), parts.value(1).toInt(), 60, 60);
            drag_window->show();
            return;
        }
        if (verb == QLatin1String("read")) {
            const QMimeData* held = QGuiApplication::clipboard()->mimeData();
            const QByteArray bytes = held ? held->data(rest) : QByteArray();
            std::printf("data %s\n", bytes.toBase64().constData());
            std::fflush(stdout);
            return;
        }
        auto* data = new QMimeData;
        if (verb == QLatin1String("text")) {
            data->setText(rest);
        } else if (verb == QLatin1String("html")) {
            data->setHtml(rest);
        } else if (verb == QLatin1String("png")) {
            QImage image(rest.section(u' ', 0, 0).toInt(), rest.section(u' ', 1, 1).toInt(),
                         QImage::Format_RGB32);
            image.fill(Qt::red);
            data->setImageData(image);
        } else if (verb == QLatin1String("files")) {
            data->setUrls(file_urls(rest.split(u' ', Qt::SkipEmptyParts)));
        }
        QGuiApplication::clipboard()->setMimeData(data);
        say("owned");
    });
    say("ready");
    return app.exec();
}
