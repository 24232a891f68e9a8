#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace plat {

class SqlDatabase;

// One prepared statement. Values go in as bound parameters only; the SQL text
// itself never carries outside data. Not copyable; movable.
class SqlStatement {
public:
    SqlStatement() = default;
    ~SqlStatement();
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&& other) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool is_valid() const { return m_stmt != nullptr; }

    // Parameters are numbered from 1. Strings are bound as UTF-16; dates as
    // seconds since 1970 (real); Booleans as 0 and 1. Arrays, dictionaries
    // and objects cannot be bound and give an error.
    [[nodiscard]] Result<void> bind(int index, const Value& value);
    void bind_null(int index);
    void bind_int64(int index, std::int64_t value);
    void bind_double(int index, double value);
    void bind_text(int index, const QString& value);
    // Text already in UTF-8, the form the database keeps: a long text bound
    // so is copied once, where UTF-16 was copied and then converted.
    void bind_utf8_text(int index, const QByteArray& utf8);
    // Binds a pointer that only SQL functions asking for `type` can read
    // (sqlite3_bind_pointer); `destroy` runs when the binding ends. `type`
    // must be a string constant.
    void bind_pointer(int index, void* pointer, const char* type, void (*destroy)(void*));

    // Runs one step: true when a row is ready, false when done.
    [[nodiscard]] Result<bool> step();
    // Steps to the end, for statements that answer no rows.
    [[nodiscard]] Result<void> run();
    // Makes the statement ready to run again and clears its bindings.
    void reset();

    int column_count() const;
    bool column_is_null(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    QString column_text(int column) const;
    // The column's bytes without a conversion to UTF-16: the UTF-8 of a text,
    // the bytes of data, empty for a null or a number. Valid until the next
    // step or reset.
    QByteArrayView column_bytes(int column) const;
    // The column as stored: null, integer, real, string or data.
    Value column_value(int column) const;

private:
    friend class SqlDatabase;
    SqlStatement(sqlite3_stmt* stmt, SqlDatabase* db) : m_stmt(stmt), m_db(db) {}

    sqlite3_stmt* m_stmt = nullptr;
    SqlDatabase* m_db = nullptr;
};

// A statement borrowed from a connection's cache; reset when given back, so
// that no finished read keeps its snapshot (and its read transaction) open.
class SqlStatementLease {
public:
    explicit SqlStatementLease(SqlStatement* statement) : m_statement(statement) {}
    ~SqlStatementLease() {
        if (m_statement)
            m_statement->reset();
    }
    SqlStatementLease(SqlStatementLease&& other) noexcept
        : m_statement(std::exchange(other.m_statement, nullptr)) {}
    SqlStatementLease& operator=(SqlStatementLease&&) = delete;
    SqlStatementLease(const SqlStatementLease&) = delete;
    SqlStatementLease& operator=(const SqlStatementLease&) = delete;

    SqlStatement* operator->() const { return m_statement; }
    SqlStatement& operator*() const { return *m_statement; }

private:
    SqlStatement* m_statement;
};

// One SQLite connection, closed when destroyed. Used by one thread at a time
// (one connection per queue). Keeps a cache of prepared statements by text.
class SqlDatabase {
public:
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };

    SqlDatabase();
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    [[nodiscard]] Result<void> open(const QString& path, Mode mode);
    void close();
    bool is_open() const { return m_db != nullptr; }

    // Runs statements without parameters (schema, pragmas, BEGIN/COMMIT).
    [[nodiscard]] Result<void> exec(const QString& sql);
    // A new statement owned by the caller.
    [[nodiscard]] Result<SqlStatement> prepare(const QString& sql);
    // A statement kept by the connection for reuse, unbound. Don't hold two
    // leases of one text at once.
    [[nodiscard]] Result<SqlStatementLease> cached(const QString& sql);

    // The first value of the first row of a statement without parameters.
    [[nodiscard]] Result<Value> query_value(const QString& sql);

    std::int64_t changes() const;
    bool in_transaction() const;

    // The error for the last failure on this connection, with `what` in front.
    Error last_error(const QString& what) const;

    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
    std::unordered_map<QString, std::unique_ptr<SqlStatement>> m_cache;
};

} // namespace plat
