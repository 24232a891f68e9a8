// This program is the launch bench's baseline: a bare Qt window, empty or
// with a list beside a formatted note in Qt's own widgets.
//
// The launch bench's baseline: a separate, bare Qt widgets program that
// shows one window and exits at its first paint, printing its peak resident
// memory and its processor time once that paint is over. It links Qt's widgets and
// nothing else, so its start-up is the least a Qt program with a window
// costs.
//
// With --note the window shows what a note-taking program's first screen
// shows, in Qt's stock widgets: a list of a screen of note titles beside an
// editor holding a formatted note (a heading, bold and italic words, a
// list), so that the fonts are found, loaded and shaped as the real first
// screen needs them. It exits at the first paint after both have drawn.
#include "bench/Vardelle/App/FirstPaintCpu.h"
#include "bench/Vardelle/App/PeakMemory.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPaintEvent>
#include <QTextEdit>
#include <QWidget>

#include <cstring>

namespace {

// Once the paint being delivered is over: its processor time counts.
void end_after_this_paint() {
    QMetaObject::invokeMethod(
        qApp,
        [] {
            print_first_paint_cpu();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

class FirstPaintWidget final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_done) {
            m_done = true;
            end_after_this_paint();
        }
    }

private:
    bool m_done = false;
};

// Ends the run once both panes have painted: their viewports draw the rows
// and the text.
class BothPanesPainted final : public QObject {
public:
    BothPanesPainted(QWidget* list, QWidget* editor) : m_list(list), m_editor(editor) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_done)
            return false;
        m_list_painted = m_list_painted || watched == m_list;
        m_editor_painted = m_editor_painted || watched == m_editor;
        if (m_list_painted && m_editor_painted) {
            m_done = true;
            end_after_this_paint();
        }
        return false;
    }

private:
    QWidget* m_list;
    QWidget* m_editor;
    bool m_list_painted = false;
    bool m_editor_painted = false;
    bool m_done = false;
};

constexpr int ScreenOfNotes = 8;

const char* const NoteHtml =
    "<h1>Weekly plan</h1>"
    "<p>Some <b>bold</b> words, some <i>italic</i> ones and a #tag, as a note is typed.</p>"
    "<ul><li>Buy bread and coffee</li><li>Call the garage about the <b>brakes</b></li>"
    "<li>Read two chapters</li></ul>"
    "<p>A last paragraph long enough to wrap across the width of the editor once or twice, "
    "so that the layout breaks lines as it does for a real note.</p>";

int run_note_window(QApplication& app) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* list = new QListWidget;
    for (int i = 0; i < ScreenOfNotes; ++i)
        list->addItem(QStringLiteral("Note %1\nThe first words of the note, as a snippet").arg(i + 1));
    list->setCurrentRow(0);
    auto* editor = new QTextEdit;
    editor->setHtml(QString::fromLatin1(NoteHtml));
    layout->addWidget(list, 2);
    layout->addWidget(editor, 3);
    BothPanesPainted painted(list->viewport(), editor->viewport());
    app.installEventFilter(&painted);
    window.resize(1200, 800);
    window.show();
    const int status = app.exec();
    app.removeEventFilter(&painted);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    if (argc > 1 && std::strcmp(argv[1], "--note") == 0) {
        status = run_note_window(app);
    } else {
        FirstPaintWidget window;
        window.resize(1200, 800);
        window.show();
        status = app.exec();
    }
    print_peak_memory();
    return status;
}
