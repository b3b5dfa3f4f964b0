#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mercavo::updater {

// Lower-case hexadecimal text of the bytes.
std::string EncodeHex(std::string_view bytes);

// Hexadecimal digits in either case; nullopt for an odd length or any other character.
std::optional<std::string> DecodeHex(std::string_view text);

// Ed25519 as in RFC 8032 (no pre-hash, no context). False for a key or signature of the wrong
// length, a key that is not a curve point, or a signature that does not match.
bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// SHA-256 fed piece by piece, so that large files are hashed while they stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  // Lower-case hex of the digest; the object is finished afterwards.
  std::string HexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mercavo::updater
