#include "Vardelle/Store/VDLSearchEngine.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/SqlDatabase.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QHashFunctions>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>

namespace {

const QString kCreateStatement =
    QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(zguid, title, snippet, body);");
const QString kCreateIds =
    QStringLiteral("CREATE TABLE IF NOT EXISTS notes_ids (rowid INTEGER PRIMARY KEY, zguid TEXT NOT NULL);");
const QString kCreateIdsIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS notes_ids_zguid ON notes_ids (zguid);");
// A long note's body, in rows of some 8 to 32 KB: only the zguid of its
// first row is set (with the title and the snippet), so that a search by
// zguid finds the note once. notes_chunks holds each row's number, its note
// and the hash of its text.
const QString kCreateChunks = QStringLiteral(
    "CREATE VIRTUAL TABLE IF NOT EXISTS notes_chunk_fts USING fts5(zguid, title, snippet, body);");
const QString kCreateChunkIds = QStringLiteral("CREATE TABLE IF NOT EXISTS notes_chunks "
                                               "(rowid INTEGER PRIMARY KEY, zguid TEXT NOT NULL, "
                                               "hash INTEGER NOT NULL);");
const QString kCreateChunkIdsIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS notes_chunks_zguid ON notes_chunks (zguid);");
const QString kChunksOfNote = QStringLiteral("select rowid, hash from notes_chunks where zguid = ?;");
const QString kInsertChunk =
    QStringLiteral("INSERT INTO notes_chunk_fts (zguid,title,snippet,body) VALUES (?,?,?,?);");
const QString kInsertChunkId =
    QStringLiteral("INSERT INTO notes_chunks (rowid,zguid,hash) VALUES (last_insert_rowid(),?,?);");
const QString kDeleteChunk = QStringLiteral("DELETE FROM notes_chunk_fts WHERE rowid = ?;");
const QString kDeleteChunkId = QStringLiteral("DELETE FROM notes_chunks WHERE rowid = ?;");
const QString kAnyChunk = QStringLiteral("select 1 from notes_chunks limit 1;");
// The notes with a row matching one expression, a note once per row.
const QString kSearchChunks =
    QStringLiteral("select c.zguid from notes_chunk_fts cross join notes_chunks c "
                   "on c.rowid = notes_chunk_fts.rowid where notes_chunk_fts MATCH ?;");
const QString kWalPragma = QStringLiteral("PRAGMA journal_mode = WAL;");
const QString kSynchronousPragma = QStringLiteral("PRAGMA synchronous = FULL;");
// A checkpoint leaves the log file at most this long: the rows of a big note
// pass through it, and would otherwise keep their room on disk.
const QString kLogSizePragma = QStringLiteral("PRAGMA journal_size_limit = 1048576;");
// The form of the file: 1 once notes_ids holds every row of notes_fts, 2
// once it has the tables of long notes' chunks.
constexpr int kIndexVersion = 2;

// A text as one FTS5 string: inside double quotes, with quotes doubled; the
// tokenizer then reads it as plain words, whatever punctuation it holds.
QString fts_string(const QString& text) {
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

void log_error(const char* what, const plat::Error& error) {
    QVRLogger::app_log().error(QString::fromLatin1(what) + error.description);
}

// Runs `sql` with one text bound and hands each row of its answer to `row`.
template <typename Row>
plat::Result<void> each_row(plat::SqlDatabase& db, const QString& sql, const QString& text, Row row) {
    auto statement = db.cached(sql);
    if (!statement)
        return statement.error();
    plat::SqlStatement& query = *statement.value();
    query.bind_text(1, text);
    for (;;) {
        auto step = query.step();
        if (!step)
            return step.error();
        if (!step.value())
            return {};
        row(query);
    }
}

// The row numbers of the rows holding `zguid` (lower case).
plat::Result<QList<std::int64_t>> rows_of(plat::SqlDatabase& db, const VDLSearchEngine& engine,
                                          const QString& zguid) {
    QList<std::int64_t> rows;
    if (auto read = each_row(db, engine.exist_query, zguid,
                             [&](plat::SqlStatement& query) { rows.append(query.column_int64(0)); });
        !read)
        return read.error();
    return rows;
}

plat::Result<void> bind_values(plat::SqlStatement& statement, const plat::ValueList& values) {
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Texts go in as UTF-8, the file's form: a note's whole text is
        // bound at every save. Bytes are such a text already (a row's body).
        if (const QString* text = values[i].string_if()) {
            statement.bind_utf8_text(int(i + 1), text->toUtf8());
            continue;
        }
        if (const QByteArray* utf8 = values[i].data_if()) {
            statement.bind_utf8_text(int(i + 1), *utf8);
            continue;
        }
        auto bound = statement.bind(int(i + 1), values[i]);
        if (!bound)
            return bound;
    }
    return {};
}

plat::Result<void> run(plat::SqlDatabase& db, const QString& sql, const plat::ValueList& values) {
    auto statement = db.cached(sql);
    if (!statement)
        return statement.error();
    if (auto bound = bind_values(*statement.value(), values); !bound)
        return bound;
    return statement.value()->run();
}

// The first column of the first row of a statement; null without a row.
plat::Result<plat::Value> first_value(plat::SqlDatabase& db, const QString& sql,
                                      const plat::ValueList& values = {}) {
    auto statement = db.cached(sql);
    if (!statement)
        return statement.error();
    if (auto bound = bind_values(*statement.value(), values); !bound)
        return bound.error();
    auto step = statement.value()->step();
    if (!step)
        return step.error();
    if (!step.value())
        return plat::Value();
    return statement.value()->column_value(0);
}

// Runs `work` in one transaction: all its writes land, or none.
plat::Result<void> in_transaction(plat::SqlDatabase& db, const std::function<plat::Result<void>()>& work) {
    if (auto began = db.exec(QStringLiteral("BEGIN;")); !began)
        return began;
    auto done = work();
    if (done)
        done = db.exec(QStringLiteral("COMMIT;"));
    if (!done)
        (void)db.exec(QStringLiteral("ROLLBACK;"));
    return done;
}

// Brings a file of any earlier form to the current one: creates notes_ids
// and fills it from the full-text table's rows (an index of the first form
// had no other table). One transaction, so an upgrade cut short leaves the
// file as it was and the next open starts again.
plat::Result<void> upgrade_index(plat::SqlDatabase& db) {
    auto version = db.query_value(QStringLiteral("PRAGMA user_version;"));
    if (!version)
        return version.error();
    const std::int64_t from = version.value().to_integer();
    if (from >= kIndexVersion)
        return {};
    QStringList steps;
    if (from < 1)
        steps << kCreateStatement << kCreateIds << kCreateIdsIndex << QStringLiteral("DELETE FROM notes_ids;")
              << QStringLiteral("INSERT INTO notes_ids (rowid, zguid) SELECT rowid, zguid FROM notes_fts "
                                "WHERE zguid IS NOT NULL;");
    // The notes of an older file are all in notes_fts, one row each, and
    // are found there as before: the chunk tables start empty.
    steps << kCreateChunks << kCreateChunkIds << kCreateChunkIdsIndex
          << QStringLiteral("PRAGMA user_version = %1;").arg(kIndexVersion);
    return in_transaction(db, [&]() -> plat::Result<void> {
        for (const QString& sql : steps)
            if (auto done = db.exec(sql); !done)
                return done;
        return {};
    });
}

// The file's PRAGMA data_version: it changes when another connection
// commits to the file, never with this connection's own commits.
// Asked before every search: the statement is kept, as preparing it each
// time cost as much as a search of a few hundred rows.
plat::Result<std::int64_t> data_version(plat::SqlDatabase& db) {
    auto statement = db.cached(QStringLiteral("PRAGMA data_version;"));
    if (!statement)
        return statement.error();
    auto step = statement.value()->step();
    if (!step)
        return step.error();
    if (!step.value())
        return db.last_error(QStringLiteral("PRAGMA data_version gave no row: "));
    return statement.value()->column_int64(0);
}

// Makes `ids` hold notes_ids as the file has it now, or a step towards it:
// reads the table from the row after the last one read (from its start when
// the map is known to be out of date), at most `step` rows (-1: all). Does
// nothing when the map already matches the file, and leaves it empty for a
// file that is not upgraded, whose notes_ids may lack rows. `finished` says
// whether anything is left to read.
plat::Result<void> load_row_zguids(plat::SqlDatabase& db, const QString& all_ids_query,
                                   VDLSearchDatabaseQueue::RowZguids& ids, int step = -1,
                                   bool* finished = nullptr) {
    if (finished)
        *finished = true;
    if (!ids.complete)
        return {};
    auto version = data_version(db);
    if (!version)
        return version.error();
    if (ids.loaded && ids.data_version == version.value())
        return {};
    // Another connection changed the file since the map (or the part read)
    // was made: what it holds may no longer be there.
    if (ids.loaded || !ids.read_through || ids.data_version != version.value()) {
        ids.forget();
        ids.read_through = std::numeric_limits<std::int64_t>::min();
        ids.data_version = version.value();
    }
    auto statement = db.cached(all_ids_query);
    if (!statement)
        return statement.error();
    plat::SqlStatement& query = *statement.value();
    query.bind_int64(1, *ids.read_through);
    query.bind_int64(2, step);
    int read = 0;
    for (;;) {
        auto next = query.step();
        if (!next) {
            ids.forget();
            return next.error();
        }
        if (!next.value())
            break;
        const std::int64_t row = query.column_int64(0);
        ids.zguids.insert_or_assign(row, query.column_text(1));
        ids.read_through = row;
        ++read;
    }
    if (step < 0 || read < step) {
        ids.loaded = true;
        ids.read_through.reset();
    } else if (finished) {
        *finished = false;
    }
    return {};
}

// The zguid of one row, read from the full-text table itself; null when the
// row has none.
plat::Result<std::optional<QString>> zguid_of_row(plat::SqlDatabase& db, const VDLSearchEngine& engine,
                                                  std::int64_t row) {
    auto statement = db.cached(engine.row_zguid_query);
    if (!statement)
        return statement.error();
    plat::SqlStatement& query = *statement.value();
    query.bind_int64(1, row);
    auto step = query.step();
    if (!step)
        return step.error();
    if (!step.value() || query.column_is_null(0))
        return std::optional<QString>();
    return std::optional<QString>(query.column_text(0));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first space or tab in [from, to), or -1.
qsizetype first_blank(const char* data, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i)
        if (data[i] == ' ' || data[i] == '\t')
            return i;
    return -1;
}

// Whether a chunk long enough may end after this line: decided by the
// line's length and first bytes alone, so that an edit elsewhere moves no
// boundary, and true for about one line in eight.
bool ends_a_chunk(const char* line, qsizetype length) {
    std::uint64_t hash = 14695981039346656037ull ^ std::uint64_t(length);
    for (qsizetype i = 0; i < std::min<qsizetype>(length, 32); ++i)
        hash = (hash ^ std::uint8_t(line[i])) * 1099511628211ull;
    return ((hash >> 29) & 7) == 0;
}

// The ends (exclusive) of the chunks of a body.
QList<qsizetype> chunk_ends(const QByteArray& body) {
    const char* data = body.constData();
    const qsizetype size = body.size();
    QList<qsizetype> ends;
    qsizetype start = 0;
    for (qsizetype line = 0; line < size;) {
        const auto* newline =
            static_cast<const char*>(std::memchr(data + line, '\n', std::size_t(size - line)));
        const qsizetype line_end = newline ? newline - data + 1 : size;
        // A line that carries the chunk past its largest size is cut after
        // white space, never inside a word.
        while (line_end - start > VDLSearchEngine::chunk_max) {
            const qsizetype blank =
                first_blank(data, std::max(line, start + VDLSearchEngine::chunk_max), line_end - 1);
            if (blank < 0)
                break;
            ends.append(blank + 1);
            start = blank + 1;
        }
        const qsizetype length = line_end - start;
        if (length >= VDLSearchEngine::chunk_max ||
            (length >= VDLSearchEngine::chunk_min && ends_a_chunk(data + line, line_end - line))) {
            ends.append(line_end);
            start = line_end;
        }
        line = line_end;
    }
    if (start < size || ends.isEmpty())
        ends.append(size);
    return ends;
}

// The bytes of the next chunk that a row also holds: up to chunk_overlap,
// ending before white space so that no word is cut.
qsizetype overlap_after(const QByteArray& body, qsizetype end) {
    const qsizetype window = std::min(VDLSearchEngine::chunk_overlap, body.size() - end);
    if (end + window == body.size())
        return window;
    for (qsizetype i = window; i > 0; --i)
        if (is_space(body.at(end + i)))
            return i;
    return 0;
}

// The rows of notes_chunks of one note: row number and hash.
plat::Result<QList<std::pair<std::int64_t, std::int64_t>>> chunks_of(plat::SqlDatabase& db,
                                                                     const QString& zguid) {
    QList<std::pair<std::int64_t, std::int64_t>> rows;
    if (auto read = each_row(db, kChunksOfNote, zguid,
                             [&](plat::SqlStatement& query) {
                                 rows.append({query.column_int64(0), query.column_int64(1)});
                             });
        !read)
        return read.error();
    return rows;
}

plat::Result<void> delete_chunk(plat::SqlDatabase& db, std::int64_t row) {
    if (auto deleted = run(db, kDeleteChunk, {qint64(row)}); !deleted)
        return deleted;
    return run(db, kDeleteChunkId, {qint64(row)});
}

// Deletes every chunk of a note.
plat::Result<void> delete_chunks(plat::SqlDatabase& db, const QString& zguid) {
    auto rows = chunks_of(db, zguid);
    if (!rows)
        return rows.error();
    for (const auto& [row, hash] : rows.value())
        if (auto deleted = delete_chunk(db, row); !deleted)
            return deleted;
    return {};
}

// Writes a long note's chunks: the rows whose text is already there (the
// same hash) stay, the others are deleted, and the new ones inserted.
plat::Result<void> write_chunks(plat::SqlDatabase& db, const NoteSearchIndexed& row,
                                const QList<VDLSearchEngine::Chunk>& chunks) {
    auto existing = chunks_of(db, row.zguid);
    if (!existing)
        return existing.error();
    std::unordered_multimap<std::int64_t, std::int64_t> stale;
    for (const auto& [number, hash] : existing.value())
        stale.emplace(hash, number);
    QList<qsizetype> fresh;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        if (const auto kept = stale.find(chunks[i].hash); kept != stale.end())
            stale.erase(kept);
        else
            fresh.append(i);
    }
    for (const auto& [hash, number] : stale)
        if (auto deleted = delete_chunk(db, number); !deleted)
            return deleted;
    for (const qsizetype i : fresh) {
        const VDLSearchEngine::Chunk& chunk = chunks[i];
        const bool first = i == 0;
        const QByteArray text = QByteArray::fromRawData(row.body.constData() + chunk.from, chunk.length);
        if (auto inserted = run(db, kInsertChunk,
                                {first ? plat::Value(row.zguid) : plat::Value(),
                                 first ? plat::Value(row.title) : plat::Value(),
                                 first ? plat::Value(row.snippet) : plat::Value(), plat::Value(text)});
            !inserted)
            return inserted;
        if (auto inserted = run(db, kInsertChunkId, {row.zguid, qint64(chunk.hash)}); !inserted)
            return inserted;
    }
    return {};
}

