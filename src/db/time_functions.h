#pragma once
// SQL functions that show stored UTC timestamps in the shop's business zone:
// pos_now(), pos_datetime([x]), pos_date([x]), pos_time([x]).
#include <cctz/time_zone.h>
#include <sqlite3.h>

#include <string>

namespace mercavo::db {

// Replaces the zone the SQL functions convert to (start-up passes the configured zone).
void ConfigureTimeZone(const cctz::time_zone& zone);
cctz::time_zone currentTimeZone();

void registerTimeFunctions(sqlite3* db);

// Stored UTC texts ("YYYY-MM-DD HH:MM:SS") bounding business dates from..to (both inclusive) in
// the configured zone: `start` is the first instant of `from`, `end` the first instant of the day
// after `to`. `created_at >= start AND created_at < end` selects exactly the rows whose
// pos_date(created_at) lies in the range, across any offset change, and can use an index.
struct UtcRange {
    std::string start;
    std::string end;
};
UtcRange businessDaysUTC(const cctz::civil_day& from, const cctz::civil_day& to);

}  // namespace mercavo::db
