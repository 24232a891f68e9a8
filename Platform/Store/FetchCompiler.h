#pragma once

// Turns a fetch request into SQL text and the values to bind to it. Private
// to Platform/Store. The text holds only the schema's quoted names, numbers
// the schema chose and "?" placeholders: every value of a predicate is bound.

#include "Platform/Foundation/Error.h"
#include "Platform/Store/Predicate.h"

#include <QSet>
#include <QString>

namespace plat {

class EntityDescription;
class StoreSchema;

struct CompiledFetch {
    QString from;     // " FROM <table> t"
    QString where;    // " WHERE ..." or empty
    QString order_by; // " ORDER BY ..., t.z_pk"
    QString window;   // " LIMIT ? OFFSET ?" or empty
    ValueList binds;  // for where, then window
};

[[nodiscard]] Result<CompiledFetch> compile_fetch(const StoreSchema& schema, const EntityDescription& entity,
                                                  const FetchRequest& request);

// The root entities whose records a fetch of `entity` with `predicate` reads
// (its own and those reached through ANY): a commit that touches none of
// them cannot change the fetch's result.
QSet<const EntityDescription*> roots_read(const EntityDescription& entity, const Predicate& predicate);

} // namespace plat
