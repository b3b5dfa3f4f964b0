/*
 * Creates folders and reads and writes whole files through POSIX calls and streams. Folder
 * creation and writing report a failed call as a FileError built from errno, while reading returns
 * false instead.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mercavo {
namespace {

// Reads errno, so it has to run before any other call, such as close, can change it.
FileError errnoError(const char* op, const std::string& path) {
    std::string text = std::strerror(errno);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return FileError(std::string(op) + " " + path + ": " + text);
}

bool isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void mkdirAll(const std::string& path, mode_t mode) {
    if (path.empty() || isDir(path)) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        errno = ENOTDIR;
        throw errnoError("mkdir", path);
    }
    // The search starts before the last character, so a trailing slash is passed over: "/a/b/" has
    // size 5, the search starts at index 3, finds the slash at 2 and gives the parent "/a".
    auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0) mkdirAll(path.substr(0, slash), mode);
    if (::mkdir(path.c_str(), mode) != 0 && !(errno == EEXIST && isDir(path))) throw errnoError("mkdir", path);
}

void writeFile(const std::string& path, const std::string& content, mode_t mode, bool forceMode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw errnoError("open", path);
    if (forceMode && ::fchmod(fd, mode) != 0) {
        auto err = errnoError("chmod", path);
        ::close(fd);
        throw err;
    }
    size_t done = 0;
    // write may take fewer bytes than it was offered, so the loop goes on from what is done.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = errnoError("write", path);
            ::close(fd);
            throw err;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw errnoError("close", path);
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    out = ss.str();
    return true;
}

}  // namespace mercavo
