#include "Vardelle/Store/VDLSearchEngine.h"

#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/SqlDatabase.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <algorithm>
#include <cstdint>

namespace {

const QString kCreateStatement =
    QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(zguid, title, snippet, body);");
// For a zguid without a letter or digit, which the phrase lookup cannot find.
const QString kExistScanQuery = QStringLiteral("select rowid from notes_fts where zguid = ?;");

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

// The row numbers of the rows holding `zguid` (lower case), found through the
// index; the exact equality keeps look-alikes out.
plat::Result<QList<std::int64_t>> rows_of(plat::SqlDatabase& db, const VDLSearchEngine& engine,
                                          const QString& zguid) {
    const bool has_word =
        std::any_of(zguid.begin(), zguid.end(), [](QChar c) { return c.isLetterOrNumber(); });
    auto statement = db.cached(has_word ? engine.exist_query : kExistScanQuery);
    if (!statement)
        return statement.error();
    plat::SqlStatement& query = *statement.value();
    int index = 1;
    if (has_word)
        query.bind_text(index++, QStringLiteral("zguid : ") + fts_string(zguid));
    query.bind_text(index, zguid);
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
        auto bound = statement.value()->bind(int(i + 1), values[i]);
        if (!bound)
            return bound;
    }
    return statement.value()->run();
}

} // namespace

NoteSearchIndexed::NoteSearchIndexed(const QString& zguid_, const QString& title_, const QString& snippet_,
                                     const QString& body_)
    : zguid(plat::to_lower(zguid_)), title(plat::to_lower(title_)), snippet(plat::to_lower(snippet_)),
      body(plat::to_lower(body_)) {}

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
    db->in_database([this](plat::SqlDatabase& sql) {
        (void)sql.exec(cache_size_pragma); // only a matter of speed
        if (auto created = sql.exec(kCreateStatement); !created)
            log_error("cannot create search ", created.error());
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
        auto existing = rows_of(sql, *this, row.zguid);
        if (!existing)
            return done(existing.error());
        const auto written = existing.value().isEmpty()
                                 ? run(sql, insert_query, {row.zguid, row.title, row.snippet, row.body})
                                 : run(sql, update_query,
                                       {row.title, row.snippet, row.body, qint64(existing.value().first())});
        done(written ? std::nullopt : std::optional<plat::Error>(written.error()));
    });
}

void VDLSearchEngine::remove_from_search_index(const QStringList& zguids, const WriteCompletion& completion) {
    const auto db = search_db();
    if (!db)
        return;
    db->in_database([&](plat::SqlDatabase& sql) {
        // One transaction for the whole purge: all rows go, or none.
        auto remove_all = [&]() -> plat::Result<void> {
            for (const QString& zguid : zguids) {
                auto rows = rows_of(sql, *this, plat::to_lower(zguid));
                if (!rows)
                    return rows.error();
                for (const std::int64_t row : rows.value())
                    if (auto deleted = run(sql, delete_query, {qint64(row)}); !deleted)
                        return deleted;
            }
            return {};
        };
        std::optional<plat::Error> error;
        if (auto began = sql.exec(QStringLiteral("BEGIN;")); !began) {
            error = began.error();
        } else if (auto removed = remove_all(); !removed) {
            error = removed.error();
            (void)sql.exec(QStringLiteral("ROLLBACK;"));
        } else if (auto committed = sql.exec(QStringLiteral("COMMIT;")); !committed) {
            error = committed.error();
            (void)sql.exec(QStringLiteral("ROLLBACK;"));
        }
        if (error)
            log_error("cannot remove_from_search_index ", *error);
        if (completion)
            completion(error);
    });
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
                    return {};
                if (!query.column_is_null(0))
                    zguids.append(query.column_text(0));
            }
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
