#include "http/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl/error.hpp>
#include <fmt/format.h>

#include <cxxabi.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include "http/compress.h"
#include "http/security_headers.h"
#include "log.h"
#include "platform/socket_io.h"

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
        platform::setListenerAddressRule(acceptor);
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
    // An idle connection keeps no TLS record buffers.
    SSL_CTX_set_mode(ctx->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    ctx->use_certificate_chain_file(certFile);
    ctx->use_private_key_file(keyFile, ssl::context::pem);
    return ctx;
}

void runIO(asio::io_context& io) {
    while (true) {
        try {
            io.run();
            return;
        } catch (...) {
            logf("error interno del servidor HTTP: {}", currentExceptionText());
        }
    }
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

// The request line and headers, and a chunked body's chunk headers and trailer, must each fit in
// this; a larger one is answered 431.
constexpr std::size_t kHeaderLimit = 16 << 10;
constexpr std::size_t kHeaderReadSize = 4 << 10;
constexpr std::size_t kBodyReadSize = 64 << 10;
// After an answer sent before the request was read to its end, the connection reads and drops
// what the client still sends for this long, so that the client gets the answer and not a reset.
constexpr auto kLinger = std::chrono::seconds(2);

// ---- TLS straight on the socket ----
//
// OpenSSL reads and writes the connection's socket itself, through a BIO that sends without
// raising SIGPIPE when a client hangs up (platform::sendSome). Nothing sits between OpenSSL and
// the socket, and OpenSSL gives its record buffers back between records, so an idle HTTPS
// connection holds no buffer: asio's ssl::stream keeps about 70 KiB of fixed buffers per
// connection.

platform::NativeSocket bioSocket(BIO* bio) {
    return static_cast<platform::NativeSocket>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    bool wouldBlock = false;
    long n = platform::sendSome(bioSocket(bio), data, static_cast<std::size_t>(size), wouldBlock);
    if (wouldBlock) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    bool wouldBlock = false;
    long n = platform::receiveSome(bioSocket(bio), data, static_cast<std::size_t>(size), wouldBlock);
    if (wouldBlock) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO* socketBio(platform::NativeSocket socket) {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mercavo socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    BIO* bio = BIO_new(method);
    if (!bio) throw std::bad_alloc();
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    return bio;
}

// The error of an OpenSSL call that failed for another reason than waiting on the socket.
error_code tlsError(int sslError, int savedErrno) {
    if (sslError == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    if (unsigned long e = ERR_get_error()) return error_code(static_cast<int>(e), asio::error::get_ssl_category());
    if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0) return error_code(savedErrno, boost::system::system_category());
    return asio::ssl::error::stream_truncated;
}

// The server side of a TLS connection as a stream for Beast: one read and one write at a time.
class TlsSocket {
public:
    using executor_type = tcp::socket::executor_type;

    TlsSocket(tcp::socket socket, SSL_CTX* ctx) : socket_(std::move(socket)), ssl_(SSL_new(ctx)) {
        if (!ssl_) throw std::bad_alloc();
        socket_.non_blocking(true);
        BIO* bio = socketBio(socket_.native_handle());
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_accept_state(ssl_);
    }
    TlsSocket(const TlsSocket&) = delete;
    ~TlsSocket() { SSL_free(ssl_); }

    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket& socket() { return socket_; }

    template <class Token>
    auto async_handshake(Token&& token) {
        return run([this](std::size_t&) { return SSL_do_handshake(ssl_); }, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        asio::mutable_buffer b = firstNonEmpty<asio::mutable_buffer>(buffers);
        return run([this, b](std::size_t& n) { return b.size() == 0 ? 1 : SSL_read_ex(ssl_, b.data(), b.size(), &n); },
                   std::forward<Token>(token));
    }

    // Small leading buffers (an answer's head and a short body) are joined into one TLS record.
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        asio::const_buffer first = firstNonEmpty<asio::const_buffer>(buffers);
        std::string joined;
        if (first.size() < kRecordSize && asio::buffer_size(buffers) > first.size()) {
            for (auto it = asio::buffer_sequence_begin(buffers);
                 it != asio::buffer_sequence_end(buffers) && joined.size() < kRecordSize; ++it) {
                asio::const_buffer b(*it);
                joined.append(static_cast<const char*>(b.data()), std::min(b.size(), kRecordSize - joined.size()));
            }
            first = asio::const_buffer();
        }
        return run(
            [this, first, joined = std::move(joined)](std::size_t& n) {
                asio::const_buffer b = joined.empty() ? first : asio::buffer(joined);
                return b.size() == 0 ? 1 : SSL_write_ex(ssl_, b.data(), b.size(), &n);
            },
            std::forward<Token>(token));
    }

private:
    static constexpr std::size_t kRecordSize = 16 << 10;

    template <class Buffer, class Buffers>
    static Buffer firstNonEmpty(const Buffers& buffers) {
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it)
            if (Buffer b(*it); b.size() > 0) return b;
        return Buffer();
    }

    // Calls `call` (an OpenSSL function returning 1 on success) until it no longer waits for the
    // socket, and completes with the byte count it reports.
    template <class Call, class Token>
    auto run(Call call, Token&& token) {
        return asio::async_compose<Token, void(error_code, std::size_t)>(
            [this, call, first = true](auto& self, error_code ec = {}) mutable {
                bool immediate = std::exchange(first, false);
                std::size_t n = 0;
                if (!ec) {
                    ERR_clear_error();
                    platform::clearSocketError();
                    int r = call(n);
                    if (r != 1) {
                        int savedErrno = platform::lastSocketError();
                        int err = SSL_get_error(ssl_, r);
                        if (err == SSL_ERROR_WANT_READ) return socket_.async_wait(tcp::socket::wait_read, std::move(self));
                        if (err == SSL_ERROR_WANT_WRITE)
                            return socket_.async_wait(tcp::socket::wait_write, std::move(self));
                        ec = tlsError(err, savedErrno);
                        n = 0;
                    }
                }
                // A completion never runs inside the call that started the operation.
                if (immediate)
                    return asio::post(socket_.get_executor(),
                                      [self = std::move(self), ec, n]() mutable { self.complete(ec, n); });
                self.complete(ec, n);
            },
            token, socket_);
    }

    tcp::socket socket_;
    SSL* ssl_;
};

template <class Stream>
constexpr bool isTLS = std::is_same_v<Stream, TlsSocket>;

Response plainError(int status, std::string_view message) {
    Response res;
    res.text(status, message);
    return res;
}

// ---- connections ----

template <class Stream>
class Connection final : public ConnectionBase {
public:
    template <class... Args>
    Connection(Server& server, std::string remote, Args&&... streamArgs)
        : server_(server),
          stream_(std::forward<Args>(streamArgs)...),
          timer_(stream_.get_executor()),
          remote_(std::move(remote)) {}

    void start() override {
        asio::dispatch(stream_.get_executor(), [self = self()] {
            self->guarded([&] {
                if constexpr (isTLS<Stream>) {
                    self->expiresAfter(self->server_.timeouts().header);
                    self->stream_.async_handshake([self](error_code ec, std::size_t) {
                        self->guarded([&] {
                            if (ec) return self->close();
                            self->readRequest();
                        });
                    });
                } else {
                    self->readRequest();
                }
            });
        });
    }

    void closeIfIdle() override {
        asio::dispatch(stream_.get_executor(), [self = self()] {
            auto s = self->state_;
            if (s == State::Idle || s == State::Lingering || (s == State::Reading && !self->gotBytes_)) self->close();
        });
    }

    void forceClose() override {
        asio::dispatch(stream_.get_executor(), [self = self()] { self->close(); });
    }

private:
    enum class State { Reading, Handling, Writing, Idle, Lingering, Closed };

    std::shared_ptr<Connection> self() { return std::static_pointer_cast<Connection>(shared_from_this()); }
    tcp::socket& socket() {
        if constexpr (isTLS<Stream>)
            return stream_.socket();
        else
            return stream_;
    }

    // Runs one step of the connection: whatever it throws closes this connection only.
    template <class Step>
    void guarded(Step&& step) {
        try {
            step();
        } catch (...) {
            logf("conexion {} cerrada por un error interno: {}", remote_, currentExceptionText());
            close();
        }
    }

    // The deadline of what the connection waits for now: when it passes, the connection closes.
    void expiresAt(Clock::time_point at) {
        unsigned generation = ++timerGeneration_;
        timer_.expires_at(at);
        timer_.async_wait([weak = weak_from_this(), generation](error_code ec) {
            auto self = std::static_pointer_cast<Connection>(weak.lock());
            if (!ec && self && self->timerGeneration_ == generation) self->close();
        });
    }
    void expiresAfter(Clock::duration d) { expiresAt(Clock::now() + d); }
    void expiresNever() {
        ++timerGeneration_;
        timer_.cancel();
    }

    // ---- reading ----

    void readRequest() {
        ++requestNumber_;
        state_ = State::Reading;
        gotBytes_ = buffer_.size() > 0;
        requestStart_ = Clock::now();
        readingBody_ = false;
        headerBytes_ = 0;
        unread_ = true;
        keepAlive_ = false;
        isHead_ = false;
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(boost::none);  // the route's limit applies once the request is admitted
        expiresAfter(server_.timeouts().header);
        parse();
    }

    void readMore() {
        stream_.async_read_some(buffer_.prepare(readingBody_ ? kBodyReadSize : kHeaderReadSize),
                                [self = self()](error_code ec, std::size_t n) {
                                    self->guarded([&] {
                                        // Time-outs, resets and the end of the stream simply close.
                                        if (ec) return self->close();
                                        self->buffer_.commit(n);
                                        self->gotBytes_ = true;
                                        self->parse();
                                    });
                                });
    }

    // Gives the parser what has arrived, in pieces no larger than the header limit: a trailer or
    // chunk header larger than that never reaches it whole. The parser takes header fields one by
    // one as they arrive, so the size of the header block is counted here.
    void parse() {
        error_code ec;
        while (buffer_.size() > 0 && !parser_->is_done() && (readingBody_ || !parser_->is_header_done())) {
            auto data = buffer_.data();
            std::size_t used =
                parser_->put(asio::buffer(data.data(), std::min(data.size(), kHeaderLimit)), ec);
            buffer_.consume(used);
            if (!readingBody_) headerBytes_ += used;
            if (ec == bhttp::error::need_more) {
                ec = {};
                if (used > 0) continue;
                if (buffer_.size() >= kHeaderLimit) ec = bhttp::error::header_limit;
                break;
            }
            if (ec || used == 0) break;
        }
        if (!ec && !readingBody_ &&
            (headerBytes_ > kHeaderLimit || (!parser_->is_header_done() && headerBytes_ + buffer_.size() >= kHeaderLimit)))
            ec = bhttp::error::header_limit;
        if (ec) return failRead(ec);
        if (!readingBody_ && parser_->is_header_done()) return onHeader();
        if (readingBody_ && parser_->is_done()) return dispatchRequest();
        readMore();
    }

    void failRead(error_code ec) {
        // A malformed request gets a short answer and the connection is closed; it holds nothing
        // meanwhile.
        keepAlive_ = false;
        hold_.reset();
        if (ec == bhttp::error::header_limit) return writeResponse(plainError(431, "431 Request Header Fields Too Large"));
        if (ec == bhttp::error::body_limit) return writeResponse(tooLarge());
        writeResponse(plainError(400, "400 Bad Request"));
    }

    // ---- admission ----

    Response tooLarge() const { return tooLarge_ ? *tooLarge_ : plainError(413, "413 Request Entity Too Large"); }

    void onHeader() {
        auto& msg = parser_->get();
        keepAlive_ = msg.keep_alive();
        isHead_ = msg.method() == bhttp::verb::head;
        bool bodyPending = !parser_->is_done();
        if (!bodyPending) unread_ = false;

        head_ = Request();
        head_.method = std::string(msg.method_string());
        head_.target = std::string(msg.target());
        for (const auto& f : msg) head_.headers.insert(f.name_string(), f.value());
        head_.tls = isTLS<Stream>;
        head_.remoteAddr = remote_;
        if (!splitTarget(head_.target, head_.path, head_.rawQuery)) return answerEarly(plainError(400, "400 Bad Request"));
        if (auto refused = refuseCrossSiteWrite(head_)) return answerEarly(std::move(*refused));

        // The admission may look the session up: it runs on a worker, and a request without a
        // body is handled there at once. Like handlers, it runs without a deadline.
        state_ = State::Handling;
        expiresNever();
        asio::post(server_.workers(), [self = self(), bodyPending] {
            Admission admission;
            try {
                const auto& admit = self->server_.service().admit;
                if (admit) admission = admit(self->head_);
                // A route that takes no body answers at admission: compressed here, on the worker.
                if (admission.early) compressIfAccepted(self->head_, *admission.early);
            } catch (...) {
                logf("error interno: {}", currentExceptionText());
                admission.early = plainError(500, "Error interno del servidor");
            }
            if (!admission.early && !bodyPending) return self->handle(std::move(admission.hold));
            asio::post(self->stream_.get_executor(), [self, admission = std::move(admission)]() mutable {
                self->guarded([&] { self->onAdmitted(std::move(admission)); });
            });
        });
    }

    void onAdmitted(Admission admission) {
        if (state_ == State::Closed) return;
        if (admission.early) return answerEarly(std::move(*admission.early));
        hold_ = std::move(admission.hold);
        tooLarge_ = std::move(admission.tooLarge);
        if (auto length = parser_->content_length(); length && *length > admission.bodyLimit)
            return answerEarly(tooLarge());
        expiresAt(requestStart_ + server_.timeouts().request);
        parser_->body_limit(admission.bodyLimit);
        parser_->eager(true);
        readingBody_ = true;
        state_ = State::Reading;
        if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue), [self = self()](error_code ec, std::size_t) {
                self->guarded([&] {
                    if (ec) return self->close();
                    self->parse();
                });
            });
            return;
        }
        parse();
    }

    // An answer decided before the body was read: the connection closes after it unless the
    // request had no body.
    void answerEarly(Response res) {
        parser_.reset();
        if (unread_) keepAlive_ = false;
        writeResponse(std::move(res));
    }

    // ---- handling ----

    void dispatchRequest() {
        expiresNever();
        state_ = State::Handling;
        unread_ = false;
        head_.body = std::move(parser_->get().body());
        parser_.reset();
        asio::post(server_.workers(),
                   [self = self(), hold = std::move(hold_)]() mutable { self->handle(std::move(hold)); });
    }

    // On a worker: runs the handler on the whole request and sends its answer back to the
    // connection, now or, when the handler deferred it, whenever the handler's work sends it.
    void handle(std::shared_ptr<void> hold) {
        Response res;
        res.later = laterAnswer();
        try {
            server_.service().handle(head_, res);
            compressIfAccepted(head_, res);
        } catch (...) {
            logf("error interno: {}", currentExceptionText());
            if (res.deferred()) return res.later(plainError(500, "Error interno del servidor"));
            res = plainError(500, "Error interno del servidor");
        }
        // The answer needs neither the body nor what the request held: both go back before the answer
        // leaves, so that the client's next request finds the hold free.
        std::string().swap(head_.body);
        hold.reset();
        if (res.deferred()) return;
        res.later = nullptr;
        asio::post(stream_.get_executor(), [self = self(), res = std::move(res)]() mutable {
            self->guarded([&] { self->writeResponse(std::move(res)); });
        });
    }

    // Sends a deferred answer of the request being handled now. The connection waits for it
    // without a thread; an answer that comes twice, or after the connection closed or moved on
    // to another request, is dropped.
    Responder laterAnswer() {
        return [self = self(), request = requestNumber_](Response res) {
            asio::post(self->stream_.get_executor(), [self, request, res = std::move(res)]() mutable {
                self->guarded([&] {
                    if (self->state_ != State::Handling || self->requestNumber_ != request) return;
                    res.later = nullptr;
                    self->writeResponse(std::move(res));
                });
            });
        };
    }

    // ---- writing ----

    void writeResponse(Response res) {
        if (state_ == State::Closed) return;
        state_ = State::Writing;
        if (!res.file.empty() && res.status == 200) return writeFileResponse(std::move(res));
        addSecurityHeaders(res, isTLS<Stream>);
        auto out = std::make_shared<bhttp::response<bhttp::string_body>>();
        out->version(11);
        out->result(static_cast<unsigned>(res.status));
        for (const auto& f : res.headers) out->insert(f.name_string(), f.value());
        bool noBody = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
        if (!noBody) out->content_length(res.body.size());
        if (!noBody && !isHead_) out->body() = std::move(res.body);
        out->keep_alive(keepAlive_ && !server_.shuttingDown());
        expiresAfter(server_.timeouts().write);
        response_ = out;
        serializer_.emplace(*out);
        if (isHead_) serializer_->split(true);
        auto done = [self = self(), out](error_code ec, std::size_t) {
            self->guarded([&] {
                self->serializer_.reset();
                self->response_.reset();
                if (ec) return self->close();
                if (!out->keep_alive()) return self->unread_ ? self->lingerThenClose() : self->close();
                self->waitForNext();
            });
        };
        if (isHead_)
            bhttp::async_write_header(stream_, *serializer_, std::move(done));
        else
            bhttp::async_write(stream_, *serializer_, std::move(done));
    }

    void writeFileResponse(Response res) {
        auto out = std::make_shared<bhttp::response<bhttp::file_body>>();
        error_code ec;
        out->body().open(res.file.c_str(), beast::file_mode::scan, ec);
        if (ec) {
            logf("no se pudo leer {}: {}", res.file, ec.message());
            return writeResponse(plainError(404, "404 page not found"));
        }
        addSecurityHeaders(res, isTLS<Stream>);
        out->version(11);
        out->result(bhttp::status::ok);
        for (const auto& f : res.headers) out->insert(f.name_string(), f.value());
        out->prepare_payload();
        out->keep_alive(keepAlive_ && !server_.shuttingDown());
        fileResponse_ = out;
        fileSerializer_.emplace(*out);
        if (isHead_) fileSerializer_->split(true);
        writeFilePiece();
    }

    // One piece of the file answer per write, each with the whole write deadline.
    void writeFilePiece() {
        expiresAfter(server_.timeouts().write);
        auto next = [self = self()](error_code ec, std::size_t) {
            self->guarded([&] {
                bool finished = !ec && (self->fileSerializer_->is_done() || (self->isHead_ && self->fileSerializer_->is_header_done()));
                if (!ec && !finished) return self->writeFilePiece();
                bool keepAlive = self->fileResponse_->keep_alive();
                self->fileSerializer_.reset();
                self->fileResponse_.reset();
                if (ec) return self->close();
                if (!keepAlive) return self->unread_ ? self->lingerThenClose() : self->close();
                self->waitForNext();
            });
        };
        if (isHead_)
            bhttp::async_write_header(stream_, *fileSerializer_, std::move(next));
        else
            bhttp::async_write_some(stream_, *fileSerializer_, std::move(next));
    }

    void lingerThenClose() {
        state_ = State::Lingering;
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_send, ignored);
        expiresAfter(kLinger);
        buffer_.clear();
        buffer_.shrink_to_fit();
        discard();
    }

    // What the client still sends is read into a small buffer: many lingering connections must not
    // each hold a body-sized one.
    void discard() {
        socket().async_read_some(buffer_.prepare(kHeaderReadSize), [self = self()](error_code ec, std::size_t) {
            self->guarded([&] {
                if (ec) return self->close();
                self->discard();
            });
        });
    }

    // Between requests the connection keeps no request, parser or buffer storage: it waits for
    // the first byte of the next request in a one-byte buffer.
    void waitForNext() {
        state_ = State::Idle;
        head_ = Request();
        if (server_.shuttingDown()) return close();
        if (buffer_.size() > 0) return readRequest();
        buffer_.clear();
        buffer_.shrink_to_fit();
        expiresAfter(server_.timeouts().idle);
        stream_.async_read_some(asio::buffer(&firstByte_, 1), [self = self()](error_code ec, std::size_t n) {
            self->guarded([&] {
                if (ec) return self->close();
                self->buffer_.commit(asio::buffer_copy(self->buffer_.prepare(n), asio::buffer(&self->firstByte_, n)));
                self->readRequest();
            });
        });
    }

    void close() {
        if (state_ == State::Closed) return;
        state_ = State::Closed;
        closed_ = true;
        hold_.reset();
        expiresNever();
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    Server& server_;
    Stream stream_;
    asio::steady_timer timer_;
    unsigned timerGeneration_ = 0;
    std::string remote_;
    beast::flat_buffer buffer_;
    char firstByte_ = 0;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    // The request being served: its head during admission, then with its body for the handler.
    // Touched by one worker at a time while the connection waits.
    Request head_;
    unsigned requestNumber_ = 0;  // of the request being read or handled
    std::optional<Response> tooLarge_;  // the route's answer to a body over its limit
    std::shared_ptr<void> hold_;        // the admission's hold while the body is read
    std::shared_ptr<bhttp::response<bhttp::string_body>> response_;
    std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
    std::shared_ptr<bhttp::response<bhttp::file_body>> fileResponse_;
    std::optional<bhttp::response_serializer<bhttp::file_body>> fileSerializer_;
    State state_ = State::Reading;
    bool gotBytes_ = false;
    bool readingBody_ = false;
    std::size_t headerBytes_ = 0;  // of the request line and headers, as the parser took them
    bool unread_ = false;  // the request was not read to its end
    bool keepAlive_ = true;
    bool isHead_ = false;
    Clock::time_point requestStart_;
};

}  // namespace

// ---- server ----

Server::Server(asio::io_context& io, Listener listener, Service service, asio::thread_pool& workers,
               std::shared_ptr<ssl::context> tls, Timeouts timeouts)
    : io_(io),
      acceptor_(std::move(listener.acceptor)),
      port_(listener.port),
      service_(std::move(service)),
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
        try {
            if (tls_)
                conn = std::make_shared<Connection<TlsSocket>>(*this, remoteText, std::move(socket), tls_->native_handle());
            else
                conn = std::make_shared<Connection<tcp::socket>>(*this, remoteText, std::move(socket));
        } catch (const std::exception& e) {
            logf("conexion {} rechazada: {}", remoteText, e.what());
            return accept();
        }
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
