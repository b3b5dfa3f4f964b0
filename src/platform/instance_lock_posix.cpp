#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace mercavo::platform {
namespace {

// "open /path: permission denied", like the other file errors.
std::runtime_error systemError(const char* op, const std::string& path) {
    std::string text = std::strerror(errno);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return std::runtime_error(std::string(op) + " " + path + ": " + text);
}

}  // namespace

std::optional<InstanceLock> InstanceLock::acquire(const std::string& path) {
    // Close-on-exec: a browser or the updater started by this process must not keep the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw systemError("open", path);
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        errno = err;
        throw systemError("flock", path);
    }
    return InstanceLock(fd, path);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNone) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, kNone);
        path_ = std::move(other.path_);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

void InstanceLock::publish(const std::string& note) {
    int fd = static_cast<int>(handle_);
    // Written in place: the lock belongs to this very file, so it is never replaced by another.
    if (::ftruncate(fd, 0) != 0) throw systemError("truncate", path_);
    std::string text = note + "\n";
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw systemError("write", path_);
        done += static_cast<size_t>(n);
    }
}

std::string InstanceLock::readNote(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // A note is whole once its line feed is there.
    auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace mercavo::platform
