#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mercavo::updater {

// A release number such as 0.3.0.0; a three-part text counts its fourth part as 0.
using Version = std::array<int64_t, 4>;

// Three or four dot-separated non-negative decimal integers, white space around the whole text
// ignored. Throws UpdateError "version invalida %q".
Version ParseVersion(std::string_view text);

}  // namespace mercavo::updater
