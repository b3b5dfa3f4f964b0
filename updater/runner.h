#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "updater/http_client.h"

namespace mercavo::updater {

// Starts the verified installer; throws on failure (the text goes to estado.json).
using InstallerLauncher = std::function<void(const std::filesystem::path& installer)>;
// Tells the user that the offered version is ready; returns once the user has seen it.
using UpdateNotifier = std::function<void(const std::string& version)>;

// One updater run: check, download and verify, tell the user, start the installer. Each step
// is recorded in estado.json as it begins.
struct Runner {
  std::string Server;
  std::string PublicKey;  // hex of the publisher's Ed25519 key
  const HttpClient* CheckClient = nullptr;
  const HttpClient* DownloadClient = nullptr;
  std::string CurrentVersion;
  std::filesystem::path UpdatesDir;
  bool CheckOnly = false;
  InstallerLauncher Launcher;  // may be empty
  UpdateNotifier Notifier;     // may be empty

  // "no_update", "ready" or "launched"; throws with the reason of a failed run.
  std::string Run(const Context& ctx) const;
};

}  // namespace mercavo::updater
