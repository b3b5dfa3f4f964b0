#pragma once

#include <chrono>
#include <filesystem>
#include <utility>

namespace mercavo::updater {

inline constexpr const char* kLockFileName = "actualizador.lock";
inline constexpr std::chrono::seconds kLockStaleAfter{3600};

// The file "actualizador.lock" that keeps two updater runs from working in the same folder.
// It holds the process id and the start time; releasing (or destroying) the lock deletes it.
class Lock {
 public:
  Lock() = default;
  explicit Lock(std::filesystem::path path) : path_(std::move(path)) {}
  Lock(Lock&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() { Release(); }

  // Deletes the lock file; nothing happens for an absent lock.
  void Release();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Creates the lock file exclusively. A lock file older than `staleAfter` was left by a run that
// died and is replaced. Throws UpdateError "ya hay una actualizacion en curso" for a fresh one.
Lock AcquireLock(const std::filesystem::path& dir, std::chrono::seconds staleAfter);

}  // namespace mercavo::updater
