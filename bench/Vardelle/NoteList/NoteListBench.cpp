// Baselines do the same work by hand: the same queries on bare SQLite, the same rows painted by QPainter.
//
// The note list with 100,000 notes in a real store (and 10,000, to see the
// fetch grow).
//
// Fetch and sort: the list's own fetch (VDLNoteListSort, read in batches of
// 20: the sorted record numbers, then the first screen's records) for "all
// notes" and for a label that a tenth of the notes carry, against the same
// query written by hand on a bare SQLite connection to the same file, in
// the same run.
//
// First screen: a 400 × 800 table of 100-point note rows over the fetched
// 100,000 notes, laid out, rendered and drawn once (reload, then one frame),
// against the same eight rows of title, date and snippet drawn with a plain
// QPainter into an image of the same size.
//
// Clearing a search: the note list of the main window (header, list
// monitor, search controller) in a 320 × 800 window over 2,000 notes, from
// one search result to the whole list again with its first screen drawn and
// its rows in place: the clear button's emptied text, then the list's own
// work until the frame. Baseline: the same 2,000 notes of the Notes row
// fetched and sorted by hand on bare SQLite, the first screen's rows read
// and painted with a plain QPainter into an image of the same size.
//
// The store is generated once per run, outside every timed loop. On a
// shared machine run with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true and compare medians.
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/NoteList/VDLNoteCellView.h"
#include "Vardelle/NoteList/VDLNoteListSort.h"
#include "Vardelle/NoteList/VDLNotesHeaderView.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include "bench/Support/KitTable.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/StoreQueues.h"
#include "Platform/Store/Transaction.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VardelleModel.h"
#include "Vardelle/ViewKit/TNDNSViewController.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The note list's header holds widgets: one widgets application, off
// screen, made on first use and never destroyed (see GuiEnvironment.h).
void ensure_widgets() {
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so all three
    // are static rather than locals of the call that happens to create the application.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    // Runs on the first call only. The platform plugin is chosen while QApplication is
    // constructed, so the variable has to be set before it; the last argument 0 keeps a
    // QT_QPA_PLATFORM that the caller has already exported.
    static QApplication* const app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    (void)app;
}

constexpr int kNoteCount = 100'000;
constexpr int kScreenRows = 20; // one batch: what the first screen reads

// A generated store on disk together with what the fetch benchmarks need from it: the stack for
// the list's own fetch, the file path for the bare connection, and the one label that a tenth of
// the notes carry.
struct Store {
    explicit Store(int count = kNoteCount);
    QTemporaryDir dir;
    std::shared_ptr<plat::ManualStoreQueues> queues = std::make_shared<plat::ManualStoreQueues>();
    std::shared_ptr<plat::DataStack> stack;
    // The main context's object for the label, not the one created inside the transaction.
    std::shared_ptr<VDLLabel> label;
    QString path;
};

