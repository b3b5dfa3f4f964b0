#pragma once
// Business dates as the client sends them (YYYY-MM-DD) and as reports select them.
#include <cstdint>
#include <string>
#include <string_view>

#include <cctz/civil_time.h>

#include "db/time_functions.h"
#include "http/message.h"

namespace mercavo {

// Exactly ten characters, a real calendar date written year-month-day with zero padding.
bool isValidDate(std::string_view text);
// Today's date in the business zone, YYYY-MM-DD.
std::string todayDate();

struct DateRange {
    std::string from;
    std::string to;

    // The stored-UTC bounds of the range, for `created_at >= start AND created_at < end`.
    db::UtcRange utc() const;
};

// The query parameters `from` and `to`, trimmed: both empty is today; one empty takes the other.
// Throws BusinessError "fecha invalida (use AAAA-MM-DD)" or "la fecha inicial no puede ser mayor
// que la final".
DateRange parseDateRange(const http::Request& req);

// The filters of the accounting reports: the date range above and the query parameter
// `cashier_id` (trimmed; empty is 0, meaning every cashier). A cashier id that is not a base-10
// integer >= 0 throws BusinessError "cajero invalido".
struct ReportFilters {
    DateRange range;
    int64_t cashierId = 0;
};
ReportFilters accountingReportFilters(const http::Request& req);

}  // namespace mercavo
