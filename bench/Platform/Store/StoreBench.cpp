// Baseline (same inserts and fetches): plain SQLite statements on the same rows.
//
// The store against plain SQLite doing the same work in the same run:
// inserting 100,000 notes in one transaction (records stamped on insert and
// on save), and fetching some of them with a predicate and a sort.
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ObjectModel.h"
#include "Platform/Store/StoreQueues.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

namespace {

using namespace plat;

// Runs one note workload through DataStack and again through hand-written SQLite, so the two
// timings can be set side by side. Both sides draw on note_values and so write equal titles,
// snippets, dates and flags. On the store side note_model ties the entity to the Note class, whose
// hook fills fields that insert_notes leaves out, while Plain binds those fields itself. The
// insert benchmarks build an empty database with the timer paused in each round; the fetch
// benchmarks fill one before the loop and query it repeatedly.
constexpr int NoteCount = 100'000;

// What every note gets: a title, a snippet, a date, flags.
struct NoteValues {
    QString title;
    QString snippet;
    double date;
    int star;
    int trash;
};
// Depends on i alone, so both sides and every run get equal data. 7919 shares no factor with
// 100,000, so the remainders scatter the dates without repeating one: i = 1 gives 1.7e9 + 7919, i
// = 13 gives 102,947 % 100,000, or 1.7e9 + 2947. The largest product, 99,999 * 7919, is about 792
// million and still fits an int; a much larger NoteCount would overflow it.
NoteValues note_values(int i) {
    return {QStringLiteral("Note number %1").arg(i),
            QStringLiteral("Some words that follow the title of %1").arg(i), 1.7e9 + (i * 7919) % NoteCount,
            i % 4 == 0 ? 1 : 0, i % 10 == 0 ? 1 : 0};
}

class Note : public ManagedObject {
public:
    // Fills the four fields insert_notes does not set. Plain::insert_notes binds the same four by
    // hand, so a field added here has to be added there too or the two sides stop doing equal
    // work.
    void awakeFromInsert() override {
        set_value(QStringLiteral("create_date"), Date::now());
        set_value(QStringLiteral("update_date"), Date::now());
        set_value(QStringLiteral("zguid"), new_uuid_string());
        set_value(QStringLiteral("versionx"), 1);
    }
    // The update-date rule: stamp unless deleted, unless the save set the
    // date itself, unless only the editor or the new-flag changed.
    void willSave() override {
        if (isDeleted() || is_key_changed(QStringLiteral("update_date")))
            return;
        // Counts how many of the two quiet keys changed, 0 to 2, to compare with the total below.
        // Editor alone gives quiet 1 and total 1, so no stamp; editor and title give 1 and 2, so
        // the date is stamped. A save with no changed keys would fail that comparison, which is
        // why zero is tested separately and does stamp.
        const int quiet =
            int(is_key_changed(QStringLiteral("editor"))) + int(is_key_changed(QStringLiteral("is_new")));
        if (changed_key_count() == 0 || changed_key_count() > quiet)
            setPrimitiveValue(QStringLiteral("update_date"), Date::now());
    }
};

// The attribute names must match the keys used in Note, insert_notes and the fetch request, and
// the set of fields mirrors the columns of Plain's table.
std::shared_ptr<const ObjectModel> note_model() {
    ObjectModel m(QStringLiteral("Bench"), 1);
    const QString note = QStringLiteral("Note");
    m.add_entity(note);
    for (const char* name : {"zguid", "title", "snippet", "editor"})
        m.add_attribute(note, {QLatin1StringView(name), AttributeType::String});
    for (const char* name : {"create_date", "update_date", "date"})
        m.add_attribute(note, {QLatin1StringView(name), AttributeType::Date});
    for (const char* name : {"versionx", "is_star", "is_trash"})
        m.add_attribute(note, {QLatin1StringView(name), AttributeType::Integer32});
    m.add_attribute(note, {QStringLiteral("is_new"), AttributeType::Boolean});
    // Makes the store build Note objects for this entity, which is what brings the two hooks above
    // into the measured work.
    m.set_factory(note, [] { return std::make_shared<Note>(); });
    return ObjectModel::finish(std::move(m)).value();
}

// Leaves editor and is_new unset, which Plain matches by binding null. The whole loop runs inside
// the one transaction it is handed.
Result<void> insert_notes(Transaction& t) {
    for (int i = 0; i < NoteCount; ++i) {
        const NoteValues v = note_values(i);
        auto n = t.create(QStringLiteral("Note"));
        n->set_value(QStringLiteral("title"), v.title);
        n->set_value(QStringLiteral("snippet"), v.snippet);
        n->set_value(QStringLiteral("date"), Date(v.date));
        n->set_value(QStringLiteral("is_star"), v.star);
        n->set_value(QStringLiteral("is_trash"), v.trash);
    }
    return {};
}

// With fill false the caller gets an empty store and can time the insert itself; with fill true
// the notes are already in. A failure in either step aborts the process, since timings from a
// half-built store would mean nothing.
std::shared_ptr<DataStack> store_with_notes(const QString& path, bool fill) {
    auto stack = DataStack::create(note_model(), std::make_shared<ManualStoreQueues>());
    if (!stack->add_storage_sync({path}).ok())
        std::abort();
    if (fill) {
        auto done = stack->perform_sync(insert_notes);
        if (!done.ok())
            std::abort();
    }
    return stack;
}

// Plain SQLite: one table, one prepared statement, the same values.
struct Plain {
    sqlite3* db = nullptr;
    explicit Plain(const QString& path) {
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA encoding = 'UTF-16le'; PRAGMA journal_mode = WAL;"
                     "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, zguid TEXT, create_date REAL,"
                     " update_date REAL, versionx INTEGER, title TEXT, snippet TEXT, editor TEXT, date REAL,"
                     " is_star INTEGER, is_trash INTEGER, is_new INTEGER)",
                     nullptr, nullptr, nullptr);
    }
    ~Plain() { sqlite3_close(db); }

