#pragma once
// One line per event on standard error, prefixed with the business-zone date and time.
#include <fmt/format.h>

#include <string_view>

namespace mercavo {

void logLine(std::string_view message);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace mercavo
