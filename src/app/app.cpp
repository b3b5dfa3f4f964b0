#include "app/app.h"

#include "app/web_assets.h"

namespace mercavo {

App::App(db::Database& db, Config cfg)
    : db_(db),
      cfg_(std::move(cfg)),
      startup_(std::make_shared<StartupStatus>(std::chrono::seconds(3))),
      templates_(std::make_unique<PageTemplates>()),
      loginThrottle_(8, std::chrono::seconds(300), std::chrono::seconds(300)) {}

App::~App() = default;

}  // namespace mercavo
