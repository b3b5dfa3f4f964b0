/*
 * Starts programs in two ways. A detached one comes from a double fork, so it is not this
 * process's child to wait for, and a pipe brings back the errno of a failed chdir or exec. A
 * watched one is a direct child from posix_spawnp, and its process id goes to waitFor, which reaps
 * it, and to kill.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace mercavo::platform {
namespace {

// The pointers borrow from `path` and `args`, which must outlive the vector; the closing null is
// how exec finds the end.
std::vector<char*> argvFor(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void toDevNull() {
    int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return;
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // If a standard descriptor was closed, open may have returned 0, 1 or 2, which must stay open.
    if (fd > 2) ::close(fd);
}

}  // namespace

// A POSIX program opens its own windows: there is nothing to hide or show.
void startDetached(const std::string& path, const std::vector<std::string>& args, const std::string& workDir,
                   bool /*showWindow*/) {
    // Built before the fork, because the child of a threaded process must not allocate memory.
    auto argv = argvFor(path, args);
    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error(std::strerror(err));
    }
    if (child == 0) {
        // Intermediate child: a new session, then a grandchild that init adopts, so nobody has
        // to wait for it.
        ::close(report[0]);
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        int err = 0;
        if (::chdir(workDir.c_str()) != 0) {
            err = errno;
        } else {
            toDevNull();
            ::execv(path.c_str(), argv.data());
            err = errno;
        }
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int err = 0;
    ssize_t n;
    // Blocks until an errno arrives or the pipe closes, as a successful exec makes it do (n = 0).
    // The parent's own write end must already be closed, or the end of file would never come.
    do n = ::read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == sizeof err) throw std::runtime_error(std::string("fork/exec ") + path + ": " + std::strerror(err));
}

ProcessHandle startWatched(const std::string& path, const std::vector<std::string>& args) {
    auto argv = argvFor(path, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : kNoProcess;
}

void waitFor(ProcessHandle process) {
    int status;
    while (::waitpid(static_cast<pid_t>(process), &status, 0) < 0 && errno == EINTR) {
    }
}

void kill(ProcessHandle process) {
    // Zero or a negative id would signal a whole group or more, kNoProcess (-1) included.
    if (process > 0) ::kill(static_cast<pid_t>(process), SIGKILL);
}

}  // namespace mercavo::platform
