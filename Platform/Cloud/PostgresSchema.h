#pragma once

// The schema of the PostgreSQL cloud database: numbered migrations, applied
// in order, each once (PostgresCloudServer::migrate). The database enforces
// every rule itself: clients log in as roles of their own (members of
// "larkspan_users"), read only through row-level security and write only
// through the functions of the "larkspan" schema, which run as the schema's
// owner and take the caller's identity from the login, never from an
// argument.

#include <QList>

namespace plat {

struct PostgresMigration {
    int version;
    const char* sql;
};

// The migrations in order of their versions.
const QList<PostgresMigration>& postgres_migrations();

// The roles every database of the cluster shares: the owner of the schema
// (no login) and the group of the users.
inline constexpr const char* postgres_owner_role = "larkspan_owner";
inline constexpr const char* postgres_users_role = "larkspan_users";

// The statement with which a client reads a batch of its own zone's changes
// from the tables (from version 4; version 5 indexes what sizes the batch):
// a gate row of the rules, then the changed records that row-level security
// lets the caller see. Clients prepare it once per connection.
extern const char* const postgres_zone_read_sql;
// One row, one boolean: whether the schema has what that statement reads and
// row-level security binds the session's role on the tables it reads.
// Clients read tables directly only when it does.
extern const char* const postgres_row_security_check_sql;

} // namespace plat
