/*
 * Writes time-stamped lines to a file opened for appending, or to the fallback stream while none
 * is open.
 */
#include "updater/log.h"

#include <ctime>

#include "updater/clock.h"
#include "updater/os.h"

namespace mercavo::updater {

bool Log::Open(const std::filesystem::path& path) {
  Close();
  fd_ = os::OpenFile(path, os::OpenMode::Append);
  return fd_ >= 0;
}

void Log::Line(const std::string& text) {
  std::string line = LogTimestamp(std::time(nullptr)) + " " + text + "\n";
  if (fd_ < 0) {
    fallback_ << line << std::flush;
    return;
  }
  os::WriteAll(fd_, line.data(), line.size());
}

void Log::Close() {
  if (fd_ >= 0) os::CloseFile(fd_);
  // Reset so that a second Close does nothing and later lines go to the fallback.
  fd_ = -1;
}

}  // namespace mercavo::updater
