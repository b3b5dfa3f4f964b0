/*
 * Takes and gives up the updater's lock file. A Lock owns the file as long as its path_ is not
 * empty, and AcquireLock returns such an owner or throws.
 */
#include "updater/lock.h"

#include <cerrno>
#include <ctime>
#include <string>

#include "updater/clock.h"
#include "updater/errors.h"
#include "updater/files.h"
#include "updater/os.h"

namespace mercavo::updater {
Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    // The file held so far is deleted first; emptying other then keeps its destructor from
    // deleting the file taken over.
    Release();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void Lock::Release() {
  if (path_.empty()) return;
  os::RemoveFile(path_);
  // Cleared so that a second call cannot delete a lock that another run has since created.
  path_.clear();
}

Lock AcquireLock(const std::filesystem::path& dir, std::chrono::seconds staleAfter) {
  MakeOwnerDirs(dir);
  std::filesystem::path path = dir / kLockFileName;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = os::OpenFile(path, os::OpenMode::CreateExclusive);
    if (fd >= 0) {
      std::string content = std::to_string(os::ProcessId()) + "\n" + Rfc3339Local(std::time(nullptr)) + "\n";
      bool written = os::WriteAll(fd, content.data(), content.size());
      // Saved before closing, which may change errno.
      int writeErr = errno;
      if (os::CloseFile(fd) != 0 && written) {
        written = false;
        writeErr = errno;
      }
      if (!written) {
        // An empty lock would hold off every run for an hour.
        os::RemoveFile(path);
        throw UpdateError(PathError(path, writeErr));
      }
      return Lock(path);
    }
    if (errno != EEXIST) throw UpdateError(PathError(path, errno));

    os::FileInfo info;
    if (!os::Stat(path, info)) {
      if (errno == ENOENT) continue;  // the other run just finished
      throw UpdateError(PathError(path, errno));
    }
    std::time_t age = std::time(nullptr) - info.modified;
    // With 3600 seconds allowed, an age of 3600 still blocks and 3601 is stale; the file is then
    // removed and the second pass tries to create it again.
    if (age <= staleAfter.count()) throw UpdateError("ya hay una actualizacion en curso");
    if (!os::RemoveFile(path) && errno != ENOENT) throw UpdateError(PathError(path, errno));
  }
  throw UpdateError("no se pudo adquirir el bloqueo de actualizacion");
}

}  // namespace mercavo::updater
