#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "updater/http_client.h"
#include "updater/manifest.h"

namespace mercavo::updater {

inline constexpr std::chrono::seconds kCheckTimeout{20};
inline constexpr size_t kMaxCheckAnswerBytes = 1048576;  // 1 MiB

// Client of the update server.
struct Client {
  std::string Server;     // base address; "/api/updates/next" is served under it
  std::string PublicKey;  // the publisher's Ed25519 key, 64 hex digits
  const HttpClient* Http = nullptr;  // nullptr: one with a 20-second limit

  // The verified manifest of the next release, or nullopt when there is none.
  // Throws UpdateError.
  std::optional<Manifest> Check(const Context& ctx, const std::string& currentVersion) const;
};

}  // namespace mercavo::updater
