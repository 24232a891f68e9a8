#pragma once

// The table-valued function lk_values(?) of store connections: one row per
// element of a list bound with bind_value_list, in the list's order, in the
// column "value". Private to Platform/Store.
//
// Long IN lists of fetches go through it: the elements reach SQLite as they
// are (strings as UTF-16, the store's encoding) without being written out as
// JSON and parsed back, and without SQLite's limit on parameters.

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

namespace plat {

class SqlDatabase;
class SqlStatement;

[[nodiscard]] Result<void> register_value_list_table(SqlDatabase& db);

// Binds `values` for lk_values(?). Strings, numbers, Booleans (0 and 1) and
// dates (seconds since 1970) give their value, anything else NULL. The
// statement keeps its own reference to the list until it is bound again
// or finalised. Elsewhere in SQL the parameter reads as NULL.
void bind_value_list(SqlStatement& statement, int index, const ValueList& values);

} // namespace plat
