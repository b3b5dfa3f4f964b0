#pragma once
// The application object: shared by every request, built once at start-up.
#include <memory>

#include "app/startup_status.h"
#include "config/config.h"
#include "db/database.h"
#include "http/message.h"

namespace mercavo {

class App {
public:
    App(db::Database& db, Config cfg);

    // The handler that serves every request: security headers around the route table.
    http::Handler Routes();

    StartupStatus& startup() { return *startup_; }
    void SetStartupStatus(std::shared_ptr<StartupStatus> status) { startup_ = std::move(status); }
    const Config& config() const { return cfg_; }
    bool startupReady() const { return startup_->snapshot().ready; }

private:
    void startupStatusHandler(const http::Request& req, http::Response& res);
    void notFound(const http::Request& req, http::Response& res);

    db::Database& db_;
    Config cfg_;
    std::shared_ptr<StartupStatus> startup_;
};

}  // namespace mercavo