// The zguids of the notes with a chunk matching `expression`, each once, in
// the order of their rows.
plat::Result<QStringList> notes_with_chunks_matching(plat::SqlDatabase& db, const QString& expression) {
    QStringList zguids;
    QSet<QString> seen;
    if (auto read = each_row(db, kSearchChunks, expression,
                             [&](plat::SqlStatement& query) {
                                 QString zguid = query.column_text(0);
                                 if (!seen.contains(zguid)) {
                                     seen.insert(zguid);
                                     zguids.append(std::move(zguid));
                                 }
                             });
        !read)
        return read.error();
    return zguids;
}

// Whether a quoted search word holds a word for the tokenizer: one without
// ("-", "...") is left out of a search by FTS5 (with the others), where a
// row matches it alone never. Asked of FTS5 itself, on a table of the
// connection's own: a word always finds its own text.
plat::Result<bool> has_token(plat::SqlDatabase& db, const QString& term) {
    if (auto made = db.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.notes_term_probe "
                                           "USING fts5(text); DELETE FROM temp.notes_term_probe;"));
        !made)
        return made.error();
    // The term without its quotes (doubled inside) and prefix star.
    QString text = term;
    if (text.endsWith(u'*'))
        text.chop(1);
    text = text.mid(1, text.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    if (auto inserted =
            run(db, QStringLiteral("INSERT INTO temp.notes_term_probe (text) VALUES (?);"), {text});
        !inserted)
        return inserted.error();
    auto found = first_value(
        db, QStringLiteral("select count(*) from temp.notes_term_probe where notes_term_probe MATCH ?;"),
        {plat::Value(term)});
    if (!found)
        return found.error();
    return found.value().to_integer() > 0;
}