// Fills the store in a single transaction and aborts the process on any failure, since no
// benchmark could measure anything sensible over a half-made store.
Store::Store(int count) {
    path = dir.filePath(QStringLiteral("Vardelle.sqlite"));
    stack = plat::DataStack::create(vardelle_model(), queues);
    if (!stack->add_storage_sync({path}))
        std::abort();
    // Carries the label's identity out of the transaction, so that the same label can be looked up
    // again in the main context below.
    QString label_zguid;
    auto made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto tag = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        tag->set_name(QStringLiteral("work"));
        tag->set_label_typex(int(label_type::generic));
        label_zguid = tag->zguid();
        const double now = plat::Date::now().seconds_since_1970();
        for (int i = 0; i < count; ++i) {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            // 7919 is a prime that shares no factor with either count, so the product modulo count
            // visits each number exactly once in scattered order: with 100,000 notes, i = 1 gives
            // 7919 and i = 13 gives 102,947 - 100,000 = 2947. Titles are therefore distinct and
            // don't follow the order of insertion.
            note->set_title(QStringLiteral("Note %1 about something").arg((i * 7919) % count));
            note->set_snippet(QStringLiteral("A few words of the note's text, number %1").arg(i));
            // Spreads the dates over the last 9,000,000 seconds, about 104 days, out of insertion
            // order, so that sorting by date has real work to do: i = 86 gives 9,006,694, which
            // wraps to 6694 seconds ago. No two notes share an offset at these counts. The LL is
            // needed because the product passes the range of a 32-bit int from i = 20,506 on.
            note->set_date(plat::Date(now - double((i * 104729LL) % 9000000)));
            note->set_is_star(i % 50 == 0);
            // Trashed notes overlap with labelled ones at every multiple of 970, which makes 104
            // of the 10,000 labelled notes in the large store. The label query by hand leaves
            // those out and so returns 9896.
            note->set_is_trash(i % 97 == 0);
            if (i % 10 == 0)
                tag->add_note(note);
        }
        return {};
    });
    if (!made)
        std::abort();
    // A failed fetch becomes an empty list here, so it ends in the same abort as a label that
    // wasn't found.
    auto labels = stack->main_context().fetch_all(VDLLabel::fetch_request());
    for (const auto& object : labels.value_or({}))
        if (auto found = std::dynamic_pointer_cast<VDLLabel>(object); found && found->zguid() == label_zguid)
            label = found;
    if (!label)
        std::abort();
}

// Made on first use and kept for the life of the process. The benchmark library calls each
// benchmark function several times while it settles on an iteration count, and without the static
// each call would generate the notes anew. The callers ask for it before their timed loop starts.
Store& store() {
    static Store* const made = new Store();
    return *made;
}

// A tenth of the size, to see how the fetch grows with the library.
Store& small_store() {
    static Store* const made = new Store(kNoteCount / 10);
    return *made;
}

// The list's fetch, then the first screen's records read.
void list_fetch(benchmark::State& state, Store& s, const VDLLabel* label) {
    // Built once outside the loop, so the timing covers running the request and not composing it.
    // A null label asks for all notes.
    const plat::FetchRequest request = VDLNoteListSort::note_list_fetch_clauses(label, nullptr);
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto notes = s.stack->main_context().fetch_all(request);
        if (!notes)
            state.SkipWithError("fetch failed");
        const auto& list = notes.value();
        // Reading the title makes sure the first batch's records are really used, as the baseline
        // does with its second statement. The second bound covers a list shorter than one batch.
        for (int i = 0; i < kScreenRows && i < list.size(); ++i)
            benchmark::DoNotOptimize(std::static_pointer_cast<VDLNote>(list[i])->title());
        // The list lives only as long as this iteration, so its size is kept for the counter after
        // the loop.
        rows = list.size();
    }
    // Reported under the same name as in the baseline: the two times can only be compared when
    // both counts agree.
    state.counters["notes"] = double(rows);
}

void BM_ListFetch_AllNotes(benchmark::State& state) {
    list_fetch(state, store(), nullptr);
}
BENCHMARK(BM_ListFetch_AllNotes)->Unit(benchmark::kMillisecond);

void BM_ListFetch_AllNotesTenThousand(benchmark::State& state) {
    list_fetch(state, small_store(), nullptr);
}
BENCHMARK(BM_ListFetch_AllNotesTenThousand)->Unit(benchmark::kMillisecond);

void BM_ListFetch_Label(benchmark::State& state) {
    // The raw pointer stays valid for the whole run because the store that owns the label is never
    // destroyed.
    list_fetch(state, store(), store().label.get());
}
BENCHMARK(BM_ListFetch_Label)->Unit(benchmark::kMillisecond);

