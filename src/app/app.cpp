#include "app/app.h"

#include "http/router.h"
#include "http/security_headers.h"

namespace mercavo {

App::App(db::Database& db, Config cfg)
    : db_(db), cfg_(std::move(cfg)), startup_(std::make_shared<StartupStatus>(std::chrono::seconds(3))) {}

http::Handler App::Routes() {
    auto bind = [this](void (App::*h)(const http::Request&, http::Response&)) {
        return [this, h](const http::Request& req, http::Response& res) { (this->*h)(req, res); };
    };
    http::Router router(bind(&App::notFound));
    router.handle("/api/startup/status", bind(&App::startupStatusHandler));
    return http::withSecurityHeaders(std::move(router));
}

void App::notFound(const http::Request&, http::Response& res) { res.text(404, "404 page not found"); }

}  // namespace mercavo