// The notes among the chunked ones that match every word of a search, in
// any of their rows: each word's notes, intersected.
plat::Result<QStringList> chunked_notes_matching(plat::SqlDatabase& db, const QStringList& terms) {
    {
        auto any = first_value(db, kAnyChunk);
        if (!any)
            return any.error();
        if (any.value().is_null())
            return QStringList();
    }
    if (terms.size() == 1)
        return notes_with_chunks_matching(db, terms.first());
    std::optional<QStringList> found;
    for (const QString& term : terms) {
        auto notes = notes_with_chunks_matching(db, term);
        if (!notes)
            return notes.error();
        if (notes.value().isEmpty()) {
            auto counts = has_token(db, term);
            if (!counts)
                return counts.error();
            if (!counts.value())
                continue; // left out, as in a search of notes_fts
            return QStringList();
        }
        if (!found) {
            found = notes.value();
            continue;
        }
        const QSet<QString> also(notes.value().begin(), notes.value().end());
        found->removeIf([&](const QString& zguid) { return !also.contains(zguid); });
    }
    return found.value_or(QStringList());
}

} // namespace

NoteSearchIndexed::NoteSearchIndexed(const QString& zguid_, const QString& title_, const QString& snippet_,
                                     const QString& body_)
    : zguid(plat::to_lower(zguid_)), title(plat::to_lower(title_)), snippet(plat::to_lower(snippet_)),
      body(plat::to_lower_utf8(body_)) {}

