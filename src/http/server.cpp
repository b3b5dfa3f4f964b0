#include "http/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include <cxxabi.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "log.h"

namespace mercavo::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using boost::system::error_code;

// The exception being handled, as text for the log; call it only inside a catch block.
static std::string currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type) return "excepcion desconocida";
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                    std::free);
        return fmt::format("excepcion de tipo {}", status == 0 && name ? name.get() : type->name());
    }
}

// ---- listeners ----

static tcp::endpoint endpointFor(asio::io_context& io, const std::string& host, int port) {
    if (port < 0 || port > 65535) throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                                          fmt::format("listen tcp {}:{}: invalid port", host, port));
    if (host.empty()) return tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
    tcp::resolver resolver(io);
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service);
    return results.begin()->endpoint();
}

static std::string hostPort(const std::string& host, int port) {
    // IPv6 hosts are written in brackets before the port.
    return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

static std::optional<tcp::acceptor> tryListen(asio::io_context& io, const std::string& host, int port,
                                              std::string* error) {
    try {
        tcp::endpoint ep = endpointFor(io, host, port);
        tcp::acceptor acceptor(io);
        acceptor.open(ep.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen(asio::socket_base::max_listen_connections);
        return acceptor;
    } catch (const std::exception& e) {
        if (error) *error = fmt::format("listen tcp {}: {}", hostPort(host, port), e.what());
        return std::nullopt;
    }
}

Listener listenWithFallback(asio::io_context& io, const std::string& host, int port) {
    for (int p = port; p < port + 100; ++p) {
        if (auto acceptor = tryListen(io, host, p, nullptr)) {
            if (p != port) logf("Puerto {} ocupado; usando puerto libre {}", port, p);
            return Listener{std::move(*acceptor), p};
        }
    }
    std::string error;
    auto acceptor = tryListen(io, host, 0, &error);
    if (!acceptor) throw std::runtime_error(error);
    int bound = acceptor->local_endpoint().port();
    return Listener{std::move(*acceptor), bound};
}

std::shared_ptr<ssl::context> tlsContext(const std::string& certFile, const std::string& keyFile) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // TLS 1.2 suites with forward secrecy and authenticated encryption only (the TLS 1.3 suites
    // all are): ECDSA ones for our P-256 certificate, RSA ones should the certificate be RSA.
    if (SSL_CTX_set_cipher_list(ctx->native_handle(),
                                "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305") != 1)
        throw std::runtime_error("TLS: no cipher suite available");
    ctx->use_certificate_chain_file(certFile);
    ctx->use_private_key_file(keyFile, ssl::context::pem);
    return ctx;
}

// ---- connections ----

class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    virtual ~ConnectionBase() = default;
    virtual void start() = 0;
    // Closes the connection if it is between requests (or has not sent a byte yet).
    virtual void closeIfIdle() = 0;
    virtual void forceClose() = 0;
    bool closed() const { return closed_; }

protected:
    std::atomic<bool> closed_{false};
};

namespace {

constexpr std::size_t kHeaderLimit = 1 << 20;
// Large enough for the biggest body a handler accepts (the 32 MiB catalogue files); handlers
// apply their own, smaller limits.
constexpr std::uint64_t kBodyLimit = 64ull << 20;

template <class Stream>
constexpr bool isTLS = !std::is_same_v<Stream, beast::tcp_stream>;

template <class Stream>
class Connection final : public ConnectionBase {
public:
    Connection(Server& server, Stream stream, std::string remote)
        : server_(server), stream_(std::move(stream)), remote_(std::move(remote)) {}

    void start() override {
        asio::dispatch(stream_.get_executor(), [self = self()] {
            if constexpr (isTLS<Stream>) {
                self->lowest().expires_after(self->server_.timeouts().header);
                self->stream_.async_handshake(ssl::stream_base::server, [self](error_code ec) {
                    if (ec) return self->close();
                    self->readRequest();
                });
            } else {
                self->readRequest();
            }
        });
    }

