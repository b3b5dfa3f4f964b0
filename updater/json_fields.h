#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mercavo::updater {

// Reading the update server's JSON: keys are matched exactly, or else without regard to case;
// unknown keys are ignored; a missing key or null leaves the field as it was; any other type
// than the field's is an error. Every failure throws UpdateError with the reason.

// The text parsed as one JSON value.
nlohmann::json ParseJson(std::string_view text);

// The value of the key, or nullptr when it is absent. `object` must be an object.
const nlohmann::json* FindField(const nlohmann::json& object, std::string_view key);

// Throws unless the value is an object or null (null reads as an empty object).
void RequireObject(const nlohmann::json& value, std::string_view what);

void ReadField(const nlohmann::json& object, std::string_view key, std::string& out);
void ReadField(const nlohmann::json& object, std::string_view key, bool& out);
void ReadField(const nlohmann::json& object, std::string_view key, int64_t& out);

}  // namespace mercavo::updater