QList<VDLSearchEngine::Chunk> VDLSearchEngine::body_chunks(const NoteSearchIndexed& row) {
    const QList<qsizetype> ends = chunk_ends(row.body);
    QList<Chunk> chunks;
    chunks.reserve(ends.size());
    qsizetype from = 0;
    for (const qsizetype end : ends) {
        Chunk chunk;
        chunk.from = from;
        chunk.length = end - from + overlap_after(row.body, end);
        // The first row holds the title and the snippet too. A hash tells
        // texts apart only on this machine and this Qt: one computed
        // elsewhere at worst makes a save rewrite a row that was current.
        const std::size_t seed =
            chunks.isEmpty() ? qHash(row.title + QChar(0x1f) + row.snippet, std::size_t(1)) : 0;
        chunk.hash = std::int64_t(qHashBits(row.body.constData() + from, std::size_t(chunk.length), seed));
        chunks.append(chunk);
        from = end;
    }
    return chunks;
}

VDLSearchDatabaseQueue::VDLSearchDatabaseQueue(std::unique_ptr<plat::SqlDatabase> db) : m_db(std::move(db)) {}

VDLSearchDatabaseQueue::~VDLSearchDatabaseQueue() = default;

std::shared_ptr<VDLSearchDatabaseQueue> VDLSearchDatabaseQueue::open(const QString& path) {
    auto db = std::make_unique<plat::SqlDatabase>();
    if (!db->open(path, plat::SqlDatabase::Mode::ReadWriteCreate))
        return nullptr;
    return std::shared_ptr<VDLSearchDatabaseQueue>(new VDLSearchDatabaseQueue(std::move(db)));
}

