#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mercavo::updater::testing {

// What the test update server answers on one path.
struct Reply {
  int Status = 200;
  std::string Body;
  std::vector<std::string> Headers;  // extra "Name: value" lines
  bool AnnounceLength = true;        // send Content-Length
  std::optional<size_t> CutAfter;    // close the connection after this many body bytes
  std::chrono::milliseconds Delay{0};  // wait before answering
};

struct ReceivedRequest {
  std::string Target;                          // path and query as sent
  std::map<std::string, std::string> Headers;  // names in lower case
};

// An update server on 127.0.0.1 for tests: one connection at a time, "Connection: close".
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void Route(const std::string& path, Reply reply);
  // "http://127.0.0.1:<port>" followed by the path.
  std::string Url(const std::string& path = "") const;
  std::vector<ReceivedRequest> Requests() const;
  // Requests whose path (without query) is `path`.
  int Hits(const std::string& path) const;

 private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  std::map<std::string, Reply> routes_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace mercavo::updater::testing
