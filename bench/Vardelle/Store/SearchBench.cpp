// Baselines do the same work: the engine's search against the fastest bare
// SQLite query answering the same zguids (rowids mapped as the engine maps
// them); the row rewrite against the lookup it cannot avoid.
//
// Searching the full-text index of 100,000 generated notes through
// VDLSearchEngine, against the same FTS5 match issued directly on a
// connection of its own in the same run. A second pair compares rewriting one
// note's row through the engine (lookup through the index) with the lookup
// by column equality alone, which reads every row. The one-word pair runs
// again over short notes (30 words) at 100,000 and 1,000,000 notes: the
// engine must grow as the bare query does. The row rewrite's real time is
// mostly the syncs of its commit.
//
// Each index is generated once per run in a temporary folder, its map of
// row numbers to zguids loaded as the program loads it after its first
// screen, outside every timed loop (the short-note ones one at a time, each size's pair run
// together). On a shared machine compare medians of the CPU time.
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/SqlDatabase.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "bench/Support/BareSearch.h"

#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int NoteCount = 100'000;
constexpr int VocabularySize = 20'000;
constexpr int BodyWords = 300;
constexpr int ShortBodyWords = 30;

// Pseudo-words with a Zipf-like frequency, as in natural text: a few very
// common words and a long tail.
class Corpus {
public:
    Corpus() : m_rng(42) {
        static const char consonants[] = "bcdfghklmnprstv";
        static const char vowels[] = "aeiou";
        std::uniform_int_distribution<int> count(2, 5), consonant(0, 14), vowel(0, 4);
        QSet<QString> seen;
        while (m_words.size() < VocabularySize) {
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
        for (int rank = 1; rank <= VocabularySize; ++rank) {
            total += 1.0 / rank;
            m_cumulative.push_back(total);
        }
    }

    const QString& word_at_rank(int rank) const { return m_words[std::size_t(rank)]; }

    QString words(int n) {
        std::uniform_real_distribution<double> u(0, m_cumulative.back());
        QString text;
        for (int i = 0; i < n; ++i) {
            const auto it = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u(m_rng));
            if (i)
                text += i % 12 == 0 ? QStringLiteral(". ") : QStringLiteral(" ");
            text += m_words[std::size_t(it - m_cumulative.begin())];
        }
        return text;
    }

private:
    std::mt19937 m_rng;
    std::vector<QString> m_words;
    std::vector<double> m_cumulative;
};

// An index of `notes` generated notes of `body_words` words each, written
// in the index's first form (the full-text table alone) and upgraded when
// the engine opens it.
struct Index {
    QTemporaryDir dir;
    Corpus corpus;
    VDLSearchEngine engine;
    int notes = 0;
    QString some_zguid;
    NoteSearchIndexed some_row{{}, {}, {}, {}};

    Index(int note_count, int body_words) : notes(note_count) {
        plat::SqlDatabase db;
        if (!db.open(dir.filePath(QStringLiteral("Search.sqlite")),
                     plat::SqlDatabase::Mode::ReadWriteCreate) ||
            !db.exec(
                QStringLiteral("CREATE VIRTUAL TABLE notes_fts USING fts5(zguid, title, snippet, body)")) ||
            !db.exec(QStringLiteral("BEGIN")))
            std::abort();
        auto insert = db.prepare(engine.insert_query);
        if (!insert)
            std::abort();
        std::fprintf(stderr, "generating %d notes of %d words...\n", note_count, body_words);
        for (int i = 0; i < note_count; ++i) {
            const QString body = corpus.words(body_words);
            const NoteSearchIndexed row(plat::new_uuid_string(), corpus.words(4), body.left(100), body);
            insert.value().bind_text(1, row.zguid);
            insert.value().bind_text(2, row.title);
            insert.value().bind_text(3, row.snippet);
            insert.value().bind_text(4, row.body);
            if (!insert.value().run())
                std::abort();
            insert.value().reset();
            if (i == note_count / 2) {
                some_zguid = row.zguid;
                some_row = row;
            }
        }
        if (!db.exec(QStringLiteral("COMMIT")))
            std::abort();
        engine.create_search_index(dir.path());
        // The map of row numbers to zguids, read in the background as the
        // program reads it once its first screen is up: no timed search
        // pays for it, as the baseline's map is read before timing too.
        const auto load_start = std::chrono::steady_clock::now();
        std::promise<void> loaded;
        engine.load_row_zguids_in_background([&loaded] { loaded.set_value(); });
        loaded.get_future().wait();
        std::fprintf(
            stderr, "the row ids of %d notes were ready after %.0f ms in the background\n", note_count,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count());
    }
};

Index& the_index() {
    static Index index(NoteCount, BodyWords);
    return index;
}

