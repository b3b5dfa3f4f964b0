#pragma once
// The numbered migrations that bring any earlier `pos.db` to the current schema, and the small
// schema helpers their operations use.
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace mercavo::db {

// One numbered migration: a block of SQL (the early ones) or an operation run inside the
// migration's transaction (the later ones, all of them safe to repeat).
struct Migration {
    int version;
    const char* name;  // as recorded in schema_migrations
    const char* sql;   // or nullptr
    void (*apply)(Conn&);
};

// Every migration, in order of version.
const std::vector<Migration>& Migrations();

// Runs one migration's SQL or operation on the open transaction, without recording it.
void applyMigration(Conn& c, const Migration& m);

// Applies, each in its own transaction and recorded, every migration not recorded yet; then
// repeats all operations in one transaction so that tables, columns, indexes, permission rows and
// data repairs are in place even when an older build recorded a migration that did less.
// Throws std::runtime_error: "migracion <version> <name>: <cause>" when a numbered migration
// fails (the earlier ones stay applied), the bare cause when the repetition fails. A failed step
// leaves the database as it was before that step.
void Migrate(Database& db);

// Schema helpers, working on the open transaction. Identifiers are double-quoted with inner
// quotes doubled, so no table or column name can change the statement around it.
std::string quoteIdentifier(std::string_view name);
bool tableExists(Conn& c, std::string_view table);
// The table's stored CREATE text; empty when the table does not exist.
std::string tableSQL(Conn& c, std::string_view table);
// Exact, case-sensitive match on the column name.
bool columnExists(Conn& c, std::string_view table, std::string_view column);
void addColumnIfMissing(Conn& c, std::string_view table, std::string_view column, std::string_view definition);

}  // namespace mercavo::db
