#pragma once

#include <string>
#include <string_view>

namespace mercavo::updater {

// Removes surrounding ASCII white space (space, tab, line breaks, vertical tab, form feed).
std::string TrimSpace(std::string_view s);

std::string ToLower(std::string_view s);

bool EqualFold(std::string_view a, std::string_view b);

// The text in double quotes with control characters, quotes, backslashes and invalid UTF-8
// escaped, so that a log line shows exactly what was received.
std::string Quote(std::string_view s);


}  // namespace mercavo::updater
