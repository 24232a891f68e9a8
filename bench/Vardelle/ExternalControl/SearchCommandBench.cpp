// Baselines do the same work: the fastest bare SQLite search answering the
// same zguids, and the command's whole work (match, filter, order, limit,
// page rows) written by hand on bare SQLite.
//
// The search command over 100,000 notes, as a script sends it: the JSON
// text through the command dispatcher (parsing, catalogue, arguments), the
// full-text index, the fetch of the matching notes newest first and their
// summaries, and the JSON answer. Two baselines in the same run: the index
// part alone on a bare SQLite connection to the same index file (rowids
// mapped to zguids as the engine maps them: the least any search must do),
// and the same work as the command written by hand on bare SQLite. The channel's own
// cost (a ping through the same dispatcher) and the command's two parts (the
// index, the store) are measured apart.
//
// The store and the index are generated once per run in a temporary folder,
// outside every timed loop. On a shared machine run with
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true and
// compare medians. The store is opened a second time after it was filled, as
// a launch opens it (so it carries SQLite's statistics, as a user's store
// does). With BENCH_KEEP set the generated files stay for a closer look.
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/Predicate.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreQueues.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/ExternalControl/VDLReferences.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/Store/VardelleModel.h"
#include "bench/Support/BareSearch.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <vector>

namespace {

constexpr int kNoteCount = 100'000;
constexpr int kVocabulary = 20'000;
constexpr int kBodyWords = 120;

// Pseudo-words with a Zipf-like frequency: a few common words, a long tail.
class Corpus {
public:
    Corpus() : m_rng(7) {
        static const char consonants[] = "bcdfghklmnprstv";
        static const char vowels[] = "aeiou";
        std::uniform_int_distribution<int> count(2, 5), consonant(0, 14), vowel(0, 4);
        QSet<QString> seen;
        while (int(m_words.size()) < kVocabulary) {
            QString word;
            for (int i = count(m_rng); i > 0; --i) {
                word += QLatin1Char(consonants[consonant(m_rng)]);
                word += QLatin1Char(vowels[vowel(m_rng)]);
            }
            if (!seen.contains(word)) {
                seen.insert(word);
                m_words.push_back(word);
            }
        }
        double total = 0;
        for (int rank = 1; rank <= kVocabulary; ++rank)
            m_cumulative.push_back(total += 1.0 / rank);
    }
    const QString& word_at_rank(int rank) const { return m_words[std::size_t(rank)]; }
    QString words(int n) {
        std::uniform_real_distribution<double> u(0, m_cumulative.back());
        QString text;
        for (int i = 0; i < n; ++i) {
            const auto it = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u(m_rng));
            if (i)
                text += u' ';
            text += m_words[std::size_t(it - m_cumulative.begin())];
        }
        return text;
    }

private:
    std::mt19937 m_rng;
    std::vector<QString> m_words;
    std::vector<double> m_cumulative;
};

struct World {
    QTemporaryDir dir;
    Corpus corpus;
    std::shared_ptr<plat::ManualStoreQueues> queues = std::make_shared<plat::ManualStoreQueues>();
    std::shared_ptr<plat::DataStack> stack;
    std::shared_ptr<VDLCommandDispatcher> dispatcher;

