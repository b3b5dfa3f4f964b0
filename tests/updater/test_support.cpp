/*
 * Supplies the updater tests with keys, signed answers, temporary folders and small file helpers.
 * A test makes a SigningKey, gives its PublicHex() to the code under test, and wraps a manifest
 * with SignedAnswer() to get the JSON a server would return. GoodManifest() derives size and
 * digest from the installer bytes, so the same bytes must be served at its URL for a download to
 * match.
 */
#include "test_support.h"

#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "updater/base64.h"
#include "updater/crypto.h"

namespace mercavo::updater::testing {

SigningKey::SigningKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    throw std::runtime_error("cannot make an Ed25519 key");
  }
  EVP_PKEY_CTX_free(ctx);
  // Owned from here on and freed by the destructor; the class is not copyable, so it is freed
  // once.
  key_ = key;
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string SigningKey::PublicHex() const {
  unsigned char raw[32];
  // Goes in as the buffer's capacity and comes back as the bytes written; 32 key bytes give 64 hex
  // digits.
  size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &len);
  return EncodeHex(std::string(reinterpret_cast<char*>(raw), len));
}

std::string SigningKey::Sign(const std::string& message) const {
  unsigned char sig[64];
  size_t len = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument is null because Ed25519 does its own hashing; for the same reason the
  // message is signed in one call rather than in pieces.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(sig), len);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mercavo-updater-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

nlohmann::json GoodManifest(const std::string& installer, const std::string& url) {
  return {{"product", "Mercavo"},
          {"from_version", "1.2.3"},
          {"version", "1.3.0"},
          {"url", url},
          {"size_bytes", installer.size()},
          {"sha256", Sha256Hex(installer)},
          {"notes", "Mejoras"},
          {"released_at", "2025-03-01"}};
}

// The signature covers the payload's raw bytes, not their Base64 text. Taking any string lets a
// test sign a payload that isn't a valid manifest.
std::string SignedAnswer(const SigningKey& key, const std::string& payload) {
  nlohmann::json answer = {
      {"ok", true}, {"update", {{"payload", EncodeBase64(payload)}, {"sig", EncodeBase64(key.Sign(payload))}}}};
  return answer.dump();
}

std::string SignedAnswer(const SigningKey& key, const nlohmann::json& manifest) {
  // The dumped text is what gets signed, so the receiver has to verify those exact bytes and not a
  // re-serialized manifest.
  return SignedAnswer(key, manifest.dump());
}

std::string Sha256Hex(const std::string& bytes) {
  Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are, so digests and sizes computed from the content
  // hold.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> NamesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mercavo::updater::testing
