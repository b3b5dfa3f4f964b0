/*
 * Parses JSON text with nlohmann::json and copies single keys into typed fields. Each ReadField
 * overload looks its key up through FindField and checks the type before assigning, so out is
 * unchanged when it throws.
 */
#include "updater/json_fields.h"

#include <limits>

#include <fmt/format.h>

#include "updater/errors.h"
#include "updater/text.h"

namespace mercavo::updater {
namespace {

[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
  throw UpdateError(fmt::format("el campo \"{}\" debe ser {}", key, expected));
}

}  // namespace

nlohmann::json ParseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string::npos) {
      what = what.substr(end + 2);
    }
    throw UpdateError(what);
  }
}

// The exact key wins over one that differs in case: with both "URL" and "url" present, a search
// for "url" finds the second. The pointer leads into object, so it is valid only while object
// lives and is not changed.
const nlohmann::json* FindField(const nlohmann::json& object, std::string_view key) {
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

void RequireObject(const nlohmann::json& value, std::string_view what) {
  if (!value.is_object() && !value.is_null()) throw UpdateError(fmt::format("{} debe ser un objeto JSON", what));
}

void ReadField(const nlohmann::json& object, std::string_view key, std::string& out) {
  // Null, which RequireObject lets pass, ends here and leaves out alone; FindField is called on
  // objects only.
  if (!object.is_object()) return;
  const auto* v = FindField(object, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) wrongType(key, "texto");
  out = v->get<std::string>();
}

void ReadField(const nlohmann::json& object, std::string_view key, bool& out) {
  if (!object.is_object()) return;
  const auto* v = FindField(object, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_boolean()) wrongType(key, "true o false");
  out = v->get<bool>();
}

void ReadField(const nlohmann::json& object, std::string_view key, int64_t& out) {
  if (!object.is_object()) return;
  const auto* v = FindField(object, key);
  if (v == nullptr || v->is_null()) return;
  // The parser stores 42 as unsigned and -5 as signed, so both kinds are handled.
  // 9223372036854775808 is one above the int64_t maximum and is refused, as is 1.0, a
  // floating-point number.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
  } else if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get<uint64_t>());
  } else {
    wrongType(key, "un numero entero");
  }
}

}  // namespace mercavo::updater
