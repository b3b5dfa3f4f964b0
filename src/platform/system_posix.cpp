/*
 * Answers questions about the process and its machine through Linux and POSIX calls, with an empty
 * string for failure.
 */
#include "platform/system.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace mercavo::platform {

const char* const kUpdaterFileName = "mercavo-actualizador";

std::string executableDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);  // the kernel gives the resolved path
    if (ec) return "";
    // If canonical fails, the link's own target is used instead.
    fs::path resolved = fs::canonical(exe, ec);
    return (ec ? exe : resolved).parent_path().string();
}

std::string hostName() {
    char buf[256] = {};
    // The last byte stays zero, so even a truncated name is terminated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

void setEnvironmentVariable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace mercavo::platform