void VDLSearchDatabaseQueue::in_database(const std::function<void(plat::SqlDatabase&)>& block) {
    std::lock_guard running(m_running);
    block(*m_db);
}

VDLSearchEngine& VDLSearchEngine::shared() {
    static VDLSearchEngine engine;
    return engine;
}

std::shared_ptr<VDLSearchDatabaseQueue> VDLSearchEngine::search_db() const {
    std::lock_guard lock(m_mutex);
    return m_search_db;
}

void VDLSearchEngine::create_search_index(const QString& path) {
    if (path.isEmpty()) {
        QVRLogger::app_log().error(QStringLiteral("missing app search path"));
        return;
    }
    auto db = VDLSearchDatabaseQueue::open(path + QStringLiteral("/Search.sqlite"));
    {
        std::lock_guard lock(m_mutex);
        m_search_db = db;
    }
    if (!db)
        return;
    db->in_database([this, &db](plat::SqlDatabase& sql) {
        (void)sql.exec(cache_size_pragma); // only a matter of speed
        // A rewritten note frees the pages of its old row; the file gives
        // them back at each commit instead of keeping them (a 1 MB note
        // saved five times left 1 MB of free pages). Takes effect in a new
        // file, before its first table, and only set there: the pragma
        // writes the file each time it runs, which made every start a write.
        if (sql.query_value(QStringLiteral("SELECT count(*) FROM sqlite_master"))
                .value_or(plat::Value())
                .to_integer() == 0)
            (void)sql.exec(QStringLiteral("PRAGMA auto_vacuum = FULL;"));
        // Every save of a note writes its row: with a write-ahead log a
        // commit syncs the log once, where the rollback journal synced the
        // journal, the file and the folder; each commit is still on disk
        // when it returns (synchronous stays FULL), and a program killed
        // mid-write loses no commit. The note store keeps the same journal.
        // Should the mode not change, the index works as before, slower.
        (void)sql.query_value(kWalPragma);
        (void)sql.exec(kSynchronousPragma);
        (void)sql.query_value(kLogSizePragma);
        if (auto created = sql.exec(kCreateStatement); !created)
            log_error("cannot create search ", created.error());
        else if (auto upgraded = upgrade_index(sql); !upgraded)
            log_error("cannot create search ", upgraded.error());
        else
            db->row_zguids.complete = db->has_chunk_tables = true;
    });
}