// The same two queries by hand: sorted record numbers, then the first
// screen's rows by record number.
struct Bare {
    // A second, read-only connection to the store's file that bypasses the stack. Whoever uses it
    // must finalize their statements before it goes out of scope, because sqlite3_close refuses to
    // close a connection that still has some.
    sqlite3* db = nullptr;
    // Labels and notes share the VDLBase table and are told apart by z_ent, so the number for
    // notes is looked up by name first. It stays 0 if the name isn't there.
    int note_entity = 0;
    explicit Bare(Store& store) {
        sqlite3_open_v2(store.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM z_entities WHERE name = 'VDLNote'", -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW)
            note_entity = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    ~Bare() { sqlite3_close(db); }
};

void bare_fetch(benchmark::State& state, Store& s, bool with_label) {
    Bare bare(s);
    // Bound with SQLITE_STATIC below, which makes SQLite keep the pointer instead of copying the
    // bytes. The array must therefore outlive every step of the statement, hence a named variable
    // outside the loop.
    const QByteArray label_zguid = s.label->zguid().toUtf8();
    // Both queries sort newest first, with the record number deciding between equal dates so that
    // the order is fixed. In the label query z_a is the label's side of the relation table and z_b
    // the note's; EXISTS returns a note once however many relation rows match.
    const char* ids_sql =
        with_label ? "SELECT t.z_pk FROM \"VDLBase\" t WHERE t.z_ent = ?1 AND t.\"is_trash\" = 0 AND EXISTS "
                     "(SELECT 1 FROM \"z_rel_VDLLabel.notes\" j JOIN \"VDLBase\" l ON l.z_pk = j.z_a "
                     "WHERE j.z_b = t.z_pk AND l.\"zguid\" = ?2) ORDER BY t.\"date\" DESC, t.z_pk"
                   : "SELECT t.z_pk FROM \"VDLBase\" t WHERE t.z_ent = ?1 ORDER BY t.\"date\" DESC, t.z_pk";
    sqlite3_stmt* ids = nullptr;
    sqlite3_stmt* values = nullptr;
    // Both statements are prepared once, so the loop measures running them and not parsing SQL.
    sqlite3_prepare_v2(bare.db, ids_sql, -1, &ids, nullptr);
    sqlite3_prepare_v2(bare.db,
                       "SELECT z_pk, \"zguid\", \"title\", \"snippet\", \"date\", \"is_star\", \"is_trash\" "
                       "FROM \"VDLBase\" WHERE z_pk = ?1",
                       -1, &values, nullptr);
    std::vector<std::int64_t> pks;
    for (auto _ : state) {
        // Clearing keeps the capacity, so only the first iteration pays for growing the vector to
        // its full size.
        pks.clear();
        sqlite3_bind_int(ids, 1, bare.note_entity);
        if (with_label)
            sqlite3_bind_text(ids, 2, label_zguid.constData(), int(label_zguid.size()), SQLITE_STATIC);
        while (sqlite3_step(ids) == SQLITE_ROW)
            pks.push_back(sqlite3_column_int64(ids, 0));
        // A statement that has been stepped must be reset before it can be bound again; without
        // this the binding in the next iteration would fail with SQLITE_MISUSE. Bound values
        // survive the reset.
        sqlite3_reset(ids);
        for (std::size_t i = 0; i < std::size_t(kScreenRows) && i < pks.size(); ++i) {
            sqlite3_bind_int64(values, 1, pks[i]);
            // Column 2 is the title, counted from 0. It is turned into a QString so that the
            // baseline also pays for the conversion from UTF-8.
            if (sqlite3_step(values) == SQLITE_ROW)
                benchmark::DoNotOptimize(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(values, 2)),
                                      sqlite3_column_bytes(values, 2)));
            sqlite3_reset(values);
        }
    }
    sqlite3_finalize(ids);
    sqlite3_finalize(values);
    state.counters["notes"] = double(pks.size());
}

void BM_Baseline_BareSqlite_AllNotes(benchmark::State& state) {
    bare_fetch(state, store(), false);
}
BENCHMARK(BM_Baseline_BareSqlite_AllNotes)->Unit(benchmark::kMillisecond);

