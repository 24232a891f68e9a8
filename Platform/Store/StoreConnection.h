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
};

} // namespace plat
