/*
 * Formats a time in the local zone, as RFC 3339 with its offset or as a log prefix without one.
 */
#include "updater/clock.h"

#include <cstdlib>

#include <fmt/format.h>

#include "updater/os.h"

namespace mercavo::updater {

std::string Rfc3339Local(std::time_t t) {
  long offset = 0;
  std::tm tm = os::LocalTime(t, offset);
  // tm counts years from 1900 and months from 0.
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  // The sign is already taken; dividing a negative offset would put minus signs in the digits. For
  // -18000 seconds this gives "-05:00", for 19800 "+05:30".
  offset = std::labs(offset);
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset % 3600 / 60);
}

std::string LogTimestamp(std::time_t t) {
  long offset = 0;
  std::tm tm = os::LocalTime(t, offset);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace mercavo::updater
