#pragma once
// Progress of the database preparation that runs while the servers already answer. Written by the
// preparation task, read by requests.
#include <chrono>
#include <shared_mutex>
#include <string>

namespace mercavo {

class StartupStatus {
public:
    using Clock = std::chrono::steady_clock;

    struct Snapshot {
        bool ready;
        std::string message;
        Clock::duration wait;  // time still to wait before the start-up page may move on
    };

    explicit StartupStatus(Clock::duration minDelay, Clock::time_point started = Clock::now())
        : started_(started), minDelay_(minDelay) {}

    void MarkReady();
    // The error's text is kept and shown until the program is restarted; an empty text is ignored.
    void MarkError(const std::string& error);
    Snapshot snapshot(Clock::time_point now = Clock::now()) const;

private:
    mutable std::shared_mutex mu_;
    Clock::time_point started_;
    Clock::duration minDelay_;
    bool ready_ = false;
    std::string err_;
};

}  // namespace mercavo