    static void bind(sqlite3_stmt* s, int i, const QString& text) {
        // The length is in bytes, hence two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite take
        // its own copy, which is needed because callers pass temporaries such as new_uuid_string()
        // that are gone before sqlite3_step runs.
        sqlite3_bind_text16(s, i, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
    }
    void insert_notes() {
        // Without an explicit transaction each of the 100,000 inserts would commit on its own, and
        // commits would dominate the time.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO notes (zguid, create_date, update_date, versionx, title, snippet, editor,"
            " date, is_star, is_trash, is_new) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            -1, &s, nullptr);
        for (int i = 0; i < NoteCount; ++i) {
            const NoteValues v = note_values(i);
            const double now = Date::now().seconds_since_1970();
            bind(s, 1, new_uuid_string());
            sqlite3_bind_double(s, 2, now);
            // Reads the clock a second time rather than reusing now, to match the two Date::now()
            // calls in awakeFromInsert.
            sqlite3_bind_double(s, 3, Date::now().seconds_since_1970());
            sqlite3_bind_int(s, 4, 1);
            bind(s, 5, v.title);
            bind(s, 6, v.snippet);
            sqlite3_bind_null(s, 7);
            sqlite3_bind_double(s, 8, v.date);
            sqlite3_bind_int(s, 9, v.star);
            sqlite3_bind_int(s, 10, v.trash);
            sqlite3_bind_null(s, 11);
            sqlite3_step(s);
            // Readies the statement for the next row. Reset keeps the old bindings, but all eleven
            // are bound again on each pass, so nothing carries over.
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

void BM_InsertNotes_Store(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto stack = store_with_notes(dir.filePath(QStringLiteral("store.sqlite")), false);
        state.ResumeTiming();
        auto done = stack->perform_sync(insert_notes);
        benchmark::DoNotOptimize(done.ok());
        state.PauseTiming();
        // Lets go of the stack while the timer is paused and before dir, declared earlier, removes
        // the directory at the end of the round.
        stack.reset();
        state.ResumeTiming();
    }
}
// Fixes the count at three rounds instead of letting the library choose one. Wall time is used so
// that waiting on the disk counts, which CPU time would leave out.
BENCHMARK(BM_InsertNotes_Store)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_InsertNotes_Sqlite(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto plain = std::make_unique<Plain>(dir.filePath(QStringLiteral("plain.sqlite")));
        state.ResumeTiming();
        plain->insert_notes();
        state.PauseTiming();
        plain.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InsertNotes_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Starred notes not in the trash (about a quarter), newest first, every
// value read.
void BM_FetchNotes_Store(benchmark::State& state) {
    QTemporaryDir dir;
    auto stack = store_with_notes(dir.filePath(QStringLiteral("store.sqlite")), true);
    // Of the 25,000 starred notes, the 5,000 whose i is a multiple of 20 are also in the trash, so
    // 20,000 rows match.
    const FetchRequest request(QStringLiteral("Note"),
                               Key(QStringLiteral("is_trash")) == 0 && Key(QStringLiteral("is_star")) == 1,
                               {SortDescriptor::desc(QStringLiteral("date"))});
    for (auto _ : state) {
        auto found = stack->main_context().fetch_all(request);
        qsizetype chars = 0;
        for (const ObjectPtr& o : found.value())
            chars += o->value_for_key(QStringLiteral("title")).string_if()->size();
        benchmark::DoNotOptimize(chars);
        // Reported on both sides so that a mismatch shows up in the output; each should read
        // 20,000.
        state.counters["rows"] = double(found.value().size());
    }
}
BENCHMARK(BM_FetchNotes_Store)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchNotes_Sqlite(benchmark::State& state) {
    QTemporaryDir dir;
    Plain plain(dir.filePath(QStringLiteral("plain.sqlite")));
    plain.insert_notes();
    // Holds every selected column, so that the baseline also pays for copying out whole rows, not
    // just the title it sums.
    struct Row {
        qint64 id;
        QString zguid, title, snippet, editor;
        double create_date, update_date, date;
        int versionx, star, trash, is_new;
    };
    for (auto _ : state) {
        // Prepared anew in each round, so parsing and planning the query are part of the
        // baseline's time.
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(
            plain.db,
            "SELECT id, zguid, create_date, update_date, versionx, title, snippet, editor, date,"
            " is_star, is_trash, is_new FROM notes WHERE is_trash = ? AND is_star = ?"
            " ORDER BY date DESC, id",
            -1, &s, nullptr);
        sqlite3_bind_int(s, 1, 0);
        sqlite3_bind_int(s, 2, 1);
        // Copies the text, because SQLite's pointer is good only until the next step. The byte
        // count is halved to get UTF-16 units; a null column, such as editor here, gives a null
        // pointer and length 0, hence an empty string.
        auto text = [&](int c) {
            return QString(static_cast<const QChar*>(sqlite3_column_text16(s, c)),
                           sqlite3_column_bytes16(s, c) / 2);
        };
        std::vector<Row> rows;
        // The column numbers follow the SELECT list from 0, while the values follow Row's field
        // order, so title is column 5 but the third field. Changing either list means renumbering
        // here.
        while (sqlite3_step(s) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int64(s, 0), text(1), text(5), text(6), text(7),
                            sqlite3_column_double(s, 2), sqlite3_column_double(s, 3),
                            sqlite3_column_double(s, 8), sqlite3_column_int(s, 4), sqlite3_column_int(s, 9),
                            sqlite3_column_int(s, 10), sqlite3_column_int(s, 11)});
        sqlite3_finalize(s);
        qsizetype chars = 0;
        for (const Row& r : rows)
            chars += r.title.size();
        benchmark::DoNotOptimize(chars);
        state.counters["rows"] = double(rows.size());
    }
}
BENCHMARK(BM_FetchNotes_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
