#pragma once
// Strict JSON request bodies: one JSON object whose keys are matched to known fields exactly, or
// else without regard to case; unknown keys, wrong types, fractional numbers for integer fields,
// an empty body and a body over the limit are refused with 400 "JSON invalido".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.h"
#include "http/json.h"
#include "http/message.h"

namespace mercavo {

inline constexpr long long kJSONBodyLimit = http::kDefaultBodyLimit;         // 1 MiB
inline constexpr long long kLargeJSONBodyLimit = http::kImportBodyLimit;    // catalogue import and export

// The failure of every decoding step.
struct JsonInvalid : BusinessError {
    JsonInvalid() : BusinessError("JSON invalido") {}
};

class JsonFields {
public:
    using Reader = std::function<void(const http::Json&)>;

    JsonFields& text(std::string_view key, std::string& out);
    JsonFields& integer(std::string_view key, int64_t& out);
    JsonFields& number(std::string_view key, double& out);
    JsonFields& boolean(std::string_view key, bool& out);
    // A list of texts; `null` leaves it absent.
    JsonFields& textList(std::string_view key, std::optional<std::vector<std::string>>& out);
    // Any other shape: the reader gets the value (never null) and throws JsonInvalid when it
    // does not fit.
    JsonFields& custom(std::string_view key, Reader reader);

    // Fills the fields from an object (null leaves everything as it is).
    void apply(const http::Json& value) const;

private:
    std::vector<std::pair<std::string, Reader>> fields_;
};

void decodeJSON(const http::Request& req, const JsonFields& fields);
void decodeJSONLimit(const http::Request& req, const JsonFields& fields, long long limit);

// Typed readers for custom fields.
int64_t jsonInteger(const http::Json& v);
std::string jsonText(const http::Json& v);

}  // namespace mercavo