void BM_Baseline_BareSqlite_AllNotesTenThousand(benchmark::State& state) {
    bare_fetch(state, small_store(), false);
}
BENCHMARK(BM_Baseline_BareSqlite_AllNotesTenThousand)->Unit(benchmark::kMillisecond);

void BM_Baseline_BareSqlite_Label(benchmark::State& state) {
    bare_fetch(state, store(), true);
}
BENCHMARK(BM_Baseline_BareSqlite_Label)->Unit(benchmark::kMillisecond);

// MARK: First screen

constexpr double kWidth = 400;
constexpr double kHeight = 800;
constexpr double kRowHeight = 100;

// Feeds the table from a list fetched beforehand. The table asks for the row count, a cell view
// and a row view per row; the note reaches the row through the row view's object.
class NoteRows : public TNDTableViewProtocol {
public:
    QList<plat::ObjectPtr> notes;
    int number_of_rows(TNDTableView&) override { return int(notes.size()); }
    std::shared_ptr<TNDCellView> make_cell_view(TNDTableView&) override {
        auto cell = TNDView::make<VDLNoteCellView>();
        cell->thumbs = nullptr; // the notes have no files: nothing to draw from
        return cell;
    }
    std::shared_ptr<TNDRowView> row_view_for_row(TNDTableView& table, int row) override {
        auto view = TNDTableViewProtocol::row_view_for_row(table, row);
        // The base class builds the row view; this only adds the note. The row must be below the
        // number reported by number_of_rows, as the list is indexed directly.
        view->set_object(notes[row]);
        return view;
    }
};

void BM_FirstScreenOfCells(benchmark::State& state) {
    ensure_widgets();
    Store& s = store();
    // One set of rows serves all iterations, which keeps the fetch out of this benchmark: it times
    // the views, while the list fetch benchmarks time the store.
    auto rows = std::make_shared<NoteRows>();
    rows->notes = s.stack->main_context()
                      .fetch_all(VDLNoteListSort::note_list_fetch_clauses(nullptr, nullptr))
                      .value_or({});
    plat::ManualClock clock;
    plat::ScopedClock scope{clock};
    for (auto _ : state) {
        // The window, its controller and the bitmap are made anew while the timer stands still.
        // The table itself is made in the timed part, so each iteration starts without row views
        // left over from the one before.
        state.PauseTiming();
        auto controller = std::make_shared<TNDNSViewController>();
        auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, kWidth, kHeight});
        window->setContentViewController(controller);
        window->layoutIfNeeded();
        auto content = window->contentView();
        auto bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
        state.ResumeTiming();

        auto table = TNDView::make<TNDTableView>();
        table->row_height = kRowHeight;
        table->use_cells = true;
        // Has to be set before the table is attached and loaded, because loading is what asks the
        // delegate for its rows.
        table->table_delegatex = rows;
        bench_support::attach_and_load(*controller, table, {0, 0, kWidth, kHeight});
        content->cacheDisplayInRect(content->bounds(), *bitmap);
        // Work that loading and drawing put on the main queue belongs to the first screen, so it
        // runs before the timer stops.
        plat::MainQueue::shared().pump();

        state.PauseTiming();
        // Read before the window closes, while the table still has its rows on screen.
        state.counters["row_views"] = double(table->row_views.size());
        window->close();
        // Runs what closing the window has queued while the timer is still paused; otherwise it
        // would be charged to the next iteration.
        plat::MainQueue::shared().pump();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstScreenOfCells)->Unit(benchmark::kMillisecond);

