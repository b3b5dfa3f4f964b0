/*
 * Counts failed logins per client address and refuses further attempts while a lock runs; the
 * methods share attempts_ under mu_, and a caller asks allow first, then reports the outcome
 * through recordFailure or reset.
 */
#include "app/login_throttle.h"

namespace mercavo {

bool LoginThrottle::allow(const std::string& address, Clock::duration* retryAfter, Clock::time_point now) {
    if (address.empty()) return true;
    std::lock_guard lock(mu_);
    auto it = attempts_.find(address);
    if (it == attempts_.end()) {
        attempts_[address] = AttemptCounter{0, now, {}};
        return true;
    }
    AttemptCounter& c = it->second;
    if (c.lockUntil > now) {
        if (retryAfter) *retryAfter = c.lockUntil - now;
        return false;
    }
    if (now - c.firstSeen > window_) {
        c.count = 0;
        c.firstSeen = now;
    }
    return true;
}

void LoginThrottle::recordFailure(const std::string& address, Clock::time_point now) {
    if (address.empty()) return;
    std::lock_guard lock(mu_);
    auto [it, created] = attempts_.try_emplace(address, AttemptCounter{0, now, {}});
    AttemptCounter& c = it->second;
    if (now - c.firstSeen > window_) {
        c.count = 0;
        c.firstSeen = now;
    }
    // Raised before the comparison: with maxAttempts_ at 5, the fifth failure inside a window sets
    // lockUntil, and the first four leave it alone.
    if (++c.count >= maxAttempts_) c.lockUntil = now + lockout_;
}

void LoginThrottle::reset(const std::string& address) {
    std::lock_guard lock(mu_);
    attempts_.erase(address);
}

}  // namespace mercavo
