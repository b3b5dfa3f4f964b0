#pragma once
// Runs the real mercavo binary for tests: arguments, environment, its standard error captured.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mercavo::test {

class Process {
public:
    // Starts `path` with args; extraEnv entries are added to (or replace in) the environment.
    Process(const std::string& path, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& extraEnv = {});
    ~Process();

    // Waits until standard error holds `text`; false on time-out or when the process ended first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string output() const;
    // SIGINT or SIGTERM: a stop request (on Windows a Ctrl+Break to the child's console group);
    // SIGKILL: the process ends at once.
    void signal(int sig);
    // Waits for the process to end; returns its exit status, or -1 on time-out (it is then killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The process id.
    long pid() const;

private:
    std::intptr_t process_ = -1;  // the process id on POSIX, its handle on Windows
    std::string logPath_;
    int status_ = -1;
    bool done_ = false;
};

// A fresh temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A TCP port that was free a moment ago, with the three after it free too.
int freePort();
// Whole-file helpers.
std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& content);

}  // namespace mercavo::test
