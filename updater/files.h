#pragma once

#include <filesystem>
#include <string>

namespace mercavo::updater {

// Creates the folder and its missing parents, readable by the owner only.
// Throws UpdateError with the system's reason.
void MakeOwnerDirs(const std::filesystem::path& dir);

// "<path>: <reason>" for a failed system call on a path.
std::string PathError(const std::filesystem::path& path, int err);

}  // namespace mercavo::updater
