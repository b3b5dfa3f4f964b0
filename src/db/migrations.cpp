#include "db/migrations.h"

namespace mercavo::db {

void Migrate(Database& db) {
    db.run([](Conn& c) {
        c.exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations ("
            " version INTEGER PRIMARY KEY,"
            " name TEXT NOT NULL,"
            " applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    });
}

}  // namespace mercavo::db
