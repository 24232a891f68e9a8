/*
 * Wraps SQLite's C interface: a connection hands out prepared statements, values are bound by
 * number, and step() moves through the rows whose columns are then read. Failures of prepare, exec
 * and step become errors through last_error(); a failed open builds its own, as no connection is
 * kept to ask. Statements point back to their SqlDatabase, and leases point into its cache, so
 * leases must be gone before close() or a second open().
 */
#include "Platform/Store/SqlDatabase.h"

#include "Platform/Store/StoreError.h"

#include <sqlite3.h>

namespace plat {

SqlStatement::~SqlStatement() {
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// The source is left with a null statement, so only one of the two destructors finalizes it.
SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_db(other.m_db) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
    // Without this check a self-move would finalize the statement and then put the dead pointer
    // back.
    if (this != &other) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = other.m_db;
    }
    return *this;
}

Result<void> SqlStatement::bind(int index, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        bind_null(index);
        return {};
    case Value::Kind::Bool:
    case Value::Kind::Integer:
        bind_int64(index, value.to_integer());
        return {};
    case Value::Kind::Real:
        bind_double(index, value.to_real());
        return {};
    case Value::Kind::String:
        bind_text(index, *value.string_if());
        return {};
    case Value::Kind::Date:
        bind_double(index, value.to_date().seconds_since_1970());
        return {};
    case Value::Kind::Data: {
        const QByteArray* data = value.data_if();
        // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the value may
        // be destroyed before the statement runs.
        sqlite3_bind_blob64(m_stmt, index, data->constData(), sqlite3_uint64(data->size()), SQLITE_TRANSIENT);
        return {};
    }
    case Value::Kind::Array:
    case Value::Kind::Dictionary:
    case Value::Kind::Object:
        break;
    }
    return store_error(
        StoreError::InvalidValue,
        QStringLiteral("a %1 value cannot be stored").arg(QLatin1StringView(kind_name(value.kind()))));
}

void SqlStatement::bind_null(int index) {
    sqlite3_bind_null(m_stmt, index);
}

void SqlStatement::bind_int64(int index, std::int64_t value) {
    sqlite3_bind_int64(m_stmt, index, value);
}

void SqlStatement::bind_double(int index, double value) {
    sqlite3_bind_double(m_stmt, index, value);
}

void SqlStatement::bind_pointer(int index, void* pointer, const char* type, void (*destroy)(void*)) {
    sqlite3_bind_pointer(m_stmt, index, pointer, type, destroy);
}

void SqlStatement::bind_text(int index, const QString& value) {
    // A null QString would bind as SQL NULL through a null pointer; an empty
    // text must stay an empty text.
    const void* data = value.isNull() ? u"" : static_cast<const void*>(value.utf16());
    // The length is in bytes, two per UTF-16 unit: "abc" has size 3 and is bound with 6.
    sqlite3_bind_text64(m_stmt, index, static_cast<const char*>(data), sqlite3_uint64(value.size()) * 2,
                        SQLITE_TRANSIENT, SQLITE_UTF16);
}

void SqlStatement::bind_utf8_text(int index, const QByteArray& utf8) {
    sqlite3_bind_text64(m_stmt, index, utf8.isNull() ? "" : utf8.constData(), sqlite3_uint64(utf8.size()),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
}

Result<bool> SqlStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The error is read before the reset, while the failed step is still the connection's latest
    // call. The reset ends the failed run.
    Error error = m_db->last_error(QStringLiteral("step"));
    sqlite3_reset(m_stmt);
    return error;
}

Result<void> SqlStatement::run() {
    for (;;) {
        auto r = step();
        if (!r)
            return r.error();
        if (!r.value())
            return {};
    }
}

void SqlStatement::reset() {
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps the bindings, so they are cleared separately: this frees the copied
    // values, runs the destroy function of a bound pointer, and leaves the parameters NULL for the
    // next use.
    sqlite3_clear_bindings(m_stmt);
}

int SqlStatement::column_count() const {
    return sqlite3_column_count(m_stmt);
}

