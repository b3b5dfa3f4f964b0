/*
 * Performs one blocking HTTP exchange per call on a fresh libcurl easy handle, so no connection or
 * cookie carries over to the next call. While curl_easy_perform runs, libcurl passes header lines
 * to onHeader and pieces of the body to onBody, and both write straight into the HttpResult being
 * built. A transport failure fills error and leaves status at 0, while an answer such as 500
 * counts as a completed exchange. Redirects are not followed, so callers see the 3xx answer
 * itself.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>

namespace mercavo::test {

// libcurl may call this several times for one answer, hence the append. Returning any other count
// than the bytes received makes it abort the transfer.
static size_t onBody(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

static size_t onHeader(char* data, size_t size, size_t n, void* out) {
    std::string line(data, size * n);
    auto colon = line.find(':');
    // The status line and the blank line that ends the headers normally have no colon and are
    // skipped. "Set-Cookie: a=b\r\n" is stored as "set-cookie" with the value "a=b".
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * n;
}

HttpResult httpRequest(const std::string& method, const std::string& url, const std::string& body,
                       const std::vector<std::string>& headers, long timeoutMs) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (!body.empty() || method == "POST") {
        // libcurl keeps this pointer without copying, so body must stay alive until the transfer
        // ends. The explicit size lets it contain NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    // Keeps libcurl from using signals for time-outs, which matters when several threads send
    // requests.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    } else {
        result.error = curl_easy_strerror(rc);
    }
    // The handle refers to this list during the transfer, so it is freed afterwards.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace mercavo::test
