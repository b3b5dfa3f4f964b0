#include "updater/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "updater/clock.h"

namespace mercavo::updater {

bool Log::Open(const std::filesystem::path& path) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  return fd_ >= 0;
}

void Log::Line(const std::string& text) {
  std::string line = LogTimestamp(std::time(nullptr)) + " " + text + "\n";
  if (fd_ < 0) {
    fallback_ << line << std::flush;
    return;
  }
  for (size_t done = 0; done < line.size();) {
    ssize_t w = ::write(fd_, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

void Log::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace mercavo::updater
