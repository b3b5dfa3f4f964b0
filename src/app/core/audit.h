#pragma once
#include <cstdint>
#include <string_view>

#include "db/database.h"

namespace mercavo {

// One row of the audit log, written after the action's transaction committed (never inside it);
// a failure is ignored: the action already happened and a lost audit row must not undo it.
void audit(db::Database& db, int64_t userId, std::string_view action, std::string_view detail);

}  // namespace mercavo
