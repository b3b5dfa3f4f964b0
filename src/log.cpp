#include "log.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "config/time_zone.h"

namespace mercavo {

void logLine(std::string_view message) {
    std::string line = formatLocal(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S ");
    line.append(message);
    line += '\n';
    // One write per line keeps lines from different threads whole; the flush sends it at once
    // where the C runtime buffers a redirected stderr (Windows does).
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace mercavo
