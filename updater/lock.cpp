#include "updater/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "updater/clock.h"
#include "updater/errors.h"
#include "updater/files.h"

namespace mercavo::updater {
namespace {

bool writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void Lock::Release() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

Lock AcquireLock(const std::filesystem::path& dir, std::chrono::seconds staleAfter) {
  MakeOwnerDirs(dir);
  std::filesystem::path path = dir / kLockFileName;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string content = std::to_string(::getpid()) + "\n" + Rfc3339Local(std::time(nullptr)) + "\n";
      bool written = writeAll(fd, content);
      int writeErr = errno;
      if (::close(fd) != 0 && written) {
        written = false;
        writeErr = errno;
      }
      if (!written) {
        // An empty lock would hold off every run for an hour.
        ::unlink(path.c_str());
        throw UpdateError(PathError(path, writeErr));
      }
      return Lock(path);
    }
    if (errno != EEXIST) throw UpdateError(PathError(path, errno));

    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // the other run just finished
      throw UpdateError(PathError(path, errno));
    }
    std::time_t age = std::time(nullptr) - st.st_mtime;
    if (age <= staleAfter.count()) throw UpdateError("ya hay una actualizacion en curso");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw UpdateError(PathError(path, errno));
  }
  throw UpdateError("no se pudo adquirir el bloqueo de actualizacion");
}

}  // namespace mercavo::updater
