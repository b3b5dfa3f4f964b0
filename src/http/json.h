#pragma once
#include <nlohmann/json.hpp>

#include <string>

#include "http/message.h"

namespace mercavo::http {

using Json = nlohmann::ordered_json;

// A JSON array of records, each written by its toJSON(); [] when there are none.
template <typename Rows>
Json jsonArray(const Rows& rows) {
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(row.toJSON());
    return out;
}

// A quantity as JSON: a whole value as an integer ("12", not "12.0"), anything else as it is.
Json jsonNumber(double value);

// Encodes with <, > and & written as \u003c, \u003e and \u0026, so JSON is safe inside HTML.
std::string encodeJSON(const Json& value);

// 200, "application/json; charset=utf-8", the encoded value and a line feed.
void writeJSON(Response& res, const Json& value);
// The same for JSON already encoded by encodeJSON's rules.
void writeEncodedJSON(Response& res, std::string encoded);

}  // namespace mercavo::http