void VDLSearchEngine::add_to_search_index(const NoteSearchIndexed& row, const WriteCompletion& completion) {
    const auto db = search_db();
    if (!db)
        return;
    const bool long_note = row.body.size() >= chunked_from;
    const QList<Chunk> chunks = long_note ? body_chunks(row) : QList<Chunk>();
    db->in_database([&](plat::SqlDatabase& sql) {
        const bool chunked = long_note && db->has_chunk_tables;
        auto done = [&](const std::optional<plat::Error>& error) {
            if (error)
                log_error("cannot add_to_search_index ", *error);
            if (completion)
                completion(error);
        };
        std::optional<std::int64_t> inserted_row;
        QList<std::int64_t> deleted_rows;
        plat::Result<void> written = in_transaction(sql, [&]() -> plat::Result<void> {
            auto existing = rows_of(sql, *this, row.zguid);
            if (!existing)
                return existing.error();
            // A note changes layout when its body crosses chunked_from (or
            // was written in one row by an earlier version): the other
            // layout's rows go in the same transaction.
            if (chunked) {
                for (const std::int64_t number : existing.value()) {
                    if (auto deleted = run(sql, delete_query, {qint64(number)}); !deleted)
                        return deleted;
                    if (auto deleted = run(sql, delete_id_query, {qint64(number)}); !deleted)
                        return deleted;
                    deleted_rows.append(number);
                }
                return write_chunks(sql, row, chunks);
            }
            if (db->has_chunk_tables)
                if (auto deleted = delete_chunks(sql, row.zguid); !deleted)
                    return deleted;
            if (!existing.value().isEmpty())
                return run(sql, update_query,
                           {row.title, row.snippet, row.body, qint64(existing.value().first())});
            if (auto inserted = run(sql, insert_query, {row.zguid, row.title, row.snippet, row.body});
                !inserted)
                return inserted;
            if (auto inserted = run(sql, insert_id_query, {row.zguid}); !inserted)
                return inserted;
            auto made = sql.query_value(QStringLiteral("select last_insert_rowid();"));
            if (!made)
                return made.error();
            inserted_row = made.value().to_integer();
            return {};
        });
        VDLSearchDatabaseQueue::RowZguids& ids = db->row_zguids;
        if (written)
            for (const std::int64_t number : deleted_rows)
                ids.zguids.erase(number);
        if (!written)
            ids.forget(); // read again from the file by the next search
        else if (inserted_row && (ids.loaded || ids.read_through))
            // Also while a load is under way: a new row may take the number
            // of a deleted one that the load has already passed.
            ids.zguids.insert_or_assign(*inserted_row, row.zguid);
        done(written ? std::nullopt : std::optional<plat::Error>(written.error()));
    });
}

