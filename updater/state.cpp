#include "updater/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "updater/clock.h"
#include "updater/files.h"

namespace mercavo::updater {

std::string EncodeState(const State& state) {
  nlohmann::ordered_json doc;
  doc["status"] = state.Status;
  doc["current_version"] = state.CurrentVersion;
  if (!state.TargetVersion.empty()) doc["target_version"] = state.TargetVersion;
  if (!state.Message.empty()) doc["message"] = state.Message;
  doc["updated_at"] = state.UpdatedAt;
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // Like every JSON Mercavo writes: <, > and & escaped. Outside strings JSON has none of them.
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out + "\n";
}

void WriteState(const std::filesystem::path& dir, State state) {
  try {
    state.UpdatedAt = Rfc3339Local(std::time(nullptr));
    std::string text = EncodeState(state);
    MakeOwnerDirs(dir);
    std::filesystem::path target = dir / kStateFileName;
    // A name of its own (created exclusively, owner-only), so two writers never share a temporary.
    std::string tmp = (dir / "estado.json.tmp-XXXXXX").string();
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
      ssize_t w = ::write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += static_cast<size_t>(w);
    }
    // On disk before the rename, so a crash leaves the old state or the new one, never half.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // rename() replaces the old file in one step; readers never see it missing.
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return;
    }
    // And the rename itself survives a power cut once the folder is flushed.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  } catch (...) {
    // The state file is informative only; the run goes on without it.
  }
}

}  // namespace mercavo::updater
