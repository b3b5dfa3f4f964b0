#pragma once
#include <string>
#include <string_view>

namespace mercavo {

// n bytes from the system's secure random source; throws std::runtime_error on failure.
std::string randomBytes(size_t n);
// Raw 32-byte SHA-256 digest.
std::string sha256(std::string_view data);
// Standard Base64 alphabet without padding.
std::string base64RawStd(std::string_view data);

}  // namespace mercavo
