#pragma once
// The application object: built once at start-up, shared by every request. Wiring only: it owns
// the shared services and the areas, and Routes() lets each area add its routes. Business rules
// live in the areas' operations (src/app/<area>/).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/auth/auth.h"
#include "app/backups/backups.h"
#include "app/cash/cash.h"
#include "app/closings/closings.h"
#include "app/sales/sales.h"
#include "app/catalog/catalog.h"
#include "app/imports/imports.h"
#include "app/core/services.h"
#include "app/customers/customers.h"
#include "app/network/network.h"
#include "app/pages/pages.h"
#include "app/pages/web_assets.h"
#include "app/payouts/payouts.h"
#include "app/printing/printing.h"
#include "app/reports/reports.h"
#include "app/settings/settings.h"
#include "app/stock/stock.h"
#include "app/users/users.h"
#include "config/config.h"
#include "db/database.h"
#include "http/message.h"

namespace mercavo {

class App {
public:
    // startup: the progress record the start-up page shows (by default one that holds the page
    // for 3 seconds at least).
    App(db::Database& db, Config cfg, std::shared_ptr<StartupStatus> startup = nullptr);
    ~App();

    // What the servers serve: the route table, with each route's admission (body limit, session).
    http::Service Routes();

    const Config& config() const { return cfg_; }
    Services& services() { return services_; }
    StartupStatus& startup() { return *startup_; }
    Permissions& permissions() { return permissions_; }

    Auth& auth() { return auth_; }
    Users& users() { return users_; }
    Cash& cash() { return cash_; }
    Sales& sales() { return sales_; }
    Printing& printing() { return printing_; }
    Backups& backups() { return backups_; }

private:
    // Every minute, forget expired sessions and spent throttle counters, and give memory freed
    // by large answers back to the system.
    void sweepLoop();

    db::Database& db_;
    Config cfg_;
    std::shared_ptr<StartupStatus> startup_;
    PageTemplates templates_;
    SessionStore sessions_;
    Permissions permissions_;
    LoginThrottle loginThrottle_;
    Services services_;

    Auth auth_;
    Users users_;
    ShopSettings settings_;
    Pages pages_;
    Network network_;
    Catalog catalog_;
    Stock stock_;
    Imports imports_;
    Cash cash_;
    Backups backups_;
    Closings closings_;
    Sales sales_;
    Printing printing_;
    Customers customers_;
    Payouts payouts_;
    Reports reports_;

    std::mutex sweepMu_;  // guards stopping_
    std::condition_variable sweepWake_;
    bool stopping_ = false;
    std::thread sweeper_;
};

}  // namespace mercavo
