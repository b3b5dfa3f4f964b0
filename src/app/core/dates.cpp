/*
 * Turns the query's date texts into a checked range, and that range into UTC bounds for queries on
 * stored times. Empty ends are filled before validation, so every DateRange that parseDateRange
 * returns holds two real dates in order. DateRange::utc relies on that, because it parses without
 * checking.
 */
#include "app/core/dates.h"

#include <charconv>
#include <chrono>

#include "app/core/errors.h"
#include "http/form.h"
#include "util/text.h"

namespace mercavo {

namespace {

// Needs ASCII digits from pos up to pos + len; nothing is checked here.
int digits(std::string_view text, size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

// A date whose form isValidDate accepted.
cctz::civil_day parseDay(std::string_view text) {
    return cctz::civil_day(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2));
}

}  // namespace

bool isValidDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    // civil_day normalises out-of-range fields (Feb 30 → Mar 2): a real date survives unchanged.
    const cctz::civil_day day = parseDay(text);
    return day.year() == digits(text, 0, 4) && day.month() == digits(text, 5, 2) && day.day() == digits(text, 8, 2);
}

std::string todayDate() {
    return cctz::format("%Y-%m-%d", std::chrono::system_clock::now(), db::currentTimeZone());
}

db::UtcRange DateRange::utc() const { return db::businessDaysUTC(parseDay(from), parseDay(to)); }

DateRange parseDateRange(const http::Request& req) {
    DateRange r{std::string(trimSpace(http::queryValue(req, "from"))), std::string(trimSpace(http::queryValue(req, "to")))};
    if (r.from.empty() && r.to.empty()) r.from = r.to = todayDate();
    if (r.from.empty()) r.from = r.to;
    if (r.to.empty()) r.to = r.from;
    if (!isValidDate(r.from) || !isValidDate(r.to)) throw bizErr("fecha invalida (use AAAA-MM-DD)");
    // Zero-padded year-month-day texts sort as dates do, so comparing strings is enough.
    if (r.from > r.to) throw bizErr("la fecha inicial no puede ser mayor que la final");
    return r;
}

ReportFilters accountingReportFilters(const http::Request& req) {
    ReportFilters f{parseDateRange(req)};
    const std::string text(trimSpace(http::queryValue(req, "cashier_id")));
    if (text.empty()) return f;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, f.cashierId);
    // from_chars stops at the first non-digit, so "12x" parses as 12 but leaves ptr short of end;
    // overflow shows in ec, and a minus sign parses, hence the check below zero.
    if (ec != std::errc() || ptr != end || f.cashierId < 0) throw bizErr("cajero invalido");
    return f;
}

}  // namespace mercavo
