#pragma once
// Time zones come from the IANA database carried inside the program, so zone names load on a
// machine without /usr/share/zoneinfo. The process's local zone is the shop's business zone.
#include <cctz/time_zone.h>

#include <chrono>
#include <optional>
#include <string>

namespace mercavo {

inline constexpr const char* kDefaultTimeZone = "America/Bogota";

// Loads a zone by its IANA name. The empty name and "UTC" give UTC. On failure returns nothing
// and sets *error to "unknown time zone NAME".
std::optional<cctz::time_zone> loadZone(const std::string& name, std::string* error = nullptr);

// America/Bogota from the carried database, or a fixed UTC-5 zone of that name if it were missing.
cctz::time_zone defaultLocation();

// The process's local zone (used for log lines and every local date the process formats).
void setLocalZone(const cctz::time_zone& zone);
cctz::time_zone localZone();

// Formats an instant in the local zone with a cctz/strftime layout such as "%Y/%m/%d %H:%M:%S".
std::string formatLocal(std::chrono::system_clock::time_point t, const char* layout);

}  // namespace mercavo
