#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "updater/notice.h"
#include "updater/runner.h"

namespace mercavo::updater {

// What the build and the platform give the program.
struct ProgramSettings {
  std::string DefaultServer;
  std::string PublicKey;  // hex of the publisher's Ed25519 key
  MessageBox ShowMessage;
  InstallerLauncher Launch;
};

// The whole program: command line, updates folder, log, lock and one run. Returns the exit
// status: 2 for a malformed command line, 0 otherwise. `args` excludes the program name.
int RunProgram(const std::vector<std::string>& args, const ProgramSettings& settings, std::ostream& out,
               std::ostream& err);

// The folder "data" beside this executable, or "data" when its path is unknown.
std::filesystem::path defaultDataDir();

}  // namespace mercavo::updater
