/*
 * Runs the application inside the test program and reaches it through real loopback sockets.
 * Servers puts one service behind an HTTP and an HTTPS listener, which share the I/O context run
 * by two threads and a pool of eight workers. TestApp adds a database in its own folder and the
 * application, whose routes the listeners' lambdas look up at the time of a request. Its helpers
 * go through httpRequest, except addUser, which writes to the database directly.
 */
#include "test_server.h"

#include "config/tls_cert.h"
#include "config/time_zone.h"
#include "db/migrations.h"
#include "shell/startup.h"
#include "util/password.h"

namespace mercavo::test {

Servers::Servers(http::Service service, http::Timeouts timeouts) : workers_(8) {
    TLSFiles files = ensureTLSCertFor(dir_.path(), {});
    // freePort has released its probe by now, so another program may take the port first; url()
    // and port() therefore ask the server for its port. The nullptr stands where the HTTPS server
    // below gets its TLS context.
    http_.emplace(io_, http::listenWithFallback(io_, "127.0.0.1", freePort()), service, workers_, nullptr, timeouts);
    https_.emplace(io_, http::listenWithFallback(io_, "127.0.0.1", freePort()), service, workers_,
                   http::tlsContext(files.certPath, files.keyPath), timeouts);
    http_->start(nullptr);
    https_->start(nullptr);
    // The threads come after both start calls, because run() returns as soon as the context has no
    // work.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

Servers::~Servers() { stop(); }

void Servers::stop() {
    // TestApp's destructor calls stop() and ~Servers calls it again; the second call must not join
    // the threads twice.
    if (stopped_) return;
    stopped_ = true;
    // The grace period has to come before io_.stop(), after which the I/O threads run no further
    // handlers.
    shutdown(std::chrono::seconds(1));
    io_.stop();
    for (auto& t : threads_) t.join();
    workers_.join();
}

std::string Servers::shutdown(std::chrono::milliseconds grace) {
    // Both servers share one deadline: if HTTP uses 700 ms of a 1 s grace, HTTPS has 300 ms left.
    // Of their two texts, the first that is not empty is returned.
    auto deadline = http::Clock::now() + grace;
    std::string a = http_->shutdown(deadline);
    std::string b = https_->shutdown(deadline);
    return a.empty() ? b : a;
}

std::string Servers::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_->port()) + path;
}

std::string Servers::tlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(https_->port()) + path;
}

TestApp::TestApp(bool seedAdmin) {
    Config cfg;
    cfg.DataDir = dir.path();
    cfg.DBKey = "clave-de-prueba";
    cfg.TimeZone = "America/Bogota";
    cfg.Location = *loadZone(cfg.TimeZone);
    cfg.brand = Brand{"Mercavo", "Corvanta", "2026", 0, 3, 0, 0, false};
    cfg.Host = "127.0.0.1";
    db_ = db::Database::Open(dir.file("pos.db"));
    // The listeners come first so that the application knows the ports actually bound.
    servers_ = std::make_unique<Servers>(
        http::Service{[this](const http::Request& head) { return routes_.admit(head); },
                      [this](const http::Request& req, http::Response& res) { routes_.handle(req, res); }});
    // App receives cfg below, so the ports must be filled in before it is built.
    cfg.Port = servers_->port();
    cfg.TLSPort = servers_->tlsPort();
    app_ = std::make_unique<App>(*db_, cfg, std::make_shared<StartupStatus>(std::chrono::seconds(0)));
    if (seedAdmin) prepareDatabase(*app_, *db_, dir.path());
    // The lambdas given to Servers read routes_ when a request comes in, so assigning it this late
    // still takes effect.
    routes_ = app_->Routes();
}

TestApp::~TestApp() {
    // No request runs once the servers stop; the application then goes (answers still waiting on
    // the printer are dropped into the stopped servers), and the servers' I/O last.
    servers_->stop();
    app_.reset();
    servers_.reset();
}

std::string TestApp::login(const std::string& username, const std::string& password) {
    // The values enter the form unencoded, so they must not contain characters such as '&', '+' or
    // '%'.
    auto res = httpRequest("POST", url("/login"), "username=" + username + "&password=" + password,
                           {"Content-Type: application/x-www-form-urlencoded"});
    std::string cookie = res.header("set-cookie");
    if (res.status != 303 || cookie.empty()) return "";
    // "pos_session=abc; Path=/" becomes "Cookie: pos_session=abc", a whole header line that get
    // and post take as their cookie argument.
    return "Cookie: " + cookie.substr(0, cookie.find(';'));
}

int64_t TestApp::addUser(const std::string& username, const std::string& password, const std::string& role,
                         const std::vector<std::string>& permissions) {
    // Hashed before the transaction begins, so the database is not held meanwhile.
    std::string hash = hashPassword(password);
    return db_->transaction([&](db::Conn& c) {
        // The role is looked up by name: an unknown one selects no row and inserts no user. An
        // unknown permission code below likewise adds nothing.
        c.execute("INSERT INTO users (username, password_hash, role_id, active) SELECT ?, ?, id, 1 FROM roles WHERE name = ?",
                  username, hash, role);
        // Read before the permission inserts, which would change the last id.
        int64_t id = c.lastInsertId();
        for (const auto& code : permissions)
            c.execute("INSERT INTO user_permissions (user_id, permission_id) SELECT ?, id FROM permissions WHERE code = ?",
                      id, code);
        return id;
    });
}

HttpResult TestApp::get(const std::string& path, const std::string& cookie) const {
    // An empty cookie, which is also what a failed login returns, sends the request without a
    // session.
    return httpRequest("GET", url(path), "", cookie.empty() ? std::vector<std::string>{} : std::vector{cookie});
}

HttpResult TestApp::post(const std::string& path, const std::string& json, const std::string& cookie) const {
    std::vector<std::string> headers{"Content-Type: application/json"};
    if (!cookie.empty()) headers.push_back(cookie);
    return httpRequest("POST", url(path), json, headers);
}

}  // namespace mercavo::test
