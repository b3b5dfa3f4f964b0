#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mercavo::updater {

// The time budget of a whole run; every request ends at the latest when it runs out.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> Deadline;

  static Context WithTimeout(std::chrono::milliseconds timeout) {
    return Context{std::chrono::steady_clock::now() + timeout};
  }
};

// Receives one answer as it arrives. Returning false stops the transfer; nothing more is read.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // The status and announced Content-Length (-1 when none) of the final answer, after redirects.
  virtual bool OnHeaders(long status, int64_t contentLength) = 0;
  virtual bool OnBody(const char* data, size_t size) = 0;
};

struct HttpOutcome {
  bool HeadersReceived = false;
  // The transport failure, empty when the transfer ended normally or the receiver stopped it.
  std::string Error;
};

// GET over HTTP or HTTPS (libcurl), following up to 10 redirects, with a limit on the whole
// request including the body.
class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  HttpOutcome Get(const Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                  const std::string& userAgent, HttpReceiver& receiver) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace mercavo::updater
