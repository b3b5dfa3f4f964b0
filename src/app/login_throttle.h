#pragma once
// Failed-login counter per client address: too many failures in a window lock the address.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace mercavo {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle(int maxAttempts, Clock::duration window, Clock::duration lockout)
        : maxAttempts_(maxAttempts), window_(window), lockout_(lockout) {}

    // Whether an attempt may proceed; when not, *retryAfter holds the time left of the lock.
    bool allow(const std::string& address, Clock::duration* retryAfter, Clock::time_point now = Clock::now());
    void recordFailure(const std::string& address, Clock::time_point now = Clock::now());
    void reset(const std::string& address);

private:
    struct AttemptCounter {
        int count = 0;
        Clock::time_point firstSeen;
        Clock::time_point lockUntil{};  // none when not later than now
    };

    std::mutex mu_;
    std::map<std::string, AttemptCounter> attempts_;
    int maxAttempts_;
    Clock::duration window_;
    Clock::duration lockout_;
};

}  // namespace mercavo
