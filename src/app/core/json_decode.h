#pragma once
// Strict JSON request bodies: one JSON object whose keys are matched to known fields exactly, or
// else without regard to case; unknown keys, wrong types, fractional numbers for integer fields,
// an empty body and a body over the limit are refused with 400 "JSON invalido".
//
// A body is decoded while it is parsed: each field's value becomes a tree of its own, handed to its
// reader as soon as it is complete, and a list field's elements one at a time. So no more than one
// value's or one element's tree exists at once, and none may hold more than kMaxJSONTreeValues
// values: in a tree every value costs tens of bytes, and a 32 MiB body of tiny values would
// otherwise become gigabytes.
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
// The most values one field's value or one list element may hold: room for a row of a sheet as wide
// as a workbook has columns (16,384), and a few such lists besides.
inline constexpr size_t kMaxJSONTreeValues = 65536;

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
    // A list of any length, its elements (null ones included) handed to `element` one by one, in
    // order, while the body is parsed.
    JsonFields& list(std::string_view key, Reader element);

    // Fills the fields from an object (null leaves everything as it is).
    void apply(const http::Json& value) const;

    struct Field {
        std::string name;
        Reader reader;   // the whole value
        Reader element;  // each element, for a list
    };
    // The field a key names: the one with exactly that name, else one whose name differs only in
    // case; nullptr when none does.
    const Field* find(std::string_view key) const;

private:
    std::vector<Field> fields_;
};

void decodeJSON(const http::Request& req, const JsonFields& fields);
void decodeJSONLimit(const http::Request& req, const JsonFields& fields, long long limit);

// Typed readers for custom fields.
int64_t jsonInteger(const http::Json& v);
std::string jsonText(const http::Json& v);

}  // namespace mercavo
