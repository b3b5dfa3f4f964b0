/*
 * Wires the application together: shared services are built first, then the areas that use them,
 * and a background thread sweeps about once a minute until destruction. An area that needs another
 * gets it in its constructor or in registerRoutes, so a constructor dependency must be declared
 * earlier in app.h.
 */
#include "app/app.h"

#include "app/core/route_table.h"
#include "platform/memory.h"

namespace mercavo {

// Members are built in the order app.h declares them, whatever the order here. sweeper_ stays last
// because its thread starts at once and uses the stores, sweepMu_ and stopping_.
App::App(db::Database& db, Config cfg, std::shared_ptr<StartupStatus> startup)
    : db_(db),
      cfg_(std::move(cfg)),
      startup_(startup ? std::move(startup) : std::make_shared<StartupStatus>(std::chrono::seconds(3))),
      permissions_(db),
      loginThrottle_(8, std::chrono::seconds(300), std::chrono::seconds(300)),
      services_{db_, cfg_, sessions_, permissions_, loginThrottle_, *startup_, templates_},
      auth_(services_),
      users_(services_),
      settings_(services_),
      pages_(services_, auth_),
      network_(services_, pages_),
      catalog_(services_),
      stock_(services_),
      imports_(services_),
      cash_(services_),
      backups_(services_),
      closings_(services_, cash_, [this] { backups_.afterClose(); }),
      sales_(services_),
      printing_(services_, settings_, sales_),
      customers_(services_),
      payouts_(services_),
      reports_(services_, cash_, users_),
      sweeper_([this] { sweepLoop(); }) {}

App::~App() {
    {
        // Set under the mutex so that the wake-up cannot fall between the sweeper's check of
        // stopping_ and its wait. The join must finish before the members the thread uses are
        // destroyed.
        std::lock_guard lock(sweepMu_);
        stopping_ = true;
    }
    sweepWake_.notify_all();
    sweeper_.join();
}

void App::sweepLoop() {
    std::unique_lock lock(sweepMu_);
    // A timeout with stopping_ still false gives false and runs one sweep; stopping_ gives true
    // and ends the loop.
    while (!sweepWake_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; })) {
        sessions_.sweep();
        loginThrottle_.sweep();
        platform::releaseFreedMemory();
    }
}

http::Service App::Routes() {
    RouteTable routes(services_, [this](const http::Request& req, http::Response& res) { pages_.home(req, res); });
    pages_.registerRoutes(routes);
    auth_.registerRoutes(routes, settings_);
    network_.registerRoutes(routes);
    settings_.registerRoutes(routes);
    users_.registerRoutes(routes);
    catalog_.registerRoutes(routes);
    stock_.registerRoutes(routes);
    imports_.registerRoutes(routes);
    cash_.registerRoutes(routes);
    closings_.registerRoutes(routes);
    backups_.registerRoutes(routes);
    sales_.registerRoutes(routes, stock_);
    printing_.registerRoutes(routes);
    customers_.registerRoutes(routes, printing_);
    payouts_.registerRoutes(routes, printing_);
    reports_.registerRoutes(routes);
    return routes.service();
}

}  // namespace mercavo