    World() {
        std::fprintf(stderr, "generating %d notes and their index in %s...\n", kNoteCount,
                     qPrintable(dir.path()));
        dir.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
        stack = plat::DataStack::create(vardelle_model(), queues);
        if (!stack->add_storage_sync({dir.filePath(QStringLiteral("Vardelle.sqlite"))}))
            std::abort();
        plat::DataStack::set_default_stack(stack);
        // The index is written in its first form (the full-text table alone),
        // as a store of an earlier version left it; opening it below upgrades it.
        plat::SqlDatabase db;
        if (!db.open(dir.filePath(QStringLiteral("Search.sqlite")),
                     plat::SqlDatabase::Mode::ReadWriteCreate) ||
            !db.exec(
                QStringLiteral("CREATE VIRTUAL TABLE notes_fts USING fts5(zguid, title, snippet, body)")) ||
            !db.exec(QStringLiteral("BEGIN")))
            std::abort();
        auto insert = db.prepare(VDLSearchEngine::shared().insert_query);
        if (!insert)
            std::abort();
        auto made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            const double now = plat::Date::now().seconds_since_1970();
            for (int i = 0; i < kNoteCount; ++i) {
                auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
                const QString title = corpus.words(4);
                const QString body = corpus.words(kBodyWords);
                note->set_title(title);
                note->set_snippet(body.left(100));
                note->set_date(plat::Date(now - double((i * 104729LL) % 9000000)));
                note->set_is_trash(i % 97 == 0);
                insert.value().bind_text(1, note->zguid());
                insert.value().bind_text(2, title);
                insert.value().bind_text(3, body.left(100));
                insert.value().bind_text(4, body);
                if (!insert.value().run())
                    std::abort();
                insert.value().reset();
            }
            return {};
        });
        if (!made || !db.exec(QStringLiteral("COMMIT")))
            std::abort();
        const auto upgrade_start = std::chrono::steady_clock::now();
        VDLSearchEngine::shared().create_search_index(dir.path());
        std::fprintf(
            stderr, "upgrading the index to the current form took %.0f ms\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - upgrade_start)
                .count());
        // The map of row numbers to zguids, read in the background as the
        // program reads it once its first screen is up (the baselines read
        // theirs before timing too).
        std::promise<void> loaded;
        VDLSearchEngine::shared().load_row_zguids_in_background([&loaded] { loaded.set_value(); });
        loaded.get_future().wait();
        // As at a launch over a store this size: the store is opened again.
        if (!stack->finalize_storage())
            std::abort();
        stack = plat::DataStack::create(vardelle_model(), queues);
        if (!stack->add_storage_sync({dir.filePath(QStringLiteral("Vardelle.sqlite"))}))
            std::abort();
        plat::DataStack::set_default_stack(stack);
        dispatcher = VDLCommandDispatcher::make(
            {.data_loaded = [] { return true; }, .control_allowed = [] { return false; }});
        std::fprintf(stderr, "searching for \"%s\"\n", qPrintable(corpus.word_at_rank(2000).left(5)));
    }

    // One command through the dispatcher, answered on the main queue.
    QByteArray run(const QByteArray& text) {
        QByteArray answer;
        bool done = false;
        dispatcher->submit(text, [&](QByteArray reply) {
            answer = std::move(reply);
            done = true;
        });
        while (!done)
            plat::MainQueue::shared().pump();
        return answer;
    }
};

World& world() {
    static World* const made = new World();
    return *made;
}

// A word in about 1% of the notes, typed in part.
QString query_text() {
    return world().corpus.word_at_rank(2000).left(5);
}

void BM_SearchCommand(benchmark::State& state) {
    World& w = world();
    const QByteArray text = "{\"cmd\":\"search\",\"query\":\"" + query_text().toUtf8() + "\"}";
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray answer = w.run(text);
        if (!answer.startsWith("{\"count\":"))
            state.SkipWithError(answer.left(200).constData());
        bytes = answer.size();
    }
    state.counters["answer_bytes"] = double(bytes);
}

