/*
 * Turns Json values into response bodies: encodeJSON makes the text and writeEncodedJSON puts it
 * in the answer, so text encoded earlier can be sent without encoding it again.
 */
#include "http/json.h"

#include <cmath>

namespace mercavo::http {

Json jsonNumber(double value) {
    // The range test guards the cast, which is undefined outside int64_t; 2^63 itself is already
    // too large. NaN fails the comparisons and stays a double.
    const bool whole = value >= -0x1p63 && value < 0x1p63 && value == std::trunc(value);
    return whole ? Json(static_cast<int64_t>(value)) : Json(value);
}

std::string encodeJSON(const Json& value) {
    // With the replace handler, invalid UTF-8 becomes U+FFFD instead of making dump throw.
    std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size());
    // Outside strings JSON never holds these characters, so replacing them everywhere is safe.
    for (char c : raw) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

void writeJSON(Response& res, const Json& value) { writeEncodedJSON(res, encodeJSON(value)); }

void writeEncodedJSON(Response& res, std::string encoded) {
    res.status = 200;
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.body = std::move(encoded);
    res.body += '\n';
}

}  // namespace mercavo::http
