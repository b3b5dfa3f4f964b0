// The update check against a test update server on loopback.

#include <gtest/gtest.h>

#include "test_server.h"
#include "test_support.h"
#include "updater/client.h"
#include "updater/errors.h"

namespace mercavo::updater {
namespace {

using testing::Reply;
using testing::SigningKey;
using testing::TestServer;

// The path the client appends to the server address; tests that use a prefix spell out the longer
// route themselves.
const std::string kPath = "/api/updates/next";

// An answer of exactly `size` bytes that is valid JSON with no update.
std::string paddedNoUpdate(size_t size) {
  std::string head = R"({"ok":true,"update":null,"relleno":")";
  // The 2 leaves room for the closing quote and brace. The head has 36 bytes, so a size of 1048576
  // takes 1048538 fill characters. A size below 38 would make the subtraction wrap around.
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// GoogleTest builds a new fixture for each test, so routes, recorded requests and the signing key
// never carry over from one test to another.
class UpdaterCheck : public ::testing::Test {
 protected:
  // Publishes the reply, runs one check as version 1.2.3 and folds the three outcomes into a
  // string: "update", "none" or the text of the UpdateError. An exception of another type is not
  // caught here and fails the test. When the check throws, out is left as it was.
  std::string check(const Reply& reply, std::optional<Manifest>* out = nullptr) {
    server.Route(kPath, reply);
    try {
      auto m = Client{server.Url(), key.PublicHex(), &http}.Check(Context{}, "1.2.3");
      if (out) *out = m;
      return m ? "update" : "none";
    } catch (const UpdateError& e) {
      return e.what();
    }
  }

