/*
 * Turns a signed update payload into a Manifest that the caller can act on. VerifyManifest decodes
 * both base64 texts and the key, checks the signature, and only then lets decodeManifest read the
 * JSON and Validate compare it with the installed version. Errors from the base64 and JSON stages
 * are rethrown with a prefix that names the stage.
 */
#include "updater/manifest.h"

#include "updater/base64.h"
#include "updater/crypto.h"
#include "updater/errors.h"
#include "updater/json_fields.h"
#include "updater/text.h"
#include "updater/url.h"
#include "updater/version.h"

namespace mercavo::updater {
namespace {

bool isSha256Hex(const std::string& s) {
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  if (s.size() != 64) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Manifest decodeManifest(const std::string& payload) {
  nlohmann::json doc = ParseJson(payload);
  RequireObject(doc, "el manifiesto");
  Manifest m;
  ReadField(doc, "product", m.Product);
  ReadField(doc, "from_version", m.FromVersion);
  ReadField(doc, "version", m.Version);
  ReadField(doc, "url", m.URL);
  ReadField(doc, "size_bytes", m.SizeBytes);
  ReadField(doc, "sha256", m.SHA256);
  ReadField(doc, "notes", m.Notes);
  ReadField(doc, "released_at", m.ReleasedAt);
  return m;
}

}  // namespace

void Manifest::Validate(const std::string& currentVersion) const {
  if (Product != "Mercavo") throw UpdateError("producto de actualizacion inesperado");
  // Compared as text before any parsing, so a manifest for "1.4.0" does not fit an installation
  // that reports "1.4".
  if (FromVersion != currentVersion) throw UpdateError("el manifiesto no corresponde a la version instalada");
  auto current = ParseVersion(currentVersion);
  auto offered = ParseVersion(Version);
  // Strictly greater: the installed version itself and older ones are refused.
  if (!(offered > current)) throw UpdateError("la version ofrecida no es superior a la instalada");
  // Both limits are inclusive; a SizeBytes left at its default 0 fails here.
  if (SizeBytes < 1 || SizeBytes > kMaxInstallerBytes) throw UpdateError("tamano de instalador fuera del limite permitido");
  if (!isSha256Hex(SHA256)) throw UpdateError("SHA-256 de instalador invalido");
  validateDownloadURL(URL);
}

Manifest VerifyManifest(const std::string& payloadBase64, const std::string& sigBase64,
                        const std::string& publicKeyHex, const std::string& currentVersion) {
  std::string payload;
  try {
    payload = DecodeBase64(payloadBase64);
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("payload de actualizacion invalido: ") + e.what());
  }
  std::string sig;
  try {
    sig = DecodeBase64(sigBase64);
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("firma de actualizacion invalida: ") + e.what());
  }
  auto key = DecodeHex(TrimSpace(publicKeyHex));
  if (!key || key->size() != 32) throw UpdateError("clave publica de actualizacion invalida");
  if (!VerifyEd25519(*key, payload, sig)) throw UpdateError("la firma del manifiesto no es valida");

  Manifest m;
  try {
    m = decodeManifest(payload);
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("manifiesto de actualizacion invalido: ") + e.what());
  }
  m.Validate(currentVersion);
  // Validate accepts either case, so the digest is folded afterwards to give callers a single
  // spelling.
  m.SHA256 = ToLower(m.SHA256);
  return m;
}

}  // namespace mercavo::updater
