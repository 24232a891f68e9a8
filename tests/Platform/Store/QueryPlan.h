#pragma once

// SQLite's plan for a compiled fetch, for tests that check which index a
// fetch reads and whether it sorts.

#include "Platform/Store/FetchCompiler.h"
#include "Platform/Store/SqlDatabase.h"

#include <QString>

namespace store_test {

// The plan's steps, each followed by ';'.
inline plat::Result<QString> query_plan(plat::SqlDatabase& db, const plat::CompiledFetch& compiled) {
    auto explained = db.prepare(QStringLiteral("EXPLAIN QUERY PLAN SELECT t.z_pk") + compiled.from +
                                compiled.where + compiled.order_by);
    if (!explained)
        return explained.error();
    for (int i = 0; i < compiled.binds.size(); ++i) {
        if (auto bound = explained.value().bind(i + 1, compiled.binds[i]); !bound)
            return bound.error();
    }
    QString plan;
    while (explained.value().step().value_or(false))
        plan += explained.value().column_text(3) + u';';
    return plan;
}

} // namespace store_test
