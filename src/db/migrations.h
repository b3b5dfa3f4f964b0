#pragma once
#include "db/database.h"

namespace mercavo::db {

// Brings the schema up to date. Throws on the first failure (the database keeps every step that
// committed before it).
void Migrate(Database& db);

}  // namespace mercavo::db