void BM_Baseline_PlainQPainterFirstScreen(benchmark::State& state) {
    ensure_widgets();
    Store& s = store();
    const auto notes = s.stack->main_context()
                           .fetch_all(VDLNoteListSort::note_list_fetch_clauses(nullptr, nullptr))
                           .value_or({});
    // Premultiplied ARGB32 is a format Qt's raster painter handles directly, so the baseline isn't
    // slowed by pixel conversion.
    QImage image(int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied);
    QFont title_font, date_font, snippet_font;
    // Pixel sizes rather than point sizes keep the text independent of the screen's resolution.
    title_font.setPixelSize(17);
    title_font.setBold(true);
    date_font.setPixelSize(15);
    snippet_font.setPixelSize(13);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // 800 / 100 gives 8 rows. Row 3, for example, starts at 300: its title lies between 315
        // and 345, its snippet between 343 and 390, and its separator at 399.
        for (int row = 0; row < int(kHeight / kRowHeight) && row < notes.size(); ++row) {
            const auto note = std::static_pointer_cast<VDLNote>(notes[row]);
            const double top = row * kRowHeight;
            painter.fillRect(QRectF(0, top, 4, kRowHeight), QColor(220, 80, 60));
            painter.setFont(title_font);
            // The painter's font metrics follow the font set last, so the title font must be in
            // place before the text is elided to the width of its box.
            painter.drawText(QRectF(27, top + 15, 280, 30), Qt::AlignLeft | Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(note->title(), Qt::ElideRight, 280));
            painter.setFont(date_font);
            painter.drawText(QRectF(300, top + 15, 80, 30), Qt::AlignRight | Qt::AlignVCenter,
                             QStringLiteral("10:24"));
            painter.setFont(snippet_font);
            painter.drawText(QRectF(27, top + 43, 349, 47), Qt::TextWordWrap, note->snippet());
            painter.fillRect(QRectF(0, top + kRowHeight - 1, kWidth, 1), QColor(0, 0, 0, 40));
        }
        // Painting must be finished before the pixels are read.
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Baseline_PlainQPainterFirstScreen)->Unit(benchmark::kMillisecond);

// MARK: Clearing a search

constexpr int kSearchedNotes = 2'000;
constexpr double kListHeight = 800;

