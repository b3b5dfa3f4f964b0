#pragma once
// What every area shares: the database, the configuration, sessions, permissions, the login
// throttle, the start-up status and the page templates. Owned by App; areas hold a reference.
#include "app/core/login_throttle.h"
#include "app/core/permissions.h"
#include "app/core/sessions.h"
#include "app/core/startup_status.h"
#include "config/config.h"
#include "db/database.h"

namespace mercavo {

class PageTemplates;

struct Services {
    db::Database& db;
    const Config& cfg;
    SessionStore& sessions;
    Permissions& permissions;
    LoginThrottle& loginThrottle;
    StartupStatus& startup;
    const PageTemplates& templates;
};

}  // namespace mercavo
