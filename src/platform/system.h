#pragma once
// The process and its machine: the executable's own path, the host name, the environment.
#include <string>

namespace mercavo::platform {

// The folder of the running executable, with symbolic links resolved (as reported when they
// cannot be), or empty when the system does not tell.
std::string executableDir();
// The machine's name, or empty.
std::string hostName();
// Sets a variable of this process's environment (inherited by the programs it starts).
void setEnvironmentVariable(const std::string& name, const std::string& value);

// The updater's file name, beside Mercavo's executable.
extern const char* const kUpdaterFileName;

}  // namespace mercavo::platform