// 2,000 notes in the Notes row, as the program files them, with the list of
// the main window over them.
struct SearchedList {
    SearchedList() {
        ensure_widgets();
        stack = plat::DataStack::create(vardelle_model(), queues);
        if (!stack->add_storage_sync({dir.filePath(QStringLiteral("Vardelle.sqlite"))}))
            std::abort();
        const double now = plat::Date::now().seconds_since_1970();
        auto made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            // The system labels come first, because the Notes row fetched next is one of them. An
            // error returned from here reaches the check after the transaction and aborts.
            if (auto labels = VDLInitUtility::create_system_labels(t); !labels)
                return labels.error();
            auto all = VDLLabelUtility::fetch_label(label_type::all, t);
            if (!all || !all.value())
                return plat::Error(QStringLiteral("bench"), 1, QStringLiteral("no Notes row"));
            for (int i = 0; i < kSearchedNotes; ++i) {
                auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
                note->set_title(QStringLiteral("Note %1 about something").arg(i));
                note->set_snippet(QStringLiteral("A few words of the note's text, number %1").arg(i));
                // One minute apart, so note 0 is the newest and the list order is the order of
                // creation.
                note->set_date(plat::Date(now - 60.0 * i));
                all.value()->add_note(note);
                // The single search result is note 1000, far below the eight rows of a first
                // screen, so clearing the search really has to bring other rows back.
                if (i == kSearchedNotes / 2)
                    found = note->zguid();
            }
            // Counts only after the last note has been added, and its outcome is the outcome of
            // the whole transaction.
            return VDLLabelUtility::recount_label(all.value(), t);
        });
        if (!made)
            std::abort();
        // The default stack, shared state and search controller are all in place before the list
        // controller is constructed, which takes no arguments of its own.
        plat::DataStack::set_default_stack(stack);
        state = std::make_shared<VDLState>();
        VDLState::set_shared(state);
        VDLActionManager::shared().set_selection_state(state);
        engine.create_search_index(dir.path());
        search = VDLSearchController::create(engine);
        VDLInterfaceManager::shared().set_search_controller(search);
        auto notes_row = VDLLabelUtility::fetch_label(label_type::all, stack->main_context());
        if (!notes_row || !notes_row.value())
            std::abort();
        // Selected before the list exists, so the list starts out on the Notes row instead of
        // having to switch to it.
        state->set_selected_label(notes_row.value(), change_event_type::user);

        list = std::make_shared<QVRNoteViewController>();
        const double header = 52;
        // The window is 52 + 800 = 852 high: the header sits on top and the list keeps a full 800
        // below it, the height the baseline paints.
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 320, kListHeight + header});
        auto content = std::make_shared<plat::View>(plat::Rect{0, 0, 320, kListHeight + header});
        window->setContentView(content);
        list->header_view()->setFrame({0, 0, 320, header});
        content->addSubview(list->header_view());
        auto pane = list->pane_controller().view();
        pane->setFrame({0, header, 320, kListHeight});
        content->addSubview(pane);
        window->layoutIfNeeded();
        list->configure_table();
        settle();
        // Made once the layout is final and reused for every frame, so no iteration pays for
        // allocating it.
        bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
    }
    // Store work goes first, so that whatever it posts to the main queue is run by the pump right
    // after. Store work started by the pump itself waits for the next call, which is why the
    // benchmark calls this in a loop.
    void settle() {
        queues->drain();
        plat::MainQueue::shared().pump();
    }
    // No row still sliding into its place.
    bool rows_in_place() const {
        // With no row views at all this returns true, so a caller must check the row count as
        // well.
        for (const auto& view : list->table_view()->row_views)
            if (!view->animationKeys().isEmpty())
                return false;
        return true;
    }

    QTemporaryDir dir;
    std::shared_ptr<plat::ManualStoreQueues> queues = std::make_shared<plat::ManualStoreQueues>();
    std::shared_ptr<plat::DataStack> stack;
    std::shared_ptr<VDLState> state;
    VDLSearchEngine engine;
    std::shared_ptr<VDLSearchController> search;
    std::shared_ptr<QVRNoteViewController> list;
    std::shared_ptr<plat::Window> window;
    std::unique_ptr<plat::BitmapContext> bitmap;
    QString found;
};