void VDLSearchEngine::remove_from_search_index(const QStringList& zguids, const WriteCompletion& completion) {
    const auto db = search_db();
    if (!db)
        return;
    db->in_database([&](plat::SqlDatabase& sql) {
        // One transaction for the whole purge: all rows go, or none.
        QList<std::int64_t> deleted_rows;
        auto removed = in_transaction(sql, [&]() -> plat::Result<void> {
            for (const QString& zguid : zguids) {
                auto rows = rows_of(sql, *this, plat::to_lower(zguid));
                if (!rows)
                    return rows.error();
                for (const std::int64_t row : rows.value()) {
                    if (auto deleted = run(sql, delete_query, {qint64(row)}); !deleted)
                        return deleted;
                    if (auto deleted = run(sql, delete_id_query, {qint64(row)}); !deleted)
                        return deleted;
                    deleted_rows.append(row);
                }
                if (db->has_chunk_tables)
                    if (auto deleted = delete_chunks(sql, plat::to_lower(zguid)); !deleted)
                        return deleted;
            }
            return {};
        });
        std::optional<plat::Error> error;
        VDLSearchDatabaseQueue::RowZguids& ids = db->row_zguids;
        if (!removed) {
            error = removed.error();
            ids.forget();
        } else {
            for (const std::int64_t row : deleted_rows)
                ids.zguids.erase(row);
        }
        if (error)
            log_error("cannot remove_from_search_index ", *error);
        if (completion)
            completion(error);
    });
}

namespace {

// One step of a load in the background, then the next one queued after it,
// so that writes and searches waiting for the index get it in between.
void load_step_in_background(std::weak_ptr<VDLSearchDatabaseQueue> weak, QString all_ids_query,
                             std::function<void()> done) {
    plat::DispatchQueue::global(plat::QualityOfService::utility)
        .async([weak = std::move(weak), query = std::move(all_ids_query), done = std::move(done)]() mutable {
            bool finished = true;
            if (const auto db = weak.lock()) {
                db->in_database([&](plat::SqlDatabase& sql) {
                    if (auto loaded = load_row_zguids(sql, query, db->row_zguids,
                                                      VDLSearchEngine::row_zguids_step, &finished);
                        !loaded)
                        log_error("cannot load the search index's ids ", loaded.error());
                });
            }
            if (!finished)
                load_step_in_background(std::move(weak), std::move(query), std::move(done));
            else if (done)
                done();
        });
}

} // namespace

