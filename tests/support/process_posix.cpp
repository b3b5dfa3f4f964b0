/*
 * Starts a child with posix_spawn, sends its standard error to a temporary log file and follows it
 * by process id. Both waitForOutput and wait poll with a non-blocking waitpid every 20 ms;
 * whichever reaps the child records its result in status_ and sets done_. From then on the system
 * may give the id to another process, which is why signal and the destructor look at done_ before
 * sending anything. Nothing locks these fields, so calls from several threads need outside
 * locking.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mercavo::test {

Process::Process(const std::string& path, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& extraEnv) {
    char tmpl[] = "/tmp/mercavo-log-XXXXXX";
    // mkstemp creates the file and writes the final name into tmpl. The descriptor is not kept,
    // because the child opens the log by name.
    int fd = ::mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    logPath_ = tmpl;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The name is the part before '=', so "HOME=/root" is dropped when extraEnv has "HOME";
        // the new value is added below.
        if (!extraEnv.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change after this loop until the spawn.
    // The same holds for argv and argvStore.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStore{path};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_APPEND, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so rc is what tells failure.
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    process_ = pid;
}

long Process::pid() const { return static_cast<long>(process_); }

Process::~Process() {
    if (!done_ && pid_t(process_) > 0) {
        ::kill(pid_t(process_), SIGKILL);
        ::waitpid(pid_t(process_), nullptr, 0);
    }
    ::unlink(logPath_.c_str());
}

std::string Process::output() const { return readAll(logPath_); }

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (output().find(text) != std::string::npos) return true;
        // The pass that reaps the child does not give up yet: text may have been written between
        // the read above and the exit, so the next pass reads the log again.
        if (!done_) {
            int status;
            if (::waitpid(pid_t(process_), &status, WNOHANG) == pid_t(process_)) {
                done_ = true;
                // A normal exit gives its own code; death by a signal gives 128 plus its number,
                // so SIGKILL (9) becomes 137.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        } else {
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Process::signal(int sig) {
    if (!done_) ::kill(pid_t(process_), sig);
}

int Process::wait(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done_) {
        int status;
        if (::waitpid(pid_t(process_), &status, WNOHANG) == pid_t(process_)) {
            done_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid_t(process_), SIGKILL);
            ::waitpid(pid_t(process_), nullptr, 0);
            // status_ keeps its initial -1, so later calls to wait return -1 as well.
            done_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

}  // namespace mercavo::test