void BM_ClearSearchOverTwoThousandNotes(benchmark::State& state) {
    // The same list serves all iterations, so each one has to leave it whole again, with the
    // search closed, for the next.
    static SearchedList* const made = new SearchedList();
    SearchedList& s = *made;
    const auto table = s.list->table_view();
    const auto content = s.window->contentView();
    for (auto _ : state) {
        state.PauseTiming();
        // One result shown, as after typing into the search field.
        s.search->notify_search_started();
        s.list->header->show_search(false);
        s.list->header->set_search_text(QStringLiteral("something"), false);
        // The result is handed to the list directly, without a query to the search engine: only
        // the way back from a search is measured.
        s.list->search_results(
            std::make_shared<VDLSearchInfo>(QStringLiteral("something"), QStringList{s.found}));
        s.settle();
        // Draws the narrowed list before the clock runs, so the timed part starts from a screen
        // that has already shown one row.
        content->cacheDisplayInRect(content->bounds(), *s.bitmap);
        // Without this check a list that had kept its 2,000 rows would meet the loop's condition
        // at once, and the benchmark would report a time for doing nothing.
        if (table->number_of_rows != 1)
            state.SkipWithError("the search did not narrow the list");
        state.ResumeTiming();

        // The clear button empties the field; the whole list comes back and
        // is drawn with its rows in place.
        s.list->header->set_search_text(QString(), true);
        // Both conditions are needed: the row count can be back while rows are still moving. Each
        // turn runs queued store and main queue work, then gives Qt up to 1 ms for its own events,
        // such as timers.
        while (table->number_of_rows != kSearchedNotes || !s.rows_in_place()) {
            s.settle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        content->cacheDisplayInRect(content->bounds(), *s.bitmap);

        state.PauseTiming();
        // Closing the search field is not part of what is measured, and settling here keeps its
        // work out of the next iteration.
        s.list->header->hide_search(false);
        s.settle();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(table->number_of_rows);
}
BENCHMARK(BM_ClearSearchOverTwoThousandNotes)->Unit(benchmark::kMillisecond);

void BM_Baseline_BareSqliteAndQPainterListOfTwoThousand(benchmark::State& state) {
    ensure_widgets();
    // Built here only for its store file. It is this function's own static, separate from the one
    // in the benchmark above.
    static SearchedList* const made = new SearchedList();
    sqlite3* db = nullptr;
    sqlite3_open_v2(made->dir.filePath(QStringLiteral("Vardelle.sqlite")).toUtf8().constData(), &db,
                    SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* ids = nullptr;
    sqlite3_stmt* values = nullptr;
    // Finds the label by its type, not by zguid as the other label query does, and looks up the
    // entity number in a subquery, so a single statement does the whole fetch.
    sqlite3_prepare_v2(
        db,
        "SELECT t.z_pk FROM \"VDLBase\" t WHERE t.z_ent = (SELECT id FROM z_entities WHERE name "
        "= 'VDLNote') AND t.\"is_trash\" = 0 AND EXISTS (SELECT 1 FROM \"z_rel_VDLLabel.notes\" j "
        "JOIN \"VDLBase\" l ON l.z_pk = j.z_a WHERE j.z_b = t.z_pk AND l.\"label_typex\" = ?1) "
        "ORDER BY t.\"date\" DESC, t.z_pk",
        -1, &ids, nullptr);
    sqlite3_prepare_v2(db, "SELECT \"title\", \"snippet\" FROM \"VDLBase\" WHERE z_pk = ?1", -1, &values,
                       nullptr);
    // Covers the list only, without the header's 52 points.
    QImage image(320, int(kListHeight), QImage::Format_ARGB32_Premultiplied);
    QFont title_font, snippet_font;
    title_font.setPixelSize(17);
    title_font.setBold(true);
    snippet_font.setPixelSize(13);
    std::vector<std::int64_t> pks;
    for (auto _ : state) {
        pks.clear();
        sqlite3_bind_int(ids, 1, int(label_type::all));
        while (sqlite3_step(ids) == SQLITE_ROW)
            pks.push_back(sqlite3_column_int64(ids, 0));
        sqlite3_reset(ids);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Reads and paints row by row, 800 / 100 = 8 of them at most, so only the visible notes'
        // texts are read from the file.
        for (int row = 0; row < int(kListHeight / kRowHeight) && row < int(pks.size()); ++row) {
            sqlite3_bind_int64(values, 1, pks[std::size_t(row)]);
            if (sqlite3_step(values) == SQLITE_ROW) {
                const double top = row * kRowHeight;
                painter.setFont(title_font);
                painter.drawText(
                    QRectF(27, top + 15, 250, 30), Qt::AlignLeft | Qt::AlignVCenter,
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(values, 0))));
                painter.setFont(snippet_font);
                painter.drawText(
                    QRectF(27, top + 43, 280, 47), Qt::TextWordWrap,
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(values, 1))));
                painter.fillRect(QRectF(0, top + kRowHeight - 1, 320, 1), QColor(0, 0, 0, 40));
            }
            // The text pointers SQLite returned are valid only until this reset or the next step;
            // by now the QStrings have copied them.
            sqlite3_reset(values);
        }
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    // Both statements must be finalized before the close, or the connection would stay open.
    sqlite3_finalize(ids);
    sqlite3_finalize(values);
    sqlite3_close(db);
    state.counters["rows"] = double(pks.size());
}
BENCHMARK(BM_Baseline_BareSqliteAndQPainterListOfTwoThousand)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
