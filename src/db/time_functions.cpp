#include "db/time_functions.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "config/time_zone.h"
#include "util/text.h"

namespace mercavo::db {
namespace {

using Seconds = cctz::time_point<cctz::seconds>;

std::atomic<std::shared_ptr<const cctz::time_zone>>& zoneHolder() {
    static std::atomic<std::shared_ptr<const cctz::time_zone>> holder{
        std::make_shared<const cctz::time_zone>(defaultLocation())};
    return holder;
}

// Reads exactly `n` digits at s[pos].
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// An optional fraction of 1 to 9 digits at s[pos]; advances pos past it.
bool fraction(std::string_view s, size_t& pos) {
    if (pos >= s.size() || s[pos] != '.') return true;
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    return pos > start && pos - start <= 9;
}

// Parses the accepted timestamp forms; the instant is returned in whole seconds (the layouts
// drop any fraction).
std::optional<Seconds> parseTimestamp(std::string_view s) {
    int y, mo, d, h = 0, mi = 0, sec = 0;
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    size_t pos = 10;
    int offsetSeconds = 0;
    if (pos < s.size()) {
        char sep = s[pos];
        if ((sep != 'T' && sep != ' ') || !digits(s, 11, 2, h) || s.size() < 19 || s[13] != ':' ||
            !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
            return std::nullopt;
        pos = 19;
        if (!fraction(s, pos)) return std::nullopt;
        if (pos < s.size()) {
            // Only the "T" form carries a zone: "Z" or a numeric offset.
            if (sep != 'T') return std::nullopt;
            if (s[pos] == 'Z' && pos + 1 == s.size()) {
                pos = s.size();
            } else {
                int oh, om;
                if ((s[pos] != '+' && s[pos] != '-') || s.size() != pos + 6 || !digits(s, pos + 1, 2, oh) ||
                    s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
                    return std::nullopt;
                offsetSeconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
            }
        }
    }
    if (mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    cctz::civil_second cs(y, mo, d, h, mi, sec);
    if (cs.day() != d || cs.month() != mo) return std::nullopt;  // 30 February and the like
    return cctz::convert(cs, cctz::utc_time_zone()) - cctz::seconds(offsetSeconds);
}

// Shared argument reading; returns false after setting the result (NULL) or an error.
bool instantArgument(sqlite3_context* ctx, int argc, sqlite3_value** argv, Seconds& out) {
    if (argc == 0) {
        out = std::chrono::time_point_cast<cctz::seconds>(std::chrono::system_clock::now());
        return true;
    }
    switch (sqlite3_value_type(argv[0])) {
        case SQLITE_NULL:
            sqlite3_result_null(ctx);
            return false;
        case SQLITE_INTEGER:
            sqlite3_result_error(ctx, "tipo de fecha no soportado: int64", -1);
            return false;
        case SQLITE_FLOAT:
            sqlite3_result_error(ctx, "tipo de fecha no soportado: float64", -1);
            return false;
        default: break;
    }
    const auto* raw = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    std::string_view text(raw ? raw : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    std::string_view trimmed = trimSpace(text);
    if (trimmed.empty()) {
        sqlite3_result_null(ctx);
        return false;
    }
    auto t = parseTimestamp(trimmed);
    if (!t) {
        std::string message = "fecha invalida: " + quotedText(text);
        sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
        return false;
    }
    out = *t;
    return true;
}

template <const char* Layout>
void formatFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Seconds t;
    if (!instantArgument(ctx, argc, argv, t)) return;
    std::string text = cctz::format(Layout, t, currentTimeZone());
    sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Years are written with four digits ("%E4Y": 0999, not 999; the year before 0 as -001), so the
// texts sort as the instants do, like the stored ones they are compared with.
constexpr char kDateTime[] = "%E4Y-%m-%d %H:%M:%S";
constexpr char kDate[] = "%E4Y-%m-%d";
constexpr char kTime[] = "%H:%M:%S";

}  // namespace

void ConfigureTimeZone(const cctz::time_zone& zone) {
    zoneHolder().store(std::make_shared<const cctz::time_zone>(zone));
}

cctz::time_zone currentTimeZone() { return *zoneHolder().load(); }

namespace {

// The first instant whose business date is `day`: local midnight, or the end of the transition
// when the zone skips midnight that day.
std::string dayStartUTC(const cctz::civil_day& day, const cctz::time_zone& zone) {
    const auto lookup = zone.lookup(cctz::civil_second(day));
    const auto start = lookup.kind == cctz::time_zone::civil_lookup::SKIPPED ? lookup.trans : lookup.pre;
    return cctz::format(kDateTime, start, cctz::utc_time_zone());
}

}  // namespace

UtcRange businessDaysUTC(const cctz::civil_day& from, const cctz::civil_day& to) {
    const auto zone = currentTimeZone();
    // Stored times have four-digit years: the start of the year 10000 would be written with five
    // and sort before all of them. A range that runs to the last day there is ends after every
    // stored time instead.
    if ((to + 1).year() > 9999) return {dayStartUTC(from, zone), "9999-12-31 24:00:00"};
    return {dayStartUTC(from, zone), dayStartUTC(to + 1, zone)};
}

void registerTimeFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF8;
    sqlite3_create_function_v2(db, "pos_now", 0, flags, nullptr, formatFunction<kDateTime>, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "pos_datetime", -1, flags, nullptr, formatFunction<kDateTime>, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "pos_date", -1, flags, nullptr, formatFunction<kDate>, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "pos_time", -1, flags, nullptr, formatFunction<kTime>, nullptr, nullptr, nullptr);
}

}  // namespace mercavo::db
