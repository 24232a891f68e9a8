/*
 * Feeds a value list to SQLite as the rows of a read-only virtual table. bind_value_list puts a
 * ValueList on the heap and binds its pointer to the statement. When the query runs,
 * list_best_index insists on that pointer as the value of the hidden column, list_filter unwraps
 * it into the cursor, and list_next, list_eof and list_column walk it by row number. Cursors only
 * borrow the list, so it must stay bound while they read. register_value_list_table has to run on
 * a connection before its SQL can name lk_values.
 */
#include "Platform/Store/ValueListTable.h"

#include "Platform/Store/SqlDatabase.h"

#include <sqlite3.h>

namespace plat {

namespace {

// The pointer type that the table accepts; sqlite3_value_pointer gives
// nothing for a pointer bound under another type.
constexpr const char* value_list_pointer_type = "lk_value_list";

enum Column { ValueColumn = 0, ListColumn = 1 };

struct ValueListCursor {
    // Must stay the first member: SQLite knows only this base, and the callbacks cast its address
    // back to the whole cursor.
    sqlite3_vtab_cursor base{};
    const ValueList* values = nullptr;
    qsizetype row = 0;
};

int list_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
    // A HIDDEN column doubles as the argument of a table-valued function, so lk_values(?) reaches
    // list_best_index as the constraint list = ?.
    if (const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(value, list HIDDEN)"); rc != SQLITE_OK)
        return rc;
    *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!*table)
        return SQLITE_NOMEM;
    **table = sqlite3_vtab{};
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    return SQLITE_OK;
}

int list_disconnect(sqlite3_vtab* table) {
    sqlite3_free(table);
    return SQLITE_OK;
}

// Only a plan that gives the list is usable; SQLite then finds no other.
int list_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& constraint = info->aConstraint[i];
        if (constraint.iColumn == ListColumn && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            // Unusable means that the list would come from a table that this join order reads
            // later; refusing the plan makes SQLite try another order.
            if (!constraint.usable)
                return SQLITE_CONSTRAINT;
            // argvIndex 1 delivers the list as argv[0] of list_filter. omit asks SQLite not to
            // test list = ? again on each row, where the column reads as NULL and so could not
            // match.
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->idxNum = 1;
            info->estimatedCost = 1;
            return SQLITE_OK;
        }
    }
    return SQLITE_CONSTRAINT;
}

int list_open(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
    *cursor = &(new ValueListCursor)->base;
    return SQLITE_OK;
}

int list_close(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<ValueListCursor*>(cursor);
    return SQLITE_OK;
}

int list_filter(sqlite3_vtab_cursor* base, int idx_num, const char*, int argc, sqlite3_value** argv) {
    auto* cursor = reinterpret_cast<ValueListCursor*>(base);
    cursor->row = 0;
    // A parameter bound in any other way, such as plain text, unwraps to a null pointer; list_eof
    // then reports the end at once, and the query sees no rows instead of an error.
    cursor->values =
        idx_num == 1 && argc == 1
            ? static_cast<const ValueList*>(sqlite3_value_pointer(argv[0], value_list_pointer_type))
            : nullptr;
    return SQLITE_OK;
}

int list_next(sqlite3_vtab_cursor* base) {
    ++reinterpret_cast<ValueListCursor*>(base)->row;
    return SQLITE_OK;
}

int list_eof(sqlite3_vtab_cursor* base) {
    const auto* cursor = reinterpret_cast<ValueListCursor*>(base);
    return !cursor->values || cursor->row >= cursor->values->size();
}

int list_column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
    const auto* cursor = reinterpret_cast<ValueListCursor*>(base);
    if (column != ValueColumn)
        return SQLITE_OK; // the hidden list column reads as NULL
    const Value& value = cursor->values->at(cursor->row);
    switch (value.kind()) {
    case Value::Kind::String: {
        const QString& text = *value.string_if();
        // The bound list outlives the statement's step, and so the text.
        static const char16_t empty[] = u"";
        // A null string must still give a non-null pointer, because SQLite turns a null text
        // pointer into NULL, and NULL would not match an empty string.
        const void* units =
            text.isNull() ? static_cast<const void*>(empty) : static_cast<const void*>(text.utf16());
        // The length is in bytes: "abc" has 3 UTF-16 units and passes 6. SQLITE_STATIC means that
        // SQLite does not copy the text.
        sqlite3_result_text16(context, units, int(text.size() * 2), SQLITE_STATIC);
        break;
    }
    case Value::Kind::Bool:
    case Value::Kind::Integer:
        sqlite3_result_int64(context, value.to_integer());
        break;
    case Value::Kind::Real:
        sqlite3_result_double(context, value.to_real());
        break;
    case Value::Kind::Date:
        sqlite3_result_double(context, value.to_date().seconds_since_1970());
        break;
    case Value::Kind::Null:
    case Value::Kind::Data:
    case Value::Kind::Array:
    case Value::Kind::Dictionary:
    case Value::Kind::Object:
        sqlite3_result_null(context);
        break;
    }
    return SQLITE_OK;
}

int list_rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
    *rowid = reinterpret_cast<ValueListCursor*>(base)->row;
    return SQLITE_OK;
}

sqlite3_module make_module() {
    sqlite3_module module{};
    module.iVersion = 0;
    module.xCreate = nullptr; // eponymous only: lk_values needs no CREATE VIRTUAL TABLE
    module.xConnect = list_connect;
    module.xBestIndex = list_best_index;
    module.xDisconnect = list_disconnect;
    module.xDestroy = list_disconnect;
    module.xOpen = list_open;
    module.xClose = list_close;
    module.xFilter = list_filter;
    module.xNext = list_next;
    module.xEof = list_eof;
    module.xColumn = list_column;
    module.xRowid = list_rowid;
    return module;
}

// SQLite keeps this pointer after registration, so the module needs static storage.
const sqlite3_module value_list_module = make_module();

void destroy_list(void* list) {
    delete static_cast<ValueList*>(list);
}

} // namespace

Result<void> register_value_list_table(SqlDatabase& db) {
    if (sqlite3_create_module_v2(db.handle(), "lk_values", &value_list_module, nullptr, nullptr) != SQLITE_OK)
        return db.last_error(QStringLiteral("lk_values"));
    return {};
}

void bind_value_list(SqlStatement& statement, int index, const ValueList& values) {
    // The statement takes over the heap list and frees it through destroy_list. The type name must
    // be the one that list_filter asks for.
    statement.bind_pointer(index, new ValueList(values), value_list_pointer_type, destroy_list);
}

} // namespace plat
