#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace plat {
class SqlDatabase;
} // namespace plat

// One row of the full-text index. Every text is lower-cased when the row is
// made, so the index holds lower-case text only; the body, a note's whole
// text, is kept in UTF-8, the form the index file takes it in.
class NoteSearchIndexed {
public:
    NoteSearchIndexed(const QString& zguid, const QString& title, const QString& snippet,
                      const QString& body);

    QString zguid;
    QString title;
    QString snippet;
    QByteArray body;
};

// One SQLite connection used by one block at a time, each call returning
// when its block has run. The block runs on the caller's thread while it
// holds the connection, as a synchronous dispatch onto an idle serial queue
// would: handing it to a thread of its own cost a wake-up (several
// milliseconds on a busy machine) for every search. A block must not call
// back into the queue.
class VDLSearchDatabaseQueue {
public:
    // Opens (creating when missing) the database file; nullptr when it
    // cannot be opened.
    static std::shared_ptr<VDLSearchDatabaseQueue> open(const QString& path);
    ~VDLSearchDatabaseQueue();
    VDLSearchDatabaseQueue(const VDLSearchDatabaseQueue&) = delete;
    VDLSearchDatabaseQueue& operator=(const VDLSearchDatabaseQueue&) = delete;

    void in_database(const std::function<void(plat::SqlDatabase&)>& block);

    // notes_ids held in memory, so that a search maps its matches' row
    // numbers to zguids without a query per match. Read and written only
    // inside in_database blocks. `complete` once the file is known to hold
    // every row in notes_ids (upgraded); until then no map is used.
    // `loaded` is false until the table has been read, and again whenever
    // the engine cannot tell what the file holds (a failed write);
    // `data_version` is the file's PRAGMA data_version when the map was last
    // known to match it, so a change made through another connection makes
    // the next search read the table again. A load made in steps (in the
    // background) keeps the last row number read in `read_through` between
    // them: rows are read in the order of their numbers, and writes keep the
    // part read in step, so the next step (or a search) goes on from there.
    struct RowZguids {
        bool complete = false;
        bool loaded = false;
        std::optional<std::int64_t> read_through;
        std::int64_t data_version = 0;
        std::unordered_map<std::int64_t, QString> zguids;

        // Forgets the map: the next load starts from the first row.
        void forget() {
            loaded = false;
            read_through.reset();
            zguids.clear();
        }
    };
    RowZguids row_zguids;
    // Whether the file has the tables of long notes' chunks (it is
    // upgraded): until then every note is written in one row of notes_fts,
    // and searches read that table alone.
    bool has_chunk_tables = false;

private:
    explicit VDLSearchDatabaseQueue(std::unique_ptr<plat::SqlDatabase> db);
    std::mutex m_running;
    std::unique_ptr<plat::SqlDatabase> m_db;
};

// The full-text index of the notes: "Search.sqlite" in the Search folder,
// one FTS5 row per note (zguid, title, snippet, body, all lower case) and
// its row in notes_ids (row number, zguid). A long note (a body of
// chunked_from bytes or more) is held in notes_chunk_fts instead, its body
// cut into rows of some 8 to 32 KB at line ends, each row's number, zguid and
// hash in notes_chunks: a save re-indexes only the rows whose text changed,
// where a single row made the index take out every word of the old text and
// put in every word of the new one (typing in a 1 MB note spent more time
// there than in the editor). An index written before notes_ids existed gets
// it when opened (user_version 0 -> 1), and the chunk tables (-> 2), in one
// transaction: an interrupted upgrade leaves the old form, redone at the
// next open. A long note written in one row by an earlier version stays
// findable there until its next save moves it. Any
// thread may call it; every write and search holds the index's database
// queue while it runs, on the caller's thread, and returns when done.
// Completions run inside that work and must not call back into the index. Before the index is opened, writes
// and searches are dropped without calling their completion.
class VDLSearchEngine {
public:
    using WriteCompletion = std::function<void(const std::optional<plat::Error>&)>;
    using SearchCompletion =
        std::function<void(const QStringList& zguids, const std::optional<plat::Error>&)>;

    static VDLSearchEngine& shared();
    VDLSearchEngine() = default;
    VDLSearchEngine(const VDLSearchEngine&) = delete;
    VDLSearchEngine& operator=(const VDLSearchEngine&) = delete;

