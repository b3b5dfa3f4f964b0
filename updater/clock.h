#pragma once

#include <ctime>
#include <string>

namespace mercavo::updater {

// RFC 3339 in the local zone with seconds, e.g. "2025-03-01T08:15:00-05:00" ("Z" at UTC).
std::string Rfc3339Local(std::time_t t);

// "2025/03/01 08:15:00" in the local zone, the prefix of every log line.
std::string LogTimestamp(std::time_t t);

}  // namespace mercavo::updater