    void closeIfIdle() override {
        asio::dispatch(stream_.get_executor(), [self = self()] {
            if (self->state_ == State::Idle || (self->state_ == State::Reading && !self->gotBytes_)) self->close();
        });
    }

    void forceClose() override {
        asio::dispatch(stream_.get_executor(), [self = self()] { self->close(); });
    }

private:
    enum class State { Reading, Handling, Writing, Idle, Closed };

    std::shared_ptr<Connection> self() { return std::static_pointer_cast<Connection>(shared_from_this()); }
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void readRequest() {
        state_ = State::Reading;
        gotBytes_ = buffer_.size() > 0;
        requestStart_ = Clock::now();
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        lowest().expires_after(server_.timeouts().header);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = self()](error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(error_code ec) {
        if (ec) return failRead(ec);
        gotBytes_ = true;
        lowest().expires_at(requestStart_ + server_.timeouts().request);
        auto& req = parser_->get();
        if (!parser_->is_done() && beast::iequals(req[bhttp::field::expect], "100-continue")) {
            continueLine_ = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(continueLine_), [self = self()](error_code ec, std::size_t) {
                if (ec) return self->close();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody() {
        bhttp::async_read(stream_, buffer_, *parser_, [self = self()](error_code ec, std::size_t) {
            if (ec) return self->failRead(ec);
            self->dispatchRequest();
        });
    }

    void failRead(error_code ec) {
        // A malformed request gets a short 400 (413 when the body is too large) and the connection
        // is closed; time-outs, resets and the end of the stream simply close it.
        bool malformed = ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
        if (!malformed) return close();
        rawAnswer_ = ec == bhttp::error::body_limit
                         ? "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Connection: close\r\n\r\n413 Request Entity Too Large"
                         : "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Connection: close\r\n\r\n400 Bad Request";
        lowest().expires_after(server_.timeouts().write);
        asio::async_write(stream_, asio::buffer(rawAnswer_), [self = self()](error_code, std::size_t) { self->close(); });
    }

    void dispatchRequest() {
        lowest().expires_never();
        state_ = State::Handling;
        auto msg = parser_->release();
        parser_.reset();
        keepAlive_ = msg.keep_alive();
        isHead_ = msg.method() == bhttp::verb::head;

        Request req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        if (!splitTarget(req.target, req.path, req.rawQuery)) {
            keepAlive_ = false;
            Response bad;
            bad.text(400, "400 Bad Request");
            return writeResponse(std::move(bad));
        }
        for (const auto& f : msg) req.headers.insert(f.name_string(), f.value());
        req.body = std::move(msg.body());
        req.tls = isTLS<Stream>;
        req.remoteAddr = remote_;

        asio::post(server_.workers(), [self = self(), req = std::move(req)]() mutable {
            Response res;
            try {
                self->server_.handler()(req, res);
            } catch (...) {
                logf("error interno: {}", currentExceptionText());
                res = Response();
                res.text(500, "Error interno del servidor");
            }
            asio::post(self->stream_.get_executor(),
                       [self, res = std::move(res)]() mutable { self->writeResponse(std::move(res)); });
        });
    }

    void writeResponse(Response res) {
        if (state_ == State::Closed) return;
        state_ = State::Writing;
        auto out = std::make_shared<bhttp::response<bhttp::string_body>>();
        out->version(11);
        out->result(static_cast<unsigned>(res.status));
        for (const auto& f : res.headers) out->insert(f.name_string(), f.value());
        bool noBody = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
        if (!noBody) out->content_length(res.body.size());
        if (!noBody && !isHead_) out->body() = std::move(res.body);
        out->keep_alive(keepAlive_ && !server_.shuttingDown());
        lowest().expires_after(server_.timeouts().write);
        response_ = out;
        serializer_.emplace(*out);
        if (isHead_) serializer_->split(true);
        auto done = [self = self(), out](error_code ec, std::size_t) {
            self->serializer_.reset();
            self->response_.reset();
            if (ec || !out->keep_alive()) return self->close();
            self->waitForNext();
        };
        if (isHead_)
            bhttp::async_write_header(stream_, *serializer_, std::move(done));
        else
            bhttp::async_write(stream_, *serializer_, std::move(done));
    }

    void waitForNext() {
        state_ = State::Idle;
        if (server_.shuttingDown()) return close();
        if (buffer_.size() > 0) return readRequest();
        lowest().expires_after(server_.timeouts().idle);
        stream_.async_read_some(buffer_.prepare(4096), [self = self()](error_code ec, std::size_t n) {
            if (ec) return self->close();
            self->buffer_.commit(n);
            self->readRequest();
        });
    }

    void close() {
        if (state_ == State::Closed) return;
        state_ = State::Closed;
        closed_ = true;
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    Server& server_;
    Stream stream_;
    std::string remote_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    std::shared_ptr<bhttp::response<bhttp::string_body>> response_;
    std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
    std::string continueLine_;
    std::string rawAnswer_;
    State state_ = State::Reading;
    bool gotBytes_ = false;
    bool keepAlive_ = true;
    bool isHead_ = false;
    Clock::time_point requestStart_;
};

}  // namespace

// ---- server ----

Server::Server(asio::io_context& io, Listener listener, Handler handler, asio::thread_pool& workers,
               std::shared_ptr<ssl::context> tls, Timeouts timeouts)
    : io_(io),
      acceptor_(std::move(listener.acceptor)),
      port_(listener.port),
      handler_(std::move(handler)),
      workers_(workers),
      tls_(std::move(tls)),
      timeouts_(timeouts) {}

Server::~Server() = default;

void Server::start(std::function<void(const std::string&)> onError) {
    onError_ = std::move(onError);
    asio::dispatch(acceptor_.get_executor(), [this] { accept(); });
}

void Server::track(const std::shared_ptr<ConnectionBase>& c) {
    std::lock_guard lock(mu_);
    if (connections_.size() >= pruneAt_) {  // amortised clean-up of finished connections
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto locked = it->lock();
            it = (!locked || locked->closed()) ? connections_.erase(it) : std::next(it);
        }
        pruneAt_ = std::max<std::size_t>(64, 2 * connections_.size());
    }
    connections_.insert(c);
}

void Server::accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this, alive = std::weak_ptr<bool>(alive_)](error_code ec,
                                                                                               tcp::socket socket) {
        if (alive.expired()) return;
        if (ec) {
            if (shuttingDown_ || ec == asio::error::operation_aborted) return;
            // Running out of descriptors or memory is passing: wait a little and go on accepting.
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory || ec == asio::error::connection_aborted) {
                auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(50));
                timer->async_wait([this, timer, alive](error_code) {
                    if (!alive.expired() && !shuttingDown_) accept();
                });
                return;
            }
            if (onError_) onError_(ec.message());
            return;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto remote = socket.remote_endpoint(ignored);
        std::string remoteText = ignored ? "" : hostPort(remote.address().to_string(), remote.port());
        std::shared_ptr<ConnectionBase> conn;
        if (tls_)
            conn = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
                *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls_), remoteText);
        else
            conn = std::make_shared<Connection<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)),
                                                                    remoteText);
        track(conn);
        conn->start();
        accept();
    });
}

std::string Server::shutdown(Clock::time_point deadline) {
    shuttingDown_ = true;
    asio::dispatch(acceptor_.get_executor(), [this] {
        error_code ignored;
        acceptor_.close(ignored);
    });
    while (true) {
        std::vector<std::shared_ptr<ConnectionBase>> open;
        {
            std::lock_guard lock(mu_);
            for (const auto& weak : connections_)
                if (auto c = weak.lock(); c && !c->closed()) open.push_back(c);
        }
        if (open.empty()) return "";
        if (Clock::now() >= deadline) {
            for (auto& c : open) c->forceClose();
            return "context deadline exceeded";
        }
        for (auto& c : open) c->closeIfIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace mercavo::http
