/*
 * Answers HTTP requests on a loopback port so tests can script what a client receives. The
 * constructor binds and starts a thread that runs serve(), which accepts one connection at a time
 * and passes it to handle(). That method records the request, looks up the reply registered for
 * its path and writes it, with an optional delay or an early cut. The mutex mu_ guards routes_ and
 * requests_, shared between the test's thread and the serving thread. A route must be registered
 * before the request arrives, or the client gets a 404.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace mercavo::updater::testing {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Without a '?', find gives npos and substr keeps the whole target; "/a?x=1" becomes "/a".
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

void sendAll(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL makes a closed
    // connection an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client hung up
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TestServer::TestServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname writes it back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("test server: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
  // The flag must be set before the shutdown: that wakes accept4 with an error, and serve() then
  // leaves its loop on seeing the flag. The notify ends a delayed reply early. The descriptor is
  // closed after the join, once the thread can no longer use it.
  stopping_ = true;
  stopped_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
}

void TestServer::Route(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(reply);
}

std::string TestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> TestServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int TestServer::Hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& r : requests_) n += pathOf(r.Target) == path ? 1 : 0;
  return n;
}

void TestServer::serve() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void TestServer::handle(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  ReceivedRequest req;
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // For "GET /x?y=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4.
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.find(' ', sp1 + 1);
  req.Target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  // Starts past the request line's CRLF and stops at the empty line that ends the headers. A
  // repeated header keeps its last value.
  for (size_t pos = lineEnd + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    if (line.empty()) break;
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.Headers[lower(line.substr(0, colon))] = value;
    pos = end + 2;
  }

  Reply reply;
  {
    std::unique_lock lock(mu_);
    requests_.push_back(req);
    auto it = routes_.find(pathOf(req.Target));
    if (it == routes_.end()) {
      reply.Status = 404;
      reply.Body = "no encontrado";
    } else {
      // Copied, so the answer can be written without the lock even if Route() replaces the entry
      // meanwhile.
      reply = it->second;
    }
    // The wait releases mu_, so Requests() and Hits() already see this request during the delay.
    // If the server is stopping, the connection closes unanswered.
    if (reply.Delay.count() > 0 && stopped_.wait_for(lock, reply.Delay, [this] { return stopping_.load(); })) return;
  }

  std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + " Test\r\nConnection: close\r\n";
  if (reply.AnnounceLength) out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n";
  for (const auto& h : reply.Headers) out += h + "\r\n";
  out += "\r\n";
  // Content-Length above still tells the full size: a 10-byte body with CutAfter 4 announces 10
  // and sends 4, which the client sees as a broken download.
  size_t bodyBytes = reply.CutAfter ? std::min(*reply.CutAfter, reply.Body.size()) : reply.Body.size();
  out.append(reply.Body, 0, bodyBytes);
  sendAll(fd, out);
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket closes under it.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace mercavo::updater::testing
