#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "updater/http_client.h"
#include "updater/manifest.h"

namespace mercavo::updater {

inline constexpr std::chrono::seconds kDownloadTimeout{600};

// "Mercavo-Setup-" + version + ".exe"
std::string InstallerFileName(const std::string& version);

// Streams the installer into "<name>.part" while hashing it and gives it its final name only
// after its size and SHA-256 match the manifest; a good installer already in place is reused.
// `http` nullptr: a client with a 10-minute limit. Returns the installer's path; throws UpdateError.
std::filesystem::path Download(const Context& ctx, const HttpClient* http, const std::filesystem::path& dir,
                               const Manifest& manifest);

// Whether the path is a readable regular file of that size whose SHA-256 equals the hex digest
// (either case).
bool fileMatches(const std::filesystem::path& path, int64_t size, const std::string& sha256);

}  // namespace mercavo::updater
