#pragma once

#include <string>
#include <string_view>

namespace mercavo::updater {

// Strict Base64 (standard alphabet, "=" padding required): no white space, no characters after
// the padding, and unused bits of the last group must be zero. Throws UpdateError.
std::string DecodeBase64(std::string_view text);

std::string EncodeBase64(std::string_view bytes);

}  // namespace mercavo::updater