// The index part on bare SQLite: the fastest query answering the same
// zguids in the same order (rowids from the match, mapped through notes_ids
// loaded before timing, as the engine maps them), on a connection set up as
// the engine's (the same page cache).
void BM_SearchBareIndex(benchmark::State& state) {
    World& w = world();
    bench_support::BareSearch bare(w.dir.filePath(QStringLiteral("Search.sqlite")),
                                   VDLSearchEngine::shared().cache_size_pragma);
    const QString expression = VDLSearchEngine::match_expression(query_text());
    qsizetype rows = 0;
    for (auto _ : state) {
        rows = bare.zguids(expression).size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

// The same work as the command on bare SQLite, written by hand: the engine's
// match query on a connection to the index, then on a connection to the store
// the newest 20 matching notes outside the Trash and not marked for deletion,
// with their rows. The matches go in as bound parameters of a statement
// prepared once for their number (more favourable than any real caller gets).
void BM_SearchBareSameWork(benchmark::State& state) {
    World& w = world();
    bench_support::BareSearch bare(w.dir.filePath(QStringLiteral("Search.sqlite")),
                                   VDLSearchEngine::shared().cache_size_pragma);
    sqlite3* store = nullptr;
    sqlite3_open_v2(w.dir.filePath(QStringLiteral("Vardelle.sqlite")).toUtf8().constData(), &store,
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(store, VDLSearchEngine::shared().cache_size_pragma.toUtf8().constData(), nullptr, nullptr,
                 nullptr);
    const QString expression = VDLSearchEngine::match_expression(query_text());
    const auto matches = [&] {
        QStringList zguids = bare.zguids(expression);
        for (QString& zguid : zguids)
            zguid = zguid.toUpper();
        return zguids;
    };
    // The entity test goes by the zguid's index: with a few thousand values
    // in the list the planner would rather walk every note by entity.
    sqlite3_stmt* entity = nullptr;
    sqlite3_prepare_v2(store, "SELECT id FROM z_entities WHERE name = 'VDLNote'", -1, &entity, nullptr);
    const qint64 note_entity = sqlite3_step(entity) == SQLITE_ROW ? sqlite3_column_int64(entity, 0) : -1;
    sqlite3_finalize(entity);
    QString marks = QStringLiteral("?");
    marks += QStringLiteral(",?").repeated(matches().size() - 1);
    const QString page_sql =
        QStringLiteral("SELECT * FROM VDLBase WHERE +z_ent = %1 AND zguid IN (%2) AND is_trash = 0 "
                       "AND (to_delete IS NULL OR to_delete != 1) ORDER BY date DESC LIMIT 20")
            .arg(note_entity)
            .arg(marks);
    sqlite3_stmt* page = nullptr;
    if (sqlite3_prepare16_v2(store, page_sql.utf16(), -1, &page, nullptr) != SQLITE_OK)
        state.SkipWithError(sqlite3_errmsg(store));
    qsizetype rows = 0;
    for (auto _ : state) {
        const QStringList zguids = matches();
        for (int i = 0; i < zguids.size(); ++i)
            sqlite3_bind_text16(page, i + 1, zguids[i].utf16(), int(zguids[i].size() * 2), SQLITE_STATIC);
        rows = 0;
        while (sqlite3_step(page) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text16(page, 2));
            benchmark::DoNotOptimize(sqlite3_column_text16(page, 7));
            ++rows;
        }
        sqlite3_reset(page);
        sqlite3_clear_bindings(page);
    }
    sqlite3_finalize(page);
    sqlite3_close(store);
    state.counters["rows"] = double(rows);
}

// The parts of the command, apart: the index's answer as the command gets
// it, and the store's page of the newest matching notes for those zguids.
void BM_SearchIndexPart(benchmark::State& state) {
    world();
    for (auto _ : state)
        benchmark::DoNotOptimize(search_zguids(query_text()));
}

void BM_SearchStorePart(benchmark::State& state) {
    World& w = world();
    plat::ValueList zguids;
    for (const QString& zguid : search_zguids(query_text()))
        zguids.append(zguid);
    const plat::Key key_zguid(QStringLiteral("zguid")), key_to_delete(QStringLiteral("to_delete"));
    plat::FetchRequest request(QStringLiteral("VDLNote"),
                               (key_to_delete.is_null() || key_to_delete != 1) && key_zguid.in(zguids) &&
                                   plat::Key(QStringLiteral("is_trash")) == 0,
                               {plat::SortDescriptor::desc(QStringLiteral("date"))});
    request.limit = 20;
    request.prefetch_relationships = {QStringLiteral("labels")};
    for (auto _ : state)
        benchmark::DoNotOptimize(w.stack->main_context().fetch_all(request));
}

// The channel alone: a ping through the same dispatcher.
void BM_ChannelPing(benchmark::State& state) {
    World& w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.run("{\"cmd\":\"ping\"}"));
}

} // namespace

BENCHMARK(BM_SearchCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchBareIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchBareSameWork)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchIndexPart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchStorePart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelPing)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
