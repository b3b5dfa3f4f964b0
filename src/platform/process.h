#pragma once
// Starting other programs: detached (the updater) or watched (a browser window).
#include <sys/types.h>

#include <string>
#include <vector>

namespace mercavo::platform {

// Starts a program in its own session with no terminal and standard streams on /dev/null, and
// lets it go: it is never waited for and outlives this process. Throws std::runtime_error with
// the system's reason when it cannot be started.
void startDetached(const std::string& path, const std::vector<std::string>& args, const std::string& workDir);

// Starts a program to be watched; returns its process id, or -1 when it could not be started.
pid_t startWatched(const std::string& path, const std::vector<std::string>& args);
// Waits for a watched program to end.
void waitFor(pid_t pid);
void kill(pid_t pid);

}  // namespace mercavo::platform
