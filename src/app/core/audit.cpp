/*
 * Inserts one audit_log row through db.run; any std::exception from it is swallowed, so callers
 * get no failure signal.
 */
#include "app/core/audit.h"

namespace mercavo {

void audit(db::Database& db, int64_t userId, std::string_view action, std::string_view detail) {
    try {
        db.run([&](db::Conn& c) {
            c.execute("INSERT INTO audit_log (user_id, action, detail) VALUES (?, ?, ?)", userId, action, detail);
        });
    } catch (const std::exception&) {
    }
}

}  // namespace mercavo
