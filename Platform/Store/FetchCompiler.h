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
class SqlDatabase;
class StoreSchema;

struct CompiledFetch {
    QString from;     // " FROM <table> t"
    QString where;    // " WHERE ..." or empty
    QString order_by; // " ORDER BY ..., t.z_pk"
    QString window;   // " LIMIT ? OFFSET ?" or empty
    ValueList binds;  // for where, then window
    // Where a sorted index lists the records and one relationship's members
    // could lead instead: `where` with the members leading (same values), and
    // a count of the members up to a bound given as the last value.
    QString where_members_lead;
    QString count_members;
    ValueList count_binds;
};

// How a test of a to-many relationship ("some member matches") is asked.
enum class MemberTest {
    // The matching members listed once, before the records are read: for
    // fetches that read many records.
    Listed,
    // Looked up for each record read: for fetches of a few records (those
    // of a few known numbers), which a list of all the matching members
    // (every note of a label) would cost more than the records themselves.
    PerRecord,
};

[[nodiscard]] Result<CompiledFetch> compile_fetch(const StoreSchema& schema, const EntityDescription& entity,
                                                  const FetchRequest& request,
                                                  MemberTest member_test = MemberTest::Listed);

// Lets the relationship's members lead the fetch when they are few against
// the records of the table (a small label's notes in a large library), and
// the sorted index otherwise. Either way the fetch finds the same records in
// the same order.
[[nodiscard]] Result<void> choose_way(SqlDatabase& db, const StoreSchema& schema,
                                      const EntityDescription& entity, CompiledFetch& fetch);

// The root entities whose records a fetch of `entity` with `predicate` reads
// (its own and those reached through ANY): a commit that touches none of
// them cannot change the fetch's result.
QSet<const EntityDescription*> roots_read(const EntityDescription& entity, const Predicate& predicate);

} // namespace plat
