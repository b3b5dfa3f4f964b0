#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mercavo::http {

struct Request;

// URL-encoded pairs ("a=1&b=x%20y"); the first value of a repeated key wins. Throws
// std::invalid_argument on a malformed escape.
std::map<std::string, std::string> parseURLEncoded(std::string_view text);

// The request's form: the URL-encoded body (when the content type says so) over the query.
std::map<std::string, std::string> parseForm(const Request& req);

// The first value of a query parameter, or empty (also when the query is malformed).
std::string queryValue(const Request& req, std::string_view name);

// A query parameter read as a decimal integer after trimming; 0 when missing or unreadable.
int64_t queryInteger(const Request& req, std::string_view name);

// The value of the first cookie with that name, or empty.
std::string cookieValue(const Request& req, std::string_view name);

}  // namespace mercavo::http
