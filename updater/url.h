#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mercavo::updater {

// Accepts https to any host, and http only to localhost or a loopback address (a test server on
// this machine). Throws UpdateError "URL de descarga invalida" or "la descarga debe usar HTTPS".
void validateDownloadURL(std::string_view url);

// The address with the parameters merged into its query: a parameter already present is
// replaced, and the whole query is written sorted by key, form-encoded.
// Throws UpdateError with the parser's reason when the address is not a valid URL.
std::string WithQuery(const std::string& address, const std::vector<std::pair<std::string, std::string>>& params);

// Form encoding of a query key or value: letters, digits and "-_.~" as they are, space as "+",
// every other byte as %XX.
std::string QueryEscape(std::string_view s);

}  // namespace mercavo::updater
