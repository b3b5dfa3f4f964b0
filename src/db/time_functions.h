#pragma once
// SQL functions that show stored UTC timestamps in the shop's business zone:
// pos_now(), pos_datetime([x]), pos_date([x]), pos_time([x]).
#include <cctz/time_zone.h>
#include <sqlite3.h>

namespace mercavo::db {

// Replaces the zone the SQL functions convert to (start-up passes the configured zone).
void ConfigureTimeZone(const cctz::time_zone& zone);
cctz::time_zone currentTimeZone();

void registerTimeFunctions(sqlite3* db);

}  // namespace mercavo::db
