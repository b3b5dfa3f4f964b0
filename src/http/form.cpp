/*
 * Reads named values out of a request: form bodies, query strings and cookies. Form and query text
 * share parseURLEncoded, which splits first and decodes afterwards. A malformed escape travels as
 * std::invalid_argument out of parseForm, while queryValue, and queryInteger through it, turn it
 * into the empty or zero result.
 */
#include "http/form.h"

#include <charconv>

#include "http/message.h"
#include "util/text.h"

namespace mercavo::http {

// Form values use the request's one percent decoder; a malformed escape is an error here too.
static std::string unescape(std::string_view s) {
    auto decoded = percentDecode(s, /*plusIsSpace=*/true);
    if (!decoded) throw std::invalid_argument("invalid URL escape");
    return std::move(*decoded);
}

std::map<std::string, std::string> parseURLEncoded(std::string_view text) {
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        // Decoding comes after the split, so an escaped separator stays data: "a=1%262" gives a =
        // "1&2". A pair without '=' gets an empty value.
        std::string key = unescape(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
        values.try_emplace(std::move(key), std::move(value));
    }
    return values;
}

std::map<std::string, std::string> parseForm(const Request& req) {
    std::map<std::string, std::string> form;
    std::string type = toLowerAscii(trimSpace(req.header("Content-Type")));
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0) form = parseURLEncoded(req.body);
    // The body's pairs are already in the map and try_emplace keeps them: body "a=1" with query
    // "a=2&b=3" gives a=1, b=3.
    for (auto& [k, v] : parseURLEncoded(req.rawQuery)) form.try_emplace(k, v);
    return form;
}

std::string queryValue(const Request& req, std::string_view name) {
    // The whole query is decoded, so a bad escape in another parameter also empties this one.
    try {
        auto values = parseURLEncoded(req.rawQuery);
        auto it = values.find(std::string(name));
        return it == values.end() ? "" : it->second;
    } catch (const std::invalid_argument&) {
        return "";
    }
}

int64_t queryInteger(const Request& req, std::string_view name) {
    const std::string value = queryValue(req, name);
    const std::string_view text = trimSpace(value);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must fill the whole text and fit in 64 bits: "-5" gives -5, while "12a", an empty
    // text or an overflow gives 0.
    return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

std::string cookieValue(const Request& req, std::string_view name) {
    // Cookies may be spread over several Cookie fields, so the search goes on through all of them.
    // Names compare case-sensitively, and only the first '=' splits, so "a=b=c" gives "b=c".
    for (const auto& field : req.headers) {
        if (!boost::beast::iequals(field.name_string(), "Cookie")) continue;
        std::string_view rest = field.value();
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view part = trimSpace(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            auto eq = part.find('=');
            if (eq == std::string_view::npos || trimSpace(part.substr(0, eq)) != name) continue;
            std::string_view value = trimSpace(part.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return "";
}

}  // namespace mercavo::http