  TestServer server;
  SigningKey key;
  HttpClient http{std::chrono::seconds(5)};
  const nlohmann::json manifest = testing::GoodManifest("instalador", "https://descargas.mercavo.co/x.exe");
};

TEST_F(UpdaterCheck, AnswersOfTheServer) {
  SigningKey otherKey;
  // These two manifests are changed before signing, so their signatures are valid and the check
  // gets as far as comparing the product and the source version.
  nlohmann::json otherProduct = manifest;
  otherProduct["product"] = "Otro";
  nlohmann::json otherSource = manifest;
  otherSource["from_version"] = "1.2.2";
  nlohmann::json tampered = nlohmann::json::parse(testing::SignedAnswer(key, manifest));
  std::string payload = tampered["update"]["payload"];
  // Swapping one letter for another keeps the payload valid Base64, and the choice between 'A' and
  // 'B' guarantees a real change. Decoding succeeds, so the signature check is what must refuse
  // it.
  payload[4] = payload[4] == 'A' ? 'B' : 'A';
  tampered["update"]["payload"] = payload;

  struct Case {
    const char* name;
    Reply reply;
    std::string expected;  // "update", "none" or the start of the error
  };
  // The rows also fix the order of the checks: a 404 with a well-formed body is still reported as
  // an HTTP error, and "ok" must be true before "update" counts. The size limit is inclusive, so
  // 1048576 bytes pass and 1048577 do not. The 8 MiB answer does not announce its length, so the
  // limit has to hold while the body is being read and not just against a header.
  const Case cases[] = {
      {"signed_update", {.Body = testing::SignedAnswer(key, manifest)}, "update"},
      {"no_update", {.Body = R"({"ok":true,"update":null,"otro":1})"}, "none"},
      {"no_update_key", {.Body = R"({"ok":true})"}, "none"},
      {"refused_even_with_update", {.Body = R"({"ok":false,"update":{"payload":"","sig":""}})"},
       "el servidor rechazo la consulta de actualizacion"},
      {"refused_without_ok", {.Body = R"({"update":null})"}, "el servidor rechazo la consulta de actualizacion"},
      {"server_error", {.Status = 500, .Body = "fallo"}, "servidor de actualizaciones respondio HTTP 500"},
      {"not_found", {.Status = 404, .Body = R"({"ok":true,"update":null})"},
       "servidor de actualizaciones respondio HTTP 404"},
      {"garbage", {.Body = "<html>hola</html>"}, "respuesta de actualizacion invalida: "},
      {"empty_body", {.Body = ""}, "respuesta de actualizacion invalida: "},
      {"ok_as_text", {.Body = R"({"ok":"true","update":null})"}, "respuesta de actualizacion invalida: "},
      {"update_as_text", {.Body = R"({"ok":true,"update":"x"})"}, "respuesta de actualizacion invalida: "},
      {"exactly_1_mib", {.Body = paddedNoUpdate(1048576)}, "none"},
      {"one_byte_over_1_mib", {.Body = paddedNoUpdate(1048577)}, "respuesta de actualizacion invalida: "},
      {"huge_unannounced", {.Body = paddedNoUpdate(8 << 20), .AnnounceLength = false},
       "respuesta de actualizacion invalida: "},
      {"other_key", {.Body = testing::SignedAnswer(otherKey, manifest)}, "la firma del manifiesto no es valida"},
      {"tampered_payload", {.Body = tampered.dump()}, "la firma del manifiesto no es valida"},
      {"other_product", {.Body = testing::SignedAnswer(key, otherProduct)}, "producto de actualizacion inesperado"},
      {"other_source_version", {.Body = testing::SignedAnswer(key, otherSource)},
       "el manifiesto no corresponde a la version instalada"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, since all rows share the same assertion.
    SCOPED_TRACE(c.name);
    std::string got = check(c.reply);
    // Compares just the start, because some messages continue with details after the colon. EXPECT
    // lets the remaining rows run after a failure.
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
  }
}

TEST_F(UpdaterCheck, SendsTheProtocolRequestUnderAPathPrefix) {
  server.Route("/pos/api/updates/next", {.Body = testing::SignedAnswer(key, manifest)});
  // The spaces and the doubled slash are deliberate: the client must trim the address to one
  // "/pos" prefix, or the request misses the route above.
  Client client{"  " + server.Url("/pos//") + " ", key.PublicHex(), &http};
  std::optional<Manifest> m = client.Check(Context{}, "1.2.3");
  // ASSERT stops the test here, since the lines below dereference m; the size check before
  // requests[0] does the same.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Version, "1.3.0");
  EXPECT_EQ(m->URL, "https://descargas.mercavo.co/x.exe");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compared as a whole string, so the order of the parameters counts as well as their values.
  EXPECT_EQ(requests[0].Target, "/pos/api/updates/next?arch=amd64&platform=windows&product=Mercavo&version=1.2.3");
  EXPECT_EQ(requests[0].Headers["accept"], "application/json");
  EXPECT_EQ(requests[0].Headers["user-agent"], "Mercavo-Actualizador/1.2.3");
}

TEST_F(UpdaterCheck, FollowsARedirect) {
  server.Route("/viejo/api/updates/next", {.Status = 302, .Headers = {"Location: " + server.Url(kPath)}});
  server.Route(kPath, {.Body = R"({"ok":true,"update":null})"});
  // Getting "no update" without an exception shows that the client went on to the second route,
  // the one that serves that body.
  Client client{server.Url("/viejo"), key.PublicHex(), &http};
  EXPECT_FALSE(client.Check(Context{}, "1.2.3").has_value());
}

TEST_F(UpdaterCheck, ServerAddressAndTransportFailures) {
  // Building the client and running the check both happen inside the try, so an error from either
  // is returned. The empty string means that nothing was thrown, and it fails each of the
  // expectations below.
  auto errorFor = [&](const std::string& address, const HttpClient* client) -> std::string {
    try {
      Client{address, key.PublicHex(), client}.Check(Context{}, "1.2.3");
    } catch (const UpdateError& e) {
      return e.what();
    }
    return "";
  };
  // Once spaces and slashes are trimmed nothing is left, which counts as not configured rather
  // than as malformed.
  EXPECT_EQ(errorFor(" / ", &http), "servidor de actualizaciones no configurado");
  EXPECT_TRUE(errorFor("sin esquema", &http).starts_with("servidor de actualizaciones invalido: "));

  std::string unreachable;
  {
    // The inner block ends this server's life, leaving an address that is well formed but has no
    // server behind it any more.
    TestServer gone;
    unreachable = gone.Url();
  }
  EXPECT_TRUE(errorFor(unreachable, &http).starts_with("no se pudo consultar actualizaciones: "));

  server.Route(kPath, {.Body = R"({"ok":true,"update":null})", .Delay = std::chrono::seconds(3)});
  // The answer is held back for 3 s, ten times what this client allows, so the request must time
  // out.
  HttpClient impatient(std::chrono::milliseconds(300));
  EXPECT_TRUE(errorFor(server.Url(), &impatient).starts_with("no se pudo consultar actualizaciones: "));
}

TEST_F(UpdaterCheck, TheRunDeadlineAlsoEndsTheRequest) {
  // The fixture's client allows 5 s and the answer takes 3 s, so the 300 ms deadline of the
  // context is the one limit that can end this request early.
  server.Route(kPath, {.Body = R"({"ok":true,"update":null})", .Delay = std::chrono::seconds(3)});
  try {
    Client{server.Url(), key.PublicHex(), &http}.Check(Context::WithTimeout(std::chrono::milliseconds(300)), "1.2.3");
    // Reached only when the check returns normally, which would mean that the deadline was
    // ignored.
    ADD_FAILURE();
  } catch (const UpdateError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("no se pudo consultar actualizaciones: ")) << e.what();
  }
}

}  // namespace
}  // namespace mercavo::updater
