#pragma once
// Failed-password counter per client address: too many failures in a window lock the address.
//
// An attempt is counted when it starts, before the password is checked, so parallel guesses
// cannot outrun the lock; a successful attempt then takes back only the failures recorded
// against the same user name, so a good login of one's own never clears guesses at another
// account.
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

    // Whether the address is locked now; when it is, *retryAfter holds the time left.
    bool locked(const std::string& address, Clock::duration* retryAfter, Clock::time_point now = Clock::now());

    // Counts an attempt at a user's password from an address as a failure, unless the address is
    // locked (then false, with the time left in *retryAfter). Follow it with `succeeded` when the
    // password matched, or `withdraw` when the attempt ended before the password was checked.
    bool begin(const std::string& address, const std::string& username, Clock::duration* retryAfter,
               Clock::time_point now = Clock::now());
    // The password matched: forgets the failures of that address against that user name.
    void succeeded(const std::string& address, const std::string& username);
    // Takes back the one attempt counted by `begin`.
    void withdraw(const std::string& address, const std::string& username);

    // Drops the counters whose window and lock have both ended.
    void sweep(Clock::time_point now = Clock::now());

private:
    struct AttemptCounter {
        int count = 0;  // failures in the window, all user names together
        std::map<std::string, int> byUser;
        Clock::time_point firstSeen;
        Clock::time_point lockUntil{};  // none when not later than now
    };
    bool lockedLocked(AttemptCounter& c, Clock::duration* retryAfter, Clock::time_point now);
    void forget(const std::string& address, const std::string& username, bool all);

    std::mutex mu_;  // guards attempts_
    std::map<std::string, AttemptCounter> attempts_;
    int maxAttempts_;
    Clock::duration window_;
    Clock::duration lockout_;
};

}  // namespace mercavo