    // Beside the full-text table the file holds notes_ids: each row's number
    // and its note's zguid, kept in step with notes_fts by every write. The
    // lookup before a write and the zguids of a search are read there: the
    // full-text table keeps a row's columns together, so reading a match's
    // zguid from it read the whole note's text (most of a search's time),
    // and an equality on one of its columns reads every row.
    const QString exist_query = QStringLiteral("select rowid from notes_ids where zguid = ?;");
    const QString insert_query =
        QStringLiteral("INSERT INTO notes_fts (zguid,title,snippet,body) VALUES (?,?,?,?);");
    const QString insert_id_query =
        QStringLiteral("INSERT INTO notes_ids (rowid,zguid) VALUES (last_insert_rowid(),?);");
    const QString update_query =
        QStringLiteral("UPDATE notes_fts SET title = ?, snippet = ?, body = ? WHERE rowid = ?;");
    const QString delete_query = QStringLiteral("DELETE FROM notes_fts WHERE rowid = ?;");
    const QString delete_id_query = QStringLiteral("DELETE FROM notes_ids WHERE rowid = ?;");
    const QString column_zguid = QStringLiteral("zguid");
    // The matches' row numbers in the full-text table's order; their zguids
    // come from notes_ids (held in memory), or from the row itself.
    const QString search_query = QStringLiteral("select rowid from notes_fts where notes_fts MATCH ?;");
    const QString row_zguid_query = QStringLiteral("select zguid from notes_fts where rowid = ?;");
    // The next rows of notes_ids after a row number, a step's worth (-1: all).
    const QString all_ids_query =
        QStringLiteral("select rowid, zguid from notes_ids where rowid > ? order by rowid limit ?;");
    // The rows of notes_ids read in one step of a load in the background: each
    // step holds the index, and a save or a search made meanwhile waits for
    // it (10,000 rows held it some 100 ms on a busy machine; 2,000 about 20).
    static constexpr int row_zguids_step = 2'000;
    // A body of at least this many bytes (UTF-8) is written in chunks.
    static constexpr qsizetype chunked_from = 64 * 1024;
    // A chunk ends at a line end once it holds chunk_min bytes, at lines
    // chosen by their content (so that an edit moves no boundary after the
    // next one), and at the first line end (or, in a longer line, white
    // space) past chunk_max. Its row also holds the next chunk's first
    // chunk_overlap bytes, cut at white space: a search word that joins
    // several words ("e-mail", "c++") still finds them across the boundary.
    static constexpr qsizetype chunk_min = 8 * 1024;
    static constexpr qsizetype chunk_max = 32 * 1024;
    static constexpr qsizetype chunk_overlap = 256;

    // One row of a chunked body: its bytes in the body (the overlap
    // included) and the hash of what the row holds (the first row's title
    // and snippet too), which tells a save whether the row changed.
    struct Chunk {
        qsizetype from = 0;
        qsizetype length = 0;
        std::int64_t hash = 0;
    };
    // The rows a long note's body is written in, in order.
    static QList<Chunk> body_chunks(const NoteSearchIndexed& row);

    // Searches and writes walk pages all over the file; SQLite's default
    // cache of 2 MB would read most of them from the file again.
    const QString cache_size_pragma = QStringLiteral("PRAGMA cache_size = -32768;");

    // The open database queue; nullptr until create_search_index opened one.
    std::shared_ptr<VDLSearchDatabaseQueue> search_db() const;

    // Opens or creates "<path>/Search.sqlite" and its tables, upgrading an
    // older index, replacing any index opened before. An empty path is
    // logged and changes nothing.
    void create_search_index(const QString& path);
    // Inserts the note's row, or updates the row of its zguid.
    void add_to_search_index(const NoteSearchIndexed& row, const WriteCompletion& completion = {});
    // Deletes the rows of these notes (purged notes must not stay findable).
    void remove_from_search_index(const QStringList& zguids, const WriteCompletion& completion = {});
    // Reads notes_ids into memory in the background, in steps of
    // row_zguids_step rows on a queue of its own, so that the first search of
    // a large library (a million notes take seconds) finds the map ready or
    // reads only the rest. Writes and searches go on between the steps. `done`,
    // when given, runs on that queue once the map is complete or the load
    // stopped (an error, or the index was replaced or closed).
    void load_row_zguids_in_background(std::function<void()> done = {});
    // One step of that load, at most `rows` rows (-1: all the rest); true
    // once there is nothing left to read (the map is complete, or can't be).
    bool load_row_zguids_step(int rows);

    // The lower-case zguids of the notes matching every word of `text`, the
    // last word as a prefix, in the order SQLite gives them. A text without
    // words finds nothing.
    void search_into_index(const QString& text, const SearchCompletion& completion);

    // The FTS5 query for a search text: double quotes removed, lower-cased,
    // split at white space, each word a quoted FTS5 string and the last one a
    // prefix ("c++ re:" gives "c++" "re:"*). Quoting keeps FTS5 operators and
    // punctuation in users' words from being read as query syntax. Empty when
    // the text has no words.
    static QString match_expression(const QString& text);
    // The words of that expression, each a quoted FTS5 string, the last one
    // a prefix.
    static QStringList match_terms(const QString& text);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<VDLSearchDatabaseQueue> m_search_db;
};
