#include "Platform/Store/StoreConnection.h"

#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/StoreError.h"
#include "Platform/Store/ValueListTable.h"

#include <QCollator>
#include <QLocale>

#include <sqlite3.h>

namespace plat {

namespace {

QStringView utf16_view(int bytes, const void* text) {
    return QStringView(static_cast<const char16_t*>(text), bytes / 2);
}

int fold_compare(void*, int a_bytes, const void* a, int b_bytes, const void* b) {
    return compare_case_insensitive(utf16_view(a_bytes, a), utf16_view(b_bytes, b));
}

int locale_compare(void* collator, int a_bytes, const void* a, int b_bytes, const void* b) {
    return static_cast<QCollator*>(collator)->compare(utf16_view(a_bytes, a), utf16_view(b_bytes, b));
}

// lk_begins_with(text, prefix, case_insensitive): 1 when the text begins
// with the prefix (full Unicode case folding when asked), else 0; NULL when
// either text is NULL.
void begins_with_function(sqlite3_context* context, int, sqlite3_value** arguments) {
    const void* text = sqlite3_value_text16(arguments[0]);
    const int text_bytes = sqlite3_value_bytes16(arguments[0]);
    const void* prefix = sqlite3_value_text16(arguments[1]);
    const int prefix_bytes = sqlite3_value_bytes16(arguments[1]);
    if (!text || !prefix) {
        sqlite3_result_null(context);
        return;
    }
    const bool fold = sqlite3_value_int(arguments[2]) != 0;
    sqlite3_result_int(
        context, begins_with(utf16_view(text_bytes, text), utf16_view(prefix_bytes, prefix), fold) ? 1 : 0);
}

void destroy_collator(void* collator) {
    delete static_cast<QCollator*>(collator);
}

Result<void> register_collations(SqlDatabase& db) {
    if (sqlite3_create_collation_v2(db.handle(), "lk_fold", SQLITE_UTF16_ALIGNED, nullptr, fold_compare,
                                    nullptr) != SQLITE_OK)
        return db.last_error(QStringLiteral("lk_fold"));
    if (sqlite3_create_function_v2(db.handle(), "lk_begins_with", 3,
                                   SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   begins_with_function, nullptr, nullptr, nullptr) != SQLITE_OK)
        return db.last_error(QStringLiteral("lk_begins_with"));
    // One collator per connection: a connection is used by one thread at a time.
    auto* collator = new QCollator(QLocale());
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    if (sqlite3_create_collation_v2(db.handle(), "lk_locale", SQLITE_UTF16_ALIGNED, collator, locale_compare,
                                    destroy_collator) != SQLITE_OK) {
        delete collator;
        return db.last_error(QStringLiteral("lk_locale"));
    }
    return {};
}

} // namespace

Result<std::shared_ptr<StoreConnection>> StoreConnection::open(const QString& path, bool writer) {
    auto connection = std::make_shared<StoreConnection>();
    SqlDatabase& db = connection->db;
    if (auto opened =
            db.open(path, writer ? SqlDatabase::Mode::ReadWriteCreate : SqlDatabase::Mode::ReadWrite);
        !opened)
        return opened.error();
    // A search fetches notes from pages all over the file; SQLite's default
    // cache of 2 MB would read most of them from the file again each time.
    if (auto r = db.exec(QStringLiteral("PRAGMA cache_size = -32768")); !r)
        return r.error();
    if (auto r = db.exec(QStringLiteral("PRAGMA analysis_limit = %1").arg(analysis_limit)); !r)
        return r.error();
    if (writer) {
        // Takes effect only while the file is still empty.
        if (auto r = db.exec(QStringLiteral("PRAGMA encoding = 'UTF-16le'")); !r)
            return r.error();
        auto mode = db.query_value(QStringLiteral("PRAGMA journal_mode = WAL"));
        if (!mode)
            return mode.error();
        if (mode.value().to_string().compare(QLatin1StringView("wal"), Qt::CaseInsensitive) != 0)
            return store_error(StoreError::Sqlite,
                               QStringLiteral("%1 cannot use a write-ahead log (journal mode %2)")
                                   .arg(path, mode.value().to_string()));
    } else if (auto r = db.exec(QStringLiteral("PRAGMA query_only = 1")); !r) {
        return r.error();
    }
    if (auto r = register_collations(db); !r)
        return r.error();
    if (auto r = register_value_list_table(db); !r)
        return r.error();
    return connection;
}

Result<void> StoreConnection::gather_missing_statistics() {
    auto present =
        db.query_value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"));
    if (!present)
        return present.error();
    if (present.value().to_integer() == 0)
        return db.exec(QStringLiteral("ANALYZE"));
    // Indexes without statistics: those of tables that were empty when last
    // analysed (ANALYZE writes nothing for them) and those added since, as a
    // newer model adds them to an existing file.
    QStringList indexes;
    {
        auto missing = db.prepare(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' "
                           "AND name NOT IN (SELECT idx FROM sqlite_stat1 WHERE idx IS NOT NULL)"));
        if (!missing)
            return missing.error();
        for (;;) {
            auto row = missing.value().step();
            if (!row)
                return row.error();
            if (!row.value())
                break;
            indexes << missing.value().column_text(0);
        }
    }
    for (const QString& index : indexes) {
        QString quoted = index;
        quoted.replace(u'"', QStringLiteral("\"\""));
        if (auto done = db.exec(QStringLiteral("ANALYZE \"%1\"").arg(quoted)); !done)
            return done;
    }
    return {};
}

void StoreConnection::optimize() {
    (void)db.exec(QStringLiteral("PRAGMA optimize"));
}

} // namespace plat
