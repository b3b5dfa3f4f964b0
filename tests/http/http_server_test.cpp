/*
 * Drives the HTTP server over real loopback sockets, on its plain and its TLS listener, and checks
 * statuses, headers, bodies and connection closing. The raw path runs in steps: RawClient opens a
 * connection and moves bytes, exchange sends one request and waits for the server to close, and
 * parseAnswer turns the text into the same HttpResult that httpGet and httpRequest give. A request
 * passed to exchange must therefore make the server close, by an error or by "Connection: close".
 * Many tests serve echo, whose reply shows which method, path, query and body size reached the
 * handler. State shared with handler threads sits in atomics or behind a mutex, and tests poll it
 * with a bounded wait.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "config/tls_cert.h"
#include "db/database.h"
#include "http/form.h"
#include "http/router.h"
#include "http/server.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/test_server.h"

namespace mercavo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::httpGet;
using test::httpRequest;

using test::Servers;

// Gives a blocking IPv4 loopback socket that the caller must close, or -1 when nothing accepts on
// the port. Because the socket blocks, a read on it waits without limit unless poll is called
// first.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client connection that sends raw bytes, over plain TCP or TLS (the certificate is not
// checked), for the requests curl will not send.
class RawClient {
public:
    // A failed TCP connect and a failed TLS handshake both end with fd_ at -1, so connected() is
    // the one check a test needs. After a failed handshake ssl_ and ctx_ stay set, and the
    // destructor frees them.
    RawClient(int port, bool tls = false) : fd_(connectTo(port)) {
        // The setting holds for the whole process and is never undone. Plain sends pass
        // MSG_NOSIGNAL on the call instead, but SSL_write offers no such flag.
        std::signal(SIGPIPE, SIG_IGN);  // SSL_write to a server that already closed
        if (!tls || fd_ < 0) return;
        ctx_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(ctx_);
        // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, so closing fd_
        // remains the job of this class.
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Closes the socket without a TLS closing alert, so to the server a destroyed client looks
    // like a dropped connection. The admission hold test relies on this to abandon a request
    // halfway through its body.
    ~RawClient() {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    // Sends all of it; false when the server stopped taking it.
    bool send(std::string_view data) {
        while (!data.empty()) {
            // SSL_write takes its length as an int, so the data goes out in pieces of at most 64
            // KiB. Either call may take less than the piece, which is why only the n bytes
            // reported as written are removed.
            int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 16));
            ssize_t n = ssl_ ? SSL_write(ssl_, data.data(), chunk) : ::send(fd_, data.data(), chunk, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Reads until the server closes or the wait ends; returns what arrived and whether it closed.
    std::pair<std::string, bool> readUntilClosed(std::chrono::milliseconds wait = 5s) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            // TLS may already have decrypted more bytes than the last SSL_read took. Those no
            // longer show on the socket, so polling first would wait for data that has arrived,
            // possibly until the time is up.
            if (!(ssl_ && SSL_pending(ssl_) > 0)) {
                pollfd p{fd_, POLLIN, 0};
                // The clock may pass the deadline after the loop test, and the cast drops
                // fractions of a millisecond. A negative timeout would make poll wait forever and
                // 0 would make it spin, so the wait is at least 1 ms.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                // Timeouts and interrupted calls both go back to the loop test, which alone
                // decides when the wait is over.
                if (::poll(&p, 1, std::max(static_cast<int>(left.count()), 1)) <= 0) continue;
            }
            char buf[4096];
            ssize_t n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
            // A reset or a TLS error counts as closed just like an orderly end, and whatever
            // arrived before it is still returned.
            if (n <= 0) return {got, true};
            got.append(buf, static_cast<size_t>(n));
        }
        return {got, false};
    }

    // Reads one answer with a Content-Length on a connection that stays open.
    std::string readAnswer() {
        // Has no time limit, unlike readUntilClosed, so the server must owe an answer when this is
        // called. Bytes beyond the answer would be returned with it and lost to the next call, so
        // requests are sent one at a time between calls.
        std::string got;
        char buf[4096];
        while (true) {
            auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto at = got.find("Content-Length: ");
                // "Content-Length: " is 16 characters long and stoul stops at the line end. The
                // name is matched in exactly this spelling, and an answer without it counts as
                // having no body.
                size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
                // The 4 is the blank line "\r\n\r\n". With the body "libre\n" and a length of 6,
                // reading goes on until end + 10 bytes are there, however the answer was split on
                // the way.
                if (got.size() >= end + 4 + length) return got;
            }
            ssize_t n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
            // A connection that ends early gives the partial text, which the caller's comparison
            // then reports.
            if (n <= 0) return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }

private:
    // Owned by this object; -1 means there is no usable connection.
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    // Null on a plain connection. This pointer, not a separate flag, selects the TLS or the socket
    // call in each read and write.
    SSL* ssl_ = nullptr;
};

// Sends the bytes on a new connection and returns what arrives until the server closes it.
std::string exchange(int port, bool tls, const std::string& bytes) {
    RawClient c(port, tls);
    EXPECT_TRUE(c.connected());
    // The result is ignored on purpose: a server that refuses a request may close before taking
    // all of it, and its answer is still to be read.
    c.send(bytes);
    // Uses the default wait of 5 seconds. A connection left open by keep-alive makes the next
    // check fail even when the answer itself was right.
    auto [got, closed] = c.readUntilClosed();
    EXPECT_TRUE(closed) << got;
    return got;
}

// A raw answer as the curl client would report it.
test::HttpResult parseAnswer(const std::string& raw) {
    test::HttpResult res;
    auto end = raw.find("\r\n\r\n");
    // Text that is not a complete HTTP/1.1 head gives a result with nothing filled in, so the
    // mismatch appears in the test's own status check instead of as an exception here.
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return res;
    // "HTTP/1.1 " takes up 9 characters, so the three digits of the status start at index 9.
    res.status = std::stol(raw.substr(9, 3));
    // Starts behind the status line and stops at the blank line. The last header's line end is at
    // end itself, so at becomes end + 2 and the loop finishes; an answer without headers never
    // enters it.
    for (size_t at = raw.find("\r\n") + 2; at < end;) {
        size_t eol = raw.find("\r\n", at);
        std::string line = raw.substr(at, eol - at);
        auto colon = line.find(": ");
        std::string name = line.substr(0, colon);
        // Header names ignore case in HTTP, and the checks look them up in lower case. The cast to
        // unsigned char is needed because tolower is undefined for negative values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // When a header is repeated the last one replaces the earlier ones.
        res.headers[name] = line.substr(colon + 2);
        at = eol + 2;
    }
    // Takes everything after the head as it came: chunked framing is not decoded, and a second
    // answer on the same connection would end up in this body.
    res.body = raw.substr(end + 4);
    return res;
}

// Takes the listener as an argument because Strict-Transport-Security must be present over TLS and
// absent over plain HTTP, where the lookup is expected to give an empty string. Of the content
// security policy only the frame-ancestors rule is checked, so other directives can change without
// touching these tests.
void expectSecurityHeaders(const test::HttpResult& res, bool tls, const std::string& cacheControl = "no-store") {
    EXPECT_EQ(res.header("cache-control"), cacheControl);
    EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(res.header("x-frame-options"), "DENY");
    EXPECT_EQ(res.header("referrer-policy"), "same-origin");
    EXPECT_EQ(res.header("permissions-policy"), "geolocation=(), microphone=(), camera=(self)");
    EXPECT_NE(res.header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(res.header("strict-transport-security"), tls ? "max-age=86400" : "");
}

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Answers with the decoded path, the query as it was sent and the size of the body, for example
// "POST /p ? 3" for three bytes. A size of 0 in an answer to a request that carried a body shows
// that the body was not handed over.
void echo(const http::Request& req, http::Response& res) {
    res.text(200, req.method + " " + req.path + " ?" + req.rawQuery + " " + std::to_string(req.body.size()));
}

TEST(HttpServer, AppAnswersOnBothListenersWithSecurityHeaders) {
    test::TempDir dir;
    auto db = db::Database::Open(dir.file("pos.db"));
    Config cfg;
    App app(*db, cfg);
    Servers servers(app.Routes());

    for (bool tls : {false, true}) {
        auto status = httpGet(tls ? servers.tlsUrl("/api/startup/status") : servers.url("/api/startup/status"));
        ASSERT_EQ(status.status, 200) << status.error;
        EXPECT_EQ(status.header("content-type"), "application/json; charset=utf-8");
        // The value of wait_ms changes with time, so the text before it and the text after it are
        // checked separately. Comparing rfind(x, 0) with 0 is a test for "starts with".
        EXPECT_EQ(status.body.rfind("{\"ready\":false,\"message\":\"Verificando base de datos...\",\"wait_ms\":", 0), 0u)
            << status.body;
        EXPECT_TRUE(status.body.ends_with(",\"redirect_to\":\"/login\"}\n")) << status.body;

        auto missing = httpGet(tls ? servers.tlsUrl("/static/brand/nada.png") : servers.url("/static/brand/nada.png"));
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.body, "404 page not found\n");
        EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
        for (const auto& res : {status, missing}) expectSecurityHeaders(res, tls);
        // Static files keep the Cache-Control they set themselves.
        auto script = httpGet(tls ? servers.tlsUrl("/static/zxing.min.js") : servers.url("/static/zxing.min.js"));
        expectSecurityHeaders(script, tls, "no-cache");
        EXPECT_GT(script.body.size(), 64u << 10);
        // The copy fetched from the plain listener is the reference, so a body of more than 64 KiB
        // that was cut short or reordered over TLS would show here.
        EXPECT_EQ(script.body, httpGet(servers.url("/static/zxing.min.js")).body);
    }
    app.startup().MarkReady();
    // Still within the 3-second minimum display of the start-up page.
    EXPECT_NE(httpGet(servers.url("/api/startup/status")).body.find("\"ready\":false"), std::string::npos);
}

TEST(HttpServer, TheServersOwnAnswersCarryTheSecurityHeaders) {
    Servers servers(echo);
    for (bool tls : {false, true}) {
        int port = tls ? servers.tlsPort() : servers.port();
        // The handler is echo, which would answer 200, so a 400 or 413 can only come from the
        // server itself. These answers must pass through the same header step as those of
        // handlers.
        auto malformed = parseAnswer(exchange(port, tls, "NOT HTTP AT ALL\r\n\r\n"));
        EXPECT_EQ(malformed.status, 400);
        EXPECT_EQ(malformed.body, "400 Bad Request\n");
        expectSecurityHeaders(malformed, tls);
        // Declares 100,000,000 bytes and sends none. The 413 has to be decided from the head,
        // because waiting for the body would run into the time limit in exchange.
        auto tooLarge = parseAnswer(exchange(port, tls, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"));
        EXPECT_EQ(tooLarge.status, 413);
        expectSecurityHeaders(tooLarge, tls);
    }
}

TEST(HttpServer, OversizedHeadersAre431AndServingGoesOn) {
    Servers servers(echo);
    const std::string huge(70'000, 'a');  // over the 65,533 bytes a header field can hold
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    std::string manyFields, someFields;
    // Tests the total and not the size of one field: a field is 913 or 914 bytes long, so 20 of
    // them make 18,270 bytes and the 14 below make 12,786. The limit on the whole head must lie
    // between the two.
    for (int i = 0; i < 20; ++i) manyFields += "X-Campo-" + std::to_string(i) + ": " + std::string(900, 'v') + "\r\n";
    for (int i = 0; i < 14; ++i) someFields += "X-Campo-" + std::to_string(i) + ": " + std::string(900, 'v') + "\r\n";
    // The requests expected to give 200 carry "Connection: close" because exchange waits for the
    // server to close. Those expected to give 431 leave it out, so they also check that the server
    // closes after refusing. Trailers and chunk extensions are included because they are parsed
    // after the head, when the handler's route is already known.
    const Case cases[] = {
        {"huge value", "GET / HTTP/1.1\r\nHost: x\r\nX-Grande: " + huge + "\r\n\r\n", 431},
        {"huge name", "GET / HTTP/1.1\r\nHost: x\r\n" + huge + ": v\r\n\r\n", 431},
        {"huge trailer",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nX-Final: " + huge + "\r\n\r\n", 431},
        {"huge chunk extension",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;ext=" + huge + "\r\nz\r\n0\r\n\r\n", 431},
        {"17 KiB of fields", "GET / HTTP/1.1\r\nHost: x\r\n" + manyFields + "\r\n", 431},
        {"12 KiB of fields", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + someFields + "\r\n", 200},
        {"small trailer",
         "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nX-Final: "
         "si\r\n\r\n",
         200},
    };
    for (bool tls : {false, true}) {
        for (const auto& c : cases) {
            auto res = parseAnswer(exchange(tls ? servers.tlsPort() : servers.port(), tls, c.request));
            EXPECT_EQ(res.status, c.status) << c.name << (tls ? " over TLS" : "");
            if (c.status == 431) {
                EXPECT_EQ(res.body, "431 Request Header Fields Too Large\n") << c.name;
            }
        }
        // A new connection after all the refusals shows that the listener is still accepting and
        // serving.
        EXPECT_EQ(httpGet(tls ? servers.tlsUrl("/sigue") : servers.url("/sigue")).body, "GET /sigue ? 0\n");
    }
}

TEST(HttpServer, AdmissionDecidesBeforeTheBody) {
    // Leaving early empty admits the request; filling it makes that the answer, and neither the
    // body nor the handler is waited for.
    auto needsSession = [](const http::Request& head, http::Admission& a) {
        if (head.header("Cookie") == "pos_session=buena") return;
        a.early.emplace();
        a.early->text(401, "No autenticado");
    };
    // The handler given to the constructor takes the paths that match no route, which is how
    // "/otra" gets an echo below.
    http::Router router(echo);
    router.handle("/abierta", echo);
    http::RouteOptions guarded;
    guarded.admit = needsSession;
    router.handle("/guardada", echo, guarded);
    router.handle("/importar", echo, http::limitedTo(http::kImportBodyLimit));
    // A limit of 0 does not refuse a request that declares a body. The handler runs from the head
    // alone and sees an empty body.
    router.handle("/pagina", echo, http::limitedTo(0));
    router.handlePrefix("/archivos/", echo, guarded);
    Servers servers(http::serve(std::move(router)));

    // Only the headers go out: every one of these is answered at once and the connection closed.
    struct Early {
        const char* name;
        std::string headers;
        int status;
        std::string body;
    };
    const std::string mib60 = std::to_string(60 << 20);
    // The order of the checks shows in the pair for "/guardada": with the same 60 MiB declared, no
    // cookie gives 401 and a good cookie gives 413, so admission is asked before the length is
    // judged. The sizes sit right at the edges: 1,048,577 is 1 MiB plus one byte and 33,554,433 is
    // 32 MiB plus one byte.
    const Early early[] = {
        {"guarded without session", "POST /guardada HTTP/1.1\r\nContent-Length: " + mib60 + "\r\n", 401, "No autenticado\n"},
        {"guarded prefix without session", "PUT /archivos/x HTTP/1.1\r\nContent-Length: " + mib60 + "\r\n", 401,
         "No autenticado\n"},
        {"guarded, session, too large", "POST /guardada HTTP/1.1\r\nCookie: pos_session=buena\r\nContent-Length: " + mib60 + "\r\n",
         413, "413 Request Entity Too Large\n"},
        {"open, 2 MiB", "POST /abierta HTTP/1.1\r\nContent-Length: 2097152\r\n", 413, "413 Request Entity Too Large\n"},
        {"open, one byte over 1 MiB", "POST /abierta HTTP/1.1\r\nContent-Length: 1048577\r\n", 413,
         "413 Request Entity Too Large\n"},
        // A route without a body, and any path outside the table, is answered from its head.
        {"no-body route, 1 MiB", "POST /pagina HTTP/1.1\r\nContent-Length: 1048576\r\n", 200, "POST /pagina ? 0\n"},
        {"unknown path, 1 MiB", "POST /otra HTTP/1.1\r\nContent-Length: 1048576\r\n", 200, "POST /otra ? 0\n"},
        {"import, over 32 MiB", "POST /importar HTTP/1.1\r\nContent-Length: 33554433\r\n", 413,
         "413 Request Entity Too Large\n"},
        {"answered instead of 100 Continue", "POST /guardada HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n", 401,
         "No autenticado\n"},
    };
    for (const auto& c : early) {
        // The head is completed here: the entries end after their last header line, and the Host
        // line with the blank line follows.
        std::string raw = exchange(servers.port(), false, c.headers + "Host: 127.0.0.1\r\n\r\n");
        auto res = parseAnswer(raw);
        EXPECT_EQ(res.status, c.status) << c.name << ": " << raw;
        EXPECT_EQ(res.body, c.body) << c.name;
        // The declared body was never read, so the server could not tell where a next request
        // begins. The connection cannot be kept, even after a 200.
        EXPECT_EQ(res.header("connection"), "close") << c.name;
    }

    // Bodies that are sent: up to the route's limit they reach the handler.
    struct Sent {
        const char* name;
        std::string path;
        size_t size;
        std::vector<std::string> headers;
        std::string body;
    };
    // The client sends these bodies in full. The last two entries check that a body nobody wants
    // does not keep the answer from arriving: the guard's 401 text comes back, and "/pagina"
    // reports 0 bytes although 1000 were sent.
    const Sent sent[] = {
        {"exactly 1 MiB", "/abierta", 1 << 20, {}, "POST /abierta ? 1048576\n"},
        {"1 MiB after 100 Continue", "/abierta", 1 << 20, {"Expect: 100-continue"}, "POST /abierta ? 1048576\n"},
        {"2 MiB to an import route", "/importar", 2 << 20, {}, "POST /importar ? 2097152\n"},
        {"guarded with session", "/guardada", 1000, {"Cookie: pos_session=buena"}, "POST /guardada ? 1000\n"},
        {"guarded without session", "/guardada", 1000, {}, "No autenticado\n"},
        {"no-body route with a body", "/pagina", 1000, {}, "POST /pagina ? 0\n"},
    };
    for (bool tls : {false, true})
        for (const auto& c : sent) {
            std::string url = tls ? servers.tlsUrl(c.path) : servers.url(c.path);
            EXPECT_EQ(httpRequest("POST", url, std::string(c.size, 'x'), c.headers).body, c.body) << c.name << tls;
        }

    // A chunked body is held to the same limit as it arrives.
    for (auto [size, status] : {std::pair{(1 << 20) + 1, 413}, std::pair{1 << 20, 200}}) {
        RawClient c(servers.port());
        c.send("POST /abierta HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (int left = size; left > 0; left -= 1000) {
            int n = std::min(left, 1000);
            // The chunk size is written in hexadecimal, so 1000 becomes "3e8". Sending may fail
            // near the end of the oversized body, when the server has answered and closed, so the
            // loop stops and the answer is read anyway.
            if (!c.send(fmt::format("{:x}\r\n{}\r\n", n, std::string(n, 'x')))) break;
        }
        c.send("0\r\n\r\n");
        auto res = parseAnswer(c.readUntilClosed().first);
        EXPECT_EQ(res.status, status) << size;
    }
}

// What a route admits can hold something (an import's turn) from admission until the handler
// returns, or until the connection drops before the body has arrived.
TEST(HttpServer, AnAdmissionsHoldLastsUntilItsHandlerReturnsOrItsConnectionCloses) {
    // Counts its own living instances, so live tells at any moment how many holds the server has
    // not yet released.
    struct Hold {
        std::atomic<int>& live;
        explicit Hold(std::atomic<int>& n) : live(n) { ++live; }
        ~Hold() { --live; }
    };
    // Declared before the servers and so destroyed after them: a hold dropped while they are being
    // destroyed still finds its counter.
    std::atomic<int> live{0};
    http::RouteOptions holding;
    // Setting hold without early admits the request. The object is shared, so its destructor runs
    // when the last owner lets go.
    holding.admit = [&](const http::Request&, http::Admission& a) { a.hold = std::make_shared<Hold>(live); };
    http::Router router(echo);
    router.handle(
        "/turno", [&](const http::Request& req, http::Response& res) { res.text(200, std::to_string(live) + " " + req.body); },
        holding);
    Servers servers(http::serve(std::move(router)));
    // The client can have its answer before the server has dropped the hold, so the value is
    // polled for up to 3 seconds. The last value seen is returned, which puts the real count into
    // the failure message.
    auto settles = [&](int want) {
        for (int i = 0; i < 300 && live != want; ++i) std::this_thread::sleep_for(10ms);
        return live.load();
    };

    for (bool tls : {false, true}) {
        // On the second pass this waits for the hold of the first pass's unfinished request, whose
        // client was destroyed at the end of the loop body.
        ASSERT_EQ(settles(0), 0);
        std::string url = tls ? servers.tlsUrl("/turno") : servers.url("/turno");
        // The handler prints the counter while it runs, so the leading 1 shows that the hold is
        // still alive inside the handler and that no other one is.
        EXPECT_EQ(httpRequest("POST", url, "cuerpo").body, "1 cuerpo\n");
        EXPECT_EQ(httpGet(url).body, "1 \n");
        EXPECT_EQ(settles(0), 0);

        RawClient c(tls ? servers.tlsPort() : servers.port(), tls);
        // Sends 5 of the 1000 declared bytes. The head is enough for admission, but the handler
        // cannot start, so the only way for this hold to end is the closing of the connection when
        // c goes out of scope.
        c.send("POST /turno HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nparte");
        EXPECT_EQ(settles(1), 1) << tls;
    }
    // Both clients are gone: so are their holds.
    EXPECT_EQ(settles(0), 0);
}

// Against the application: the guard, the permission and the body limits of public routes are
// decided from the head alone, so only the headers are sent.
TEST(HttpServer, AppGuardsAnswerBeforeTheBody) {
    test::TestApp t;
    int port = portOf(t.url(""));
    // The cookie argument is a whole header line, as login returns it, and is left out entirely
    // when empty. The "\r\n" that follows it ends the head, so the declared body never starts.
    auto headersOnly = [&](const std::string& path, size_t length, const std::string& cookie) {
        return parseAnswer(exchange(port, false,
                                    fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                                                "Content-Length: {}\r\n{}\r\n",
                                                path, port, length, cookie.empty() ? "" : cookie + "\r\n")));
    };
    std::string admin = t.login("admin", "borde579");
    // This account has the sales permission only, so the routes below must answer it with 403 and
    // not with 401.
    t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    std::string cashier = t.login("caja", "clave-caja-1");
    // An empty string would drop the cookie line from the requests, and the cases below would then
    // test a visitor without a session.
    ASSERT_NE(admin, "");
    ASSERT_NE(cashier, "");

    struct Case {
        const char* name;
        std::string path;
        size_t length;
        std::string cookie;
        int status;
        std::string body;
    };
    // Lengths are chosen to be well above what a refusal should need: a cashier declaring 20 MiB
    // must hear about the permission and not about the size. The last two entries have no session
    // and are redirected with an empty body, even though they declare 1 MiB.
    const Case cases[] = {
        {"no session", "/api/users", 60 << 20, "", 401, "No autenticado\n"},
        {"no permission, file upload", "/api/inventory/import/parse", 20 << 20, cashier, 403, "Sin permiso\n"},
        {"no permission, JSON route", "/api/users", 512 << 10, cashier, 403, "Sin permiso\n"},
        {"no permission inside a session route", "/api/inventory/export-xlsx", 20 << 20, cashier, 403, "Sin permiso\n"},
        // Over the limit of a JSON route: its decoding error.
        {"JSON route over its limit", "/api/settings/help", 2 << 20, admin, 400, "JSON invalido\n"},
        {"login form over its limit", "/login", http::kFormBodyLimit + 1, "", 413, "413 Request Entity Too Large\n"},
        {"unknown path", "/no-existe", 1 << 20, "", 303, ""},
        {"home page", "/", 1 << 20, "", 303, ""},
    };
    for (const auto& c : cases) {
        auto res = headersOnly(c.path, c.length, c.cookie);
        EXPECT_EQ(res.status, c.status) << c.name;
        EXPECT_EQ(res.body, c.body) << c.name;
    }
    // A login form of the largest size is read.
    std::string form = "username=admin&password=borde579&relleno=";
    // Pads the form to exactly kFormBodyLimit bytes. One byte more gave 413 in the cases above, so
    // together they fix the limit as inclusive.
    form += std::string(http::kFormBodyLimit - form.size(), 'x');
    EXPECT_EQ(httpRequest("POST", t.url("/login"), form, {"Content-Type: application/x-www-form-urlencoded"}).status, 303);
    // Without a cookie the session is refused, so the 200 that follows is due to the cookie from
    // the first login, which still works after the second form was posted.
    EXPECT_EQ(t.get("/api/session").status, 401);
    EXPECT_EQ(t.get("/api/session", admin).status, 200);
}

TEST(HttpServer, CrossSiteWritesAreRefusedBeforeTheBody) {
    Servers servers(echo);
    const std::string self = "http://127.0.0.1:" + std::to_string(servers.port());
    const std::string tlsSelf = "https://127.0.0.1:" + std::to_string(servers.tlsPort());
    struct Case {
        const char* method;
        bool tls;
        std::string origin;  // empty: no Origin header
        long status;
    };
    // An origin is the server's own only if scheme, host and port all agree. "localhost" is
    // refused though it reaches the same machine, one port higher is refused, and so is http
    // against the TLS listener; only the case of the scheme does not matter. A missing Origin
    // passes, while the literal "null" does not. GET, HEAD and OPTIONS pass with a foreign origin.
    const Case cases[] = {
        {"POST", false, self, 200},
        {"POST", false, "HTTP://127.0.0.1:" + std::to_string(servers.port()), 200},
        {"POST", false, "", 200},
        {"POST", false, "http://127.0.0.1:" + std::to_string(servers.port() + 1), 403},
        {"POST", false, "http://localhost:" + std::to_string(servers.port()), 403},
        {"POST", false, "http://evil.example", 403},
        {"POST", false, "null", 403},
        {"DELETE", false, "http://evil.example", 403},
        {"PUT", false, "http://evil.example", 403},
        {"GET", false, "http://evil.example", 200},
        {"HEAD", false, "http://evil.example", 200},
        {"OPTIONS", false, "http://evil.example", 200},
        {"POST", true, tlsSelf, 200},
        {"POST", true, "http://127.0.0.1:" + std::to_string(servers.tlsPort()), 403},
        {"POST", true, "null", 403},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers;
        if (!c.origin.empty()) headers.push_back("Origin: " + c.origin);
        std::string url = c.tls ? servers.tlsUrl("/escribir") : servers.url("/escribir");
        // Requests with these three methods go out without a body; the others carry a small one,
        // so a write that is allowed is a complete request.
        bool safe = std::string_view(c.method) == "GET" || std::string_view(c.method) == "HEAD" ||
                    std::string_view(c.method) == "OPTIONS";
        auto res = httpRequest(c.method, url, safe ? "" : "{}", headers);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.origin << (c.tls ? " over TLS" : "");
        if (c.status == 403) {
            EXPECT_EQ(res.body, "Sin permiso\n");
        }
    }
    // Refused before a byte of the body is read.
    auto res = parseAnswer(exchange(servers.port(), false,
                                    "POST /escribir HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                                    "Content-Length: 50000000\r\n\r\n"));
    EXPECT_EQ(res.status, 403);
    // Two origins, our own first and a foreign one after it: refused like the foreign one.
    const std::string port = std::to_string(servers.port());
    // The request is complete and asks for closing, so a server that looked at the first Origin
    // alone would answer 200 at once, and the status check would catch it.
    res = parseAnswer(exchange(servers.port(), false,
                               "POST /escribir HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: " + self +
                                   "\r\nOrigin: http://evil.example\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"));
    EXPECT_EQ(res.status, 403);
}

TEST(HttpServer, PathsWithMalformedEscapesAreBadRequests) {
    Servers servers(echo);
    struct Case {
        const char* target;
        std::string answer;  // the echoed request, or the status line
    };
    // In the path %41 becomes "A" and %2f becomes "/", while a plus sign stays a plus. The query
    // is passed on undecoded, so the broken "%zz" in it is no error here. The refused targets
    // cover non-hex digits, one digit and no digit after the percent sign.
    const Case cases[] = {
        {"/a%41%2fb?x=%zz", "GET /aA/b ?x=%zz 0\n"},
        {"/a+b", "GET /a+b ? 0\n"},
        {"/a%zz", "HTTP/1.1 400 Bad Request"},
        {"/a%4", "HTTP/1.1 400 Bad Request"},
        {"/%", "HTTP/1.1 400 Bad Request"},
        {"/%g0/x", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        // The whole raw text is searched, so one comparison serves both kinds of expectation: a
        // body for the accepted targets and a status line for the refused ones.
        std::string raw = exchange(servers.port(), false,
                                   std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_NE(raw.find(c.answer), std::string::npos) << c.target << ": " << raw;
    }
}

TEST(Http, FormValuesAndPathsDecodeEscapesByOneRule) {
    EXPECT_EQ(http::percentDecode("a%20b%2B%c3%b1+"), "a b+\xc3\xb1+");
    // The second argument turns on the form rule that a plus means a space; without it, as in the
    // line above, the plus is kept.
    EXPECT_EQ(http::percentDecode("a%20b+c", true), "a b c");
    // Covers an escape cut off at the end, a digit that is not hexadecimal in either place, and
    // "%%41", where the first percent sign is followed by "%4". The two functions report the same
    // fault differently: percentDecode gives nullopt and parseURLEncoded throws.
    for (const char* bad : {"%", "%4", "%zz", "a%4g", "%%41"}) {
        EXPECT_EQ(http::percentDecode(bad), std::nullopt) << bad;
        EXPECT_THROW(http::parseURLEncoded(std::string("k=") + bad), std::invalid_argument) << bad;
    }
    // Pins down the edge cases of a form: the first value of a repeated name wins, and both
    // "vacio=" and the bare "solo" give an empty value instead of being dropped.
    auto form = http::parseURLEncoded("nombre=Jos%C3%A9+P%C3%A9rez&nombre=otro&vacio=&solo");
    EXPECT_EQ(form, (std::map<std::string, std::string>{{"nombre", "Jos\xc3\xa9 P\xc3\xa9rez"}, {"solo", ""}, {"vacio", ""}}));
}

TEST(HttpServer, AnythingAHandlerThrowsIsAnInternalError) {
    // An int and a std::string do not derive from std::exception, so a server that caught only
    // that type would let them escape from its thread and end the program.
    Servers servers([](const http::Request& req, http::Response& res) {
        if (req.path == "/numero") throw 42;
        if (req.path == "/texto") throw std::string("sin tipo de error");
        if (req.path == "/error") throw std::runtime_error("fallo");
        res.text(200, "bien");
    });
    for (bool tls : {false, true}) {
        for (const char* path : {"/numero", "/texto", "/error"}) {
            auto res = httpGet(tls ? servers.tlsUrl(path) : servers.url(path));
            EXPECT_EQ(res.status, 500) << path;
            EXPECT_EQ(res.body, "Error interno del servidor\n") << path;
        }
        // Comes after the three failures on this listener, so it also shows that the threads that
        // met an exception still serve requests.
        EXPECT_EQ(httpGet(tls ? servers.tlsUrl("/") : servers.url("/")).body, "bien\n");
    }
}

TEST(HttpServer, Tls12OffersOnlyForwardSecretAeadSuites) {
    Servers servers(echo);
    struct Case {
        const char* suite;
        bool accepted;
    };
    // The accepted suites combine an ephemeral key exchange with GCM or ChaCha20-Poly1305. Each
    // refused one lacks at least one of the two: "AES128-GCM-SHA256" is an AEAD suite without
    // forward secrecy, and the ECDHE suites ending in SHA or SHA384 without GCM use CBC.
    const Case cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true}, {"ECDHE-ECDSA-AES128-SHA", false},
        {"ECDHE-ECDSA-AES256-SHA384", false},    {"ECDHE-RSA-AES128-SHA", false},
        {"AES128-SHA", false},                   {"AES128-GCM-SHA256", false},
    };
    for (const auto& c : cases) {
        // Needs the openssl program on the path. TLS 1.2 is forced because -cipher does not govern
        // the suites of TLS 1.3, and the empty input makes s_client quit after the handshake
        // instead of waiting for typing.
        std::string command = fmt::format("openssl s_client -connect 127.0.0.1:{} -tls1_2 -cipher {} </dev/null 2>&1",
                                          servers.tlsPort(), c.suite);
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        ::pclose(pipe);
        // s_client names the agreed suite after "Cipher is " and prints "(NONE)" there when the
        // handshake fails, so the absence of the name means refusal.
        EXPECT_EQ(out.find(std::string("Cipher is ") + c.suite) != std::string::npos, c.accepted) << c.suite << "\n" << out;
    }
}

TEST(HttpServer, IdleTlsConnectionsHoldNoBuffers) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make resident memory meaningless";
#endif
    // The real program, so that the figure is the server's own resident memory.
    test::TempDir dir;
    // HTTPS is reached on the port after this one, which is why port + 1 appears below.
    int port = test::freePort();
    test::Process server(MERCAVO_BINARY,
                         {"-data", dir.file("data"), "-desktop=false", "-host", "127.0.0.1", "-port", std::to_string(port)},
                         {{"MERCAVO_DISABLE_UPDATES", "1"}});
    // Connecting before this line has been printed could fail, and memory used for start-up would
    // be mixed into the measurement.
    ASSERT_TRUE(server.waitForOutput("Base de datos lista.\n")) << server.output();
    auto residentKiB = [&] {
        std::string status = test::readAll("/proc/" + std::to_string(server.pid()) + "/status");
        // The line reads like "VmRSS:   12345 kB". The 6 skips the label, and stol skips the
        // blanks and stops before the unit, so the result is in KiB.
        return std::stol(status.substr(status.find("VmRSS:") + 6));
    };
    // Fills a vector passed in instead of returning one, because the ASSERT macros need a function
    // that returns void. A failed ASSERT leaves only this lambda and not the test.
    auto openIdle = [&](std::vector<std::unique_ptr<RawClient>>& into, int count) {
        for (int i = 0; i < count; ++i) {
            // Kept by pointer because a RawClient owns its socket and TLS handles, and a growing
            // vector must not copy it.
            auto c = std::make_unique<RawClient>(port + 1, true);
            ASSERT_TRUE(c->connected());
            c->send("GET /api/startup/status HTTP/1.1\r\nHost: x\r\n\r\n");
            // Reading the whole answer is what makes the connection idle: the server has nothing
            // left to send and waits for a next request.
            ASSERT_EQ(c->readAnswer().rfind("HTTP/1.1 200", 0), 0u);
            into.push_back(std::move(c));
        }
    };
    std::vector<std::unique_ptr<RawClient>> idle;
    openIdle(idle, 50);  // warms up what every connection shares
    long before = residentKiB();
    constexpr int kConnections = 400;
    openIdle(idle, kConnections);
    // Integer division gives whole KiB: a growth of 6800 KiB over 400 connections would be 17. The
    // vector must stay alive up to here, since destroying the clients would free what is being
    // measured.
    long perConnection = (residentKiB() - before) / kConnections;
    // About 17 KiB: the TLS session state and the socket. TLS record buffers, read buffers and a
    // request parser kept while idle would each add 16 KiB or more.
    EXPECT_LT(perConnection, 32) << "KiB per idle HTTPS connection";
    std::string answer = httpGet("https://127.0.0.1:" + std::to_string(port + 1) + "/api/startup/status").body;
    EXPECT_NE(answer.find("\"ready\""), std::string::npos);
}

TEST(HttpServer, HandlersRunWithoutTheRequestDeadline) {
    http::Timeouts timeouts;
    // Both limits are set below the 1.5 seconds the handler sleeps. If either kept running during
    // the handler, the connection would be cut before the answer.
    timeouts.header = timeouts.request = 1s;
    Servers servers(
        [](const http::Request& req, http::Response& res) {
            std::this_thread::sleep_for(1500ms);
            echo(req, res);
        },
        timeouts);
    for (bool tls : {false, true}) {
        EXPECT_EQ(httpGet(tls ? servers.tlsUrl("/lento") : servers.url("/lento")).body, "GET /lento ? 0\n");
        // Repeated with a body because reading one is what the request limit is for, and it has to
        // stop counting once the three bytes are in.
        EXPECT_EQ(httpRequest("POST", tls ? servers.tlsUrl("/lento") : servers.url("/lento"), "abc").body,
                  "POST /lento ? 3\n");
    }
}

TEST(HttpServer, IncompleteHeadersAreCutAfterFiveSecondsWhileOthersAreServed) {
    Servers servers([](const http::Request&, http::Response& res) { res.text(200, "ok"); });
    RawClient slow(servers.port());
    ASSERT_TRUE(slow.connected());
    // The blank line that ends a head is left out, so the request never becomes complete and no
    // handler sees it.
    slow.send("GET / HTTP/1.1\r\nHost: x\r\n");
    auto start = std::chrono::steady_clock::now();
    // Run while the slow connection is still pending, to show that it blocks nobody. The clock was
    // started first, so the time these requests take counts towards the wait.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(httpGet(servers.url("/")).status, 200);
    auto [got, closed] = slow.readUntilClosed(10s);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    // The connection is dropped without any answer, not even an error status.
    EXPECT_EQ(got, "");
    // The window of 4 to 8 seconds leaves room for timer steps and a loaded machine around the 5
    // second limit. The read above waits up to 10, so a late close fails here and not there.
    EXPECT_GE(elapsed, 4s);
    EXPECT_LE(elapsed, 8s);
}

TEST(HttpServer, IdleKeepAliveFloodHoldsNoThreadAndIsClosedAfterIdleTimeout) {
    http::Timeouts timeouts;
    timeouts.idle = 1s;
    Servers servers([](const http::Request&, http::Response& res) { res.text(200, "ok"); }, timeouts);
    // Far more idle connections than worker or I/O threads.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 400; ++i) {
        auto c = std::make_unique<RawClient>(servers.port());
        ASSERT_TRUE(c->connected());
        c->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        idle.push_back(std::move(c));
    }
    // Read only after all 400 requests have been sent, so the connections are open at the same
    // time and not one after another.
    for (auto& c : idle) ASSERT_EQ(c->readAnswer().rfind("HTTP/1.1 200", 0), 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(httpGet(servers.url("/")).status, 200);
    // The idle second runs on all connections at once, so the loop does not take 400 times as
    // long. The 5 seconds are the allowance for a single connection.
    for (auto& c : idle) EXPECT_TRUE(c->readUntilClosed(5s).second);
}

TEST(HttpServer, KeepAliveMalformedAndContinue) {
    Servers servers(echo);
    RawClient pipelined(servers.port());
    // Both requests leave in one write, so the second may already be in the server's buffer while
    // the first is being answered and must not be lost. Its "Connection: close" is what ends the
    // read below.
    pipelined.send("GET /a%20b?x=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /dos HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto [two, closed] = pipelined.readUntilClosed();
    EXPECT_TRUE(closed);
    EXPECT_NE(two.find("GET /a b ?x=1 0\n"), std::string::npos) << two;
    EXPECT_NE(two.find("GET /dos ? 0\n"), std::string::npos) << two;

    EXPECT_EQ(exchange(servers.port(), false, "NOT HTTP AT ALL\r\n\r\n").rfind("HTTP/1.1 400 Bad Request", 0), 0u);

    // curl asks for "100 Continue" before sending a large body.
    auto big = httpRequest("POST", servers.url("/p"), std::string(1 << 20, 'x'), {"Expect: 100-continue"});
    EXPECT_EQ(big.body, "POST /p ? 1048576\n");
    auto head = httpRequest("HEAD", servers.url("/h"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "12");  // of "HEAD /h ? 0\n"
    EXPECT_EQ(head.body, "");
}

TEST(HttpServer, DeferredAnswersHoldNoWorker) {
    // "/espera" hands its answer to whoever releases it later; anything else answers at once.
    std::mutex mu;
    std::vector<http::Responder> waiting;
    Servers servers([&](const http::Request& req, http::Response& res) {
        if (req.path != "/espera") return res.text(200, "libre");
        http::Responder send = res.defer();
        // After defer() this response no longer counts. If it were sent all the same, the clients
        // would see 500 here instead of the later 200.
        res.text(500, "nunca enviado");
        std::lock_guard lock(mu);
        waiting.push_back(send);
    });
    auto waitingCount = [&] {
        std::lock_guard lock(mu);
        return waiting.size();
    };
    // More deferred requests than workers, on both listeners; the server still answers others.
    std::vector<std::future<test::HttpResult>> slow;
    // Even numbers go to the plain listener and odd ones to TLS, six each. Each request needs a
    // thread of its own because httpGet blocks until its answer is released.
    for (int i = 0; i < 12; ++i)
        slow.push_back(std::async(std::launch::async, [&servers, i] {
            return httpGet(i % 2 ? servers.tlsUrl("/espera") : servers.url("/espera"));
        }));
    for (int i = 0; i < 1000 && waitingCount() < 12; ++i) std::this_thread::sleep_for(5ms);
    // The quick requests below mean something only while all 12 are held back, so the test stops
    // here if some never arrived.
    ASSERT_EQ(waitingCount(), 12u);
    EXPECT_EQ(httpGet(servers.url("/")).body, "libre\n");
    EXPECT_EQ(httpGet(servers.tlsUrl("/")).body, "libre\n");

    // The first answer of each is sent, from any thread; a second one is dropped.
    std::thread releaser([&] {
        // Iterates without the lock: all 12 handlers have added their entry, and no other request
        // for "/espera" is made until this thread has been joined.
        for (auto& send : waiting) {
            http::Response done;
            done.text(200, "listo");
            send(done);
            http::Response again;
            again.text(200, "otra vez");
            send(again);
        }
    });
    releaser.join();
    for (auto& f : slow) {
        auto res = f.get();
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, "listo\n");
        // The answer's own header tells whether it came over TLS, so for this one header the check
        // only confirms the value when it is present.
        expectSecurityHeaders(res, !res.header("strict-transport-security").empty());
    }

    // On a kept-alive connection the dropped second answer never stands for the next request.
    waiting.clear();
    RawClient c(servers.port());
    c.send("GET /espera HTTP/1.1\r\nHost: x\r\n\r\n");
    // The responder is stored by the handler some time after send returns, so its arrival has to
    // be awaited before index 0 can be used.
    for (int i = 0; i < 1000 && waitingCount() < 1; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(waitingCount(), 1u);
    http::Response first, second;
    first.text(200, "listo");
    second.text(200, "otra vez");
    waiting[0](first);
    // Called before the client has read anything. If this answer were queued instead of dropped,
    // the next request on the connection would receive "otra vez" in place of "libre".
    waiting[0](second);
    EXPECT_EQ(parseAnswer(c.readAnswer()).body, "listo\n");
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(parseAnswer(c.readAnswer()).body, "libre\n");
}

TEST(HttpServer, ShutdownLetsActiveRequestsFinishWithinTheDeadline) {
    std::atomic<int> delayMs{300};
    // Keeps counting across both servers in this test, which is why the second wait asks for 2 and
    // not for 1.
    std::atomic<int> started{0};
    // The shutdown must find the request in its handler, however slowly a loaded machine runs.
    auto waitForHandler = [&](int count) {
        for (int i = 0; i < 1000 && started.load() < count; ++i) std::this_thread::sleep_for(5ms);
    };
    auto servers = std::make_unique<Servers>([&](const http::Request&, http::Response& res) {
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        res.text(200, "terminado");
    });
    RawClient idle(servers->port());  // never sends a byte: closed at once
    test::HttpResult inFlight;
    std::thread client([&] { inFlight = httpGet(servers->url("/lento")); });
    waitForHandler(1);
    // An empty string means that all requests ended in time: the handler needs 300 ms of the 5
    // seconds allowed.
    EXPECT_EQ(servers->shutdown(5s), "");
    client.join();
    EXPECT_EQ(inFlight.body, "terminado\n");
    EXPECT_TRUE(idle.readUntilClosed(1s).second);
    // The object still exists after shutdown, so its address can be used, and a connection error
    // is the expected result.
    EXPECT_NE(httpGet(servers->url("/")).error, "");  // no longer accepting

    // Changed before the second server exists, so its handler sleeps 3 seconds, far beyond the 500
    // ms that its shutdown is given.
    delayMs = 3000;
    servers = std::make_unique<Servers>([&](const http::Request&, http::Response& res) {
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        res.text(200, "tarde");
    });
    std::thread late([&] { httpGet(servers->url("/lento")); });
    waitForHandler(2);
    EXPECT_EQ(servers->shutdown(500ms), "context deadline exceeded");
    // Joined before the captured variables go out of scope. What this client received is left
    // open, since only the result of the shutdown matters here.
    late.join();
}

TEST(Listen, FallbackToNextFreePortThenSystemPortAndIPv6) {
    asio::io_context io;
    int base = test::freePort();
    // Both listeners stay open until the test ends. That is what keeps base occupied and pushes
    // the second one to base + 1.
    auto first = http::listenWithFallback(io, "127.0.0.1", base);
    EXPECT_EQ(first.port, base);
    auto second = http::listenWithFallback(io, "127.0.0.1", base);
    EXPECT_EQ(second.port, base + 1);

    // Holds the listeners open; dropping them would free their ports again before the final
    // attempt.
    std::vector<http::Listener> blockers;
    int wall = test::freePort();
    // Occupies the 100 ports from wall upwards. A port that another program already holds blocks
    // just as well, so a failure to listen is ignored.
    for (int p = wall; p < wall + 100; ++p) {
        try {
            blockers.push_back(http::listenWithFallback(io, "127.0.0.1", p));
        } catch (...) {
        }
    }
    auto system = http::listenWithFallback(io, "127.0.0.1", wall);
    // With the whole range taken, only a port outside it can have been chosen, and its number
    // cannot be known beforehand.
    EXPECT_TRUE(system.port < wall || system.port >= wall + 100) << system.port;

    auto v6 = http::listenWithFallback(io, "::1", test::freePort());
    EXPECT_TRUE(v6.acceptor.local_endpoint().address().is_v6());
    // The top-level name "invalid" is reserved and does not resolve, so this fails over the host
    // and not over an occupied port.
    EXPECT_THROW(http::listenWithFallback(io, "no-such-host.invalid", base), std::exception);
}

}  // namespace
}  // namespace mercavo
