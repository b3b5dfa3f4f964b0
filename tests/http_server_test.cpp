/*
 * Exercises the HTTP and TLS server end to end over loopback, along with the escape and form
 * decoding and the port selection it relies on. Most tests start a Servers fixture with a small
 * handler or the real App routes, then talk to it in one of two ways. Ordinary requests go through
 * httpGet and httpRequest, while connectTo, sendAll and readUntilClosed drive raw sockets where
 * the exact bytes, partial requests or the moment of closing matter. Expected bodies end in a
 * newline that the handlers do not write themselves, because res.text adds it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "app/app.h"
#include "config/tls_cert.h"
#include "db/database.h"
#include "http/form.h"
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

// Returns a connected loopback socket that the caller must close, or -1 if the connection is
// refused.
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

// MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE that
// would kill the test process. The ASSERT leaves only this helper, so the calling test carries on
// after a failure.
void sendAll(int fd, const std::string& data) { ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), (ssize_t)data.size()); }

// Reads until the peer closes or the wait ends; returns what arrived and whether it closed.
std::pair<std::string, bool> readUntilClosed(int fd, std::chrono::milliseconds wait) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // The deadline can pass between the loop check and this line, leaving zero or a negative
        // number. A negative timeout would make poll wait forever, hence the floor of 1 ms below.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // An orderly close (0) and a reset (-1) both count as closed, and the bytes gathered so
        // far are still returned.
        if (n <= 0) return {got, true};
        got.append(buf, static_cast<size_t>(n));
    }
    return {got, false};
}

TEST(HttpServer, AppAnswersOnBothListenersWithSecurityHeaders) {
    // Locals are destroyed in reverse order, so the servers stop before the app, the database and
    // finally its folder go away.
    test::TempDir dir;
    auto db = db::Database::Open(dir.file("pos.db"));
    Config cfg;
    App app(*db, cfg);
    Servers servers(app.Routes());

    for (bool tls : {false, true}) {
        auto status = httpGet(tls ? servers.tlsUrl("/api/startup/status") : servers.url("/api/startup/status"));
        ASSERT_EQ(status.status, 200) << status.error;
        EXPECT_EQ(status.header("content-type"), "application/json; charset=utf-8");
        // Searching with rfind from position 0 is a prefix test. The value of wait_ms varies
        // between runs, so only the text before and after it is compared.
        EXPECT_EQ(status.body.rfind("{\"ready\":false,\"message\":\"Verificando base de datos...\",\"wait_ms\":", 0), 0u)
            << status.body;
        EXPECT_TRUE(status.body.ends_with(",\"redirect_to\":\"/login\"}\n")) << status.body;

        auto missing = httpGet(tls ? servers.tlsUrl("/static/brand/nada.png") : servers.url("/static/brand/nada.png"));
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.body, "404 page not found\n");
        EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
        for (const auto& res : {status, missing}) {
            EXPECT_EQ(res.header("cache-control"), "no-store");
            EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
            EXPECT_EQ(res.header("x-frame-options"), "DENY");
            EXPECT_EQ(res.header("referrer-policy"), "same-origin");
            EXPECT_EQ(res.header("permissions-policy"), "geolocation=(), microphone=(), camera=(self)");
            EXPECT_NE(res.header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
            // Strict-Transport-Security is expected on the TLS listener only; over plain HTTP the
            // lookup must come back empty.
            EXPECT_EQ(res.header("strict-transport-security"), tls ? "max-age=86400" : "");
        }
    }
    app.startup().MarkReady();
    // Still within the 3-second minimum display of the start-up page.
    EXPECT_NE(httpGet(servers.url("/api/startup/status")).body.find("\"ready\":false"), std::string::npos);
}

TEST(HttpServer, IncompleteHeadersAreCutAfterFiveSecondsWhileOthersAreServed) {
    Servers servers([](const http::Request&, http::Response& res) { res.text(200, "ok"); });
    int slow = connectTo(servers.port());
    ASSERT_GE(slow, 0);
    // The blank line that ends the headers is left out, so the request stays incomplete and the
    // handler has nothing to answer.
    sendAll(slow, "GET / HTTP/1.1\r\nHost: x\r\n");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(httpGet(servers.url("/")).status, 200);
    // The 10 s wait is longer than the 8 s upper bound, so a close that comes too late, say after
    // 9 s, shows up in the elapsed check. The empty result means the connection is dropped without
    // an error response.
    auto [got, closed] = readUntilClosed(slow, 10s);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, "");
    EXPECT_GE(elapsed, 4s);
    EXPECT_LE(elapsed, 8s);
    ::close(slow);
}

TEST(HttpServer, IdleKeepAliveFloodHoldsNoThreadAndIsClosedAfterIdleTimeout) {
    http::Timeouts timeouts;
    timeouts.idle = 1s;
    Servers servers([](const http::Request&, http::Response& res) { res.text(200, "ok"); }, timeouts);
    // Far more idle connections than worker or I/O threads.
    std::vector<int> idle;
    for (int i = 0; i < 400; ++i) {
        int fd = connectTo(servers.port());
        ASSERT_GE(fd, 0);
        sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        idle.push_back(fd);
    }
    // Receiving part of each response proves that the server has answered on that connection, so
    // all 400 are waiting between requests when the next loop runs.
    for (int fd : idle) {
        char buf[512];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(httpGet(servers.url("/")).status, 200);
    // The idle periods run side by side, so waiting on the sockets in turn does not add up to 400
    // seconds. Each 5 s limit leaves ample room over the 1 s timeout.
    for (int fd : idle) {
        auto [got, closed] = readUntilClosed(fd, 5s);
        EXPECT_TRUE(closed);
        ::close(fd);
    }
}

TEST(HttpServer, KeepAliveMalformedAndContinue) {
    Servers servers([](const http::Request& req, http::Response& res) {
        res.text(200, req.method + " " + req.path + " ?" + req.rawQuery + " " + std::to_string(req.body.size()));
    });
    int fd = connectTo(servers.port());
    // Both requests travel in one send, so the second is already waiting while the first is
    // answered. Its Connection: close ends the read before the 5 s limit.
    sendAll(fd, "GET /a%20b?x=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /dos HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto [two, closed] = readUntilClosed(fd, 5s);
    EXPECT_TRUE(closed);
    EXPECT_NE(two.find("GET /a b ?x=1 0\n"), std::string::npos) << two;
    EXPECT_NE(two.find("GET /dos ? 0\n"), std::string::npos) << two;
    ::close(fd);

    fd = connectTo(servers.port());
    sendAll(fd, "NOT HTTP AT ALL\r\n\r\n");
    auto [bad, badClosed] = readUntilClosed(fd, 5s);
    EXPECT_TRUE(badClosed);
    EXPECT_EQ(bad.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << bad;
    ::close(fd);

    // curl asks for "100 Continue" before sending a large body.
    auto big = httpRequest("POST", servers.url("/p"), std::string(2 << 20, 'x'), {"Expect: 100-continue"});
    // 2 << 20 is 2097152, so the echoed size shows that the whole body reached the handler.
    EXPECT_EQ(big.body, "POST /p ? 2097152\n");
    auto head = httpRequest("HEAD", servers.url("/h"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "12");  // of "HEAD /h ? 0\n"
    EXPECT_EQ(head.body, "");
}

TEST(HttpServer, PathsWithMalformedEscapesAreBadRequests) {
    Servers servers([](const http::Request& req, http::Response& res) {
        res.text(200, req.method + " " + req.path + " ?" + req.rawQuery + " " + std::to_string(req.body.size()));
    });
    struct Case {
        const char* target;
        std::string answer;  // the echoed request, or the status line
    };
    // In the first case %41 becomes A and %2f becomes a slash, while the broken %zz passes because
    // the query is handed over undecoded. A plus sign stays a plus in a path. The rest fail on
    // non-hex digits or an escape cut short.
    const Case cases[] = {
        {"/a%41%2fb?x=%zz", "GET /aA/b ?x=%zz 0\n"},
        {"/a+b", "GET /a+b ? 0\n"},
        {"/a%zz", "HTTP/1.1 400 Bad Request"},
        {"/a%4", "HTTP/1.1 400 Bad Request"},
        {"/%", "HTTP/1.1 400 Bad Request"},
        {"/%g0/x", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        int fd = connectTo(servers.port());
        sendAll(fd, std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        auto [raw, closed] = readUntilClosed(fd, 5s);
        ::close(fd);
        EXPECT_TRUE(closed);
        EXPECT_NE(raw.find(c.answer), std::string::npos) << c.target << ": " << raw;
    }
}

TEST(Http, FormValuesAndPathsDecodeEscapesByOneRule) {
    // Hex digits are accepted in either case, and a plus is left alone unless the second argument
    // asks for it to become a space.
    EXPECT_EQ(http::percentDecode("a%20b%2B%c3%b1+"), "a b+\xc3\xb1+");
    EXPECT_EQ(http::percentDecode("a%20b+c", true), "a b c");
    // In "%%41" the first percent sign is followed by "%4", which is not a hex pair, so the whole
    // input is refused. The decoder reports this as nullopt and the form parser as an exception.
    for (const char* bad : {"%", "%4", "%zz", "a%4g", "%%41"}) {
        EXPECT_EQ(http::percentDecode(bad), std::nullopt) << bad;
        EXPECT_THROW(http::parseURLEncoded(std::string("k=") + bad), std::invalid_argument) << bad;
    }
    // The first value wins for a repeated name, and a name without an equals sign is stored with
    // an empty value.
    auto form = http::parseURLEncoded("nombre=Jos%C3%A9+P%C3%A9rez&nombre=otro&vacio=&solo");
    EXPECT_EQ(form, (std::map<std::string, std::string>{{"nombre", "Jos\xc3\xa9 P\xc3\xa9rez"}, {"solo", ""}, {"vacio", ""}}));
}

TEST(HttpServer, AnythingAHandlerThrowsIsAnInternalError) {
    Servers servers([](const http::Request& req, http::Response& res) {
        // An int or a std::string does not derive from std::exception, so a handler guard that
        // caught only that type would miss these two.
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
        // A normal request after the three failures shows that the listener keeps serving.
        EXPECT_EQ(httpGet(tls ? servers.tlsUrl("/") : servers.url("/")).body, "bien\n");
    }
}

TEST(HttpServer, ShutdownLetsActiveRequestsFinishWithinTheDeadline) {
    // Handler threads read the delay while the test thread changes it, hence the atomic. It is
    // declared before the servers so that it outlives the handlers that capture it by reference.
    std::atomic<int> delayMs{300};
    auto servers = std::make_unique<Servers>([&](const http::Request&, http::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        res.text(200, "terminado");
    });
    int idle = connectTo(servers->port());  // never sends a byte: closed at once
    test::HttpResult inFlight;
    std::thread client([&] { inFlight = httpGet(servers->url("/lento")); });
    // Gives the request time to reach its handler, which sleeps 300 ms, so that shutdown finds it
    // in progress.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(servers->shutdown(5s), "");
    // Joining comes before reading inFlight, which the client thread writes.
    client.join();
    EXPECT_EQ(inFlight.body, "terminado\n");
    EXPECT_TRUE(readUntilClosed(idle, 1s).second);
    ::close(idle);
    EXPECT_NE(httpGet(servers->url("/")).error, "");  // no longer accepting

    delayMs = 3000;
    servers = std::make_unique<Servers>([&](const http::Request&, http::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        res.text(200, "tarde");
    });
    std::thread late([&] { httpGet(servers->url("/lento")); });
    std::this_thread::sleep_for(100ms);
    // The handler sleeps 3000 ms, far beyond the 500 ms allowed, so shutdown gives up and reports
    // the expired deadline.
    EXPECT_EQ(servers->shutdown(500ms), "context deadline exceeded");
    late.join();
}

TEST(HttpServer, Tls12OffersOnlyForwardSecretAeadSuites) {
    Servers servers([](const http::Request&, http::Response& res) { res.text(200, "ok"); });
    struct Case {
        const char* suite;
        bool accepted;
    };
    // Accepted suites combine an ephemeral key exchange with an AEAD cipher. AES128-GCM-SHA256 has
    // the AEAD cipher but no ephemeral exchange, and the ECDHE suites ending in plain SHA or
    // SHA384 without GCM use CBC.
    const Case cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true}, {"ECDHE-ECDSA-AES128-SHA", false},
        {"ECDHE-ECDSA-AES256-SHA384", false},    {"ECDHE-RSA-AES128-SHA", false},
        {"AES128-SHA", false},                   {"AES128-GCM-SHA256", false},
    };
    for (const auto& c : cases) {
        // Empty standard input makes s_client quit after the handshake instead of waiting for
        // typing.
        std::string command = fmt::format("openssl s_client -connect 127.0.0.1:{} -tls1_2 -cipher {} </dev/null 2>&1",
                                          servers.tlsPort(), c.suite);
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        ::pclose(pipe);
        EXPECT_EQ(out.find(std::string("Cipher is ") + c.suite) != std::string::npos, c.accepted) << c.suite << "\n" << out;
    }
}

TEST(Listen, FallbackToNextFreePortThenSystemPortAndIPv6) {
    asio::io_context io;
    int base = test::freePort();
    auto first = http::listenWithFallback(io, "127.0.0.1", base);
    EXPECT_EQ(first.port, base);
    // The first listener still holds base, so the search must move on to the next port.
    auto second = http::listenWithFallback(io, "127.0.0.1", base);
    EXPECT_EQ(second.port, base + 1);

    std::vector<http::Listener> blockers;
    int wall = test::freePort();
    // Occupies the 100 ports from wall upwards. A port that cannot be bound is passed over, since
    // the aim is only that none is left free.
    for (int p = wall; p < wall + 100; ++p) {
        try {
            blockers.push_back(http::listenWithFallback(io, "127.0.0.1", p));
        } catch (...) {
        }
    }
    auto system = http::listenWithFallback(io, "127.0.0.1", wall);
    EXPECT_TRUE(system.port < wall || system.port >= wall + 100) << system.port;

    auto v6 = http::listenWithFallback(io, "::1", test::freePort());
    EXPECT_TRUE(v6.acceptor.local_endpoint().address().is_v6());
    // The .invalid domain is reserved and never resolves; a bad host must raise an error, not
    // trigger the port fallback.
    EXPECT_THROW(http::listenWithFallback(io, "no-such-host.invalid", base), std::exception);
}

}  // namespace
}  // namespace mercavo
