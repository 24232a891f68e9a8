// This program is the launch bench's baseline: a bare Qt window, empty, or with a list beside a
// formatted note in Qt's own widgets: 8 fixed rows, or with --store FILE the notes of the
// program's Notes list read from the same store file with bare SQLite (every row, newest first).
//
// The launch bench's baseline: a separate, bare Qt widgets program that
// shows one window and exits at its first paint, printing its peak resident
// memory and its processor time once that paint is over. It links Qt's widgets and
// SQLite and nothing else, so its start-up is the least a Qt program with a window
// costs.
//
// With --note the window shows what a note-taking program's first screen
// shows, in Qt's stock widgets: a list of a screen of note titles beside an
// editor holding a formatted note (a heading, bold and italic words, a
// list), so that the fonts are found, loaded and shaped as the real first
// screen needs them. It exits at the first paint after both have drawn.
// With --store FILE the list shows the notes the program's own list shows,
// read from the program's store file: the notes of the Notes list outside
// the Trash, newest first, each row's title, snippet and date read from the
// file before the window shows, as the program reads its list before its
// first screen.
#include "bench/Support/ProcessMemory.h"
#include "bench/Vardelle/App/FirstPaintCpu.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QPaintEvent>
#include <QTextEdit>
#include <QWidget>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <vector>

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

// The rows of the program's note list, read from its store file with bare
// SQLite: the notes of the Notes list outside the Trash, newest first.
class StoreNotes final : public QAbstractListModel {
public:
    bool read(const char* path) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "cannot open %s\n", path);
            sqlite3_close(db);
            return false;
        }
        sqlite3_stmt* notes = nullptr;
        const int prepared = sqlite3_prepare_v2(
            db,
            "SELECT n.title, n.snippet, n.date FROM \"z_rel_VDLLabel.notes\" j "
            "JOIN VDLBase n ON n.z_pk = j.z_b "
            "WHERE j.z_a = (SELECT z_pk FROM VDLBase WHERE label_typex = 100) AND n.is_trash = 0 "
            "ORDER BY n.date DESC, n.z_pk",
            -1, &notes, nullptr);
        if (prepared != SQLITE_OK) {
            std::fprintf(stderr, "cannot read the notes: %s\n", sqlite3_errmsg(db));
            sqlite3_close(db);
            return false;
        }
        const auto text = [notes](int column) {
            return QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_text16(notes, column)),
                                      sqlite3_column_bytes16(notes, column) / 2);
        };
        while (sqlite3_step(notes) == SQLITE_ROW)
            m_rows.push_back({text(0), text(1), sqlite3_column_double(notes, 2)});
        sqlite3_finalize(notes);
        sqlite3_close(db);
        return !m_rows.empty();
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    // Title, snippet and date, as the program's cells show them.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const Row& row = m_rows[std::size_t(index.row())];
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(row.date * 1000.0));
        return row.title + u'\n' + row.snippet + u'\n' + QLocale().toString(date, QLocale::ShortFormat);
    }

private:
    struct Row {
        QString title;
        QString snippet;
        double date;
    };
    std::vector<Row> m_rows;
};

// The list beside the formatted note; `list` shows the rows.
int show_beside_note(QApplication& app, QAbstractItemView* list) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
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

int run_note_window(QApplication& app) {
    auto* list = new QListWidget;
    for (int i = 0; i < ScreenOfNotes; ++i)
        list->addItem(QStringLiteral("Note %1\nThe first words of the note, as a snippet").arg(i + 1));
    list->setCurrentRow(0);
    return show_beside_note(app, list);
}

int run_store_window(QApplication& app, const char* path) {
    StoreNotes notes;
    if (!notes.read(path))
        return 2;
    auto* list = new QListView;
    list->setModel(&notes);
    // Rows of one height, as the program's cells are: the view need not ask
    // every row for its size.
    list->setUniformItemSizes(true);
    list->setCurrentIndex(notes.index(0));
    return show_beside_note(app, list);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    if (argc > 1 && std::strcmp(argv[1], "--note") == 0) {
        status = run_note_window(app);
    } else if (argc > 2 && std::strcmp(argv[1], "--store") == 0) {
        status = run_store_window(app, argv[2]);
    } else {
        FirstPaintWidget window;
        window.resize(1200, 800);
        window.show();
        status = app.exec();
    }
    print_peak_memory();
    return status;
}
