#pragma once

#include <filesystem>
#include <string>

namespace mercavo::updater {

inline constexpr const char* kStateFileName = "estado.json";

// How the last run went, kept in estado.json for support.
struct State {
  std::string Status;  // "checking", "no_update", "downloading", "ready", "launched", "error"
  std::string CurrentVersion;
  std::string TargetVersion;  // left out when empty
  std::string Message;        // left out when empty
  std::string UpdatedAt;      // set when written
};

// The JSON text of the state: two-space indentation and a final line feed.
std::string EncodeState(const State& state);

// Replaces estado.json atomically with the state stamped with the current time. Failures are
// ignored: the previous file stays as it was.
void WriteState(const std::filesystem::path& dir, State state);

}  // namespace mercavo::updater
