#include "updater/state.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>

#include <nlohmann/json.hpp>

#include "updater/clock.h"
#include "updater/files.h"
#include "updater/os.h"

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
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    std::filesystem::path tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%06x", (seed ^ (counter++ * 2654435761u)) & 0xffffffu);
      tmp = dir / (std::string("estado.json.tmp-") + suffix);
      fd = os::OpenFile(tmp, os::OpenMode::CreateExclusive);
    }
    if (fd < 0) return;
    bool ok = os::WriteAll(fd, text.data(), text.size());
    // On disk before the rename, so a crash leaves the old state or the new one, never half.
    ok = ok && os::SyncFile(fd);
    ok = os::CloseFile(fd) == 0 && ok;
    // The replace is one step; readers never see the file missing.
    if (!ok || !os::MoveOver(tmp, target)) {
      os::RemoveFile(tmp);
      return;
    }
    // And the rename itself survives a power cut once the folder is flushed.
    os::SyncFolder(dir);
  } catch (...) {
    // The state file is informative only; the run goes on without it.
  }
}

}  // namespace mercavo::updater
