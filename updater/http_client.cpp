/*
 * Runs one blocking GET through libcurl and passes the final answer to an HttpReceiver as it
 * arrives. Get sets up a Transfer that both callbacks share: onHeaderLine follows the header
 * blocks and reports the final one, then onBody forwards the data. When the receiver returns
 * false, the callback returns 0 to make libcurl abort, and the stopped flag keeps that abort from
 * being reported as a transport error.
 */
#include "updater/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "updater/text.h"

namespace mercavo::updater {
namespace {

// The once flag keeps several threads from running libcurl's global set-up at the same time.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  HttpReceiver* receiver = nullptr;
  HttpOutcome outcome;
  bool stopped = false;
  // State of the header block being read; a redirect's block is not the final answer.
  bool hasLocation = false;
  int64_t contentLength = -1;

  bool deliverHeaders(long status) {
    outcome.HeadersReceived = true;
    if (!receiver->OnHeaders(status, contentLength)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new answer, so nothing noted from a redirect's block may carry over
    // into the next.
    t->hasLocation = false;
    t->contentLength = -1;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // A 1xx answer or a redirect about to be followed is withheld. For a 302 with Location and
    // then a 200, only the 200 is delivered; a 302 without Location is itself final.
    bool interim = status < 200 || (isFollowedRedirect(status) && t->hasLocation);
    if (!interim && !t->outcome.HeadersReceived && !t->deliverHeaders(status)) return 0;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string value = TrimSpace(line.substr(colon + 1));
    if (EqualFold(name, "location")) {
      t->hasLocation = true;
    } else if (EqualFold(name, "content-length")) {
      char* end = nullptr;
      long long len = std::strtoll(value.c_str(), &end, 10);
      // No digits, text after them or a negative number count as no length: "1024" gives 1024,
      // "1024x" gives -1.
      t->contentLength = (end != value.c_str() && *end == '\0' && len >= 0) ? len : -1;
    }
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Keeps OnHeaders ahead of OnBody even when no header block was delivered.
  if (!t->outcome.HeadersReceived) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t->deliverHeaders(status)) return 0;
  }
  if (!t->receiver->OnBody(data, n)) {
    t->stopped = true;
    return 0;
  }
  return n;
}

}  // namespace

HttpOutcome HttpClient::Get(const Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                            const std::string& userAgent, HttpReceiver& receiver) const {
  initCurlOnce();
  auto limit = timeout_;
  if (ctx.Deadline) {
    // The tighter limit wins: a client with 600 s and a run with 20 s left give 20000 ms. Less
    // than one millisecond left is cut to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.Deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return HttpOutcome{false, "se agoto el tiempo de la verificacion"};
    limit = std::min(limit, left);
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return HttpOutcome{false, "no se pudo preparar el cliente HTTP"};
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // libcurl does not copy the list, so it must live until the transfer ends.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, &curl_slist_free_all);

  Transfer t;
  t.curl = curl.get();
  t.receiver = &receiver;
  char errorText[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // To libcurl 0 means no limit at all, so at least 1 ms is set.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, limit.count())));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Windows keeps the trusted certificate authorities in its own store, not in a file OpenSSL
  // finds; elsewhere the option changes nothing.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // A transfer that succeeded without its headers being reported still owes the receiver the
  // status. Nothing is left to stop, so the result is ignored.
  if (rc == CURLE_OK && !t.outcome.HeadersReceived) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.deliverHeaders(status);
  } else if (rc != CURLE_OK && !t.stopped) {
    t.outcome.Error = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
  }
  return t.outcome;
}

}  // namespace mercavo::updater
