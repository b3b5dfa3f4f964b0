#pragma once
// A real Mercavo application served on loopback (HTTP and HTTPS) over a migrated database in a
// temporary folder, ready at once.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "db/database.h"
#include "http/server.h"
#include "http_client.h"
#include "process.h"

namespace mercavo::test {

// HTTP and HTTPS listeners on 127.0.0.1 serving one service (or one handler, every request
// admitted with the default body limit).
class Servers {
public:
    explicit Servers(http::Service service, http::Timeouts timeouts = {});
    explicit Servers(http::Handler handler, http::Timeouts timeouts = {})
        : Servers(http::Service{nullptr, std::move(handler)}, timeouts) {}
    ~Servers();
    std::string shutdown(std::chrono::milliseconds grace);
    // Shuts down (1 s of grace), stops the I/O threads and waits for the workers; the I/O context
    // itself stays until the destructor.
    void stop();
    std::string url(const std::string& path) const;
    std::string tlsUrl(const std::string& path) const;
    int port() const { return http_->port(); }
    int tlsPort() const { return https_->port(); }

private:
    TempDir dir_;
    boost::asio::io_context io_;
    boost::asio::thread_pool workers_;
    std::optional<http::Server> http_, https_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

class TestApp {
public:
    // seedAdmin: run the start-up preparation (migrations, first administrator).
    explicit TestApp(bool seedAdmin = true);
    ~TestApp();

    App& app() { return *app_; }
    db::Database& db() { return *db_; }
    std::string url(const std::string& path) const { return servers_->url(path); }
    std::string tlsUrl(const std::string& path) const { return servers_->tlsUrl(path); }

    // Logs in through POST /login and returns the "Cookie: pos_session=..." header, or empty.
    std::string login(const std::string& username, const std::string& password);
    // Creates an active user with the given permission codes directly in the database.
    int64_t addUser(const std::string& username, const std::string& password, const std::string& role,
                    const std::vector<std::string>& permissions);

    HttpResult get(const std::string& path, const std::string& cookie = "") const;
    HttpResult post(const std::string& path, const std::string& json, const std::string& cookie = "") const;

    TempDir dir;

private:
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<App> app_;
    std::unique_ptr<Servers> servers_;
    http::Service routes_;
};

}  // namespace mercavo::test
