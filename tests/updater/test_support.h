#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_size_limit.h"

namespace mercavo::updater::testing {

// An Ed25519 key pair made for the test, standing in for the publisher's key.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string PublicHex() const;
  std::string Sign(const std::string& message) const;  // 64 raw bytes

 private:
  void* key_;  // EVP_PKEY
};

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A manifest that passes every check for current version 1.2.3: version 1.3.0, the installer
// bytes' size and digest, downloaded from `url`.
nlohmann::json GoodManifest(const std::string& installer, const std::string& url);

// The server's answer carrying the payload bytes signed by `key`.
std::string SignedAnswer(const SigningKey& key, const std::string& payload);
std::string SignedAnswer(const SigningKey& key, const nlohmann::json& manifest);

using testcommon::FileSizeLimit;

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& dir);

std::string Sha256Hex(const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace mercavo::updater::testing
