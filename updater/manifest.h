#pragma once

#include <cstdint>
#include <string>

namespace mercavo::updater {

// The release that the update server offers, as signed by the publisher.
struct Manifest {
  std::string Product;      // "Mercavo"
  std::string FromVersion;  // the installed version it is meant for
  std::string Version;      // the offered version
  std::string URL;          // installer download address
  int64_t SizeBytes = 0;
  std::string SHA256;  // hex; lower case once verified
  std::string Notes;
  std::string ReleasedAt;

  // Throws UpdateError with the first rule the manifest breaks for this installed version.
  void Validate(const std::string& currentVersion) const;
};

inline constexpr int64_t kMaxInstallerBytes = 524288000;  // 500 MiB

// Checks the Ed25519 signature over the exact decoded payload bytes with the publisher's key
// (hex text) before anything in the payload is read, then decodes and validates the manifest.
// Throws UpdateError.
Manifest VerifyManifest(const std::string& payloadBase64, const std::string& sigBase64,
                        const std::string& publicKeyHex, const std::string& currentVersion);

}  // namespace mercavo::updater
