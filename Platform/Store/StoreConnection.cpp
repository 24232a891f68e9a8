#include "Platform/Store/StoreConnection.h"

#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/StoreError.h"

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

void destroy_collator(void* collator) {
    delete static_cast<QCollator*>(collator);
}

Result<void> register_collations(SqlDatabase& db) {
    if (sqlite3_create_collation_v2(db.handle(), "lk_fold", SQLITE_UTF16_ALIGNED, nullptr, fold_compare,
                                    nullptr) != SQLITE_OK)
        return db.last_error(QStringLiteral("lk_fold"));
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
    return connection;
}

} // namespace plat
