/*
 * Prepares a POSIX process to serve; stop requests need nothing here.
 */
#include "platform/stop_signals.h"

#include <sys/resource.h>

#include <csignal>

namespace mercavo::platform {

void prepareServerProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        // The soft limit may rise to the hard one without privileges, say from 1024 to 4096.
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

void onStopRequest(std::function<void()>) {}

}  // namespace mercavo::platform
