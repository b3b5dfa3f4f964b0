#pragma once
// A small HTTP client for tests (libcurl); TLS certificates are not verified.
#include <map>
#include <string>
#include <vector>

namespace mercavo::test {

struct HttpResult {
    long status = 0;  // 0 when no answer arrived
    std::string error;
    std::map<std::string, std::string> headers;  // names lower-cased; last value wins
    std::string body;

    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? "" : it->second;
    }
};

HttpResult httpRequest(const std::string& method, const std::string& url, const std::string& body = "",
                       const std::vector<std::string>& headers = {}, long timeoutMs = 10000);
inline HttpResult httpGet(const std::string& url, const std::vector<std::string>& headers = {}) {
    return httpRequest("GET", url, "", headers);
}

}  // namespace mercavo::test
