#include <chrono>

#include "app/app.h"
#include "http/json.h"

namespace mercavo {

void App::startupStatusHandler(const http::Request&, http::Response& res) {
    auto snap = startup_->snapshot();
    http::writeJSON(res, {
                             {"ready", snap.ready},
                             {"message", snap.message},
                             {"wait_ms", std::chrono::duration_cast<std::chrono::milliseconds>(snap.wait).count()},
                             {"redirect_to", "/login"},
                         });
}

}  // namespace mercavo
