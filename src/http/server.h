#pragma once
// HTTP and HTTPS serving on listeners the program binds itself. Connections are asynchronous, so an
// idle keep-alive connection holds no thread (and no buffers); each request's admission and handler
// run on a worker thread. The server adds the security headers to every answer it writes, its own
// error answers included, and refuses cross-site writes before reading their body.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "http/message.h"

namespace mercavo::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Timeouts {
    Clock::duration header = std::chrono::seconds(5);    // request line and headers
    Clock::duration request = std::chrono::seconds(30);  // whole request, body included
    Clock::duration write = std::chrono::seconds(30);    // writing the answer
    Clock::duration idle = std::chrono::seconds(120);    // keep-alive wait for the next request
};

struct Listener {
    tcp::acceptor acceptor;
    int port;
};

// Binds host:port, or the next free port up to port+99, or else a port the system picks.
// Throws std::system_error when even that fails.
Listener listenWithFallback(asio::io_context& io, const std::string& host, int port);

class ConnectionBase;

class Server {
public:
    // tls: the certificate context for HTTPS, or nullptr for plain HTTP.
    Server(asio::io_context& io, Listener listener, Service service, asio::thread_pool& workers,
           std::shared_ptr<asio::ssl::context> tls = nullptr, Timeouts timeouts = {});
    ~Server();

    // Starts accepting. `onError` is called (once) when serving stops for any reason other than
    // an orderly shutdown.
    void start(std::function<void(const std::string&)> onError);

    // Stops accepting, closes idle connections and lets active requests finish until the deadline.
    // Returns an empty text, or the failure (for example when the deadline passed).
    std::string shutdown(Clock::time_point deadline);

    int port() const { return port_; }

    // Used by connections.
    bool shuttingDown() const { return shuttingDown_; }
    void track(const std::shared_ptr<ConnectionBase>& c);
    const Timeouts& timeouts() const { return timeouts_; }
    const Service& service() const { return service_; }
    asio::thread_pool& workers() { return workers_; }

private:
    void accept();

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    int port_;
    Service service_;
    asio::thread_pool& workers_;
    std::shared_ptr<asio::ssl::context> tls_;
    Timeouts timeouts_;
    std::function<void(const std::string&)> onError_;
    std::atomic<bool> shuttingDown_{false};
    std::mutex mu_;
    std::set<std::weak_ptr<ConnectionBase>, std::owner_less<>> connections_;
    std::size_t pruneAt_ = 64;
    // Expires with the server, so accept handlers still queued in the I/O context do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs the I/O context until it stops. An exception that escapes a completion handler is logged
// and serving goes on: no request can end the process.
void runIO(asio::io_context& io);

// A server-side TLS context from PEM certificate and key files: TLS 1.2 or 1.3, and in TLS 1.2
// only forward-secret AEAD suites. Idle connections give their TLS buffers back.
std::shared_ptr<asio::ssl::context> tlsContext(const std::string& certFile, const std::string& keyFile);

}  // namespace mercavo::http
