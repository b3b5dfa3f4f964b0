/*
 * Charges each password attempt to its client address before the check, and refuses the address
 * while a lock runs. Every call to `begin` that returns true should be followed by `succeeded` or
 * `withdraw`; with neither, the attempt stays counted as a failure. The total of an address equals
 * the sum of its per-user counts, and both change together under one mutex.
 */
#include "app/core/login_throttle.h"

namespace mercavo {

// Call with `mu_` held: it takes no lock itself and may reset the counter.
bool LoginThrottle::lockedLocked(AttemptCounter& c, Clock::duration* retryAfter, Clock::time_point now) {
    if (c.lockUntil > now) {
        if (retryAfter) *retryAfter = c.lockUntil - now;
        return true;
    }
    // The window is fixed from `firstSeen`, not sliding, so later attempts do not extend it.
    if (now - c.firstSeen > window_) {
        c.count = 0;
        c.byUser.clear();
        c.firstSeen = now;
    }
    return false;
}

bool LoginThrottle::locked(const std::string& address, Clock::duration* retryAfter, Clock::time_point now) {
    if (address.empty()) return false;
    std::lock_guard lock(mu_);
    auto it = attempts_.find(address);
    return it != attempts_.end() && lockedLocked(it->second, retryAfter, now);
}

bool LoginThrottle::begin(const std::string& address, const std::string& username, Clock::duration* retryAfter,
                          Clock::time_point now) {
    if (address.empty()) return true;
    std::lock_guard lock(mu_);
    auto [it, created] = attempts_.try_emplace(address, AttemptCounter{0, {}, now, {}});
    AttemptCounter& c = it->second;
    if (lockedLocked(c, retryAfter, now)) return false;
    ++c.count;
    ++c.byUser[username];
    // With a limit of 5, the fifth attempt still goes ahead but sets the lock, and the sixth is
    // refused.
    if (c.count >= maxAttempts_) c.lockUntil = now + lockout_;
    return true;
}

void LoginThrottle::forget(const std::string& address, const std::string& username, bool all) {
    if (address.empty()) return;
    std::lock_guard lock(mu_);
    auto it = attempts_.find(address);
    if (it == attempts_.end()) return;
    AttemptCounter& c = it->second;
    auto user = c.byUser.find(username);
    // Nothing to take back when a new window cleared the counts since `begin`.
    if (user == c.byUser.end()) return;
    // With 5 counted, 2 of them for this user, success leaves 3 while a withdrawal leaves 4.
    int taken = all ? user->second : 1;
    c.count -= taken;
    if ((user->second -= taken) <= 0) c.byUser.erase(user);
    // A lock set by the attempts just taken back no longer stands.
    if (c.count < maxAttempts_) c.lockUntil = {};
    if (c.count <= 0) attempts_.erase(it);
}

void LoginThrottle::succeeded(const std::string& address, const std::string& username) { forget(address, username, true); }

void LoginThrottle::withdraw(const std::string& address, const std::string& username) { forget(address, username, false); }

void LoginThrottle::sweep(Clock::time_point now) {
    std::lock_guard lock(mu_);
    std::erase_if(attempts_, [&](const auto& entry) {
        return entry.second.lockUntil <= now && now - entry.second.firstSeen > window_;
    });
}

}  // namespace mercavo
