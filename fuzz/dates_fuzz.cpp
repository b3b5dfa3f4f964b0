// Dates and times from outside: the SQL time functions on any stored or sent text, the business
// dates of the report queries, and the zone name of app.env. The input is a zone name, a line
// feed and the text; without a line feed the text alone, in America/Bogota. A timestamp the
// functions accept is shown with four-digit years and formats back to itself in UTC; a valid date
// range has UTC bounds that sort as the instants do.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/dates.h"
#include "config/time_zone.h"
#include "db/time_functions.h"
#include "fuzz_check.h"
#include "util/text.h"

using namespace mercavo;

namespace {

struct SqlResult {
    bool ok = false;
    std::string text;  // the value, or the error message
};

sqlite3* database() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        FUZZ_CHECK(sqlite3_open(":memory:", &d) == SQLITE_OK);
        db::registerTimeFunctions(d);
        return d;
    }();
    return db;
}

SqlResult call(const char* function, std::string_view argument) {
    const std::string sql = std::string("SELECT ") + function + "(?1)";
    sqlite3_stmt* st = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(database(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK);
    sqlite3_bind_text(st, 1, argument.data(), static_cast<int>(argument.size()), SQLITE_TRANSIENT);
    SqlResult r;
    if (sqlite3_step(st) == SQLITE_ROW) {
        r.ok = true;
        if (const auto* text = sqlite3_column_text(st, 0)) r.text = reinterpret_cast<const char*>(text);
    } else {
        r.text = sqlite3_errmsg(database());
    }
    sqlite3_finalize(st);
    return r;
}

// "-MM-DD HH:MM:SS" after a year of at least four characters: exactly four between the years 0
// and 9999, which then sort as the instants do (a year before 0 is written "-001" and sorts first).
bool isShownTimestamp(std::string_view s) {
    if (s.size() < 19) return false;
    const size_t y = s.size() - 15;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool ok = i == y || i == y + 3 ? c == '-'
                        : i == y + 6         ? c == ' '
                        : i == y + 9 || i == y + 12 ? c == ':'
                        : i == 0             ? c == '-' || (c >= '0' && c <= '9')
                                             : c >= '0' && c <= '9';
        if (!ok) return false;
    }
    return true;
}

bool isTimestamp(std::string_view s) { return s.size() == 19 && s[0] != '-' && isShownTimestamp(s); }

// The three functions agree, show whole four-digit-year timestamps and refuse in Spanish.
std::optional<std::string> checkedDateTime(std::string_view text) {
    const SqlResult dateTime = call("pos_datetime", text), date = call("pos_date", text), time = call("pos_time", text);
    FUZZ_CHECK(dateTime.ok == date.ok && date.ok == time.ok);
    if (!dateTime.ok) {
        FUZZ_CHECK(dateTime.text.starts_with("fecha invalida: "));
        return std::nullopt;
    }
    if (trimSpace(text).empty()) return std::nullopt;  // NULL
    FUZZ_CHECK(isShownTimestamp(dateTime.text));
    const size_t dateEnd = dateTime.text.size() - 9;
    FUZZ_CHECK(date.text == dateTime.text.substr(0, dateEnd) && time.text == dateTime.text.substr(dateEnd + 1));
    return dateTime.text;
}

void checkRange(const DateRange& range) {
    FUZZ_CHECK(isValidDate(range.from) && isValidDate(range.to) && range.from <= range.to);
    const db::UtcRange utc = range.utc();
    // Bounds of dates in the years 0 to 9999 sort as the instants do; the start of the year 0 in a
    // zone east of UTC falls in the year before.
    FUZZ_CHECK(isTimestamp(utc.start) || (utc.start.starts_with("-001-12-31 ") && range.from.starts_with("0000-")));
    FUZZ_CHECK(isTimestamp(utc.end) || utc.end == "9999-12-31 24:00:00");
    FUZZ_CHECK(utc.start <= utc.end);  // equal only for a date the zone skipped whole
    // The first instant of the range is on its first business date, or on a later one when the
    // zone skipped that date.
    if (isTimestamp(utc.start)) {
        const std::string firstDate = call("pos_date", utc.start).text;
        FUZZ_CHECK(firstDate >= range.from && (utc.start == utc.end || firstDate <= range.to));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::bytesOf(data, size);
    const size_t lf = input.find('\n');
    const std::string zoneName = lf == std::string_view::npos ? kDefaultTimeZone : std::string(input.substr(0, lf));
    const std::string_view text = lf == std::string_view::npos ? input : input.substr(lf + 1);

    std::string error;
    const std::optional<cctz::time_zone> zone = loadZone(zoneName, &error);
    if (!zone) {
        FUZZ_CHECK(error == "unknown time zone " + zoneName);
        return 0;
    }

    // In UTC a timestamp written the way the functions show it comes back unchanged.
    db::ConfigureTimeZone(cctz::utc_time_zone());
    if (auto shown = checkedDateTime(text); shown && isTimestamp(trimSpace(text))) FUZZ_CHECK(*shown == trimSpace(text));

    db::ConfigureTimeZone(*zone);
    (void)checkedDateTime(text);
    if (isValidDate(text)) checkRange({std::string(text), std::string(text)});

    http::Request req;
    req.rawQuery = std::string(text);
    fuzz::parsedOrRefused([&] {
        const ReportFilters filters = accountingReportFilters(req);
        FUZZ_CHECK(filters.cashierId >= 0);
        checkRange(filters.range);
    });
    return 0;
}
