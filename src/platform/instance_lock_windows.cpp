// The Windows side of platform/instance_lock.h. Windows byte-range locks are mandatory (a locked
// byte cannot be read by anyone else), so the lock covers one byte far past the end of the note:
// a later start can still read the note while this process holds the lock. The system drops the
// lock when the handle closes, which it does for a process that ends in any way.
#include "platform/instance_lock.h"

#include <utility>

#include "platform/windows_text.h"

namespace mercavo::platform {
namespace {

constexpr DWORD kLockOffsetHigh = 0x40000000;  // 2^62: far past any note

OVERLAPPED lockRange() {
    OVERLAPPED range{};
    range.OffsetHigh = kLockOffsetHigh;
    return range;
}

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::optional<InstanceLock> InstanceLock::acquire(const std::string& path) {
    // Shared opening, so that a later start can open the file to try the lock and read the note;
    // the handle is not inherited by the browser or the updater this process starts.
    ScopedHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw systemError("open", path);
    OVERLAPPED range = lockRange();
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        DWORD err = GetLastError();
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::nullopt;
        throw systemError("flock", path, err);
    }
    return InstanceLock(reinterpret_cast<std::intptr_t>(file.release()), path);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNone) CloseHandle(handleOf(handle_));
        handle_ = std::exchange(other.handle_, kNone);
        path_ = std::move(other.path_);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (handle_ != kNone) CloseHandle(handleOf(handle_));
}

void InstanceLock::publish(const std::string& note) {
    // Written in place: the lock belongs to this very file, so it is never replaced by another.
    HANDLE h = handleOf(handle_);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) throw systemError("truncate", path_);
    std::string text = note + "\n";
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
        throw systemError("write", path_);
}

std::string InstanceLock::readNote(const std::string& path) {
    ScopedHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return "";
    std::string text;
    char buf[512];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
        text.append(buf, n);
    }
    // A note is whole once its line feed is there.
    auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace mercavo::platform
