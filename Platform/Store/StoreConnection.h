#pragma once

// One SQLite connection to a store file with its schema. Private to
// Platform/Store: the store queue writes through one, the main context
// reads through another.

#include "Platform/Foundation/Error.h"
#include "Platform/Store/SqlDatabase.h"

#include <QString>

#include <memory>

namespace plat {

class StoreSchema;

struct StoreConnection {
    SqlDatabase db;
    std::shared_ptr<const StoreSchema> schema;

    // Opens the file (the writer creates it when missing) in WAL mode, with
    // the store's text collations: "lk_fold" (full Unicode case folding) and
    // "lk_locale" (the current locale's collation, ignoring case). New files
    // keep text as UTF-16, as QString does.
    [[nodiscard]] static Result<std::shared_ptr<StoreConnection>> open(const QString& path, bool writer);

    // SQLite's planner statistics (sqlite_stat1). Without them it guesses,
    // and on a large store it reads records through the entity index instead
    // of a far more selective one (a search fetching notes by zguid takes
    // several times as long). The writer gathers them when the file has none;
    // readers load them when they open. Both sample at most `analysis_limit`
    // rows per index, so a store of any size is analysed in milliseconds.
    static constexpr int analysis_limit = 400;
    // On the writer: ANALYZE when the file holds no statistics yet, and of
    // each index that has none (a table that was empty, an index added since).
    [[nodiscard]] Result<void> gather_missing_statistics();
    // On the writer: SQLite's own upkeep of the statistics (PRAGMA optimize),
    // which re-analyses the tables this connection used that changed much.
    // Run now and then and before closing; failures only cost speed.
    void optimize();
};

} // namespace plat
