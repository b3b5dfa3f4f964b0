#pragma once
// One running Mercavo per data folder.
#include <cstdint>
#include <optional>
#include <string>

namespace mercavo::platform {

// An exclusive lock on a file in the data folder, held for as long as this object lives. The
// system lets go of it however the process ends, a crash included, so it is never stale. The
// file also carries a short note from the holder to a later start: its window address.
class InstanceLock {
public:
    // Takes the lock without waiting; nothing when another process holds it. Throws
    // std::runtime_error with the system's reason when the file cannot be opened or locked.
    static std::optional<InstanceLock> acquire(const std::string& path);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Replaces the note. Throws std::runtime_error when it cannot be written.
    void publish(const std::string& note);

    // The note of the holder of the lock file at `path`; empty when there is none yet.
    static std::string readNote(const std::string& path);

private:
    InstanceLock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;  // the open lock file: a descriptor on POSIX, a HANDLE on Windows
    std::string path_;
};

}  // namespace mercavo::platform
