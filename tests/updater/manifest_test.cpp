// The rules a signed manifest must meet, and the order of the checks.

#include <gtest/gtest.h>

#include "test_support.h"
#include "updater/base64.h"
#include "updater/errors.h"
#include "updater/manifest.h"

namespace mercavo::updater {
namespace {

using testing::GoodManifest;
using testing::SigningKey;

// Tests the manifest rules at two levels. The first table turns JSON straight into a Manifest
// through decoded() and calls Validate, so each rule is met without any signature. The others go
// through VerifyManifest, which takes base64 payload, base64 signature and hex key, and must
// settle the signature before it parses the payload and applies the same rules. errorOf() turns
// the outcome into text, with an empty string for success, so the tables can state their
// expectation as a message.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

// Copies the six fields that the cases change. Each key must be present, because operator[] on a
// const JSON object does not add a missing one.
Manifest decoded(const nlohmann::json& j) {
  Manifest m;
  m.Product = j["product"];
  m.FromVersion = j["from_version"];
  m.Version = j["version"];
  m.URL = j["url"];
  m.SizeBytes = j["size_bytes"];
  m.SHA256 = j["sha256"];
  return m;
}

TEST(UpdaterValidate, EachRuleWithItsMessage) {
  // change edits a fresh good manifest, and current is the installed version handed to Validate.
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    const char* current;
    const char* error;  // "" when accepted
  };
  // The digest cases capture this by reference, so it has to outlive the table.
  const std::string sha(64, 'a');
  const Case cases[] = {
      {"good", [](auto&) {}, "1.2.3", ""},
      {"fourth_part_higher", [](auto& m) { m["version"] = "1.2.3.1"; }, "1.2.3", ""},
      {"largest_size", [](auto& m) { m["size_bytes"] = 524288000; }, "1.2.3", ""},
      {"upper_case_digest", [](auto& m) { m["sha256"] = std::string(64, 'F'); }, "1.2.3", ""},
      {"product_case", [](auto& m) { m["product"] = "mercavo"; }, "1.2.3", "producto de actualizacion inesperado"},
      {"other_source", [](auto& m) { m["from_version"] = "1.2.2"; }, "1.2.3",
       "el manifiesto no corresponde a la version instalada"},
      {"source_compared_as_text", [](auto&) {}, "1.2.3.0", "el manifiesto no corresponde a la version instalada"},
      {"current_invalid", [](auto& m) { m["from_version"] = "1.2"; }, "1.2", "version invalida \"1.2\""},
      {"offered_invalid", [](auto& m) { m["version"] = "1.3"; }, "1.2.3", "version invalida \"1.3\""},
      {"offered_equal_with_zero", [](auto& m) { m["version"] = "1.2.3.0"; }, "1.2.3",
       "la version ofrecida no es superior a la instalada"},
      {"offered_lower", [](auto& m) { m["version"] = "1.2.2.9"; }, "1.2.3",
       "la version ofrecida no es superior a la instalada"},
      {"size_zero", [](auto& m) { m["size_bytes"] = 0; }, "1.2.3", "tamano de instalador fuera del limite permitido"},
      {"size_over", [](auto& m) { m["size_bytes"] = 524288001; }, "1.2.3",
       "tamano de instalador fuera del limite permitido"},
      {"digest_short", [&](auto& m) { m["sha256"] = sha.substr(1); }, "1.2.3", "SHA-256 de instalador invalido"},
      {"digest_not_hex", [&](auto& m) { m["sha256"] = "g" + sha.substr(1); }, "1.2.3", "SHA-256 de instalador invalido"},
      {"plain_http", [](auto& m) { m["url"] = "http://mercavo.co/x.exe"; }, "1.2.3", "la descarga debe usar HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one change does not carry over into the next.
    nlohmann::json j = GoodManifest("instalador", "https://descargas.mercavo.co/x.exe");
    c.change(j);
    EXPECT_EQ(errorOf([&] { decoded(j).Validate(c.current); }), c.error);
  }
}

TEST(UpdaterVerifyManifest, ChecksTheSignatureBeforeReadingThePayload) {
  SigningKey key;
  SigningKey otherKey;
  const std::string good = GoodManifest("instalador", "https://descargas.mercavo.co/x.exe").dump();
  const std::string garbage = "esto no es JSON";
  std::string altered = good;
  // One flipped bit is enough for the signature made over the good text to stop matching.
  altered[5] ^= 0x20;

  struct Case {
    const char* name;
    std::string payload;
    std::string sig;
    std::string key;
    const char* error;
  };
  // The garbage cases prove the order: the same text gives a signature error when signed with the
  // other key and a parse error when signed with the right one. Dropping two hex digits shortens
  // the key by a byte, while "zz" keeps its length and breaks only the alphabet. A signature of 63
  // bytes instead of 64 is valid base64, so it fails as a signature. The last payload lacks nearly
  // every field and still reaches the product rule, so absent fields do not fail the parse.
  const Case cases[] = {
      {"payload_not_base64", "no-base64!", EncodeBase64(key.Sign(good)), key.PublicHex(),
       "payload de actualizacion invalido: "},
      {"sig_not_base64", EncodeBase64(good), "****", key.PublicHex(), "firma de actualizacion invalida: "},
      {"key_short", EncodeBase64(good), EncodeBase64(key.Sign(good)), key.PublicHex().substr(2),
       "clave publica de actualizacion invalida"},
      {"key_not_hex", EncodeBase64(good), EncodeBase64(key.Sign(good)), "zz" + key.PublicHex().substr(2),
       "clave publica de actualizacion invalida"},
      {"other_key", EncodeBase64(good), EncodeBase64(otherKey.Sign(good)), key.PublicHex(),
       "la firma del manifiesto no es valida"},
      {"altered_byte", EncodeBase64(altered), EncodeBase64(key.Sign(good)), key.PublicHex(),
       "la firma del manifiesto no es valida"},
      {"garbage_with_other_key", EncodeBase64(garbage), EncodeBase64(otherKey.Sign(garbage)), key.PublicHex(),
       "la firma del manifiesto no es valida"},
      {"sig_short", EncodeBase64(good), EncodeBase64(key.Sign(good).substr(0, 63)), key.PublicHex(),
       "la firma del manifiesto no es valida"},
      {"garbage_signed", EncodeBase64(garbage), EncodeBase64(key.Sign(garbage)), key.PublicHex(),
       "manifiesto de actualizacion invalido: "},
      {"array_signed", EncodeBase64("[1]"), EncodeBase64(key.Sign("[1]")), key.PublicHex(),
       "manifiesto de actualizacion invalido: "},
      {"size_as_text", EncodeBase64(R"({"size_bytes":"5"})"), EncodeBase64(key.Sign(R"({"size_bytes":"5"})")),
       key.PublicHex(), "manifiesto de actualizacion invalido: "},
      {"size_fraction", EncodeBase64(R"({"size_bytes":5.5})"), EncodeBase64(key.Sign(R"({"size_bytes":5.5})")),
       key.PublicHex(), "manifiesto de actualizacion invalido: "},
      {"signed_but_for_other_product", EncodeBase64(R"({"product":"Otro"})"),
       EncodeBase64(key.Sign(R"({"product":"Otro"})")), key.PublicHex(), "producto de actualizacion inesperado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = errorOf([&] { VerifyManifest(c.payload, c.sig, c.key, "1.2.3"); });
    // Some messages end in a colon and go on with details, so only the start is compared.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_FALSE(error.empty());
  }
}

TEST(UpdaterVerifyManifest, ReturnsTheManifestWithItsDigestInLowerCase) {
  SigningKey key;
  nlohmann::json j = GoodManifest("instalador", "https://descargas.mercavo.co/x.exe");
  std::string digest = j["sha256"];
  for (auto& c : digest) c = static_cast<char>(std::toupper(c));
  j["sha256"] = digest;
  j["Notes"] = "Clave con otra mayuscula";
  // With the lower-case key gone, the notes can come only from "Notes", which shows that key case
  // is ignored. The unknown "extra" must do no harm.
  j.erase("notes");
  j["extra"] = {1, 2};
  // Serialised after the last edit, because the signature covers exactly these bytes.
  std::string payload = j.dump();

  // The spaces and the line break around the key must be trimmed before it is decoded.
  Manifest m = VerifyManifest(EncodeBase64(payload), EncodeBase64(key.Sign(payload)), "  " + key.PublicHex() + "\n",
                              "1.2.3");
  EXPECT_EQ(m.Version, "1.3.0");
  // "instalador" has 10 characters of one byte each.
  EXPECT_EQ(m.SizeBytes, 10);
  EXPECT_EQ(m.SHA256, testing::Sha256Hex("instalador"));
  EXPECT_EQ(m.Notes, "Clave con otra mayuscula");
  EXPECT_EQ(m.ReleasedAt, "2025-03-01");
}

}  // namespace
}  // namespace mercavo::updater
