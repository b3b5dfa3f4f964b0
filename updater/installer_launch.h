#pragma once

#include <filesystem>
#include <string>

namespace mercavo::updater {

// Switches of the installer: no window or question, no restart, close the running Mercavo.
inline constexpr const char* kInstallerSwitches[] = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                     "/CLOSEAPPLICATIONS"};

// Starts the installer with administrator rights and returns once it is running (the updater
// never waits for the installer): on Windows ShellExecuteW with the verb "runas", elsewhere
// through `pkexec` (replaced by tests). A refused or failed elevation throws UpdateError
// "Windows no pudo iniciar el instalador elevado: codigo %d (%v)".
void launchInstaller(const std::filesystem::path& installer, const std::string& pkexec = "pkexec");

}  // namespace mercavo::updater
