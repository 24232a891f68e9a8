#include "Vardelle/Store/VDLSearchEngine.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/SqlDatabase.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <cstdint>
#include <functional>
#include <limits>

namespace {

const QString kCreateStatement =
    QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(zguid, title, snippet, body);");
const QString kCreateIds =
    QStringLiteral("CREATE TABLE IF NOT EXISTS notes_ids (rowid INTEGER PRIMARY KEY, zguid TEXT NOT NULL);");
const QString kCreateIdsIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS notes_ids_zguid ON notes_ids (zguid);");
const QString kWalPragma = QStringLiteral("PRAGMA journal_mode = WAL;");
const QString kSynchronousPragma = QStringLiteral("PRAGMA synchronous = FULL;");
// A checkpoint leaves the log file at most this long: the rows of a big note
// pass through it, and would otherwise keep their room on disk.
const QString kLogSizePragma = QStringLiteral("PRAGMA journal_size_limit = 1048576;");
// The form of the file: 1 once notes_ids holds every row of notes_fts.
constexpr int kIndexVersion = 1;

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

// The row numbers of the rows holding `zguid` (lower case).
plat::Result<QList<std::int64_t>> rows_of(plat::SqlDatabase& db, const VDLSearchEngine& engine,
                                          const QString& zguid) {
    auto statement = db.cached(engine.exist_query);
    if (!statement)
        return statement.error();
    plat::SqlStatement& query = *statement.value();
    query.bind_text(1, zguid);
    QList<std::int64_t> rows;
    for (;;) {
        auto step = query.step();
        if (!step)
            return step.error();
        if (!step.value())
            return rows;
        rows.append(query.column_int64(0));
    }
}

plat::Result<void> run(plat::SqlDatabase& db, const QString& sql, const plat::ValueList& values) {
    auto statement = db.cached(sql);
    if (!statement)
        return statement.error();
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Texts go in as UTF-8, the file's form: a note's whole text is
        // bound at every save. Bytes are such a text already (a row's body).
        if (const QString* text = values[i].string_if()) {
            statement.value()->bind_utf8_text(int(i + 1), text->toUtf8());
            continue;
        }
        if (const QByteArray* utf8 = values[i].data_if()) {
            statement.value()->bind_utf8_text(int(i + 1), *utf8);
            continue;
        }
        auto bound = statement.value()->bind(int(i + 1), values[i]);
        if (!bound)
            return bound;
    }
    return statement.value()->run();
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
    if (version.value().to_integer() >= kIndexVersion)
        return {};
    return in_transaction(db, [&]() -> plat::Result<void> {
        for (const QString& sql :
             {kCreateStatement, kCreateIds, kCreateIdsIndex, QStringLiteral("DELETE FROM notes_ids;"),
              QStringLiteral("INSERT INTO notes_ids (rowid, zguid) SELECT rowid, zguid FROM notes_fts "
                             "WHERE zguid IS NOT NULL;"),
              QStringLiteral("PRAGMA user_version = %1;").arg(kIndexVersion)})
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

} // namespace

NoteSearchIndexed::NoteSearchIndexed(const QString& zguid_, const QString& title_, const QString& snippet_,
                                     const QString& body_)
    : zguid(plat::to_lower(zguid_)), title(plat::to_lower(title_)), snippet(plat::to_lower(snippet_)),
      body(plat::to_lower_utf8(body_)) {}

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
            db->row_zguids.complete = true;
    });
}

void VDLSearchEngine::add_to_search_index(const NoteSearchIndexed& row, const WriteCompletion& completion) {
    const auto db = search_db();
    if (!db)
        return;
    db->in_database([&](plat::SqlDatabase& sql) {
        auto done = [&](const std::optional<plat::Error>& error) {
            if (error)
                log_error("cannot add_to_search_index ", *error);
            if (completion)
                completion(error);
        };
        std::optional<std::int64_t> inserted_row;
        plat::Result<void> written = in_transaction(sql, [&]() -> plat::Result<void> {
            auto existing = rows_of(sql, *this, row.zguid);
            if (!existing)
                return existing.error();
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
    const QString expression = match_expression(text);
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
    return terms.join(u' ');
}
