#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace mercavo::updater {

inline constexpr const char* kLogFileName = "actualizador.log";

// actualizador.log: one line per event, prefixed with the local date and time. Until a file is
// opened (or when it cannot be), lines go to the fallback stream.
class Log {
 public:
  explicit Log(std::ostream& fallback) : fallback_(fallback) {}
  ~Log() { Close(); }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Opens the file for appending, created readable by the owner only.
  bool Open(const std::filesystem::path& path);
  void Line(const std::string& text);
  void Close();

 private:
  std::ostream& fallback_;
  int fd_ = -1;  // a descriptor of updater/os.h
};

}  // namespace mercavo::updater