// Short notes (30 words) at 100,000 and 1,000,000 notes: the search should
// grow as the bare query does. Made on first use, one at a time.
Index& short_note_index(int notes) {
    static std::map<int, std::unique_ptr<Index>> indexes;
    auto found = indexes.find(notes);
    if (found == indexes.end()) {
        indexes.clear(); // one large file on disk at a time
        found = indexes.emplace(notes, std::make_unique<Index>(notes, ShortBodyWords)).first;
    }
    return *found->second;
}

// Every corpus draws the same words.
const Corpus& vocabulary() {
    static const Corpus corpus;
    return corpus;
}

// A word typed in part (one that occurs in about 1% of the notes), and a
// common word followed by that part.
QString one_word_search() {
    return vocabulary().word_at_rank(2000).left(5);
}
QString two_word_search() {
    return vocabulary().word_at_rank(100) + u' ' + one_word_search();
}

void engine_search(benchmark::State& state, Index& index, const QString& text) {
    VDLSearchEngine& engine = index.engine;
    qsizetype rows = 0;
    for (auto _ : state) {
        engine.search_into_index(text, [&](const QStringList& zguids, const auto&) { rows = zguids.size(); });
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

// The fastest bare search that returns the same notes: the engine's match
// expression on a connection of its own set up as the engine's (the same page
// cache), reading rowids only and mapping them through a map loaded before
// timing, as the engine does. No queue, nothing but SQLite.
void direct_search(benchmark::State& state, Index& index, const QString& text) {
    bench_support::BareSearch bare(index.dir.filePath(QStringLiteral("Search.sqlite")),
                                   index.engine.cache_size_pragma);
    if (bare.known_rows() != std::size_t(index.notes))
        state.SkipWithError("notes_ids does not hold every note");
    const QString expression = VDLSearchEngine::match_expression(text);
    qsizetype rows = 0;
    for (auto _ : state) {
        rows = bare.zguids(expression).size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

void BM_Search_OneWord_Engine(benchmark::State& state) {
    engine_search(state, the_index(), one_word_search());
}
void BM_Search_OneWord_Direct(benchmark::State& state) {
    direct_search(state, the_index(), one_word_search());
}
void BM_Search_TwoWords_Engine(benchmark::State& state) {
    engine_search(state, the_index(), two_word_search());
}
void BM_Search_TwoWords_Direct(benchmark::State& state) {
    direct_search(state, the_index(), two_word_search());
}
// The one-word search over short notes, by the number of notes.
void BM_Search_ShortNotes_Engine(benchmark::State& state) {
    engine_search(state, short_note_index(int(state.range(0))), one_word_search());
}
void BM_Search_ShortNotes_Direct(benchmark::State& state) {
    direct_search(state, short_note_index(int(state.range(0))), one_word_search());
}

// Rewriting one existing note's row, as the editor does after each save.
void BM_Write_Engine(benchmark::State& state) {
    Index& index = the_index();
    for (auto _ : state)
        index.engine.add_to_search_index(index.some_row);
}

// Only the lookup by column equality, which an FTS5 table answers by reading
// every row.
void BM_Write_LookupByEquality(benchmark::State& state) {
    Index& index = the_index();
    plat::SqlDatabase db;
    if (!db.open(index.dir.filePath(QStringLiteral("Search.sqlite")), plat::SqlDatabase::Mode::ReadOnly))
        std::abort();
    auto lookup = db.prepare(QStringLiteral("select zguid from notes_fts where zguid = ?;"));
    if (!lookup)
        std::abort();
    for (auto _ : state) {
        lookup.value().bind_text(1, index.some_zguid);
        auto found = lookup.value().step();
        benchmark::DoNotOptimize(found.ok());
        lookup.value().reset();
    }
}

constexpr int Repetitions = 15;

} // namespace

BENCHMARK(BM_Search_OneWord_Engine)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->UseRealTime();
BENCHMARK(BM_Search_OneWord_Direct)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->UseRealTime();
BENCHMARK(BM_Search_TwoWords_Engine)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->UseRealTime();
BENCHMARK(BM_Search_TwoWords_Direct)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->UseRealTime();
// Each size's pair together: the index of one size is made once.
BENCHMARK(BM_Search_ShortNotes_Engine)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(Repetitions)
    ->UseRealTime();
BENCHMARK(BM_Search_ShortNotes_Direct)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(Repetitions)
    ->UseRealTime();
BENCHMARK(BM_Search_ShortNotes_Engine)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(Repetitions)
    ->UseRealTime();
BENCHMARK(BM_Search_ShortNotes_Direct)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(Repetitions)
    ->UseRealTime();
BENCHMARK(BM_Write_Engine)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_Write_LookupByEquality)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseRealTime();

BENCHMARK_MAIN();
