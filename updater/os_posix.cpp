/*
 * Implements the updater's system layer with POSIX and Linux calls, mostly one call per function,
 * so errno is still the call's own when a failure is returned. Files travel as bare descriptors:
 * OpenFile hands one out, and the caller must give it back to CloseFile. A replacement that has to
 * last follows the order WriteAll, SyncFile, CloseFile, MoveOver, SyncFolder.
 */
#include "updater/os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mercavo::updater::os {

int OpenFile(const std::filesystem::path& path, OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::CreateExclusive: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::Read: flags |= O_RDONLY; break;
  }
  // The mode counts only when the call creates the file; an existing one keeps its permissions.
  return ::open(path.c_str(), flags, 0600);
}

long ReadSome(int fd, char* data, std::size_t size) {
  ssize_t n;
  // A signal can interrupt the read before any data arrives; that is no failure, so the call is
  // repeated.
  do n = ::read(fd, data, size);
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  // write may take less than it was offered: if 4 of 10 bytes go out, the next round offers the
  // remaining 6. A size of 0 succeeds without a call.
  for (std::size_t done = 0; done < size;) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

int CloseFile(int fd) { return ::close(fd); }

bool MoveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

void SyncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool MakeOwnerDir(const std::filesystem::path& dir) { return ::mkdir(dir.c_str(), 0700) == 0; }

bool Stat(const std::filesystem::path& path, FileInfo& info) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  info.isDir = S_ISDIR(st.st_mode);
  info.size = st.st_size;
  info.modified = st.st_mtime;
  return true;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  return strerror_r(err, buf, sizeof buf);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

int ProcessId() { return static_cast<int>(::getpid()); }

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  // Linux keeps this link pointing at the running binary. With the error code overload a failed
  // read gives an empty path, not an exception.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path();
}

std::tm LocalTime(std::time_t t, long& utcOffsetSeconds) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // Seconds east of UTC, daylight saving included: -18000 for UTC-5.
  utcOffsetSeconds = tm.tm_gmtoff;
  return tm;
}

int ParseIPAddress(const std::string& text, unsigned char bytes[16]) {
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return 4;
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return 16;
  return 0;
}

}  // namespace mercavo::updater::os
