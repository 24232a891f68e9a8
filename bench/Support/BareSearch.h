#pragma once

// The fastest search bare SQLite can do on the search index's file: the
// full-text match reading only each row's rowid (the table's stored zguid
// column costs several times more to read), and the rowid turned into its
// zguid through a map loaded from notes_ids before any timing, as the search
// engine keeps its own. It answers the same zguids in the same order as the
// engine, with nothing around it: no queue, no statement cache, no checks.

#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <unordered_map>

namespace bench_support {

class BareSearch {
public:
    BareSearch(const QString& index_path, const QString& cache_size_pragma) {
        if (sqlite3_open_v2(index_path.toUtf8().constData(), &m_db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_exec(m_db, cache_size_pragma.toUtf8().constData(), nullptr, nullptr, nullptr);
        sqlite3_stmt* ids = nullptr;
        if (sqlite3_prepare_v2(m_db, "select rowid, zguid from notes_ids;", -1, &ids, nullptr) != SQLITE_OK)
            std::abort();
        while (sqlite3_step(ids) == SQLITE_ROW)
            m_zguids.emplace(sqlite3_column_int64(ids, 0),
                             QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_text16(ids, 1)),
                                                sqlite3_column_bytes16(ids, 1) / 2));
        sqlite3_finalize(ids);
        if (sqlite3_prepare_v2(m_db, "select rowid from notes_fts where notes_fts MATCH ?;", -1, &m_match,
                               nullptr) != SQLITE_OK)
            std::abort();
    }
    ~BareSearch() {
        sqlite3_finalize(m_match);
        sqlite3_close(m_db);
    }
    BareSearch(const BareSearch&) = delete;
    BareSearch& operator=(const BareSearch&) = delete;

    // The zguids of the notes matching a match expression, in the index's order.
    QStringList zguids(const QString& expression) {
        QStringList found;
        sqlite3_bind_text16(m_match, 1, expression.utf16(), int(expression.size() * 2), SQLITE_TRANSIENT);
        while (sqlite3_step(m_match) == SQLITE_ROW) {
            const auto known = m_zguids.find(sqlite3_column_int64(m_match, 0));
            if (known != m_zguids.end())
                found.append(known->second);
        }
        sqlite3_reset(m_match);
        return found;
    }

    // The number of rows the map holds: the bench checks it against the index.
    std::size_t known_rows() const { return m_zguids.size(); }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_match = nullptr;
    std::unordered_map<std::int64_t, QString> m_zguids;
};

} // namespace bench_support