void VDLSearchEngine::load_row_zguids_in_background(std::function<void()> done) {
    const auto db = search_db();
    if (!db) {
        if (done)
            done();
        return;
    }
    load_step_in_background(db, all_ids_query, std::move(done));
}

bool VDLSearchEngine::load_row_zguids_step(int rows) {
    const auto db = search_db();
    bool finished = true;
    if (!db)
        return finished;
    db->in_database([&](plat::SqlDatabase& sql) {
        if (auto loaded = load_row_zguids(sql, all_ids_query, db->row_zguids, rows, &finished); !loaded)
            log_error("cannot load the search index's ids ", loaded.error());
    });
    return finished;
}

void VDLSearchEngine::search_into_index(const QString& text, const SearchCompletion& completion) {
    const QStringList terms = match_terms(text);
    const QString expression = terms.join(u' ');
    const auto db = search_db();
    if (!db)
        return;
    db->in_database([&](plat::SqlDatabase& sql) {
        QStringList zguids;
        if (expression.isEmpty()) {
            if (completion)
                completion(zguids, std::nullopt);
            return;
        }
        auto found = [&]() -> plat::Result<void> {
            QList<std::int64_t> rows;
            {
                auto statement = sql.cached(search_query);
                if (!statement)
                    return statement.error();
                plat::SqlStatement& query = *statement.value();
                query.bind_text(1, expression);
                for (;;) {
                    auto step = query.step();
                    if (!step)
                        return step.error();
                    if (!step.value())
                        break;
                    rows.append(query.column_int64(0));
                }
            }
            // Without the map (notes_ids unreadable) each zguid comes from
            // its row, as slow as that is.
            VDLSearchDatabaseQueue::RowZguids& ids = db->row_zguids;
            if (auto loaded = load_row_zguids(sql, all_ids_query, ids); !loaded)
                log_error("cannot search_into_index ", loaded.error());
            zguids.reserve(rows.size());
            for (const std::int64_t row : rows) {
                if (const auto known = ids.zguids.find(row); known != ids.zguids.end()) {
                    zguids.append(known->second);
                    continue;
                }
                auto zguid = zguid_of_row(sql, *this, row);
                if (!zguid)
                    return zguid.error();
                if (zguid.value())
                    zguids.append(*zguid.value());
            }
            // Then the long notes, whose words may sit in different rows.
            if (!db->has_chunk_tables)
                return {};
            auto chunked = chunked_notes_matching(sql, terms);
            if (!chunked)
                return chunked.error();
            zguids.append(chunked.value());
            return {};
        }();
        if (!found) {
            log_error("cannot search_into_index ", found.error());
            if (completion)
                completion({}, found.error());
            return;
        }
        if (completion)
            completion(zguids, std::nullopt);
    });
}

QString VDLSearchEngine::match_expression(const QString& text) {
    return match_terms(text).join(u' ');
}

QStringList VDLSearchEngine::match_terms(const QString& text) {
    // Apostrophes stay: inside a quoted string the tokenizer splits "don't"
    // into don + t exactly as it split the note's text, so the phrase finds it.
    QString cleaned = text;
    cleaned.remove(u'"');
    const QString lowered = plat::to_lower(cleaned);
    QStringList terms;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= lowered.size(); ++i) {
        const bool space = i == lowered.size() || lowered.at(i).isSpace();
        if (!space && start < 0)
            start = i;
        if (space && start >= 0) {
            terms.append(fts_string(lowered.mid(start, i - start)));
            start = -1;
        }
    }
    if (!terms.isEmpty())
        terms.last() += u'*';
    return terms;
}