bool SqlStatement::column_is_null(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t SqlStatement::column_int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double SqlStatement::column_double(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

QString SqlStatement::column_text(int column) const {
    const void* text = sqlite3_column_text16(m_stmt, column);
    if (!text)
        return {};
    // Asked after sqlite3_column_text16, which may convert the value to UTF-16 and so settles the
    // byte count; 10 bytes make 5 QChars.
    const int bytes = sqlite3_column_bytes16(m_stmt, column);
    return QString(static_cast<const QChar*>(text), bytes / 2);
}

QByteArrayView SqlStatement::column_bytes(int column) const {
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_TEXT: {
        // The text is fetched before its length is asked, since fetching can convert the value and
        // change the length. The view points into SQLite's memory.
        const unsigned char* text = sqlite3_column_text(m_stmt, column);
        return QByteArrayView(reinterpret_cast<const char*>(text), sqlite3_column_bytes(m_stmt, column));
    }
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(m_stmt, column);
        return QByteArrayView(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, column));
    }
    default:
        return {};
    }
}

// The stored type decides, not the kind that was bound: a Bool does not come back as a Bool, nor a
// date as a Date.
Value SqlStatement::column_value(int column) const {
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return Value(static_cast<long long>(column_int64(column)));
    case SQLITE_FLOAT:
        return Value(column_double(column));
    case SQLITE_TEXT:
        return Value(column_text(column));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(m_stmt, column);
        return Value(QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, column)));
    }
    default:
        return Value();
    }
}

SqlDatabase::SqlDatabase() = default;

SqlDatabase::~SqlDatabase() {
    close();
}

Result<void> SqlDatabase::open(const QString& path, Mode mode) {
    close();
    // NOMUTEX drops SQLite's own lock on the connection, so callers must keep to one thread at a
    // time. EXRESCODE makes calls return extended result codes.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
    case Mode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error error =
            store_error(StoreError::Sqlite,
                        QStringLiteral("open %1: %2").arg(path, QString::fromUtf8(sqlite3_errstr(rc))));
        error.user_info.insert(QStringLiteral("sqlite_code"), QString::number(rc));
        // SQLite can hand out a handle even when opening fails, and it must be closed; closing a
        // null one does nothing. m_db stays null, so is_open() answers false.
        sqlite3_close_v2(db);
        return error;
    }
    m_db = db;
    // Another connection may hold the write lock for a moment (a checkpoint,
    // another process); wait for it rather than failing at once.
    sqlite3_busy_timeout(m_db, 5000);
    return {};
}

void SqlDatabase::close() {
    // Cached statements are finalized while the connection still exists. If a caller still owns a
    // statement, sqlite3_close_v2 puts off the real close until that one is finalized.
    m_cache.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

Result<void> SqlDatabase::exec(const QString& sql) {
    if (!m_db)
        return store_error(StoreError::NoStorage, QStringLiteral("the database is closed"));
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    // The message is freed unread because last_error() gets the text from the connection; freeing
    // null does nothing.
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        return last_error(sql);
    return {};
}

Result<SqlStatement> SqlDatabase::prepare(const QString& sql) {
    if (!m_db)
        return store_error(StoreError::NoStorage, QStringLiteral("the database is closed"));
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare16_v3(m_db, sql.utf16(), int(sql.size() * 2), SQLITE_PREPARE_PERSISTENT,
                                        &stmt, nullptr);
    if (rc != SQLITE_OK)
        return last_error(sql);
    return SqlStatement(stmt, this);
}

Result<SqlStatementLease> SqlDatabase::cached(const QString& sql) {
    auto it = m_cache.find(sql);
    if (it != m_cache.end())
        return SqlStatementLease(it->second.get());
    auto prepared = prepare(sql);
    if (!prepared)
        return prepared.error();
    auto owned = std::make_unique<SqlStatement>(std::move(prepared).value());
    SqlStatement* raw = owned.get();
    m_cache.emplace(sql, std::move(owned));
    return SqlStatementLease(raw);
}

Result<Value> SqlDatabase::query_value(const QString& sql) {
    auto stmt = prepare(sql);
    if (!stmt)
        return stmt.error();
    auto row = stmt.value().step();
    if (!row)
        return row.error();
    // No row and a NULL in the first column both give an empty Value.
    return row.value() ? stmt.value().column_value(0) : Value();
}

std::int64_t SqlDatabase::changes() const {
    return m_db ? sqlite3_changes64(m_db) : 0;
}

bool SqlDatabase::in_transaction() const {
    // SQLite is asked instead of a flag kept here, because some errors roll a transaction back
    // without a ROLLBACK being run.
    return m_db && !sqlite3_get_autocommit(m_db);
}

Error SqlDatabase::last_error(const QString& what) const {
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_MISUSE;
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("no database");
    Error error = store_error(StoreError::Sqlite, QStringLiteral("%1: %2").arg(message, what));
    error.user_info.insert(QStringLiteral("sqlite_code"), QString::number(code));
    return error;
}

} // namespace plat
