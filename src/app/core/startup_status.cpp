/*
 * Reports start-up progress to pollers: a recorded error outranks readiness until MarkReady clears
 * it, and readiness shows only once the minimum delay has passed.
 */
#include "app/core/startup_status.h"

#include <mutex>

namespace mercavo {

void StartupStatus::MarkReady() {
    std::unique_lock lock(mu_);
    ready_ = true;
    err_.clear();
}

void StartupStatus::MarkError(const std::string& error) {
    if (error.empty()) return;
    std::unique_lock lock(mu_);
    err_ = error;
}

StartupStatus::Snapshot StartupStatus::snapshot(Clock::time_point now) const {
    std::shared_lock lock(mu_);
    // With a 3 s minimum delay, a poll after 1 s gets 2 s and one after 5 s gets 0.
    auto wait = std::max(Clock::duration::zero(), started_ + minDelay_ - now);
    if (!err_.empty()) return {false, err_, wait};
    if (!ready_ || wait > Clock::duration::zero()) return {false, "Verificando base de datos...", wait};
    return {true, "Base de datos lista.", Clock::duration::zero()};
}

}  // namespace mercavo
